// A multiplicative gain smoother: exponential glides between gains, as a fader in dB moves.
#pragma once

#include <algorithm>
#include <cmath>

class GainRamp
{
public:
    // Samples per glide; below 1 every change jumps. Takes effect at the next glide.
    void setGlideLength (int samples) { length = samples; }

    // Ends any glide and sets both values to `value`.
    void snap (float value)
    {
        current = target = value;
        stepsLeft = 0;
    }

    // Starts a glide to `value`; a target equal to the present one (within float rounding) changes nothing.
    void setTarget (float value)
    {
        const float largest = std::max (std::abs (value), std::abs (target));
        if (std::abs (value - target) <= 1.1920929e-07f * largest || std::abs (value - target) < 1.1754944e-38f)
            return;
        target = value;
        if (length < 1 || current <= 0.0f || value <= 0.0f)
        {
            snap (value);
            return;
        }
        stepsLeft = length;
        factor = std::exp ((std::log (value) - std::log (current)) / (float) length);
    }

    float next()
    {
        if (stepsLeft <= 0)
            return target;
        current = --stepsLeft == 0 ? target : current * factor;
        return current;
    }

private:
    float current = 1.0f;
    float target = 1.0f;
    int stepsLeft = 0;
    float factor = 1.0f;
    int length = 0;
};

// The gain of a level in decibels; at or below -100 dB the gain is 0.
inline float gainFromDecibels (float dB)
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}
