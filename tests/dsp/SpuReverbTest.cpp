#include "dsp/SpuReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace plexa {
namespace {

using R = ReverbRegisters;

enum Mode { Room, StudioSmall, StudioMedium, StudioLarge, Hall, Space, Echo, Delay, HalfEcho };

std::vector<float> sine(int length, double hz, float amplitude, int offset = 0)
{
    std::vector<float> x(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        x[static_cast<std::size_t>(i)] =
            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * (i + offset) / 44100.0));
    return x;
}

// Runs a stereo stream through the reverb in blocks of `block` samples.
void run(SpuReverb& reverb, const std::vector<float>& inLeft, const std::vector<float>& inRight,
         std::vector<float>& wetLeft, std::vector<float>& wetRight, int block = 512)
{
    const int n = static_cast<int>(inLeft.size());
    wetLeft.resize(inLeft.size());
    wetRight.resize(inRight.size());
    for (int start = 0; start < n; start += block)
    {
        const int count = std::min(block, n - start);
        reverb.process(inLeft.data() + start, inRight.data() + start, wetLeft.data() + start,
                       wetRight.data() + start, count);
    }
}

bool ringIsClear(const SpuReverbCore& core)
{
    return std::all_of(core.ram.begin(), core.ram.end(), [](std::int16_t w) { return w == 0; });
}

// ---------------------------------------------------------------------------------------------
// The mode table.

TEST(SpuReverbModes, NamesTailsAndWorkAreas)
{
    struct Facts { int mode; const char* name; double tailSeconds; int workAreaBytes; };
    const Facts table[] = {
        { Room, "Room", 6.0, 0x26C0 },
        { StudioSmall, "Studio Small", 6.0, 0x1F40 },
        { StudioMedium, "Studio Medium", 6.0, 0x4840 },
        { StudioLarge, "Studio Large", 6.0, 0x6FE0 },
        { Hall, "Hall", 6.0, 0xADE0 },
        { Space, "Space", 15.0, 0xF6C0 },
        { Echo, "Echo", 1000.0, 0x18040 },
        { Delay, "Delay", 6.0, 0x18040 },
        { HalfEcho, "Half Echo", 6.0, 0x3C00 },
    };
    ASSERT_EQ(SpuReverb::getNumModes(), 9);

    for (const Facts& f : table)
    {
        SCOPED_TRACE(f.name);
        const ReverbMode* mode = SpuReverb::getMode(f.mode);
        ASSERT_NE(mode, nullptr);
        EXPECT_STREQ(mode->name, f.name);
        EXPECT_EQ(mode->tailSeconds, f.tailSeconds);

        // The work area runs from mBASE to the top of the 512 KiB sound memory.
        SpuReverbCore core;
        core.setRegisters(mode->registers);
        EXPECT_EQ(core.size * 2, f.workAreaBytes);
        EXPECT_EQ(core.base + core.size, SpuReverbCore::ramWords);

        // Every preset inverts its inputs and halves its outputs.
        EXPECT_EQ(core.volume[R::vLIN], -1.0f);
        EXPECT_EQ(core.volume[R::vRIN], -1.0f);
        EXPECT_EQ(core.outVolume[0], 0.5f);
        EXPECT_EQ(core.outVolume[1], 0.5f);
    }
}

TEST(SpuReverbModes, EchoAndDelayDifferOnlyInTheWallVolume)
{
    const ReverbRegisters& echo = SpuReverb::getMode(Echo)->registers;
    const ReverbRegisters& delay = SpuReverb::getMode(Delay)->registers;
    for (int r = 0; r < R::count; ++r)
        if (r != R::vWALL)
            EXPECT_EQ(echo.words[r], delay.words[r]) << "register " << r;
    EXPECT_EQ(echo.words[R::vWALL], 0x8100);
    EXPECT_EQ(delay.words[R::vWALL], 0x0000);
}

