// The preset library built from fixture resources: bank loading, errors, the factory sort order,
// the user preset folder and the user presets found in it.
#include "presets/BoundedJson.h"
#include "presets/PresetFormat.h"
#include "presets/PresetLibrary.h"

#include "dsp/Adpcm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace
{
// Embedded-style resources whose bytes live as long as this object.
struct Resources
{
    void add (const juce::String& fileName, std::string bytes)
    {
        // A deque is used because emplace_back never moves elements already stored, so the data
        // pointers handed out for earlier resources stay valid as more are added. The library is
        // then given pointers into this storage rather than its own strings.
        const auto& stored = storage.emplace_back (std::move (bytes));
        // The resource records only a pointer and a length into storage, so every Resources object
        // must outlive any PresetLibrary built from its list.
        list.push_back ({ fileName, stored.data(), (int) stored.size() });
    }

    // Writes a bank with two named samples that share one encoded sound, under the file name the
    // instrument library looks for. Every preset made by addPreset plays "air-c4", so an
    // instrument library accepts those presets only when this bank is present.
    void addBank()
    {
        // 28 samples of the constant value 1000; the content does not matter, only that it encodes
        // into a valid sample.
        std::vector<std::int16_t> pcm (28, 1000);
        const auto encoded = plexa::adpcm::encodeSample (pcm.data(), (int) pcm.size(), -1);
        const auto bank = plexa::writeBank ({ { "air-c4", 22050, 60, 0.0f, encoded }, { "shimmer-c5", 22050, 72, 0.0f, encoded } });
        add ("brannicSamples.bin", std::string (bank.begin(), bank.end()));
    }

    // A factory preset file named after its id, with one tone when it is for the instrument.
    void addPreset (const juce::String& id, const juce::String& name, const juce::String& category, int order,
                    const juce::String& fileName = {})
    {
        // The object is reference counted and is owned by the juce::var built at the end of this
        // method, so it needs no delete.
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("name", name);
        if (category.isNotEmpty())
            object->setProperty ("category", category);
        // 1000 stands for "no order given", and such a preset is written without the property. The
        // sort test expects "pads.unordered" after the ordered Pads presets.
        if (order != 1000)
            object->setProperty ("order", order);
        object->setProperty ("program", juce::JSON::parse (R"({"tones": [{"sample": "air-c4"}]})"));
        // By default the file name comes from the id with dots turned into dashes, e.g. "pads.a"
        // becomes "preset-pads-a.json", which is the file name the error messages in later tests
        // quote.
        add (fileName.isNotEmpty() ? fileName : "preset-" + id.replaceCharacter ('.', '-') + ".json",
             juce::JSON::toString (juce::var (object)).toStdString());
    }

    std::deque<std::string> storage;
    std::vector<PresetLibrary::Resource> list;
};

// The helpers turn results into string arrays so an expectation compares a whole ordering at once
// and a failure prints both lists.
juce::StringArray idsOf (const std::vector<Preset>& presets)
{
    juce::StringArray ids;
    for (const auto& preset : presets)
        ids.add (preset.id);
    return ids;
}

juce::StringArray namesOf (const std::vector<Preset>& presets)
{
    juce::StringArray names;
    for (const auto& preset : presets)
        names.add (preset.name);
    return names;
}

// Points XDG_CONFIG_HOME at a fresh temporary folder (or at value) and puts the old value back.
class ScopedConfigHome
{
public:
    // getNonexistentChildFile picks a name not yet taken in the temp folder, so leftovers from an
    // earlier run cannot be reused by mistake.
    ScopedConfigHome() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvel-config", {}, false))
    {
        folder.createDirectory();
        set (folder.getFullPathName());
    }

    // Puts the variable back to exactly its earlier state: it is unset again when it was unset
    // before, rather than left as an empty string.
    ~ScopedConfigHome()
    {
        if (hadValue)
            setenv ("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
        folder.deleteRecursively();
    }

    // Static so a test can point the variable elsewhere while the object lives; the destructor
    // still restores the value captured at construction.
    static void set (const juce::String& value) { setenv ("XDG_CONFIG_HOME", value.toRawUTF8(), 1); }

    // Members are initialised in declaration order before the constructor body runs, so hadValue
    // and previous capture the old value before set() overwrites it.
    const bool hadValue = std::getenv ("XDG_CONFIG_HOME") != nullptr;
    const juce::String previous = hadValue ? juce::String::fromUTF8 (std::getenv ("XDG_CONFIG_HOME")) : juce::String();
    const juce::File folder;
};

// ASSERT_TRUE in a helper returning void only leaves this helper on failure; the calling test
// carries on. The nested "crush" object with "macro" 42 is expected back as the flat parameter
// "crushMacro".
void writeUserFile (const juce::File& file, const juce::String& name, const juce::String& base)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (R"({"id": "user:)" + name + R"(", "name": ")" + name + R"(", "base": ")" + base
                                       + R"(", "category": "User", "crush": {"macro": 42}})"));
}
} // namespace

