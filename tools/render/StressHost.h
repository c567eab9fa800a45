// `korvel-render stress`: a seeded conformance run of a plug-in bundle through the same hosting
// code a DAW uses. Random block sizes, rates and re-prepares, automation at random sample
// positions, state saved and presets chosen while audio runs, two instances on two threads,
// note storms; checks that nothing crashes, the output stays finite and below +12 dBFS, the audio
// thread does not allocate, tails end and the reported latency is the measured one.
#pragma once

#include <juce_core/juce_core.h>

namespace korvel::stress
{
// Runs `stress BUNDLE [--seconds N | --rounds N] [--seed S] [--presets DIR] [--oversized-calls]`
// (args[0] is "stress"). Prints a line per check; returns 0 when every check passed, 1 when one
// failed, 2 on a usage error.
int run (const juce::StringArray& args, const juce::File& presetFolder);
} // namespace korvel::stress