TEST(SpuReverbModes, ModeNumbersAreClamped)
{
    struct Case { int asked; int expected; };
    const Case cases[] = {
        { -3, Room }, { -1, Room }, { INT_MIN, Room }, { 0, Room }, { 8, HalfEcho }, { 9, HalfEcho },
        { 12, HalfEcho }, { INT_MAX, HalfEcho },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SpuReverb::getMode(c.asked), SpuReverb::getMode(c.expected)) << "mode " << c.asked;

        SpuReverb reverb;
        reverb.applyMode(c.asked);
        EXPECT_EQ(reverb.getCurrentMode(), c.expected) << "applyMode " << c.asked;
        reverb.applyMode(Hall);
        reverb.setMode(c.asked);
        EXPECT_EQ(reverb.getPendingMode(), c.expected) << "setMode " << c.asked;
    }
    EXPECT_STREQ(SpuReverb::getMode(-3)->name, "Room");
    EXPECT_STREQ(SpuReverb::getMode(12)->name, "Half Echo");
}

// ---------------------------------------------------------------------------------------------
// The network, driven a pair at a time as the chip runs it.

struct Echoed { int step; float value; };

// Feeds 0.5 into both sides at step 0 and silence after; returns every non-zero output of
// one side within `steps` pairs.
std::vector<Echoed> impulseResponse(int mode, int side, int steps)
{
    SpuReverbCore core;
    core.setRegisters(SpuReverb::getMode(mode)->registers);
    core.reset();
    std::vector<Echoed> found;
    for (int n = 0; n < steps; ++n)
    {
        const float in = n == 0 ? 0.5f : 0.0f;
        float out[2] {};
        core.processFrame(in, in, out[0], out[1]);
        if (out[side] != 0.0f)
            found.push_back({ n, out[side] });
    }
    return found;
}

// The copy of an impulse of 0.5 comes out inverted and halved, a little under -0.25: the
// reflection's low-pass (vIIR 0x7FFF) and the comb (0x7FFF) each scale by 32767/32768 and the
// ring truncates toward zero, so 16384 is stored as 16383, then 16382, and 16382 / 2 / 32768
// comes out.
constexpr float firstCopy = -8191.0f / 32768.0f;

TEST(SpuReverbCore, DelayRepeatsAnImpulseOnceAfter16368Steps)
{
    // Longer than the 48160-word ring, so a stale copy coming round again would show.
    for (int side = 0; side < 2; ++side)
    {
        const std::vector<Echoed> out = impulseResponse(Delay, side, 120000);
        ASSERT_EQ(out.size(), 1u) << "side " << side;
        EXPECT_EQ(out[0].step, 16368) << "side " << side;
        EXPECT_EQ(out[0].value, firstCopy) << "side " << side;
    }
}

TEST(SpuReverbCore, EchoRepeatsEvery16360StepsWithAlternatingSign)
{
    for (int side = 0; side < 2; ++side)
    {
        SCOPED_TRACE(side == 0 ? "left" : "right");
        const std::vector<Echoed> out = impulseResponse(Echo, side, 16368 + 7 * 16360 + 1);
        ASSERT_EQ(out.size(), 8u);
        EXPECT_EQ(out[0].value, firstCopy);
        for (std::size_t k = 0; k < out.size(); ++k)
            EXPECT_EQ(out[k].step, 16368 + 16360 * static_cast<int>(k)) << "repeat " << k;
        for (std::size_t k = 1; k < out.size(); ++k)
        {
            const float gain = out[k].value / out[k - 1].value;
            EXPECT_GT(gain, -0.9935f) << "repeat " << k;
            EXPECT_LT(gain, -0.9905f) << "repeat " << k;
        }
    }
}

