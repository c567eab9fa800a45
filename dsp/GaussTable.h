// The console sound processor's 4-point Gaussian interpolation table (512 signed 16-bit entries).
#pragma once

#include <cstdint>

namespace plexa::gauss {

// For position i (0..255) the taps are table[255 - i], table[511 - i], table[256 + i], table[i], oldest sample first; they sum to 32640 +- 1.
extern const int16_t table[512];

// The same table regrouped by position: taps[i] holds the four weights of position i in the order
// above (table[255 - i], table[511 - i], table[256 + i], table[i]), so one row serves a whole
// output sample.
extern const int16_t taps[256][4];

} // namespace plexa::gauss
