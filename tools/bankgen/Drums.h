// Noise-and-resonator drum recipes for the seven kits.
#pragma once

#include "tools/bankgen/Synthesis.h"

#include <optional>
#include <string>

namespace bankgen
{

// How a kit colours every drum it makes.
struct KitCharacter
{
    double pitch = 1.0;   // scales drum tunings
    double decay = 1.0;   // scales decay times
    double drive = 0.0;   // saturation after the drum, 0 = clean
    int crushBits = 0;    // 0 = no crush
    int crushHold = 1;
    double bright = 1.0;  // scales noise and metal filter corners
    bool electronic = false; // drum-machine tunings (sine kicks, square-oscillator metal)
};

KitCharacter kitCharacter(const std::string& kit);

// The rate a drum instrument wants (44100 for cymbals and hats, less for the rest).
int drumRate(const std::string& instrument, const KitCharacter& kit);

// Renders one drum (the instrument part of the name, General MIDI number removed), ending in
// silence; empty for an instrument no drum recipe knows.
std::optional<Buffer> renderDrum(const std::string& instrument, const KitCharacter& kit, int rate, Random& random);

} // namespace bankgen