TEST(SpuReverbCore, WritesSaturateAndTruncateTowardZero)
{
    struct Case { float value; std::int16_t word; };
    const Case cases[] = {
        { 0.5f, 16384 }, { -0.5f, -16384 },
        { 1.0f, 32767 }, { 7.0f, 32767 }, { 32767.0f / 32768.0f, 32767 },
        { -1.0f, -32768 }, { -7.0f, -32768 },
        { 0.99999f, 32767 }, { -0.99999f, -32767 },             // 32767.67 and -32767.67
        { 1.75f / 32768.0f, 1 }, { -1.75f / 32768.0f, -1 },
        { 0.9f / 32768.0f, 0 }, { -0.9f / 32768.0f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
    };

    SpuReverbCore core;
    core.setRegisters(SpuReverb::getMode(Room)->registers);
    core.position = core.size - 2;          // so offset 5 wraps to the third word of the area
    for (const Case& c : cases)
    {
        core.write(5, c.value);
        EXPECT_EQ(core.ram[static_cast<std::size_t>(core.base + 3)], c.word) << "value " << c.value;
        EXPECT_EQ(core.read(5), c.word / 32768.0f) << "value " << c.value;
    }
}

TEST(SpuReverbCore, OffsetsWrapIntoTheWorkArea)
{
    SpuReverbCore core;
    core.setRegisters(SpuReverb::getMode(Room)->registers);
    const int size = core.size;
    struct Case { int offset; int wrapped; };
    const Case cases[] = {
        { 0, 0 }, { size - 1, size - 1 }, { size, 0 }, { 3 * size + 5, 5 }, { -1, size - 1 },
        { -size, 0 }, { -2 * size - 7, size - 7 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(core.wrapOffset(c.offset), c.wrapped) << "offset " << c.offset;

    // Derived offsets that fall below the area's start wrap to its end.
    ReverbRegisters r;
    r.words[R::mBASE] = 0xFF00;             // a 1024-word area
    r.words[R::dAPF1] = 5;
    r.words[R::mLAPF1] = 2;
    r.words[R::mRAPF1] = 0x1000;            // 16384 words: wraps to 0
    r.words[R::mLSAME] = 0;
    r.words[R::mRDIFF] = 1;
    core.setRegisters(r);
    EXPECT_EQ(core.size, 1024);
    EXPECT_EQ(core.apf1Source[0], 1024 - 12);
    EXPECT_EQ(core.apf1Source[1], 1024 - 20);
    EXPECT_EQ(core.address[R::mRAPF1], 0);
    EXPECT_EQ(core.sameBack[0], 1023);
    EXPECT_EQ(core.diffBack[1], 3);
}

// Pairs run in stretches between the places where a tap wraps; they must come out as the same
// steps taken one by one, across every tap's wrap, in every mode, clamping included.
TEST(SpuReverbCore, PairsInStretchesMatchStepsOneByOne)
{
    const int pieces[] = { 1, 7, 64, 333, 4096 };
    for (int mode = 0; mode < SpuReverb::numModes; ++mode)
    {
        SpuReverbCore stepped, stretched;
        for (SpuReverbCore* core : { &stepped, &stretched })
        {
            core->setRegisters(SpuReverb::getMode(mode)->registers);
            core->position = core->size - 5;
        }
        // Loud enough that the sums saturate, with a NaN among them.
        const int pairs = stepped.size + stepped.size / 2;
        std::vector<float> inputs(2 * static_cast<std::size_t>(pairs));
        std::uint32_t seed = 12345u + static_cast<std::uint32_t>(mode);
        for (float& x : inputs)
        {
            seed = seed * 1664525u + 1013904223u;
            x = 2.5f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        }
        inputs[1001] = std::numeric_limits<float>::quiet_NaN();

        std::vector<float> expected(inputs.size()), actual(inputs.size());
        for (int k = 0; k < pairs; ++k)
            stepped.processFrame(inputs[2 * k], inputs[2 * k + 1], expected[2 * k], expected[2 * k + 1]);
        for (int done = 0, piece = 0; done < pairs; ++piece)
        {
            const int n = std::min(pieces[piece % 5], pairs - done);
            stretched.processPairs(inputs.data() + 2 * done, actual.data() + 2 * done, n);
            done += n;
        }

        const char* name = SpuReverb::getMode(mode)->name;
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            std::uint32_t a = 0, b = 0;
            std::memcpy(&a, &expected[i], sizeof a);
            std::memcpy(&b, &actual[i], sizeof b);
            ASSERT_EQ(a, b) << name << ", output " << i;
        }
        EXPECT_EQ(stepped.position, stretched.position) << name;
        EXPECT_TRUE(stepped.ram == stretched.ram) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// The 44100 Hz stereo stream.

// In Delay each side passes through its own network alone: the half-band filters add 19
// samples on each side of the 16368 pairs, and the network inverts and halves.
TEST(SpuReverb, DelayReturnsEachSideInvertedAndHalvedAfter32774Samples)
{
    constexpr int latency = 19 + 2 * 16368 + 19;
    constexpr int length = latency + 4000;
    const std::vector<float> tone = sine(length, 1000.0, 0.5f);
    const std::vector<float> silence(static_cast<std::size_t>(length), 0.0f);

    for (int side = 0; side < 2; ++side)
    {
        SCOPED_TRACE(side == 0 ? "left in" : "right in");
        SpuReverb reverb;
        reverb.applyMode(Delay);
        std::vector<float> wet[2];
        run(reverb, side == 0 ? tone : silence, side == 0 ? silence : tone, wet[0], wet[1], 333);

        double worst = 0.0;
        for (int i = latency + 39; i < length; ++i)   // past the filters' start-up
            worst = std::max(worst, std::abs(wet[side][static_cast<std::size_t>(i)]
                                             + 0.5 * tone[static_cast<std::size_t>(i - latency)]));
        EXPECT_LT(worst, 1e-4);
        EXPECT_TRUE(std::all_of(wet[1 - side].begin(), wet[1 - side].end(), [](float v) { return v == 0.0f; }));
    }
}

// Silence in gives exact silence out in every mode, also after loud input once reset has
// cleared the ring and the filter histories.
TEST(SpuReverb, SilenceAfterResetInEveryMode)
{
    const std::vector<float> loud = sine(4000, 330.0, 0.9f);
    const std::vector<float> silence(20000, 0.0f);
    for (int mode = 0; mode < SpuReverb::getNumModes(); ++mode)
    {
        SCOPED_TRACE(SpuReverb::getMode(mode)->name);
        SpuReverb reverb;
        reverb.applyMode(mode);
        std::vector<float> wetLeft, wetRight;
        run(reverb, loud, loud, wetLeft, wetRight);
        reverb.reset();
        run(reverb, silence, silence, wetLeft, wetRight);
        EXPECT_TRUE(std::all_of(wetLeft.begin(), wetLeft.end(), [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(std::all_of(wetRight.begin(), wetRight.end(), [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(ringIsClear(reverb.getCore()));
    }
}

TEST(SpuReverb, BlockSizeDoesNotChangeTheOutput)
{
    const int length = 30000;
    std::vector<float> inLeft = sine(length, 440.0, 0.6f);
    std::vector<float> inRight = sine(length, 97.0, 0.7f, 1234);
    std::vector<float> refLeft, refRight;
    {
        SpuReverb reverb;
        reverb.applyMode(Hall);
        run(reverb, inLeft, inRight, refLeft, refRight, length);
    }
    for (int block : { 1, 7, 64, 4096 })
    {
        SpuReverb reverb;
        reverb.applyMode(Hall);
        std::vector<float> wetLeft, wetRight;
        run(reverb, inLeft, inRight, wetLeft, wetRight, block);
        EXPECT_EQ(wetLeft, refLeft) << "block " << block;
        EXPECT_EQ(wetRight, refRight) << "block " << block;
    }

    // In place gives the same as separate outputs.
    SpuReverb reverb;
    reverb.applyMode(Hall);
    reverb.process(inLeft.data(), inRight.data(), inLeft.data(), inRight.data(), length);
    EXPECT_EQ(inLeft, refLeft);
    EXPECT_EQ(inRight, refRight);
}

// ---------------------------------------------------------------------------------------------
// Mode changes.

// Warms a reverb up on a steady 200 Hz tone so its wet output is a steady tone too.
struct WarmReverb
{
    static constexpr int warmUp = 3 * 44100;
    SpuReverb reverb;
    int t = 0;

    explicit WarmReverb(int mode)
    {
        reverb.applyMode(mode);
        float l = 0.0f, r = 0.0f;
        while (t < warmUp)
            step(l, r);
    }

    void step(float& left, float& right)
    {
        const float in = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * t / 44100.0));
        const float inRight = 0.5f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 200.0 * t / 44100.0));
        reverb.process(&in, &inRight, &left, &right, 1);
        ++t;
    }
};

TEST(SpuReverbFade, ModeChangeFadesOutRestartsFromSilenceAndFadesIn)
{
    WarmReverb warm(Hall);
    SpuReverb& reverb = warm.reverb;
    reverb.setMode(Space);
    EXPECT_EQ(reverb.getPendingMode(), Space);

    float left = 0.0f, right = 0.0f;
    for (int pair = 1; pair <= 2 * SpuReverb::fadePairs; ++pair)
    {
        warm.step(left, right);
        warm.step(left, right);
        if (pair < SpuReverb::fadePairs)
        {
            ASSERT_EQ(reverb.getCurrentMode(), Hall) << "pair " << pair;
            ASSERT_NEAR(reverb.getFadeGain(), 1.0f - pair / 220.0f, 1e-4f) << "pair " << pair;
            ASSERT_EQ(reverb.getInputGain(), 1.0f) << "pair " << pair;
        }
        else if (pair == SpuReverb::fadePairs)
        {
            EXPECT_EQ(reverb.getCurrentMode(), Space);
            EXPECT_EQ(reverb.getPendingMode(), -1);
            EXPECT_EQ(reverb.getFadeGain(), 0.0f);
            EXPECT_EQ(reverb.getInputGain(), 0.0f);
            EXPECT_TRUE(ringIsClear(reverb.getCore()));
        }
        else
        {
            // The restarted network's input comes back with its output.
            ASSERT_NEAR(reverb.getFadeGain(), (pair - 220) / 220.0f, 1e-4f) << "pair " << pair;
            ASSERT_NEAR(reverb.getInputGain(), (pair - 220) / 220.0f, 1e-4f) << "pair " << pair;
        }
    }
    EXPECT_EQ(reverb.getFadeGain(), 1.0f);
    EXPECT_EQ(reverb.getInputGain(), 1.0f);
}

// Across a faded change the wet tone glides down and the new network starts from silence,
// with no step larger than the tone's own; a hard switch jumps.
TEST(SpuReverbFade, FadedChangeHasNoClick)
{
    const auto largestStep = [](WarmReverb& warm, int samples, float* largestLevel, int silentFrom,
                                bool* silent) {
        float previous[2] {};
        warm.step(previous[0], previous[1]);
        float most = 0.0f;
        for (int i = 1; i < samples; ++i)
        {
            float out[2] {};
            warm.step(out[0], out[1]);
            for (int s = 0; s < 2; ++s)
            {
                most = std::max(most, std::abs(out[s] - previous[s]));
                if (largestLevel != nullptr)
                    *largestLevel = std::max(*largestLevel, std::abs(out[s]));
                if (silent != nullptr && i >= silentFrom && out[s] != 0.0f)
                    *silent = false;
                previous[s] = out[s];
            }
        }
        return most;
    };
    constexpr int window = 4 * SpuReverb::fadePairs;   // out and back in, in samples

    WarmReverb steady(Hall);
    float steadyLevel = 0.0f;
    const float steadyStep = largestStep(steady, 2 * window, &steadyLevel, 0, nullptr);
    ASSERT_GT(steadyLevel, 0.05f);                      // the wet tone is well present

    WarmReverb faded(Hall);
    faded.reverb.setMode(Space);
    float fadedLevel = 0.0f;
    bool silentAfterRestart = true;
    // From 40 samples after the restart (the output filter's span) until the fade-in ends,
    // the new network has produced nothing yet: its shortest path is far longer.
    const float fadedStep = largestStep(faded, window, &fadedLevel, window / 2 + 40, &silentAfterRestart);
    EXPECT_LE(fadedStep, 1.1f * steadyStep);
    EXPECT_LE(fadedLevel, 1.01f * steadyLevel);
    EXPECT_TRUE(silentAfterRestart);

    WarmReverb hard(Hall);
    hard.reverb.applyMode(Space); // the same change at once, without the fade
    EXPECT_GT(largestStep(hard, window, nullptr, 0, nullptr), 3.0f * steadyStep);
}

TEST(SpuReverbFade, NewerRequestReplacesThePendingMode)
{
    WarmReverb warm(Hall);
    SpuReverb& reverb = warm.reverb;
    float l = 0.0f, r = 0.0f;
    reverb.setMode(Space);
    for (int i = 0; i < 200; ++i)
        warm.step(l, r);
    reverb.setMode(Room);
    EXPECT_EQ(reverb.getPendingMode(), Room);
    // The fade carries on from where it was: 120 more pairs finish the 220.
    for (int i = 0; i < 2 * SpuReverb::fadePairs - 200 - 2; ++i)
        warm.step(l, r);
    EXPECT_EQ(reverb.getCurrentMode(), Hall);
    warm.step(l, r);
    warm.step(l, r);
    EXPECT_EQ(reverb.getCurrentMode(), Room);
    EXPECT_EQ(reverb.getPendingMode(), -1);
}

// Asking for the current mode again cancels the change: the gain comes back up and the
// network carries on untouched, so once the gain is home the output matches a reverb that
// never changed.
TEST(SpuReverbFade, AskingForTheCurrentModeCancelsWithoutRestart)
{
    WarmReverb changed(Hall);
    WarmReverb untouched(Hall);
    changed.reverb.setMode(Echo);

    float l = 0.0f, r = 0.0f, ul = 0.0f, ur = 0.0f;
    for (int i = 0; i < 300; ++i)
    {
        changed.step(l, r);
        untouched.step(ul, ur);
    }
    const float lowest = changed.reverb.getFadeGain();
    EXPECT_LT(lowest, 0.4f);
    changed.reverb.setMode(Hall);
    EXPECT_EQ(changed.reverb.getPendingMode(), -1);

    for (int i = 0; i < 300 + 2 * 20; ++i)   // gain back up, then 20 pairs flush the output filter
    {
        changed.step(l, r);
        untouched.step(ul, ur);
    }
    EXPECT_EQ(changed.reverb.getFadeGain(), 1.0f);
    EXPECT_EQ(changed.reverb.getCurrentMode(), Hall);
    for (int i = 0; i < 1000; ++i)
    {
        changed.step(l, r);
        untouched.step(ul, ur);
        ASSERT_EQ(l, ul) << "sample " << i;
        ASSERT_EQ(r, ur) << "sample " << i;
    }
}

TEST(SpuReverbFade, ResetAppliesAPendingModeAtOnce)
{
    WarmReverb warm(Hall);
    SpuReverb& reverb = warm.reverb;
    reverb.setMode(Echo);
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 100; ++i)
        warm.step(l, r);
    reverb.reset();
    EXPECT_EQ(reverb.getCurrentMode(), Echo);
    EXPECT_EQ(reverb.getPendingMode(), -1);
    EXPECT_EQ(reverb.getFadeGain(), 1.0f);
    EXPECT_TRUE(ringIsClear(reverb.getCore()));

    // applyMode alone switches at once and keeps what the ring holds.
    for (int i = 0; i < 100; ++i)
        warm.step(l, r);
    reverb.applyMode(Delay);
    EXPECT_EQ(reverb.getCurrentMode(), Delay);
    EXPECT_FALSE(ringIsClear(reverb.getCore()));
}

} // namespace
} // namespace plexa
