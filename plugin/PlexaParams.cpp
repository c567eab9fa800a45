/*
 * Builds the module's host parameters from the shared parameter table. Each entry that belongs to
 * the instrument or to the effect becomes a bool, int, choice or float parameter, with that
 * module's default. Float parameters get a range from the entry's mapping and, where the entry
 * names one, a text function from those defined here.
 */
#include "plugin/PlexaParams.h"

#include "dsp/Console.h"
#include "dsp/SpuReverb.h"
#include "presets/ParameterTable.h"
#include "presets/PresetFormat.h"

#include <cmath>

namespace PlexaParams
{
namespace
{
using Attributes = juce::AudioParameterFloatAttributes;
using ParameterTable::Entry;

// Equal travel of the control is an equal frequency ratio between the ends of the range.
juce::NormalisableRange<float> logarithmicRange (float start, float end)
{
    // Computes start × (end / start)^normalised and its inverse; for 20 … 20000 the middle of the
    // control is about 632. Both ends must be positive. The identity snap leaves values
    // unquantised.
    return { start, end,
             [start, end] (float, float, float normalised) { return start * std::pow (end / start, normalised); },
             [start, end] (float, float, float value) { return std::log (value / start) / std::log (end / start); },
             [] (float, float, float value) { return value; } };
}

juce::NormalisableRange<float> rangeOf (const Entry& entry)
{
    switch (entry.mapping)
    {
        case ParameterTable::Mapping::Logarithmic: return logarithmicRange (entry.low, entry.high);
        case ParameterTable::Mapping::Skewed:
        {
            juce::NormalisableRange<float> range (entry.low, entry.high, entry.step);
            range.skew = ParameterTable::volumeSkew;
            return range;
        }
        case ParameterTable::Mapping::Linear:
        default: return { entry.low, entry.high, entry.step };
    }
}

std::function<juce::String (float, int)> textFunction (ParameterTable::Text text)
{
    switch (text)
    {
        case ParameterTable::Text::Percent: return percentText;
        case ParameterTable::Text::Bits: return bitsText;
        case ParameterTable::Text::Decibels: return decibelText;
        case ParameterTable::Text::Rate: return rateText;
        case ParameterTable::Text::Plain:
        // Plain text returns no function, so the parameter keeps JUCE's default text.
        default: return nullptr;
    }
}

juce::String toString (std::string_view text)
{
    return juce::String (text.data(), text.size());
}

std::unique_ptr<juce::RangedAudioParameter> createParameter (const Entry& entry, bool instrument)
{
    const juce::ParameterID id { toString (entry.id), entry.version };
    const auto name = toString (entry.name);
    // The instrument and the effect each have their own default for the same entry.
    const float defaultValue = instrument ? entry.defaultValue : entry.effectDefault;
    switch (entry.kind)
    {
        case ParameterTable::Kind::Bool:
            return std::make_unique<juce::AudioParameterBool> (id, name, defaultValue > 0.5f);
        case ParameterTable::Kind::Int:
            return std::make_unique<juce::AudioParameterInt> (id, name, (int) entry.low, (int) entry.high, (int) defaultValue);
        case ParameterTable::Kind::Choice:
        {
            juce::StringArray choices;
            // For the reverb mode, the mode names come first and any choices listed in the table
            // follow them.
            if (entry.presetValue == ParameterTable::PresetValue::ReverbMode)
                choices = PresetFormat::reverbModeNames();
            for (const auto choice : entry.choices)
                choices.add (toString (choice));
            return std::make_unique<juce::AudioParameterChoice> (id, name, choices, (int) defaultValue);
        }
        case ParameterTable::Kind::Float:
        default:
        {
            auto attributes = Attributes();
            if (! entry.label.empty())
                attributes = attributes.withLabel (toString (entry.label));
            if (auto text = textFunction (entry.text))
                attributes = attributes.withStringFromValueFunction (std::move (text));
            return std::make_unique<juce::AudioParameterFloat> (id, name, rangeOf (entry), defaultValue, attributes);
        }
    }
}
} // namespace

juce::String percentText (float value, int)
{
    return juce::String (plexa::roundHalfEven (value)) + "%";
}

juce::String bitsText (float value, int)
{
    // 23.95 and up; the tolerance keeps a value that went through the normalised range (and came
    // back a float step short) on the right side.
    if (value >= 23.95f - 0.0005f)
        return "24 bit (off)";
    return juce::String ((double) value, 1) + " bit";
}

juce::String decibelText (float value, int)
{
    // Positive values get a sign and one decimal: 6 shows as +6.0 dB and 0 as 0.0 dB.
    return (value > 0.0f ? "+" : "") + juce::String ((double) value, 1) + " dB";
}

juce::String rateText (float value, int)
{
    // From 1 kHz up the value shows in kHz with two decimals, and from 10 kHz with one: 1500 shows
    // as 1.50 kHz and 12000 as 12.0 kHz. Below 1 kHz it shows in whole Hz.
    if (value >= 1000.0f)
        return juce::String ((double) value / 1000.0, value >= 10000.0f ? 1 : 2) + " kHz";
    return juce::String (plexa::roundHalfEven (value)) + " Hz";
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout (bool instrument)
{
    // Ties the top index of the reverb mode choice to the reverb's mode count, so the build fails
    // if the table and the reverb disagree.
    static_assert (ParameterTable::entryOf (ParameterTable::reverbMode).high == plexa::SpuReverb::numModes - 1,
                   "the reverbMode choice has one entry per reverb mode");
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Parameters are added in table order; entries outside this module are left out.
    for (const auto& entry : ParameterTable::entries)
        if (ParameterTable::inModule (entry, instrument))
            layout.add (createParameter (entry, instrument));
    return layout;
}
} // namespace PlexaParams
