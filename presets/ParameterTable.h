// ParameterTable: every host parameter of both modules in one list: its ID, name, range, default
// and text, the module that has it, and the key and words a preset file sets it with.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace ParameterTable
{
// The parameters by the position of their raw values in the processors' `parameterValues`.
enum Param
{
    crushMacro, crushBits, crushRate, crushRateSnap, crushAdpcm, crushTone, crushDrive, crushAntiAlias,
    crushPlacement, xaStream, crushMix, reverbMode, reverbMix, outputGain, inputGain,
    attack, release, detune, volume, voices, bendRange, numParams
};

enum class Module { Both, Effect, Instrument };

enum class Kind { Float, Bool, Choice, Int };

// How the parameter's value is shown to the host.
enum class Text { Plain, Percent, Bits, Decibels, Rate };

// How the normalised 0..1 travel maps onto the range.
enum class Mapping { Linear, Logarithmic, Skewed };

// How a preset file states the value: not at all, as a number in the range, as one of the
// parameter's preset words, as true/false, or as the name of a reverb mode.
enum class PresetValue { None, Number, Word, Flag, ReverbMode };

struct Entry
{
    Param param;
    std::string_view id;
    std::string_view name;
    Module module;
    Kind kind;
    float low, high, step;                   // step 0 is continuous
    float defaultValue;                      // for a choice, the index
    float effectDefault;                     // the default in the effect, where it differs
    Text text;
    std::string_view label;
    Mapping mapping;
    std::span<const std::string_view> choices; // the host's texts of a choice
    int version;                             // the ParameterID's version hint
    std::string_view section;                // the preset object holding the key; "" is the top level
    std::string_view key;                    // the preset key
    PresetValue presetValue;
    std::span<const std::string_view> words; // a Word's spellings in a preset, by index
};

inline constexpr std::string_view adpcmChoices[] { "Off", "8-bit", "4-bit", "2-bit" };
inline constexpr std::string_view adpcmWords[] { "off", "8-bit", "4-bit", "2-bit" };
inline constexpr std::string_view antiAliasChoices[] { "Dirty", "Clean" };
inline constexpr std::string_view antiAliasWords[] { "dirty", "clean" };
inline constexpr std::string_view placementChoices[] { "Before reverb", "After reverb" };
inline constexpr std::string_view placementWords[] { "before", "after" };
inline constexpr std::string_view streamChoices[] { "Off", "37.8 kHz 4-bit", "37.8 kHz 8-bit", "18.9 kHz 4-bit", "18.9 kHz 8-bit" };
inline constexpr std::string_view streamWords[] { "off", "37.8k-4bit", "37.8k-8bit", "18.9k-4bit", "18.9k-8bit" };

// The volume's skew: most of the travel lies near the top of the range.
inline constexpr float volumeSkew = 2.5f;

// In the order the host sees them. The reverb mode choices are the reverb's own mode names.
inline constexpr Entry entries[] {
    //  param           id                name               module              kind          low      high      step   default effect  text             label  mapping               choices           version section   key          preset value              words
    { crushMacro,     "crushMacro",     "Crush",           Module::Both,       Kind::Float,    0.0f,  100.0f,    0.1f,  50.0f,  50.0f, Text::Percent,  "%",  Mapping::Linear,      {},               1, "crush",  "macro",     PresetValue::Number,     {} },
    { crushBits,      "crushBits",      "Bits",            Module::Both,       Kind::Float,    1.0f,   24.0f,   0.01f,  24.0f,  24.0f, Text::Bits,     "",   Mapping::Linear,      {},               1, "crush",  "bits",      PresetValue::Number,     {} },
    { crushRate,      "crushRate",      "Rate",            Module::Both,       Kind::Float,  500.0f, 44100.0f,   0.0f, 44100.0f, 44100.0f, Text::Rate, "Hz", Mapping::Logarithmic, {},               1, "crush",  "rate",      PresetValue::Number,     {} },
    { crushRateSnap,  "crushRateSnap",  "Rate Snap",       Module::Both,       Kind::Bool,     0.0f,    1.0f,    1.0f,   0.0f,   0.0f, Text::Plain,    "",   Mapping::Linear,      {},               1, "crush",  "snap",      PresetValue::Flag,       {} },
    { crushAdpcm,     "crushAdpcm",     "ADPCM",           Module::Both,       Kind::Choice,   0.0f,    3.0f,    1.0f,   0.0f,   0.0f, Text::Plain,    "",   Mapping::Linear,      adpcmChoices,     1, "crush",  "adpcm",     PresetValue::Word,       adpcmWords },
    { crushTone,      "crushTone",      "Tone",            Module::Both,       Kind::Float,    0.0f,  100.0f,    0.1f,   0.0f,   0.0f, Text::Percent,  "%",  Mapping::Linear,      {},               1, "crush",  "tone",      PresetValue::Number,     {} },
    { crushDrive,     "crushDrive",     "Drive",           Module::Both,       Kind::Float,    0.0f,   24.0f,    0.1f,   0.0f,   0.0f, Text::Decibels, "dB", Mapping::Linear,      {},               1, "crush",  "drive",     PresetValue::Number,     {} },
    { crushAntiAlias, "crushAntiAlias", "Anti-alias",      Module::Both,       Kind::Choice,   0.0f,    1.0f,    1.0f,   0.0f,   0.0f, Text::Plain,    "",   Mapping::Linear,      antiAliasChoices, 1, "crush",  "antiAlias", PresetValue::Word,       antiAliasWords },
    { crushPlacement, "crushPlacement", "Crush Placement", Module::Both,       Kind::Choice,   0.0f,    1.0f,    1.0f,   0.0f,   0.0f, Text::Plain,    "",   Mapping::Linear,      placementChoices, 1, "crush",  "placement", PresetValue::Word,       placementWords },
    { crushMix,       "crushMix",       "Crush Mix",       Module::Both,       Kind::Float,    0.0f,  100.0f,    0.1f, 100.0f, 100.0f, Text::Percent,  "%",  Mapping::Linear,      {},               1, "crush",  "mix",       PresetValue::Number,     {} },
    { xaStream,       "xaStream",       "Stream",          Module::Both,       Kind::Choice,   0.0f,    4.0f,    1.0f,   0.0f,   0.0f, Text::Plain,    "",   Mapping::Linear,      streamChoices,    2, "",       "stream",    PresetValue::Word,       streamWords },
    { reverbMode,     "reverbMode",     "Reverb",          Module::Both,       Kind::Choice,   0.0f,    8.0f,    1.0f,   0.0f,   0.0f, Text::Plain,    "",   Mapping::Linear,      {},               1, "reverb", "mode",      PresetValue::ReverbMode, {} },
    { reverbMix,      "reverbMix",      "Space",           Module::Both,       Kind::Float,    0.0f,  100.0f,    0.1f,  20.0f,  25.0f, Text::Percent,  "%",  Mapping::Linear,      {},               1, "reverb", "mix",       PresetValue::Number,     {} },
    { outputGain,     "outputGain",     "Output",          Module::Both,       Kind::Float,  -24.0f,   12.0f,    0.1f,   0.0f,   0.0f, Text::Decibels, "dB", Mapping::Linear,      {},               1, "",       "output",    PresetValue::Number,     {} },
    { inputGain,      "inputGain",      "Input",           Module::Effect,     Kind::Float,  -24.0f,   24.0f,    0.1f,   0.0f,   0.0f, Text::Decibels, "dB", Mapping::Linear,      {},               1, "",       "input",     PresetValue::Number,     {} },
    { attack,         "attack",         "Attack",          Module::Instrument, Kind::Float,    0.0f,  100.0f,    0.1f,  50.0f,  50.0f, Text::Percent,  "%",  Mapping::Linear,      {},               1, "",       "",          PresetValue::None,       {} },
    { release,        "release",        "Release",         Module::Instrument, Kind::Float,    0.0f,  100.0f,    0.1f,  50.0f,  50.0f, Text::Percent,  "%",  Mapping::Linear,      {},               1, "",       "",          PresetValue::None,       {} },
    { detune,         "detune",         "Detune",          Module::Instrument, Kind::Float,    0.0f,  100.0f,    0.1f,  50.0f,  50.0f, Text::Percent,  "%",  Mapping::Linear,      {},               1, "",       "",          PresetValue::None,       {} },
    { volume,         "volume",         "Volume",          Module::Instrument, Kind::Float,  -48.0f,    6.0f,    0.1f,   0.0f,   0.0f, Text::Decibels, "dB", Mapping::Skewed,      {},               1, "",       "",          PresetValue::None,       {} },
    { voices,         "voices",         "Voices",          Module::Instrument, Kind::Int,      1.0f,   64.0f,    1.0f,  24.0f,  24.0f, Text::Plain,    "",   Mapping::Linear,      {},               1, "",       "",          PresetValue::None,       {} },
    { bendRange,      "bendRange",      "Bend Range",      Module::Instrument, Kind::Int,      0.0f,   24.0f,    1.0f,   2.0f,   2.0f, Text::Plain,    "",   Mapping::Linear,      {},               1, "",       "",          PresetValue::None,       {} },
};

inline constexpr bool inModule(const Entry& entry, bool instrument)
{
    return entry.module == Module::Both || (entry.module == Module::Instrument) == instrument;
}

// The entry of a parameter.
constexpr const Entry& entryOf(Param param)
{
    for (const Entry& entry : entries)
        if (entry.param == param)
            return entry;
    return entries[0]; // unreachable: the table holds every Param (checked below)
}

constexpr std::string_view idOf(Param param)
{
    return entryOf(param).id;
}

// Every Param has exactly one entry, and no two entries share an ID or a preset key.
constexpr bool tableIsComplete()
{
    if (std::size(entries) != numParams)
        return false;
    for (int p = 0; p < numParams; ++p)
    {
        int found = 0;
        for (const Entry& entry : entries)
            found += entry.param == p ? 1 : 0;
        if (found != 1)
            return false;
    }
    for (std::size_t i = 0; i < std::size(entries); ++i)
        for (std::size_t j = i + 1; j < std::size(entries); ++j)
        {
            if (entries[i].id == entries[j].id)
                return false;
            if (!entries[i].key.empty() && entries[i].section == entries[j].section && entries[i].key == entries[j].key)
                return false;
        }
    for (const Entry& entry : entries)
    {
        if ((entry.presetValue == PresetValue::Word) != !entry.words.empty())
            return false;
        if (!entry.words.empty() && entry.words.size() != entry.choices.size())
            return false;
        if (entry.kind == Kind::Choice && entry.presetValue != PresetValue::ReverbMode
            && entry.choices.size() != static_cast<std::size_t>(entry.high) + 1)
            return false;
    }
    return true;
}
static_assert(tableIsComplete(), "every parameter needs exactly one entry, with its own ID and preset key");

} // namespace ParameterTable
