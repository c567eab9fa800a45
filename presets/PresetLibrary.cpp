/*
 * Builds the preset catalogue once in the constructor from a list of resources. The sample bank is
 * loaded first, because every factory preset is parsed against getBank(). Then each preset-*.json
 * resource is parsed, failures are collected in errors, and the parsed presets are sorted into
 * presets. loadUserPresets reads the user folder afresh on each call. For the instrument it keeps
 * only presets whose base names a loaded factory preset, so it relies on the constructor having
 * filled presets.
 */
#include "presets/PresetLibrary.h"

#include "presets/BoundedJson.h"
#include "presets/ConfigFolder.h"
#include "presets/PresetFormat.h"

#include <algorithm>

namespace
{
int sortRank (const Preset& preset, bool instrument)
{
    // Instrument presets rank by their category's position in instrumentCategories, for example
    // "Keys" gives 4. Effect presets and unknown categories get 100, which sorts them after all
    // nine listed ones.
    const int position = instrument ? PresetLibrary::instrumentCategories().indexOf (preset.category) : -1;
    return position >= 0 ? position : 100;
}

// The "order" of a factory preset file; 1000 places a preset without one after the numbered ones.
int sortOrder (const juce::var& json)
{
    auto* object = json.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("order"))
        return 1000;
    // The clamp keeps a huge order value inside int range before the cast.
    return (int) juce::jlimit (-1.0e9, 1.0e9, (double) object->getProperty ("order"));
}
} // namespace

PresetLibrary::PresetLibrary (bool isInstrument, const std::vector<Resource>& resources) : instrument (isInstrument)
{
    // Every matching resource reloads the bank, so with duplicate names the last one decides
    // loaded.
    for (const auto& resource : resources)
        if (resource.fileName == "brannicSamples.bin" && resource.data != nullptr && resource.size >= 0)
            loaded = bank.load (resource.data, (std::size_t) resource.size);

    if (instrument && ! loaded)
        errors.add ("The sample bank is missing or damaged.");

    struct Entry
    {
        Preset preset;
        int order;
    };
    std::vector<Entry> entries;

    for (const auto& resource : resources)
    {
        if (! resource.fileName.startsWith ("preset-") || ! resource.fileName.endsWith (".json"))
            continue;

        // A null or empty resource is handed to the parser as empty text instead of being read.
        const auto text = resource.data != nullptr && resource.size > 0
                              ? juce::String::fromUTF8 (static_cast<const char*> (resource.data), resource.size)
                              : juce::String();
        const auto json = BoundedJson::parse (text);

        Entry entry { {}, sortOrder (json) };
        juce::String error;
        if (PresetFormat::parse (json, instrument, getBank(), entry.preset, error))
            entries.push_back (std::move (entry));
        else
            errors.add (resource.fileName + ": " + error);
    }

    // Stable, so presets equal in rank, order and name keep resource order. For example, two
    // "Pads" presets with orders 1000 and 3 come out with 3 first, whatever their names.
    std::stable_sort (entries.begin(), entries.end(), [this] (const Entry& a, const Entry& b) {
        const int rankA = sortRank (a.preset, instrument), rankB = sortRank (b.preset, instrument);
        if (rankA != rankB)
            return rankA < rankB;
        if (a.order != b.order)
            return a.order < b.order;
        return a.preset.name.compareNatural (b.preset.name, false) < 0;
    });

    for (auto& entry : entries)
        presets.push_back (std::move (entry.preset));
}

const juce::StringArray& PresetLibrary::instrumentCategories()
{
    static const juce::StringArray categories { "Pads", "Strings", "Choirs", "Bells/Mallets", "Keys",
                                                "Leads", "Basses", "Drums", "Atmos" };
    return categories;
}

juce::File PresetLibrary::getUserPresetFolder() const
{
    return korvelConfigFolder().getChildFile ("Presets").getChildFile (instrument ? "Instrument" : "FX");
}

std::vector<Preset> PresetLibrary::loadUserPresets() const
{
    std::vector<Preset> userPresets;

    for (const auto& file : getUserPresetFolder().findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        Preset preset;
        juce::String error;
        // A stranger's file: size and nesting are bounded before the JSON parser sees it.
        if (! PresetFormat::parse (BoundedJson::readFile (file), instrument, getBank(), preset, error))
            continue;

        // Only instrument user presets need a factory base; effect user presets are kept
        // regardless.
        if (instrument && std::none_of (presets.begin(), presets.end(), [&] (const Preset& factory) { return factory.id == preset.base; }))
            continue;

        preset.isUser = true;
        userPresets.push_back (std::move (preset));
    }

    // Unlike the factory sort this one is not stable, so two files with the same name may come out
    // in either order.
    std::sort (userPresets.begin(), userPresets.end(), [] (const Preset& a, const Preset& b) {
        return a.name.compareNatural (b.name, false) < 0;
    });
    return userPresets;
}

juce::String PresetLibrary::fileNameFor (const juce::String& name)
{
    // For example "My/Pad..!" keeps "MyPad" and gives "MyPad.json"; "../" keeps nothing and gives
    // "Preset.json".
    const auto kept = name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_()").trim();
    return (kept.isEmpty() ? juce::String ("Preset") : kept) + ".json";
}