// Trace of the expected order. Pads comes first, and a missing category counts as Pads, so
// "pads.default" at order 2 leads. The two "Twin" presets at order 3 keep resource order. "apple"
// comes before "Banana" at order 4 despite case. "x 2" comes before "x 10" by natural number
// order. The unordered one follows. Then come the known categories, and finally the unranked ones,
// "Lower" before "Odd" by name.
TEST (PresetLibraryFactory, SortsByCategoryRankThenOrderThenNaturalName)
{
    Resources resources;
    resources.addPreset ("bass.odd", "Odd", "Bass", 1);            // not a category of the instrument: after Atmos
    resources.addPreset ("atmos.air", "Air", "Atmos", 1);
    resources.addPreset ("keys.late", "Late", "Keys", 7);
    resources.addPreset ("pads.unordered", "Unordered", "Pads", 1000);
    resources.addPreset ("pads.x-10", "x 10", "Pads", 5);
    resources.addPreset ("pads.x-2", "x 2", "Pads", 5);
    resources.addPreset ("pads.banana", "Banana", "Pads", 4);
    resources.addPreset ("pads.apple", "apple", "Pads", 4);         // case is ignored
    resources.addPreset ("pads.twin-first", "Twin", "Pads", 3);
    resources.addPreset ("pads.twin-second", "Twin", "Pads", 3);    // equal keys keep the resource order
    resources.addPreset ("pads.default", "Default", {}, 2);         // no category reads as Pads
    resources.addPreset ("mallets.bell", "Bell", "Bells/Mallets", 11);
    resources.addPreset ("mallets.lower", "Lower", "bells/mallets", 1); // categories match exactly
    resources.addBank();

    // The first argument selects the instrument, which loads and requires the bank; false at 140
    // selects the effect.
    const PresetLibrary library (true, resources.list);
    EXPECT_NE (library.getBank(), nullptr);
    EXPECT_TRUE (library.getErrors().isEmpty()) << library.getErrors().joinIntoString ("\n");
    EXPECT_EQ (idsOf (library.getPresets()), juce::StringArray ({ "pads.default", "pads.twin-first", "pads.twin-second", "pads.apple",
                                                              "pads.banana", "pads.x-2", "pads.x-10", "pads.unordered", "mallets.bell",
                                                              "keys.late", "atmos.air", "mallets.lower", "bass.odd" }));
}

// The effect ignores category rank. "Zed" at order 1 leads, then "A" before "b" at order 2 by
// case-insensitive name, then order 3. A preset with no category reads as "FX" here rather than
// Pads.
TEST (PresetLibraryFactory, TheEffectSortsByOrderAndNameOnly)
{
    Resources resources;
    resources.addPreset ("fx.b", "b", "FX", 2);
    resources.addPreset ("fx.pads", "Pads Named", "Pads", 3); // no category rank in the effect
    resources.addPreset ("fx.a", "A", {}, 2);
    resources.addPreset ("fx.first", "Zed", "Atmos", 1);

    const PresetLibrary library (false, resources.list);
    EXPECT_EQ (library.getBank(), nullptr);
    EXPECT_TRUE (library.getErrors().isEmpty()) << library.getErrors().joinIntoString ("\n");
    EXPECT_EQ (idsOf (library.getPresets()), juce::StringArray ({ "fx.first", "fx.a", "fx.b", "fx.pads" }));
    EXPECT_EQ (library.getPresets()[1].category, "FX");
}

