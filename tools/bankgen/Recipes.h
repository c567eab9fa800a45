// The recipe table: how every sample of the bank is made, keyed by its name.
#pragma once

#include "tools/bankgen/Synthesis.h"

#include <optional>
#include <string>
#include <vector>

namespace bankgen
{

struct RenderedSample
{
    Buffer pcm;               // float, any level; the builder normalises it
    int sampleRate = 22050;
    int rootKey = 60;
    double tune = 0;          // cents
    int loopStart = -1;       // sample index on a 28-sample boundary, or -1 for a one-shot
    bool pitched = false;     // has a definite fundamental at the root key
    double recordedHz = 0;    // that fundamental as recorded (at sampleRate)
};

// The bank's sample names in file order.
const std::vector<std::string>& bankNames();

// The MIDI key of a name ending in a note ("-c4", "-gs5"; C4 = 60), or -1.
int keyOfNoteName(const std::string& name);

// The family a sample belongs to (the name without its note, region or number), used to
// group preview sheets.
std::string familyOf(const std::string& name);

// Synthesises the named sample. Deterministic: the noise seed comes from the name. Empty for a
// name no recipe knows.
std::optional<RenderedSample> renderSample(const std::string& name);

} // namespace bankgen
