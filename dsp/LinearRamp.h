// LinearRamp: the effect chain's linear control smoother, one step per sample towards a target.
#pragma once

#include <cmath>

namespace plexa {

struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0; // samples left until current lands on target
    int length = 882;  // samples a full move takes (882 = 20 ms at 44100 Hz)

    // Starts a new move of `length` samples from wherever current is. A target within 1e-9 of
    // the present one is no change, so the same value given every block never restarts a move.
    // A length below 1 moves in a single sample.
    void setTarget(float value)
    {
        if (std::fabs(static_cast<double>(value) - static_cast<double>(target)) < 1e-9)
            return;
        target = value;
        countdown = length > 1 ? length : 1;
        step = (target - current) / static_cast<float>(countdown);
    }

    // The value of the next sample. The last step lands on target exactly, whatever the
    // rounding of the steps before it.
    float next()
    {
        if (countdown > 0)
        {
            --countdown;
            current = countdown == 0 ? target : current + step;
        }
        return current;
    }

    void snap()
    {
        current = target;
        countdown = 0;
    }

    void snapTo(float value)
    {
        target = value;
        snap();
    }
};

} // namespace plexa
