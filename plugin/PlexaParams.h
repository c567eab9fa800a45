// The host-automatable parameters of both plug-ins: one layout function and the text helpers.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace PlexaParams
{
// Builds the parameter layout from presets/ParameterTable.h: fourteen shared parameters, then
// the effect's input gain or the instrument's performance controls.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout (bool instrument);

juce::String percentText (float value, int maximumLength);
juce::String bitsText (float value, int maximumLength);
juce::String decibelText (float value, int maximumLength);
juce::String rateText (float value, int maximumLength);
} // namespace PlexaParams