// Errors appear in resource order, each prefixed with its file name, and a failing resource does
// not stop later ones. Truncated JSON and an empty file both end up as "needs an id and a name".
TEST (PresetLibraryFactory, RecordsEachFailingResourceAndKeepsTheRest)
{
    Resources resources;
    resources.addBank();
    resources.add ("preset-pads-x.json", R"({"id": "pads.x", "name": "X", "program": {"tones": []}})");
    resources.add ("preset-broken.json", R"({"id": "pads.broken", "name": )");
    resources.add ("preset-pads-ghost.json", R"({"id": "pads.ghost", "name": "Ghost", "program": {"tones": [{"sample": "ghost"}]}})");
    resources.add ("preset-empty.json", "");
    resources.addPreset ("pads.good", "Good", "Pads", 1);
    // Not preset files: ignored even though they hold presets or garbage.
    resources.add ("README.md", "# not a preset");
    // Holds a valid preset but is expected to be skipped, as is the .txt file below, because the
    // name does not fit the preset file pattern.
    resources.add ("other.json", R"({"id": "pads.other", "name": "Other", "program": {"tones": [{"sample": "air-c4"}]}})");
    resources.add ("preset-pads-text.txt", R"({"id": "pads.text", "name": "Text"})");
    // The explicit length keeps the embedded zero bytes that a C-string constructor would stop at.
    resources.add ("brannicMascot.glb", std::string ("glTF\0\0\0", 7));

    const PresetLibrary library (true, resources.list);
    EXPECT_NE (library.getBank(), nullptr);
    EXPECT_EQ (library.getErrors(), juce::StringArray ({ "preset-pads-x.json: pads.x: program needs at least one tone",
                                                    "preset-broken.json: a preset needs an id and a name",
                                                    "preset-pads-ghost.json: pads.ghost: unknown sample \"ghost\"",
                                                    "preset-empty.json: a preset needs an id and a name" }));
    EXPECT_EQ (idsOf (library.getPresets()), juce::StringArray ({ "pads.good" }));
}

// Covers two cases with the same outcome. With no bank, or bytes under the bank's name that do not
// parse, the bank error comes first and then every preset fails on its sample name.
TEST (PresetLibraryFactory, AnInstrumentWithoutItsBankHasNoPresets)
{
    Resources missing;
    missing.addPreset ("pads.a", "A", "Pads", 1);

    Resources damaged;
    damaged.add ("brannicSamples.bin", "PXBK but not really a bank");
    damaged.addPreset ("pads.a", "A", "Pads", 1);

    // Iterates over pointers so both Resources objects keep their storage in place while each
    // library reads it.
    for (const auto* resources : { &missing, &damaged })
    {
        const PresetLibrary library (true, resources->list);
        EXPECT_EQ (library.getBank(), nullptr);
        EXPECT_TRUE (library.getPresets().empty());
        EXPECT_EQ (library.getErrors(), juce::StringArray ({ "The sample bank is missing or damaged.",
                                                        "preset-pads-a.json: pads.a: unknown sample \"air-c4\"" }));
    }

    // The effect needs no bank: the same preset reads (its program ignored) and nothing is reported.
    const PresetLibrary effect (false, missing.list);
    EXPECT_TRUE (effect.getErrors().isEmpty());
    EXPECT_EQ (idsOf (effect.getPresets()), juce::StringArray ({ "pads.a" }));
}

