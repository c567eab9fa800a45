#include "dsp/PlexaChain.h"
#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using plexa::AdpcmDepth;
using plexa::ChainSettings;
using plexa::CrushAmount;
using plexa::MacroCurve;
using plexa::PlexaChain;
using plexa::XaMode;
using testsignals::noise;
using testsignals::Stereo;

namespace
{

constexpr int chainLatency = 190;
constexpr int crusherLatency = 30;
constexpr int xaLatency = 160;
constexpr float topInput = 32767.0f / 32768.0f;
constexpr float topReverbOutput = 32767.0f / 16384.0f;

float at(const std::vector<float>& signal, int n)
{
    return n >= 0 && n < static_cast<int>(signal.size()) ? signal[static_cast<std::size_t>(n)] : 0.0f;
}

// Runs the chain over the signal in calls of `block` samples.
Stereo run(PlexaChain& chain, Stereo signal, int block)
{
    for (int start = 0; start < signal.size(); start += block)
    {
        const int n = std::min(block, signal.size() - start);
        chain.process(signal.left.data() + start, signal.right.data() + start, n);
    }
    return signal;
}

// A chain prepared and started at the settings, as the processors do it.
void start(PlexaChain& chain, int maxBlock, const ChainSettings& settings)
{
    chain.prepare(maxBlock);
    chain.setSettings(settings);
    chain.reset();
}

// Every stage at work: a low-rate 2-bit ADPCM crusher with both filters and some tone, a long
// reverb, the half-rate XA stream.
ChainSettings heavySettings(bool crushAfterReverb)
{
    ChainSettings s;
    s.crusher.driveDb = 6.0f;
    s.crusher.bits = 7.0f;
    s.crusher.rate = 9000.0f;
    s.crusher.adpcm = AdpcmDepth::Bits2;
    s.crusher.tone = 0.6f;
    s.crusher.antiAlias = true;
    s.crushMix = 0.8f;
    s.crushAfterReverb = crushAfterReverb;
    s.reverbMode = 5; // Space
    s.reverbMix = 0.5f;
    s.reverbOutputLeft = 0.75f;
    s.reverbOutputRight = 1.5f;
    s.xaMode = XaMode::Half8;
    return s;
}

// At its defaults the chain is a pure delay of 190 samples: the crusher only clips to the
// console's range, the reverb is mixed at 0 and the XA stage is off. Block sizes around and
// beyond the prepared maximum change nothing.
TEST(PlexaChainLatency, DefaultSettingsDelayTheClippedInputBy190Samples)
{
    struct Case
    {
        int maxBlock;
        int block;
    };
    const Case cases[] = { { 64, 64 }, { 64, 1000 }, { 512, 37 }, { 1, 5 } };
    const Stereo input = noise(3000, 1.4f, 4321u); // peaks past both ends of the range
    for (const Case& c : cases)
    {
        SCOPED_TRACE("maxBlock " + std::to_string(c.maxBlock) + ", block " + std::to_string(c.block));
        PlexaChain chain;
        start(chain, c.maxBlock, ChainSettings {});
        const Stereo output = run(chain, input, c.block);
        for (int n = 0; n < input.size(); ++n)
        {
            const float expectedLeft = n < chainLatency ? 0.0f : std::clamp(at(input.left, n - chainLatency), -1.0f, topInput);
            const float expectedRight = n < chainLatency ? 0.0f : std::clamp(at(input.right, n - chainLatency), -1.0f, topInput);
            ASSERT_EQ(output.left[static_cast<std::size_t>(n)], expectedLeft) << n;
            ASSERT_EQ(output.right[static_cast<std::size_t>(n)], expectedRight) << n;
        }
    }
}

// Mix 0 passes the dry line (30 samples, unclipped) to the XA stage's 160, yet the crusher
// keeps running underneath: once the mix glides to 1, the output is what a crusher fed the
// whole signal all along gives, hold clock and ADPCM state included.
TEST(PlexaChainLatency, ZeroMixPassesTheDryLineWhileTheCrusherKeepsRunning)
{
    ChainSettings settings;
    settings.crusher.bits = 5.0f;
    settings.crusher.rate = 7000.0f;
    settings.crusher.adpcm = AdpcmDepth::Bits4;
    settings.crusher.tone = 0.5f;
    settings.crusher.driveDb = 9.0f;
    settings.crushMix = 0.0f;

    const int switchAt = 4096;
    const Stereo input = noise(switchAt + 4000, 1.3f, 4321u);
    PlexaChain chain;
    start(chain, 256, settings);
    Stereo output = input;
    chain.process(output.left.data(), output.right.data(), switchAt);
    for (int n = 0; n < switchAt; ++n)
    {
        ASSERT_EQ(output.left[static_cast<std::size_t>(n)], at(input.left, n - chainLatency)) << n;
        ASSERT_EQ(output.right[static_cast<std::size_t>(n)], at(input.right, n - chainLatency)) << n;
    }

    settings.crushMix = 1.0f;
    chain.setSettings(settings);
    chain.process(output.left.data() + switchAt, output.right.data() + switchAt, input.size() - switchAt);

    plexa::Crusher alone;
    alone.setSettings(settings.crusher);
    alone.reset();
    Stereo crushed = input;
    alone.process(crushed.left.data(), crushed.right.data(), crushed.size());

    // Past the glide and the XA stage's delay of it, only the crusher is heard.
    for (int n = switchAt + PlexaChain::rampLength + xaLatency; n < input.size(); ++n)
    {
        ASSERT_NEAR(output.left[static_cast<std::size_t>(n)], at(crushed.left, n - xaLatency), 1e-6f) << n;
        ASSERT_NEAR(output.right[static_cast<std::size_t>(n)], at(crushed.right, n - xaLatency), 1e-6f) << n;
    }
}

// A change of the crush mix glides linearly over 882 samples from the block it is given in.
// A crusher at 1 bit turns a DC of 0.3 into exact silence, so the output is 0.3 (1 - mix).
TEST(PlexaChainRamps, CrushMixGlidesOver882Samples)
{
    struct Case
    {
        float from, to;           // as given
        float fromMix, toMix;     // as clamped
    };
    const Case cases[] = { { 0.0f, 1.0f, 0.0f, 1.0f }, { 1.0f, 0.0f, 1.0f, 0.0f }, { 0.25f, 0.75f, 0.25f, 0.75f }, { -3.0f, 7.0f, 0.0f, 1.0f } };
    const int switchAt = 2048;
    const int length = switchAt + 1500;
    const float dc = 0.3f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        ChainSettings settings;
        settings.crusher.bits = 1.0f;
        settings.crushMix = c.from;
        PlexaChain chain;
        start(chain, 512, settings);

        Stereo signal { std::vector<float>(length, dc), std::vector<float>(length, -dc) };
        chain.process(signal.left.data(), signal.right.data(), switchAt);
        settings.crushMix = c.to;
        chain.setSettings(settings);
        chain.process(signal.left.data() + switchAt, signal.right.data() + switchAt, length - switchAt);

        for (int n = switchAt - 100; n < length; ++n)
        {
            const int k = n - switchAt - xaLatency; // the glide's k-th sample, as the XA stage delays it
            const float progress = k < 0 ? 0.0f : static_cast<float>(std::min(k + 1, PlexaChain::rampLength)) / PlexaChain::rampLength;
            const float mix = c.fromMix + (c.toMix - c.fromMix) * progress;
            ASSERT_NEAR(signal.left[static_cast<std::size_t>(n)], dc * (1.0f - mix), 1e-5f) << "k " << k;
            ASSERT_NEAR(signal.right[static_cast<std::size_t>(n)], -dc * (1.0f - mix), 1e-5f) << "k " << k;
        }
    }
}

