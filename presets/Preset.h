// Preset: a named sound (program, crush macro curve, reverb output words and parameter values),
// and PresetRuntime, the part of it the audio thread plays.
#pragma once

#include "dsp/PlexaChain.h"
#include "dsp/Program.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>

struct Preset
{
    juce::String id;         // "pads.glass-halo" for a factory preset, "user:" + name for a user preset
    juce::String name;       // display name
    juce::String category;   // browser category
    bool isUser = false;     // loaded from the user folder or just saved
    juce::String base;       // id of the factory preset whose program a user preset plays
    plexa::Program program;
    plexa::MacroCurve curve;
    std::array<std::int16_t, 2> reverbOutputVolume { 16384, 16384 }; // left, right register words (0x4000 = 1.0)
    std::map<juce::String, float> parameters; // parameter ID -> plain value, ordered case-sensitively
};

// Built on the message thread and never changed once published to the audio thread.
struct PresetRuntime
{
    plexa::Program program;
    plexa::MacroCurve curve;
    std::array<std::int16_t, 2> reverbOutputVolume { 16384, 16384 };
};