// Checks that the first sample's data pointer lies inside the stored bank bytes, meaning the bank
// refers into resource memory rather than holding a separate copy.
TEST (PresetLibraryFactory, TheBankBytesAreUsedInPlace)
{
    Resources resources;
    resources.addBank();
    const PresetLibrary library (true, resources.list);
    ASSERT_NE (library.getBank(), nullptr);
    ASSERT_EQ (library.getBank()->samples.size(), 2u);
    const auto* start = reinterpret_cast<const std::uint8_t*> (resources.storage.front().data());
    const auto* sampleData = library.getBank()->get (0)->data;
    EXPECT_TRUE (sampleData >= start && sampleData < start + resources.storage.front().size());
}

// The expected folder is the configuration home plus a subpath that differs by instrument or
// effect. The same library is asked again after the variable changes and gives a new answer, so
// the folder is read on each call, not fixed at construction.
TEST (PresetLibraryUser, TheFolderFollowsXdgConfigHome)
{
    ScopedConfigHome config;
    const PresetLibrary instrument (true, {});
    const PresetLibrary effect (false, {});
    EXPECT_EQ (instrument.getUserPresetFolder(), config.folder.getChildFile ("Korvel/Presets/Instrument"));
    EXPECT_EQ (effect.getUserPresetFolder(), config.folder.getChildFile ("Korvel/Presets/FX"));

    unsetenv ("XDG_CONFIG_HOME");
    // With the variable unset the folder falls back to ~/.config.
    EXPECT_EQ (effect.getUserPresetFolder(), juce::File ("~/.config/Korvel/Presets/FX"));

    // A relative path is not a configuration folder; it would name a folder under whatever the
    // host's working directory happens to be.
    ScopedConfigHome::set ("relative/config");
    EXPECT_EQ (effect.getUserPresetFolder(), juce::File ("~/.config/Korvel/Presets/FX"));
}

// Only parsed .json files directly in the folder are listed. Nested files, other extensions,
// broken or nameless JSON and a directory named like a file are all dropped. Names sort naturally
// and ignore case: "User 1", "user 2", "User 10".
TEST (PresetLibraryUser, ListsTheParsedFilesDirectlyInTheFolder)
{
    ScopedConfigHome config;
    Resources resources;
    resources.addBank();
    resources.addPreset ("pads.a", "A", "Pads", 1);
    const PresetLibrary instrument (true, resources.list);
    const PresetLibrary effect (false, {});

    // Checked before anything is written, so a missing folder yields an empty list rather than an
    // error.
    EXPECT_TRUE (instrument.loadUserPresets().empty()); // the folder does not exist yet

    // The two libraries have different folders, so each gets its own copy of every file.
    for (const auto* library : { &instrument, &effect })
    {
        const auto folder = library->getUserPresetFolder();
        writeUserFile (folder.getChildFile ("User 10.json"), "User 10", "pads.a");
        writeUserFile (folder.getChildFile ("user 2.json"), "user 2", "pads.a");
        writeUserFile (folder.getChildFile ("User 1.json"), "User 1", "pads.a");
        // Its base names no factory preset, so the instrument drops it while the effect keeps it.
        writeUserFile (folder.getChildFile ("Orphan.json"), "Orphan", "pads.gone");
        writeUserFile (folder.getChildFile ("Nested/Deep.json"), "Deep", "pads.a");
        writeUserFile (folder.getChildFile ("Notes.txt"), "Notes", "pads.a");
        folder.getChildFile ("Broken.json").replaceWithText (R"({"id": "user:Broken", "name": "Broken",)");
        folder.getChildFile ("Words.json").replaceWithText ("just words");
        folder.getChildFile ("Nameless.json").replaceWithText (R"({"id": "user:Nameless"})");
        folder.getChildFile ("Folder.json").createDirectory();
    }

    const auto instrumentPresets = instrument.loadUserPresets();
    EXPECT_EQ (namesOf (instrumentPresets), juce::StringArray ({ "User 1", "user 2", "User 10" }));
    for (const auto& preset : instrumentPresets)
    {
        EXPECT_TRUE (preset.isUser);
        EXPECT_EQ (preset.category, "User");
        EXPECT_EQ (preset.parameters.at ("crushMacro"), 42.0f);
    }

    // The effect keeps a preset whatever its base names.
    EXPECT_EQ (namesOf (effect.loadUserPresets()), juce::StringArray ({ "Orphan", "User 1", "user 2", "User 10" }));

    // Without factory presets the instrument has no base to play, so it lists nothing.
    const PresetLibrary bankless (true, {});
    // This library has the same configuration folder and files, but with no factory presets every
    // base is unknown.
    EXPECT_TRUE (bankless.loadUserPresets().empty());
}