// The reverb hears the full crushed signal and adds its wet output scaled by the output gain
// and the mix; the gains are clamped to the 16-bit register range, stored clamped, and every
// change glides over 882 samples. The reference is a reverb of its own fed the crusher's
// output (the input 30 samples late: the crusher is transparent here).
TEST(PlexaChainReverb, AddsTheWetSignalScaledByOutputAndMix)
{
    struct Gains
    {
        float mix, left, right;
    };
    struct Case
    {
        const char* name;
        Gains before, after;       // as given
        Gains clampedAfter;        // as stored and heard
    };
    const Case cases[] = {
        { "steady", { 0.5f, 0.5f, 1.25f }, { 0.5f, 0.5f, 1.25f }, { 0.5f, 0.5f, 1.25f } },
        { "outputs clamped", { 1.0f, 3.0f, -7.0f }, { 1.0f, 3.0f, -7.0f }, { 1.0f, topReverbOutput, -2.0f } },
        { "mix glides in", { 0.0f, 1.0f, 1.0f }, { 0.8f, 1.0f, 1.0f }, { 0.8f, 1.0f, 1.0f } },
        { "mix clamped", { 0.0f, 1.0f, 1.0f }, { 4.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 1.0f } },
        { "outputs glide", { 1.0f, 1.0f, 1.0f }, { 1.0f, -1.0f, 2.0f }, { 1.0f, -1.0f, topReverbOutput } },
    };
    const int mode = 4; // Hall
    const int switchAt = 3000;
    const Stereo input = noise(switchAt + 3000, 0.9f, 4321u);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChainSettings settings;
        settings.reverbMode = mode;
        settings.reverbMix = c.before.mix;
        settings.reverbOutputLeft = c.before.left;
        settings.reverbOutputRight = c.before.right;
        PlexaChain chain;
        start(chain, 700, settings);
        Stereo output = input;
        chain.process(output.left.data(), output.right.data(), switchAt);
        settings.reverbMix = c.after.mix;
        settings.reverbOutputLeft = c.after.left;
        settings.reverbOutputRight = c.after.right;
        chain.setSettings(settings);
        EXPECT_EQ(chain.getSettings().reverbOutputLeft, c.clampedAfter.left);
        EXPECT_EQ(chain.getSettings().reverbOutputRight, c.clampedAfter.right);
        chain.process(output.left.data() + switchAt, output.right.data() + switchAt, input.size() - switchAt);

        const Gains before { std::clamp(c.before.mix, 0.0f, 1.0f), std::clamp(c.before.left, -2.0f, topReverbOutput),
                             std::clamp(c.before.right, -2.0f, topReverbOutput) };
        const Gains& after = c.clampedAfter;

        Stereo crushed { std::vector<float>(input.left.size()), std::vector<float>(input.right.size()) };
        for (int n = 0; n < input.size(); ++n)
        {
            crushed.left[static_cast<std::size_t>(n)] = at(input.left, n - crusherLatency);
            crushed.right[static_cast<std::size_t>(n)] = at(input.right, n - crusherLatency);
        }
        plexa::SpuReverb reverb;
        reverb.setMode(mode);
        reverb.reset();
        Stereo wet = crushed;
        reverb.process(crushed.left.data(), crushed.right.data(), wet.left.data(), wet.right.data(), wet.size());

        float wetPeak = 0.0f;
        for (int n = xaLatency; n < input.size(); ++n)
        {
            const int m = n - xaLatency; // the sample as it left the reverb stage
            const float progress = m < switchAt ? 0.0f : static_cast<float>(std::min(m - switchAt + 1, PlexaChain::rampLength)) / PlexaChain::rampLength;
            const float mix = before.mix + (after.mix - before.mix) * progress;
            const float gainLeft = (before.left + (after.left - before.left) * progress) * mix;
            const float gainRight = (before.right + (after.right - before.right) * progress) * mix;
            const float wetLeft = wet.left[static_cast<std::size_t>(m)];
            const float wetRight = wet.right[static_cast<std::size_t>(m)];
            wetPeak = std::max({ wetPeak, std::fabs(wetLeft), std::fabs(wetRight) });
            ASSERT_NEAR(output.left[static_cast<std::size_t>(n)], crushed.left[static_cast<std::size_t>(m)] + wetLeft * gainLeft, 1e-5f) << n;
            ASSERT_NEAR(output.right[static_cast<std::size_t>(n)], crushed.right[static_cast<std::size_t>(m)] + wetRight * gainRight, 1e-5f) << n;
        }
        EXPECT_GT(wetPeak, 0.05f) << "the reference reverb is silent; the comparison shows nothing";
    }
}

