// Console: the numbers and small helpers every stage of the console's sound path shares.
#pragma once

#include <cmath>

namespace plexa {

// The one rate the whole sound path runs at (Hz): voices, envelope, crusher, XA stream, reverb
// and chain. The processors resample between it and the host's rate.
inline constexpr int engineRate = 44100;

// A value as a console word: clamped to the signed 16-bit range.
constexpr int clamp16(int value)
{
    return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

// Rounds to the nearest whole number, halves away from zero, for |value| < 2^31: the
// truncated part and the remainder are both exact.
inline float roundHalfAway(float value)
{
    const auto whole = static_cast<float>(static_cast<int>(value));
    const float remainder = value - whole;
    // Selected without branches (the remainder of a signal is anyone's guess): one step up, one
    // down, or none. whole is never -0, so adding 0 leaves it as it is.
    const float up = remainder >= 0.5f ? 1.0f : 0.0f;
    const float down = remainder <= -0.5f ? 1.0f : 0.0f;
    return whole + (up - down);
}

// A value already scaled to word units as a console word: rounded to the nearest, halves away
// from zero, and clamped; NaN gives -32768.
inline int roundToWord(float scaled)
{
    if (!(scaled > -32768.0f))
        return -32768;
    if (scaled >= 32767.0f)
        return 32767;
    return static_cast<int>(roundHalfAway(scaled));
}

// Clamps a control to its range; a NaN lands on the low end rather than travelling on.
inline float clampControl(float value, float low, float high)
{
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

// A parameter's raw value as the whole number it stands for: the nearest, halves to even.
inline int roundHalfEven(float value)
{
    return static_cast<int>(std::nearbyint(value));
}

} // namespace plexa
