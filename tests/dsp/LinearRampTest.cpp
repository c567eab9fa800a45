// The effect chain's control smoother: exact arrival after its length, and no restart for a
// target given again.
#include "dsp/LinearRamp.h"

#include <gtest/gtest.h>

namespace
{

TEST(LinearRamp, LandsExactlyOnTargetAfterItsLength)
{
    struct Case
    {
        int length;
        float from, to;
    };
    for (const Case c : { Case { 882, 0.0f, 1.0f }, Case { 441, 1.0f, -0.3f }, Case { 7, 0.1f, 0.7f }, Case { 1, 2.0f, 5.0f } })
    {
        plexa::LinearRamp ramp;
        ramp.length = c.length;
        ramp.snapTo(c.from);
        ramp.setTarget(c.to);
        for (int i = 1; i < c.length; ++i)
        {
            const float value = ramp.next();
            const float line = c.from + (c.to - c.from) * static_cast<float>(i) / static_cast<float>(c.length);
            ASSERT_NEAR(value, line, 1e-5f) << "length " << c.length << " sample " << i;
            ASSERT_NE(value, c.to) << "length " << c.length << " arrived early at sample " << i;
        }
        EXPECT_EQ(ramp.next(), c.to) << "length " << c.length;
        EXPECT_EQ(ramp.next(), c.to);
        EXPECT_EQ(ramp.countdown, 0);
    }
}

TEST(LinearRamp, NearlyEqualTargetsDoNotRestartAMove)
{
    plexa::LinearRamp ramp;
    ramp.length = 10;
    ramp.setTarget(1.0f);
    for (int i = 0; i < 4; ++i)
        ramp.next();
    ramp.setTarget(1.0f); // the same target given again, as every block does
    EXPECT_EQ(ramp.countdown, 6);

    plexa::LinearRamp still;
    still.setTarget(1e-10f); // within 1e-9 of 0
    EXPECT_EQ(still.countdown, 0);
    EXPECT_EQ(still.next(), 0.0f);
    still.setTarget(1e-8f);
    EXPECT_EQ(still.countdown, still.length);

    // snap jumps straight to the target; a length below 1 moves in one sample.
    ramp.snap();
    EXPECT_EQ(ramp.current, 1.0f);
    EXPECT_EQ(ramp.countdown, 0);
    plexa::LinearRamp instant;
    instant.length = 0;
    instant.setTarget(0.5f);
    EXPECT_EQ(instant.next(), 0.5f);
}

} // namespace