// With the crusher after the reverb, the reverb's tail comes out on the crusher's 6-bit grid;
// with it before, the tail is the reverb's own, off the grid.
TEST(PlexaChainPlacement, OnlyCrushAfterReverbCrushesTheTail)
{
    const int burst = 3000;
    const int length = 16000;
    Stereo input = noise(length, 0.8f, 4321u);
    for (int n = burst; n < length; ++n)
        input.left[static_cast<std::size_t>(n)] = input.right[static_cast<std::size_t>(n)] = 0.0f;

    for (const bool crushAfterReverb : { false, true })
    {
        SCOPED_TRACE(crushAfterReverb ? "after reverb" : "before reverb");
        ChainSettings settings;
        settings.crusher.bits = 6.0f; // steps of 1/32
        settings.crushAfterReverb = crushAfterReverb;
        settings.reverbMode = 4; // Hall
        settings.reverbMix = 1.0f;
        PlexaChain chain;
        start(chain, 512, settings);
        const Stereo output = run(chain, input, 512);

        int sounding = 0;
        int offGrid = 0;
        for (int n = burst + chainLatency + 64; n < length; ++n)
        {
            for (const std::vector<float>* side : { &output.left, &output.right })
            {
                const float steps = (*side)[static_cast<std::size_t>(n)] * 32.0f;
                sounding += steps != 0.0f ? 1 : 0;
                offGrid += std::fabs(steps - std::round(steps)) > 1e-3f ? 1 : 0;
            }
        }
        EXPECT_GT(sounding, 2000) << "the tail is silent; the comparison shows nothing";
        if (crushAfterReverb)
            EXPECT_EQ(offGrid, 0);
        else
            EXPECT_GT(offGrid, 2000);
    }
}

