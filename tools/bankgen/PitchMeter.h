// Measures the fundamental of a steady stretch of decoded audio (YIN difference function,
// refined over several periods).
#pragma once

#include <cstdint>

namespace bankgen
{

// The fundamental in Hz of samples [start, start + length) of x, searched between 0.4 and
// 2.2 times the period of expectedHz; 0 when the stretch is too short. With circular the
// stretch is taken to repeat (a loop), so every comparison spans all of it.
double measureFundamental(const std::int16_t* x, int start, int length, int sampleRate, double expectedHz,
                          bool circular);

} // namespace bankgen