// The id keeps the trimmed name exactly, including "../", while the file name keeps only safe
// characters, so the file lands inside the folder as "EvilName.json".
TEST (PresetLibraryUser, ASavedPresetIsListedWithItsValues)
{
    ScopedConfigHome config;
    Resources resources;
    resources.addBank();
    resources.addPreset ("pads.a", "A", "Pads", 1);
    const PresetLibrary library (true, resources.list);
    ASSERT_EQ (library.getPresets().size(), 1u);

    Preset saved;
    juce::String error;
    ASSERT_TRUE (PresetFormat::makeUserPreset ("  ../../Evil/Name ", library.getPresets()[0], { { "crushMix", 64.5f } }, true, saved, error));
    ASSERT_TRUE (PresetFormat::writeUserPresetFile (saved, library.getUserPresetFolder(), error)) << error;
    EXPECT_TRUE (library.getUserPresetFolder().getChildFile ("EvilName.json").existsAsFile());

    const auto listed = library.loadUserPresets();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].id, "user:../../Evil/Name");
    EXPECT_EQ (listed[0].base, "pads.a");
    EXPECT_TRUE (listed[0].isUser);
    // The saved parameters come back equal, which checks that writing and reading preserve each
    // value.
    EXPECT_EQ (listed[0].parameters, saved.parameters);
}