// One call of any length runs in pieces of the prepared maximum with the same result as
// calls of any sizes, or as a chain prepared for the whole length; the two stages called on
// their own with more than the maximum do the same.
TEST(PlexaChainBlocks, LongCallsEqualTheSameSamplesInPieces)
{
    const Stereo input = noise(6000, 0.9f, 99u);
    for (const bool crushAfterReverb : { false, true })
    {
        SCOPED_TRACE(crushAfterReverb ? "crush after reverb" : "crush before reverb");
        // Given after prepare without reset: ramps glide and modes fade in across the pieces.
        // The placement is in use from the start: changing it swaps the order inside process(),
        // which the stages called one by one cannot do.
        const ChainSettings settings = heavySettings(crushAfterReverb);
        auto prepared = [&](int maxBlock) {
            PlexaChain chain;
            ChainSettings placement;
            placement.crushAfterReverb = crushAfterReverb;
            chain.setSettings(placement);
            chain.prepare(maxBlock);
            chain.setSettings(settings);
            return chain;
        };

        PlexaChain whole = prepared(input.size());
        const Stereo reference = run(whole, input, input.size());

        for (const int maxBlock : { 64, 0 })
        {
            SCOPED_TRACE("maxBlock " + std::to_string(maxBlock));
            PlexaChain oneCall = prepared(maxBlock);
            const Stereo fromOneCall = run(oneCall, input, input.size());
            EXPECT_EQ(fromOneCall.left, reference.left);
            EXPECT_EQ(fromOneCall.right, reference.right);

            PlexaChain inPieces = prepared(maxBlock);
            const Stereo fromPieces = testsignals::processInPieces(
                input, { 1, 63, 64, 65, 200, 7, 1000, 31 },
                [&](float* l, float* r, int n, int) { inPieces.process(l, r, n); });
            EXPECT_EQ(fromPieces.left, reference.left);
            EXPECT_EQ(fromPieces.right, reference.right);

            PlexaChain byStages = prepared(maxBlock);
            Stereo fromStages = input;
            float* const l = fromStages.left.data();
            float* const r = fromStages.right.data();
            if (crushAfterReverb)
            {
                byStages.addReverb(l, r, input.size());
                byStages.crushWithMix(l, r, input.size());
            }
            else
            {
                byStages.crushWithMix(l, r, input.size());
                byStages.addReverb(l, r, input.size());
            }
            // The chain's XA stage is a fresh one given the mode, as this one is.
            plexa::XaStream xa;
            xa.setMode(settings.xaMode);
            xa.process(l, r, input.size());
            EXPECT_EQ(fromStages.left, reference.left);
            EXPECT_EQ(fromStages.right, reference.right);
        }
    }
}

