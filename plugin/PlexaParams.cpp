#include "plugin/PlexaParams.h"

#include "dsp/SpuReverb.h"

#include <cmath>

namespace PlexaParams
{
namespace
{
using Attributes = juce::AudioParameterFloatAttributes;

// Rounds to the nearest integer with halves to even, as the displayed texts do.
int roundHalfEven (float value)
{
    return (int) std::nearbyint ((double) value);
}

std::unique_ptr<juce::AudioParameterFloat> percentParameter (const juce::String& id, const juce::String& name, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f),
                                                        defaultValue,
                                                        Attributes().withLabel ("%").withStringFromValueFunction (percentText));
}

std::unique_ptr<juce::AudioParameterFloat> decibelParameter (const juce::String& id, const juce::String& name,
                                                             float minimum, float maximum, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (minimum, maximum, 0.1f),
                                                        defaultValue,
                                                        Attributes().withLabel ("dB").withStringFromValueFunction (decibelText));
}

// Equal travel of the control is an equal frequency ratio between 500 Hz and 44.1 kHz.
juce::NormalisableRange<float> rateRange()
{
    constexpr float start = 500.0f, end = 44100.0f;
    return { start, end,
             [] (float, float, float normalised) { return start * std::pow (end / start, normalised); },
             [] (float, float, float value) { return std::log (value / start) / std::log (end / start); },
             [] (float, float, float value) { return value; } };
}
} // namespace

juce::String percentText (float value, int)
{
    return juce::String (roundHalfEven (value)) + "%";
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
    return (value > 0.0f ? "+" : "") + juce::String ((double) value, 1) + " dB";
}

juce::String rateText (float value, int)
{
    if (value >= 1000.0f)
        return juce::String ((double) value / 1000.0, value >= 10000.0f ? 1 : 2) + " kHz";
    return juce::String (roundHalfEven (value)) + " Hz";
}

juce::StringArray reverbModeNames()
{
    juce::StringArray names;
    for (int mode = 0; mode < plexa::SpuReverb::getNumModes(); ++mode)
        names.add (plexa::SpuReverb::getMode (mode)->name);
    return names;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout (bool instrument)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (percentParameter ("crushMacro", "Crush", 50.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "crushBits", 1 }, "Bits",
                                                             juce::NormalisableRange<float> (1.0f, 24.0f, 0.01f), 24.0f,
                                                             Attributes().withStringFromValueFunction (bitsText)));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "crushRate", 1 }, "Rate", rateRange(), 44100.0f,
                                                             Attributes().withLabel ("Hz").withStringFromValueFunction (rateText)));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "crushRateSnap", 1 }, "Rate Snap", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "crushAdpcm", 1 }, "ADPCM",
                                                              juce::StringArray { "Off", "8-bit", "4-bit", "2-bit" }, 0));
    layout.add (percentParameter ("crushTone", "Tone", 0.0f));
    layout.add (decibelParameter ("crushDrive", "Drive", 0.0f, 24.0f, 0.0f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "crushAntiAlias", 1 }, "Anti-alias",
                                                              juce::StringArray { "Dirty", "Clean" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "crushPlacement", 1 }, "Crush Placement",
                                                              juce::StringArray { "Before reverb", "After reverb" }, 0));
    layout.add (percentParameter ("crushMix", "Crush Mix", 100.0f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "xaStream", 2 }, "Stream",
                                                              juce::StringArray { "Off", "37.8 kHz 4-bit", "37.8 kHz 8-bit",
                                                                                  "18.9 kHz 4-bit", "18.9 kHz 8-bit" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "reverbMode", 1 }, "Reverb", reverbModeNames(), 0));
    layout.add (percentParameter ("reverbMix", "Space", instrument ? 20.0f : 25.0f));
    layout.add (decibelParameter ("outputGain", "Output", -24.0f, 12.0f, 0.0f));

    if (! instrument)
    {
        layout.add (decibelParameter ("inputGain", "Input", -24.0f, 24.0f, 0.0f));
        return layout;
    }

    layout.add (percentParameter ("attack", "Attack", 50.0f));
    layout.add (percentParameter ("release", "Release", 50.0f));
    layout.add (percentParameter ("detune", "Detune", 50.0f));

    // Skew 2.5: most of the travel lies near the top of the range.
    juce::NormalisableRange<float> volumeRange (-48.0f, 6.0f, 0.1f);
    volumeRange.skew = 2.5f;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "volume", 1 }, "Volume", volumeRange, 0.0f,
                                                             Attributes().withLabel ("dB").withStringFromValueFunction (decibelText)));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "voices", 1 }, "Voices", 1, 64, 24));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "bendRange", 1 }, "Bend Range", 0, 24, 2));
    return layout;
}
} // namespace PlexaParams