// Trace for the third case: "{" gives 1, "[" 2, "{" 3, "[" 4. Brackets inside strings do not
// count. An escaped quote does not end a string, while an escaped backslash lets the next quote
// end it. In "]]]]{" the closers stay at zero, so the "{" gives 1.
TEST (BoundedJson, CountsNestingOutsideStringsOnly)
{
    struct Case
    {
        const char* text;
        int depth;
    };
    const Case cases[] = {
        { "", 0 },
        { "42", 0 },
        { R"({"a": [1, {"b": []}]})", 4 },
        { R"({"a": "[[[[{{{{"})", 1 },
        { R"({"a": "quote \" then [[[["})", 1 },
        { R"({"a": "backslash \\", "b": [[]]})", 3 },
        { "]]]]{", 1 }, // stray closers never make the depth negative
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedJson::nestingDepth (c.text), c.depth) << c.text;

    juce::String error;
    // Exactly maxDepth levels parse. One more is rejected before parsing, with a message that
    // names 64.
    EXPECT_TRUE (BoundedJson::parse (juce::String::repeatedString ("[", BoundedJson::maxDepth)
                                     + juce::String::repeatedString ("]", BoundedJson::maxDepth), &error).isArray());
    EXPECT_TRUE (BoundedJson::parse (juce::String::repeatedString ("[", BoundedJson::maxDepth + 1)
                                     + juce::String::repeatedString ("]", BoundedJson::maxDepth + 1), &error).isVoid());
    EXPECT_EQ (error, "nested more than 64 levels deep");
    // Truncated JSON also gives void and sets a non-empty error.
    EXPECT_TRUE (BoundedJson::parse ("{\"a\": ", &error).isVoid());
    EXPECT_FALSE (error.isEmpty());
}

// A shared preset file can be anything: one nested a hundred thousand levels deep (which would
// overflow the stack inside JUCE's recursive parser) or one far too large is skipped, and the
// other presets still load.
TEST (PresetLibraryUser, HostileFilesAreSkippedAndTheRestLoad)
{
    ScopedConfigHome config;
    Resources resources;
    resources.addBank();
    resources.addPreset ("pads.a", "A", "Pads", 1);
    const PresetLibrary library (true, resources.list);
    const auto folder = library.getUserPresetFolder();

    writeUserFile (folder.getChildFile ("Good.json"), "Good", "pads.a");
    // This depth is far past the limit, so the file must be rejected by counting before any
    // recursive parse.
    constexpr int levels = 100000;
    folder.getChildFile ("Deep.json").replaceWithText (R"({"id": "user:Deep", "name": "Deep", "base": "pads.a", "x": )"
                                                       + juce::String::repeatedString ("[", levels)
                                                       + juce::String::repeatedString ("]", levels) + "}");
    // The string alone is maxFileBytes long, so the whole file is larger than the limit by its
    // surrounding JSON.
    folder.getChildFile ("Huge.json").replaceWithText (R"({"id": "user:Huge", "name": "Huge", "base": "pads.a", "x": ")"
                                                       + juce::String::repeatedString ("x", (int) BoundedJson::maxFileBytes) + "\"}");

    EXPECT_EQ (namesOf (library.loadUserPresets()), juce::StringArray ({ "Good" }));

    juce::String error;
    EXPECT_TRUE (BoundedJson::readFile (folder.getChildFile ("Deep.json"), &error).isVoid());
    EXPECT_EQ (error, "nested more than 64 levels deep");
    EXPECT_TRUE (BoundedJson::readFile (folder.getChildFile ("Huge.json"), &error).isVoid());
    EXPECT_EQ (error, "larger than 1048576 bytes");
    // A missing file also yields void rather than throwing.
    EXPECT_TRUE (BoundedJson::readFile (folder.getChildFile ("Missing.json"), &error).isVoid());

    // Bytes that are not UTF-8 never reach JUCE's text stepping (which trusts lead bytes); a
    // byte-order mark is fine.
    const auto odd = folder.getChildFile ("Odd.bin");
    // The ten bytes are seven of text, one lone 0xF0 lead byte with no continuation bytes after
    // it, and the closing quote and brace.
    odd.replaceWithData ("{\"a\": \"\xf0\"}", 10);
    EXPECT_TRUE (BoundedJson::readFile (odd, &error).isVoid());
    EXPECT_EQ (error, "not UTF-8 text");
    // Three byte-order-mark bytes plus the ten bytes of {"a": [1]} make 13, and the mark is
    // skipped before parsing.
    odd.replaceWithData ("\xef\xbb\xbf{\"a\": [1]}", 13);
    EXPECT_TRUE (BoundedJson::readFile (odd, &error).isObject()) << error;
}

// Per the cases, letters, digits, spaces, '-', '(', ')' and '_' survive. Slashes, backslashes,
// colons, tildes, dots, control characters and non-ASCII characters are dropped, the rest is
// trimmed, and an empty result becomes "Preset".
TEST (PresetLibraryUser, FileNamesKeepOnlySafeCharacters)
{
    struct Case
    {
        const char* name;
        const char* fileName;
    };
    const Case cases[] { { "../../x", "x.json" },       { "  ", "Preset.json" },        { "", "Preset.json" },
                         { "a/b\\c:d", "abcd.json" },   { "Lo-Fi (2)_x", "Lo-Fi (2)_x.json" }, { " .. / . ", "Preset.json" },
                         { "Pad\u00e9 \u2603", "Pad.json" }, { "\tTabbed\n", "Tabbed.json" },
                         { "~/x", "x.json" } };
    for (const auto& c : cases)
    {
        const auto fileName = PresetLibrary::fileNameFor (juce::String::fromUTF8 (c.name));
        EXPECT_EQ (fileName, c.fileName) << c.name;
        // Beyond the exact name, each result is checked to hold no path separator, drive colon,
        // tilde or "..".
        EXPECT_FALSE (fileName.containsAnyOf ("/\\:~")) << c.name;
        EXPECT_FALSE (fileName.contains ("..")) << c.name;
    }
}