// Reset forgets the signal (dry lines, stages, glides and fades in progress) and starts over
// at the stored settings, exactly as a fresh chain given them.
TEST(PlexaChainBlocks, ResetStartsOverAtTheStoredSettings)
{
    const Stereo history = noise(5000, 0.9f, 7u);
    const Stereo input = noise(4000, 0.9f, 8u);
    const ChainSettings settings = heavySettings(true);

    PlexaChain used;
    used.prepare(256);
    used.setSettings(heavySettings(false));
    run(used, history, 256);
    used.setSettings(settings); // mid-glide, reverb and XA mid-fade
    run(used, Stereo { std::vector<float>(history.left.begin(), history.left.begin() + 300),
                       std::vector<float>(history.right.begin(), history.right.begin() + 300) },
        256);
    used.reset();

    PlexaChain fresh;
    start(fresh, 256, settings);

    const Stereo fromUsed = run(used, input, 256);
    const Stereo fromFresh = run(fresh, input, 256);
    EXPECT_EQ(fromUsed.left, fromFresh.left);
    EXPECT_EQ(fromUsed.right, fromFresh.right);
}

// Blocks far longer than the prepared maximum, with settings, modes and placement changing
// between them, neither replace the work vectors nor leave the heap any larger.
TEST(PlexaChainBlocks, ProcessKeepsItsBuffersAndTheHeap)
{
    PlexaChain chain;
    start(chain, 128, ChainSettings {});
    Stereo signal = noise(128 * 40, 0.9f, 4321u);
    const auto buffers = chain.getWorkBuffers();

    const std::size_t heapBefore = mallinfo2().uordblks;
    for (int k = 0; k < 6; ++k)
    {
        ChainSettings settings = heavySettings(k % 2 == 1);
        settings.xaMode = static_cast<XaMode>(k % 5);
        settings.reverbMode = k;
        settings.crusher.adpcm = static_cast<AdpcmDepth>(k % 4);
        chain.setSettings(settings);
        chain.process(signal.left.data(), signal.right.data(), signal.size());
    }
    const std::size_t heapAfter = mallinfo2().uordblks;

    EXPECT_EQ(heapAfter, heapBefore);
    EXPECT_EQ(chain.getWorkBuffers(), buffers);
    EXPECT_EQ(chain.getMaxBlock(), 128);
}

