/*
 * Converts between the preset JSON format and Preset values. parse() resets the Preset, then reads
 * the program (instrument presets without a base only), the crush curve, and every table parameter
 * at its place in presetKeyOrder, all through one Reader that keeps only the first failure. After
 * that it lets the free-form "parameters" object override any parameter. makeUserPreset()
 * snapshots the current sound, toJson() writes the curve, non-unity reverb words and the
 * parameters map, and writeUserPresetFile() saves that JSON into a folder.
 */
#include "presets/PresetFormat.h"

#include "dsp/SpuReverb.h"
#include "presets/ParameterTable.h"
#include "presets/PresetLibrary.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace PresetFormat
{
namespace
{
using ParameterTable::PresetValue;

juce::String toString (std::string_view text)
{
    // The length is passed explicitly, so the view's bytes need no terminating zero.
    return juce::String (text.data(), text.size());
}

juce::StringArray toStringArray (std::span<const std::string_view> words)
{
    juce::StringArray array;
    for (const auto word : words)
        array.add (toString (word));
    return array;
}

// Built once from the table's lowercase spellings. depth() maps a word to its position and
// depthText() maps a position back, so the cast in depth() relies on these words being in
// AdpcmDepth order.
const juce::StringArray adpcmWords = toStringArray (ParameterTable::adpcmWords);

// Where the file's parameter keys are read, in this order: the "crush" and "reverb" objects,
// then the top-level keys.
constexpr std::string_view presetKeyOrder[] { "crush", "reverb", "output", "stream", "input" };

// Calls visit (entry) for every parameter a preset of this module sets at one place of the file
// (an object, or a top-level key), in table order.
template <typename Visit>
void forEachPresetParameterAt (std::string_view place, bool instrument, Visit&& visit)
{
    // Sectioned entries match when their section equals place; top-level entries match when their
    // key equals place. For example, "output" matches outputGain, and "input" matches inputGain
    // only in the effect, because inModule rejects Effect entries for the instrument.
    for (const auto& entry : ParameterTable::entries)
        if (entry.presetValue != PresetValue::None && ParameterTable::inModule (entry, instrument)
            && (entry.section == place || (entry.section.empty() && entry.key == place)))
            visit (entry);
}

bool isNumber (const juce::var& value)
{
    // Bools and strings are rejected, so "bits": "12" or "bits": true fails with "must be a
    // number" instead of being converted.
    return value.isInt() || value.isInt64() || value.isDouble();
}

// A double brought into float's range, so that huge JSON numbers become the largest float.
float toFloat (double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    // Clamping before the cast keeps a value like 1e300 from giving an infinite float.
    return (float) juce::jlimit (-largest, largest, value);
}

// A number truncated towards zero; values far outside int's range stop at +-1e9 rather than wrap.
int toWholeNumber (double value)
{
    // The cast truncates towards zero: 12.9 gives 12 and -2.5 gives -2.
    return (int) juce::jlimit (-1.0e9, 1.0e9, value);
}

// Reads the keys of the preset file's objects into a Preset. Every reader does nothing once a
// reader has failed, so the first failure is the one reported and nothing after it is read.
class Reader
{
public:
    // Holds references to the caller's preset and error text, so both must outlive the Reader.
    Reader (Preset& presetToFill, juce::String& errorText) : preset (presetToFill), error (errorText) {}

    bool failed() const { return hasFailed; }

    void fail (const juce::String& text)
    {
        // Later failures are ignored, so the message always describes the first problem found.
        if (hasFailed)
            return;
        hasFailed = true;
        // Prefixed with the preset's id, e.g. "pads.glass-halo: bits must be a number".
        error = preset.id + ": " + text;
    }

    static bool has (const juce::var& object, const char* key)
    {
        // A non-object var (void, array, string) counts as having no keys. A missing section
        // therefore leaves its keys absent and is not reported as an error.
        auto* dynamicObject = object.getDynamicObject();
        return dynamicObject != nullptr && dynamicObject->hasProperty (key);
    }

    // A number in low..high; absent leaves target as it is. int targets are truncated.
    template <typename Target>
    void number (const juce::var& object, const char* key, double low, double high, Target& target)
    {
        double value = 0.0;
        // For int targets the cast truncates, so "unison": 3.7 stores 3.
        if (readNumber (object, key, low, high, value))
            target = static_cast<Target> (value);
    }

    // A number in low..high stored as the value of a parameter.
    void parameter (const juce::var& object, const char* key, double low, double high, const char* parameterId)
    {
        double value = 0.0;
        // Stored as the plain value in the parameter's own range, not normalised to 0..1.
        if (readNumber (object, key, low, high, value))
            preset.parameters[parameterId] = (float) value;
    }

    // One of words, ignoring case, stored as its position.
    void choice (const juce::var& object, const char* key, const juce::StringArray& words, const char* parameterId)
    {
        if (hasFailed || ! has (object, key))
            return;
        // The second argument ignores case, so "Clean" finds "clean" at index 1.
        const int index = words.indexOf (object[key].toString(), true);
        if (index < 0)
            fail (juce::String (key) + " must be one of: " + words.joinIntoString (", "));
        else
            preset.parameters[parameterId] = (float) index;
    }

    void flag (const juce::var& object, const char* key, bool& target)
    {
        // A non-boolean value goes through var's bool conversion instead of being rejected.
        if (! hasFailed && has (object, key))
            target = (bool) object[key];
    }

    void flagParameter (const juce::var& object, const char* key, const char* parameterId)
    {
        bool on = false;
        // The parameter is written only when the key is present, and then it is always 1.0 or 0.0.
        if (! hasFailed && has (object, key))
        {
            flag (object, key, on);
            preset.parameters[parameterId] = on ? 1.0f : 0.0f;
        }
    }

    void depth (const juce::var& object, const char* key, plexa::AdpcmDepth& target)
    {
        if (hasFailed || ! has (object, key))
            return;
        // The text is lowercased first, so "4-BIT" matches "4-bit" at index 2.
        const int index = adpcmWords.indexOf (object[key].toString().toLowerCase());
        if (index < 0)
            fail (juce::String (key) + " must be off, 8-bit, 4-bit or 2-bit");
        else
            target = static_cast<plexa::AdpcmDepth> (index);
    }

    // [low, high] of whole numbers with minimumLow <= low <= high <= 127.
    void range (const juce::var& object, const char* key, int minimumLow, int& low, int& high)
    {
        if (hasFailed || ! has (object, key))
            return;
        const auto* pair = object[key].getArray();
        // Anything other than an array of exactly two numbers fails, including [60] or ["0",
        // "127"].
        if (pair == nullptr || pair->size() != 2 || ! isNumber (pair->getReference (0)) || ! isNumber (pair->getReference (1)))
        {
            fail (juce::String (key) + " must be [low, high]");
            return;
        }
        // Fractional bounds are truncated: [12.9, 60.2] becomes [12, 60].
        const int first = toWholeNumber ((double) pair->getReference (0));
        const int second = toWholeNumber ((double) pair->getReference (1));
        // Only second is checked against 127, because first <= second bounds first as well. For
        // keys (minimum 0), [0, 127] passes; for velocities (minimum 1), the same pair fails
        // because 0 < 1.
        if (second > 127 || second < first || first < minimumLow)
        {
            fail (juce::String (key) + " is out of range");
            return;
        }
        // Both bounds are assigned only after every check passes, so a failed range leaves the
        // tone's previous values.
        low = first;
        high = second;
    }

    void outputVolume (const juce::var& object)
    {
        if (hasFailed || ! has (object, "outputVolume"))
            return;
        const auto* pair = object["outputVolume"].getArray();
        bool valid = pair != nullptr && pair->size() == 2;
        // Each element must be a whole number within int16: 16384 passes, while 16384.5 or 40000
        // fails the whole pair.
        for (int i = 0; valid && i < 2; ++i)
        {
            const auto& element = pair->getReference (i);
            const double word = (double) element;
            valid = isNumber (element) && word == std::floor (word) && word >= -32768.0 && word <= 32767.0;
        }
        if (! valid)
        {
            fail ("reverb outputVolume must contain two signed 16-bit register words");
            return;
        }
        // Both words were checked to be whole numbers within int16, so the casts cannot lose
        // information.
        preset.reverbOutputVolume = { (std::int16_t) (double) pair->getReference (0),
                                      (std::int16_t) (double) pair->getReference (1) };
    }

private:
    // True when the key is present and holds a number in low..high.
    bool readNumber (const juce::var& object, const char* key, double low, double high, double& value)
    {
        // An absent key returns false without failing, so the caller's target keeps its default.
        if (hasFailed || ! has (object, key))
            return false;
        const auto& element = object[key];
        if (! isNumber (element))
        {
            fail (juce::String (key) + " must be a number");
            return false;
        }
        value = (double) element;
        // The negated comparison also rejects NaN, which fails both comparisons.
        if (! (value >= low && value <= high))
        {
            fail (juce::String (key) + " must be between " + juce::String (low) + " and " + juce::String (high));
            return false;
        }
        return true;
    }

    Preset& preset;
    juce::String& error;
    bool hasFailed = false;
};

void readEnvelope (Reader& reader, const juce::var& envelope, plexa::AdsrTimes& times)
{
    // Times are in milliseconds. Each field keeps its AdsrTimes default when its key is absent.
    reader.number (envelope, "attackMs", 0.0, 60000.0, times.attackMs);
    reader.flag (envelope, "attackExponential", times.attackExponential);
    reader.number (envelope, "decayMs", 0.0, 60000.0, times.decayMs);
    reader.number (envelope, "sustainLevel", 0.0, 1.0, times.sustainLevel);
    reader.number (envelope, "sustainMs", 0.0, 600000.0, times.sustainMs);
    reader.flag (envelope, "sustainIncrease", times.sustainIncrease);
    reader.flag (envelope, "sustainExponential", times.sustainExponential);
    reader.number (envelope, "releaseMs", 0.0, 60000.0, times.releaseMs);
    reader.flag (envelope, "releaseExponential", times.releaseExponential);
}

void readTone (Reader& reader, const juce::var& json, const plexa::SampleBank* bank, plexa::Tone& tone)
{
    const auto sampleName = json["sample"].toString();
    // Without a bank every tone fails as an unknown sample. With a bank, a name it lacks gives a
    // negative index and the same error.
    tone.sample = bank != nullptr ? bank->indexOf (sampleName.toStdString()) : -1;
    if (tone.sample < 0)
    {
        reader.fail ("unknown sample " + sampleName.quoted());
        return;
    }

    // Key ranges may start at 0, but velocity ranges must start at 1.
    reader.range (json, "keys", 0, tone.keyLow, tone.keyHigh);
    reader.range (json, "velocities", 1, tone.velocityLow, tone.velocityHigh);
    reader.number (json, "tune", -4800.0, 4800.0, tone.tune);
    reader.number (json, "level", 0.0, 2.0, tone.level);
    reader.number (json, "pan", -1.0, 1.0, tone.pan);
    reader.number (json, "unison", 1.0, 8.0, tone.unison);
    reader.number (json, "detune", 0.0, 100.0, tone.detune);
    reader.number (json, "spread", 0.0, 1.0, tone.spread);
    reader.number (json, "chokeGroup", 0.0, 16.0, tone.chokeGroup);
    reader.flag (json, "ignoreNoteOff", tone.ignoreNoteOff);
    if (Reader::has (json, "envelope"))
        readEnvelope (reader, json["envelope"], tone.envelope);
}

void readProgram (Reader& reader, const juce::var& json, const plexa::SampleBank* bank, plexa::Program& program)
{
    const auto* tones = json["tones"].getArray();
    // A missing "program" or "tones" reads as void, whose getArray() is null, so it fails here
    // with the same message as an empty list.
    if (tones == nullptr || tones->isEmpty())
    {
        reader.fail ("program needs at least one tone");
        return;
    }

    for (const auto& toneJson : *tones)
    {
        plexa::Tone tone;
        readTone (reader, toneJson, bank, tone);
        // Returning before push_back keeps a half-read tone out of the program.
        if (reader.failed())
            return;
        program.tones.push_back (tone);
    }

    if (Reader::has (json, "lfo"))
    {
        const auto& lfo = json["lfo"];
        // Any shape other than "triangle", including a missing one, selects Sine without an error.
        program.lfo.shape = lfo["shape"].toString() == "triangle" ? plexa::LfoShape::Triangle : plexa::LfoShape::Sine;
        reader.number (lfo, "rateHz", 0.01, 40.0, program.lfo.rateHz);
        reader.number (lfo, "delayMs", 0.0, 10000.0, program.lfo.delayMs);
        reader.number (lfo, "fadeMs", 0.0, 10000.0, program.lfo.fadeMs);
        reader.number (lfo, "pitchCents", 0.0, 200.0, program.lfo.pitchCents);
        reader.number (lfo, "tremolo", 0.0, 1.0, program.lfo.tremolo);
        reader.number (lfo, "modWheelPitchCents", 0.0, 200.0, program.lfo.modWheelPitchCents);
    }

    // Without the failed() check, modWheel could still be assigned after an earlier failure,
    // because only fail() ignores calls once failed.
    if (! reader.failed() && Reader::has (json, "modWheel"))
    {
        const auto target = json["modWheel"].toString();
        if (target == "vibrato")
            program.modWheel = plexa::ModWheelTarget::Vibrato;
        else if (target == "crush")
            program.modWheel = plexa::ModWheelTarget::Crush;
        else
            reader.fail ("modWheel must be vibrato or crush");
    }

    reader.number (json, "velocitySensitivity", 0.0, 1.0, program.velocitySensitivity);
    reader.number (json, "gain", 0.0, 4.0, program.gain);
    reader.flag (json, "mono", program.mono);
    reader.number (json, "glideMs", 0.0, 2000.0, program.glideMs);
}

void readCurve (Reader& reader, const juce::var& crush, plexa::MacroCurve& curve)
{
    // With no "curve" object the MacroCurve keeps its defaults.
    if (Reader::has (crush, "curve"))
    {
        const auto& json = crush["curve"];
        reader.number (json, "bitsAtHalf", 1.0, 24.0, curve.bitsAtHalf);
        reader.number (json, "bitsAtFull", 1.0, 24.0, curve.bitsAtFull);
        reader.number (json, "rateAtHalf", 500.0, 44100.0, curve.rateAtHalf);
        reader.number (json, "rateAtFull", 500.0, 44100.0, curve.rateAtFull);
        reader.depth (json, "adpcmAtHalf", curve.adpcmAtHalf);
        reader.depth (json, "adpcmAtFull", curve.adpcmAtFull);
    }
}

// One parameter's key in object (the table's strings are literals, so their data ends in a zero).
void readParameter (Reader& reader, const juce::var& object, const ParameterTable::Entry& entry)
{
    // data() is used as a C string; this is valid only because every table string is a literal
    // ending in a zero.
    const char* key = entry.key.data();
    const char* id = entry.id.data();
    switch (entry.presetValue)
    {
        case PresetValue::Number: reader.parameter (object, key, entry.low, entry.high, id); break;
        // A fresh StringArray of the entry's spellings is built on each call.
        case PresetValue::Word: reader.choice (object, key, toStringArray (entry.words), id); break;
        case PresetValue::ReverbMode: reader.choice (object, key, reverbModeNames(), id); break;
        case PresetValue::Flag: reader.flagParameter (object, key, id); break;
        case PresetValue::None: break;
    }
}

juce::String depthText (plexa::AdpcmDepth depth)
{
    return adpcmWords[plexa::adpcmSeverity (depth)]; // "off" for any value outside the depths
}

// A float as a JSON number: whole values as integers, others in the shortest decimal form that
// reads back as the same float, or exactly when no shorter form survives the round trip.
juce::var jsonNumber (float value)
{
    // Whole values below 2e9 fit in an int and are written without a decimal point: 44100.0f is
    // written as 44100.
    if (std::isfinite (value) && value == std::trunc (value) && std::abs (value) < 2.0e9f)
        return (int) value;

    char digits[32];
    // to_chars on a float gives the shortest digits that read back as that float, e.g. "0.1" for
    // 0.1f.
    const auto result = std::to_chars (digits, digits + sizeof (digits), value);
    if (result.ec == std::errc())
    {
        const juce::var shortest (juce::String (digits, (size_t) (result.ptr - digits)).getDoubleValue());
        // JUCE writes and reads the double 0.1 itself, so the digits are kept only if that round
        // trip still gives the same float. Otherwise the exact double of the float is written.
        if ((float) (double) juce::JSON::fromString (juce::JSON::toString (shortest)) == value)
            return shortest;
    }
    return (double) value;
}
} // namespace

const juce::StringArray& reverbModeNames()
{
    // Built once, on first use. Each name's position is the reverb mode index stored by choice().
    static const juce::StringArray names = [] {
        juce::StringArray modes;
        for (int mode = 0; mode < plexa::SpuReverb::getNumModes(); ++mode)
            modes.add (plexa::SpuReverb::getMode (mode)->name);
        return modes;
    }();
    return names;
}

bool parse (const juce::var& json, bool instrument, const plexa::SampleBank* bank, Preset& out, juce::String& error)
{
    // Fields the file lacks keep Preset's defaults, not whatever out held before.
    out = Preset();

    out.id = json["id"].toString();
    out.name = json["name"].toString();
    // A missing category defaults to "Pads" or "FX". A present but non-string value goes through
    // toString().
    out.category = Reader::has (json, "category") ? json["category"].toString()
                                                  : juce::String (instrument ? "Pads" : "FX");
    out.base = json["base"].toString();

    // This check runs before the Reader exists, so its error has no id prefix (the id may be
    // empty).
    if (out.id.isEmpty() || out.name.isEmpty())
    {
        error = "a preset needs an id and a name";
        return false;
    }

    Reader reader (out, error);

    // A preset with a base never reads its own program, and the effect never reads one.
    if (instrument && out.base.isEmpty())
        readProgram (reader, json["program"], bank, out.program);

    if (Reader::has (json, "crush"))
        readCurve (reader, json["crush"], out.curve);

    for (const auto place : presetKeyOrder)
    {
        const auto name = toString (place);
        forEachPresetParameterAt (place, instrument, [&] (const ParameterTable::Entry& entry)
        {
            // Top-level entries read from the root object. Sectioned entries read from the object
            // named by place, which counts as empty when absent.
            readParameter (reader, entry.section.empty() ? json : json[name.toRawUTF8()], entry);
        });
        // Reading outputVolume inside the "reverb" step means its errors rank after the reverb
        // mode and mix errors and before the top-level keys.
        if (place == "reverb")
            reader.outputVolume (json["reverb"]);
    }

    // On failure, the free-form parameters are not applied.
    if (reader.failed())
        return false;

    // Read last, so an ID here overrides the same parameter set by a section key. Names are not
    // checked against the table, and values go through var's double conversion rather than being
    // rejected.
    if (auto* parameters = json["parameters"].getDynamicObject())
        for (const auto& property : parameters->getProperties())
            out.parameters[property.name.toString()] = toFloat ((double) property.value);

    return true;
}

const juce::StringArray& presetControlledParameters (bool instrument)
{
    // The order follows presetKeyOrder and then table order, matching what parse() reads.
    auto listFor = [] (bool forInstrument)
    {
        juce::StringArray ids;
        for (const auto place : presetKeyOrder)
            forEachPresetParameterAt (place, forInstrument, [&] (const ParameterTable::Entry& entry) { ids.add (toString (entry.id)); });
        return ids;
    };
    // Each list is built once, on first use; "shared" holds the instrument's IDs and "effect" the
    // effect's.
    static const juce::StringArray shared = listFor (true);
    static const juce::StringArray effect = listFor (false);
    return instrument ? shared : effect;
}

bool makeUserPreset (const juce::String& typedName, const Preset& current,
                     const std::map<juce::String, float>& parameterValues, bool instrument,
                     Preset& out, juce::String& error)
{
    // The name is trimmed, so "  Pad 1 " is saved as "Pad 1" with id "user:Pad 1".
    const auto name = typedName.trim();
    if (name.isEmpty())
    {
        error = "Give the preset a name.";
        return false;
    }

    out = Preset();
    out.name = name;
    out.id = "user:" + name;
    out.category = "User";
    out.isUser = true;
    // A user preset saved from a user preset still points at the factory preset underneath.
    out.base = current.isUser ? current.base : current.id;
    out.curve = current.curve;
    out.reverbOutputVolume = current.reverbOutputVolume;

    for (const auto& id : presetControlledParameters (instrument))
    {
        const auto found = parameterValues.find (id);
        // Only preset-controlled parameters are copied. An ID the caller did not supply is stored
        // as 0.0, not as the table default.
        out.parameters[id] = found != parameterValues.end() ? found->second : 0.0f;
    }
    return true;
}

juce::var toJson (const Preset& preset)
{
    // Each object is handed to a var, which reference-counts it, so none of these raw objects
    // needs deleting.
    auto* curve = new juce::DynamicObject();
    curve->setProperty ("bitsAtHalf", jsonNumber (preset.curve.bitsAtHalf));
    curve->setProperty ("bitsAtFull", jsonNumber (preset.curve.bitsAtFull));
    curve->setProperty ("rateAtHalf", jsonNumber (preset.curve.rateAtHalf));
    curve->setProperty ("rateAtFull", jsonNumber (preset.curve.rateAtFull));
    curve->setProperty ("adpcmAtHalf", depthText (preset.curve.adpcmAtHalf));
    curve->setProperty ("adpcmAtFull", depthText (preset.curve.adpcmAtFull));

    auto* crush = new juce::DynamicObject();
    // Crush holds only the curve. Parameters are written to the "parameters" object, which parse()
    // applies last.
    crush->setProperty ("curve", juce::var (curve));

    auto* parameters = new juce::DynamicObject();
    for (const auto& [id, value] : preset.parameters)
        if (id.isNotEmpty()) // an empty text is no JSON property name JUCE can write
            parameters->setProperty (id, jsonNumber (value));

    auto* root = new juce::DynamicObject();
    root->setProperty ("id", preset.id);
    root->setProperty ("name", preset.name);
    root->setProperty ("category", preset.category);
    root->setProperty ("base", preset.base);
    root->setProperty ("crush", juce::var (crush));

    const auto& words = preset.reverbOutputVolume;
    // The reverb object is written only when a word differs from unity (16384), so a default
    // preset reads back with the default words.
    if (words[0] != 16384 || words[1] != 16384)
    {
        auto* reverb = new juce::DynamicObject();
        reverb->setProperty ("outputVolume", juce::Array<juce::var> { (int) words[0], (int) words[1] });
        root->setProperty ("reverb", juce::var (reverb));
    }

    root->setProperty ("parameters", juce::var (parameters));
    return juce::var (root);
}

bool writeUserPresetFile (const Preset& preset, const juce::File& folder, juce::String& error)
{
    if (! folder.isDirectory() && folder.createDirectory().failed())
    {
        error = "Couldn't create " + folder.getFullPathName();
        return false;
    }

    // fileNameFor keeps only letters, digits, space and "-_()": no separator, no "..".
    const auto file = folder.getChildFile (PresetLibrary::fileNameFor (preset.name));
    // The parent check rejects any name that maps outside the folder. replaceWithText overwrites
    // an existing file, so saving under the same name replaces that preset.
    if (file.getParentDirectory() != folder || ! file.replaceWithText (juce::JSON::toString (toJson (preset))))
    {
        error = "Couldn't write " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace PresetFormat