// The curve {12, 6, 22050, 8000, 8-bit, 4-bit}: bits fall linearly and the rate
// geometrically from (24, 44100) to (12, 22050) at 0.5 and on to (6, 8000) at 1.
TEST(PlexaChainMacro, FollowsTheCurve)
{
    const MacroCurve curve { 12.0f, 6.0f, 22050.0f, 8000.0f, AdpcmDepth::Bits8, AdpcmDepth::Bits4 };
    struct Case
    {
        float amount;
        double bits, rate;
        AdpcmDepth adpcm;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { 0.0f, 24.0, 44100.0, AdpcmDepth::Off },
        { -0.5f, 24.0, 44100.0, AdpcmDepth::Off },
        { nan, 24.0, 44100.0, AdpcmDepth::Off },
        { 0.1f, 21.6, 44100.0 * std::pow(0.5, 0.2), AdpcmDepth::Off },
        { 0.2499f, 18.0024, 44100.0 * std::pow(0.5, 0.4998), AdpcmDepth::Off },
        { 0.25f, 18.0, std::sqrt(44100.0 * 22050.0), AdpcmDepth::Bits8 },
        { 0.5f, 12.0, 22050.0, AdpcmDepth::Bits8 },
        { 0.74f, 9.12, 22050.0 * std::pow(8000.0 / 22050.0, 0.48), AdpcmDepth::Bits8 },
        { 0.75f, 9.0, 13281.566, AdpcmDepth::Bits4 },
        { 1.0f, 6.0, 8000.0, AdpcmDepth::Bits4 },
        { 1.5f, 6.0, 8000.0, AdpcmDepth::Bits4 },
        { infinity, 6.0, 8000.0, AdpcmDepth::Bits4 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("amount " + std::to_string(c.amount));
        const CrushAmount result = plexa::applyMacro(curve, c.amount);
        EXPECT_NEAR(result.bits, c.bits, 1e-4);
        EXPECT_NEAR(result.rate, c.rate, c.rate * 2e-6);
        EXPECT_EQ(result.adpcm, c.adpcm);
    }
}

// Rates are held to 500..44100 Hz and bits to 1..24, whatever the curve says.
TEST(PlexaChainMacro, ClampsTheCurve)
{
    struct Case
    {
        MacroCurve curve;
        float amount;
        double bits, rate;
    };
    const Case cases[] = {
        { { 12.0f, 6.0f, 100.0f, 8000.0f, AdpcmDepth::Bits8, AdpcmDepth::Bits4 }, 0.5f, 12.0, 500.0 },
        { { 12.0f, 6.0f, 22050.0f, 1.0e6f, AdpcmDepth::Bits8, AdpcmDepth::Bits4 }, 1.0f, 6.0, 44100.0 },
        { { 12.0f, 6.0f, 22050.0f, -5.0f, AdpcmDepth::Bits8, AdpcmDepth::Bits4 }, 1.0f, 6.0, 500.0 },
        { { 12.0f, 6.0f, 100.0f, 1.0e6f, AdpcmDepth::Bits8, AdpcmDepth::Bits4 }, 0.75f, 6.0 + 3.0, std::sqrt(500.0 * 44100.0) },
        { { 40.0f, -5.0f, 22050.0f, 8000.0f, AdpcmDepth::Bits8, AdpcmDepth::Bits4 }, 0.5f, 24.0, 22050.0 },
        { { 40.0f, -5.0f, 22050.0f, 8000.0f, AdpcmDepth::Bits8, AdpcmDepth::Bits4 }, 1.0f, 1.0, 8000.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("half " + std::to_string(c.curve.rateAtHalf) + ", full " + std::to_string(c.curve.rateAtFull) + ", amount " + std::to_string(c.amount));
        const CrushAmount result = plexa::applyMacro(c.curve, c.amount);
        EXPECT_NEAR(result.bits, c.bits, 1e-4);
        EXPECT_NEAR(result.rate, c.rate, c.rate * 2e-6);
    }
}

TEST(PlexaChainMacro, WheelPushesTheMacroTheRestOfTheWay)
{
    struct Case
    {
        float macro, wheel, expected;
    };
    const Case cases[] = {
        { 0.4f, 0.5f, 0.7f }, { 1.5f, 0.5f, 1.0f }, { 0.3f, 0.0f, 0.3f }, { 0.0f, 1.0f, 1.0f },
        { -1.0f, 0.5f, 0.5f }, { 0.4f, 2.0f, 1.0f }, { 0.4f, -1.0f, 0.4f }, { 0.0f, 0.25f, 0.25f },
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(plexa::wheelCrush(c.macro, c.wheel), c.expected) << c.macro << ", " << c.wheel;
}

// Bits and rate each take the smaller; the ADPCM depth the more severe, ties to the first
// (Off and a value outside the enumeration are both of severity 0).
TEST(PlexaChainMacro, CombineTakesTheHarderCrushOnEachAxis)
{
    const auto invalid = static_cast<AdpcmDepth>(7);
    struct Case
    {
        CrushAmount first, second, expected;
    };
    const Case cases[] = {
        { { 8, 16000, AdpcmDepth::Bits4 }, { 12, 8000, AdpcmDepth::Bits2 }, { 8, 8000, AdpcmDepth::Bits2 } },
        { { 12, 8000, AdpcmDepth::Bits2 }, { 8, 16000, AdpcmDepth::Bits4 }, { 8, 8000, AdpcmDepth::Bits2 } },
        { { 24, 44100, AdpcmDepth::Off }, { 24, 44100, AdpcmDepth::Bits8 }, { 24, 44100, AdpcmDepth::Bits8 } },
        { { 24, 44100, AdpcmDepth::Bits8 }, { 16, 44100, AdpcmDepth::Off }, { 16, 44100, AdpcmDepth::Bits8 } },
        { { 10, 9000, AdpcmDepth::Off }, { 20, 30000, invalid }, { 10, 9000, AdpcmDepth::Off } },
        { { 20, 30000, invalid }, { 10, 9000, AdpcmDepth::Off }, { 10, 9000, invalid } },
    };
    for (const Case& c : cases)
    {
        const CrushAmount result = plexa::combineCrush(c.first, c.second);
        EXPECT_EQ(result.bits, c.expected.bits);
        EXPECT_EQ(result.rate, c.expected.rate);
        EXPECT_EQ(result.adpcm, c.expected.adpcm) << static_cast<int>(c.first.adpcm) << " vs " << static_cast<int>(c.second.adpcm);
    }
}

} // namespace
