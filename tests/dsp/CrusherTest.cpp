#include "dsp/Crusher.h"
#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using plexa::AdpcmDepth;
using plexa::Crusher;
using plexa::CrusherSettings;
using testsignals::noise;
using testsignals::Stereo;

namespace
{

constexpr float topInput = 32767.0f / 32768.0f;

// Sines of the given frequencies and amplitudes, the right channel a little detuned.
Stereo tones(int length, std::initializer_list<std::pair<double, double>> partials)
{
    Stereo s(length);
    for (int i = 0; i < length; ++i)
    {
        double l = 0.0;
        double r = 0.0;
        for (const auto& [frequency, amplitude] : partials)
        {
            l += amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / 44100.0);
            r += amplitude * std::sin(2.0 * std::numbers::pi * frequency * 1.01 * i / 44100.0 + 1.0);
        }
        s.left[static_cast<std::size_t>(i)] = static_cast<float>(l);
        s.right[static_cast<std::size_t>(i)] = static_cast<float>(r);
    }
    return s;
}

// A crusher started at the settings (reset snaps every ramp and the rate), run in one block.
Stereo crush(const CrusherSettings& settings, Stereo signal)
{
    Crusher crusher;
    crusher.setSettings(settings);
    crusher.reset();
    crusher.process(signal.left.data(), signal.right.data(), static_cast<int>(signal.left.size()));
    return signal;
}

CrusherSettings at(float rate, bool reconstruction = false)
{
    CrusherSettings settings;
    settings.rate = rate;
    settings.reconstruction = reconstruction;
    return settings;
}

double rms(const std::vector<float>& v, std::size_t from = 0)
{
    double sum = 0.0;
    for (std::size_t i = from; i < v.size(); ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}

// Magnitude of one frequency in v[from..], by correlation with a complex exponential.
double magnitudeAt(const std::vector<float>& v, double frequency, std::size_t from)
{
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = from; i < v.size(); ++i)
    {
        const double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / 44100.0;
        re += v[i] * std::cos(w);
        im += v[i] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(v.size() - from);
}

} // namespace

TEST(CrusherDepth, SeverityOrdersDepthsAndRejectsEverythingElse)
{
    const std::pair<int, int> cases[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 0 }, { 7, 0 }, { -1, 0 } };
    for (const auto& [depth, severity] : cases)
        EXPECT_EQ(plexa::adpcmSeverity(static_cast<AdpcmDepth>(depth)), severity) << "depth " << depth;
    EXPECT_EQ(static_cast<int>(AdpcmDepth::Bits8), 1);
    EXPECT_EQ(static_cast<int>(AdpcmDepth::Bits2), 3);
}

// At the defaults the crusher is the input clipped to -1..32767/32768 and delayed by 30
// samples. At a hold rate of 44100 / P, the tick at sample P - 1 + mP queues input sample
// P - 1 + mP, releases it 28 samples later, and the output holds the sample released two
// ticks before: 28 samples plus two hold periods.
TEST(CrusherTiming, HeldSamplesLagTwentyEightSamplesPlusTwoHoldPeriods)
{
    struct Case
    {
        const char* name;
        CrusherSettings settings;
        int period;
    };
    const Case cases[] = {
        { "defaults", CrusherSettings {}, 1 },
        { "22050 Hz", at(22050.0f), 2 },
        { "11025 Hz", at(11025.0f), 4 },
        { "5512.5 Hz", at(5512.5f), 8 },
    };
    const int length = 3000;
    const Stereo input = noise(length, 1.5f, 1234u); // well past full scale: the clip shows
    for (const Case& c : cases)
    {
        const Stereo output = crush(c.settings, input);
        const int p = c.period;
        for (int n = 0; n < length; ++n)
        {
            const int m = (n - 28 - (p - 1)) >= 0 ? (n - 28 - (p - 1)) / p : -1; // ticks released so far - 1
            const int source = p - 1 + p * (m - 2);
            for (int side = 0; side < 2; ++side)
            {
                const std::vector<float>& in = side == 0 ? input.left : input.right;
                const std::vector<float>& out = side == 0 ? output.left : output.right;
                const float expected = source >= 0 ? std::clamp(in[static_cast<std::size_t>(source)], -1.0f, topInput) : 0.0f;
                ASSERT_EQ(out[static_cast<std::size_t>(n)], expected) << c.name << " sample " << n << " side " << side;
            }
        }
    }
}

// On a linear ramp, a hold that samples the input at the exact crossing times produces held
// values spaced by (44100 / rate) input steps, not by whole samples.
TEST(CrusherTiming, SubSampleTicksSampleTheInputAtTheCrossing)
{
    const int length = 4000;
    const float slope = 2e-4f;
    Stereo ramp { std::vector<float>(length), std::vector<float>(length) };
    for (int i = 0; i < length; ++i)
        ramp.left[static_cast<std::size_t>(i)] = ramp.right[static_cast<std::size_t>(i)] = slope * static_cast<float>(i);

    for (const float rate : { 13230.0f, 7000.0f, 30000.0f, 2500.0f })
    {
        const Stereo output = crush(at(rate), ramp);
        std::vector<float> held;
        for (std::size_t i = 200; i < output.left.size(); ++i)
            if (held.empty() || output.left[i] != held.back())
                held.push_back(output.left[i]);
        ASSERT_GT(held.size(), 10u) << rate;
        const double spacing = slope * 44100.0 / rate;
        for (std::size_t k = 1; k < held.size(); ++k)
            ASSERT_NEAR(held[k] - held[k - 1], spacing, spacing * 2e-3) << "rate " << rate << " step " << k;
    }
}

TEST(CrusherBits, QuantisesToStepsOfTwoToTheOneMinusBits)
{
    const Stereo input = noise(2000, 0.97f, 1234u);
    for (const float bits : { 1.0f, 4.0f, 6.5f, 12.0f, 23.99f, 24.0f })
    {
        CrusherSettings settings;
        settings.bits = bits;
        const Stereo output = crush(settings, input);
        const double step = std::exp2(1.0 - bits);
        for (std::size_t n = 30; n < output.left.size(); ++n)
        {
            const double in = input.left[n - 30];
            const double out = output.left[n];
            if (bits >= 23.99f)
            {
                ASSERT_EQ(out, in) << bits;
                continue;
            }
            const double units = out / step;
            ASSERT_NEAR(units, std::round(units), 1e-3) << "bits " << bits << " sample " << n;
            ASSERT_LE(std::fabs(out - in), step / 2 + 1e-6) << "bits " << bits << " sample " << n;
            if (bits == 1.0f)
            {
                ASSERT_TRUE(out == -1.0 || out == 0.0 || out == 1.0) << out;
            }
        }
    }
}

// At the full rate every block is planned from a full window; the coding noise follows the
// depth, and the output stays lined up with the 30-sample delay.
TEST(CrusherAdpcm, FullRateRoundTripKeepsATone)
{
    struct Case
    {
        AdpcmDepth depth;
        double minimumSnrDb;
    };
    const Stereo input = tones(20000, { { 220.0, 0.4 }, { 1330.0, 0.2 }, { 4100.0, 0.05 } });
    double previousSnr = 1e9;
    for (const Case c : { Case { AdpcmDepth::Bits8, 60.0 }, Case { AdpcmDepth::Bits4, 40.0 }, Case { AdpcmDepth::Bits2, 20.0 } })
    {
        CrusherSettings settings;
        settings.adpcm = c.depth;
        const Stereo output = crush(settings, input);
        double signal = 0.0;
        double error = 0.0;
        for (std::size_t n = 2000; n < output.left.size(); ++n)
        {
            signal += static_cast<double>(input.left[n - 30]) * input.left[n - 30];
            error += std::pow(output.left[n] - input.left[n - 30], 2.0);
        }
        const double snr = 10.0 * std::log10(signal / error);
        EXPECT_GT(snr, c.minimumSnrDb) << "depth " << static_cast<int>(c.depth);
        EXPECT_LT(snr, previousSnr) << "fewer bits must code worse";
        previousSnr = snr;
    }
}

// At 500 Hz a block is planned from the one or two samples queued at its start. A later
// sample of the block that jumps far beyond what that coding reaches would be clipped to a
// fraction of its size; the block is planned again from that sample instead.
TEST(CrusherAdpcm, ClippingSampleAtLowRateReplansItsBlock)
{
    const float levels[] = { 0.02f, 0.9f, -0.7f, 0.05f, 0.6f, -0.9f, 0.0f, 0.3f };
    const int length = 44100 * 2;
    Stereo steps { std::vector<float>(length), std::vector<float>(length) };
    for (int i = 0; i < length; ++i)
    {
        steps.left[static_cast<std::size_t>(i)] = levels[(i / 700) % 8];
        steps.right[static_cast<std::size_t>(i)] = -levels[(i / 900) % 8];
    }
    const Stereo plain = crush(at(500.0f), steps);
    for (const auto& [depth, tolerance] : { std::pair { AdpcmDepth::Bits8, 0.01 }, std::pair { AdpcmDepth::Bits4, 0.08 } })
    {
        CrusherSettings settings = at(500.0f);
        settings.adpcm = depth;
        const Stereo coded = crush(settings, steps);
        double worst = 0.0;
        for (std::size_t n = 0; n < coded.left.size(); ++n)
            worst = std::max({ worst, std::fabs(static_cast<double>(coded.left[n]) - plain.left[n]),
                               std::fabs(static_cast<double>(coded.right[n]) - plain.right[n]) });
        EXPECT_LT(worst, tolerance) << "depth " << static_cast<int>(depth);
    }
}

// With tone 1 the output is the Gaussian interpolation between held samples at each output's
// phase: a ramp comes out rising every sample instead of in steps.
TEST(CrusherTone, GaussianInterpolationRisesThroughARamp)
{
    const int length = 4000;
    const float slope = 1e-4f;
    Stereo ramp { std::vector<float>(length), std::vector<float>(length) };
    for (int i = 0; i < length; ++i)
        ramp.left[static_cast<std::size_t>(i)] = ramp.right[static_cast<std::size_t>(i)] = slope * static_cast<float>(i);

    for (const float tone : { 0.0f, 1.0f })
    {
        CrusherSettings settings = at(11025.0f); // a hold period of exactly 4 samples
        settings.tone = tone;
        const Stereo output = crush(settings, ramp);
        int flat = 0;
        float largestStep = 0.0f;
        for (std::size_t n = 100; n < output.left.size(); ++n)
        {
            const float step = output.left[n] - output.left[n - 1];
            ASSERT_GE(step, -1e-7f) << "tone " << tone << " falls at " << n;
            flat += step < slope * 0.25f ? 1 : 0;
            largestStep = std::max(largestStep, step);
        }
        const int steps = length - 100;
        if (tone == 0.0f)
        {
            EXPECT_NEAR(flat, steps * 3 / 4, 2) << "a hold repeats each value for four samples";
            EXPECT_NEAR(largestStep, 4 * slope, slope * 0.01f);
        }
        else
        {
            EXPECT_EQ(flat, 0) << "the interpolation moves on every sample";
            EXPECT_LT(largestStep, 1.6f * slope);
        }
    }
}

TEST(CrusherFilters, AntiAliasRemovesTonesAboveTheHoldRate)
{
    const Stereo high = tones(20000, { { 15000.0, 0.5 } });
    struct Case
    {
        float rate;
        bool antiAlias;
    };
    // Held at 4 kHz, the 15 kHz tone aliases to 1 kHz at nearly full size unless it is
    // filtered first; at 44.1 kHz the pre-filter stays out even when asked for.
    double unfiltered = 0.0;
    for (const Case c : { Case { 4000.0f, false }, Case { 4000.0f, true } })
    {
        CrusherSettings settings = at(c.rate);
        settings.antiAlias = c.antiAlias;
        const double level = rms(crush(settings, high).left, 2000);
        if (!c.antiAlias)
        {
            unfiltered = level;
            EXPECT_GT(level, 0.2);
        }
        else
        {
            EXPECT_LT(level, unfiltered * 0.01);
        }
    }
    CrusherSettings full;
    full.antiAlias = true;
    EXPECT_EQ(crush(full, high).left, crush(CrusherSettings {}, high).left);

    // Gliding down from 44.1 kHz, the filter comes in below 43 kHz and is redesigned as the
    // rate falls, so it ends up at 0.45 x the final rate.
    Crusher crusher;
    Stereo glide = tones(40000, { { 15000.0, 0.5 } });
    CrusherSettings low = at(4000.0f);
    low.antiAlias = true;
    crusher.setSettings(low);
    crusher.process(glide.left.data(), glide.right.data(), static_cast<int>(glide.left.size()));
    EXPECT_LT(rms(glide.left, 20000), unfiltered * 0.01);
}

// At 2 bits a DC blocker follows the coder: a steady offset fades away, while at 4 bits it
// passes.
TEST(CrusherAdpcm, TwoBitsBlockAnOffset)
{
    const int length = 44100;
    const Stereo offset { std::vector<float>(length, 0.5f), std::vector<float>(length, -0.25f) };
    for (const auto& [depth, kept] : { std::pair { AdpcmDepth::Bits4, true }, std::pair { AdpcmDepth::Bits2, false } })
    {
        CrusherSettings settings = at(8000.0f, true);
        settings.adpcm = depth;
        const Stereo output = crush(settings, offset);
        double mean = 0.0;
        for (std::size_t n = length / 2; n < output.left.size(); ++n)
            mean += output.left[n];
        mean /= static_cast<double>(length - length / 2);
        EXPECT_NEAR(mean, kept ? 0.5 : 0.0, 0.02) << "depth " << static_cast<int>(depth);
    }
}

// A 1 kHz tone held at 11025 Hz has images at 11025k +- 1 kHz; the 12 kHz reconstruction
// filter keeps the tone and takes down the image at 21.05 kHz.
TEST(CrusherFilters, ReconstructionRemovesHoldImagesAndKeepsTheTone)
{
    const Stereo tone = tones(22050, { { 1000.0, 0.5 } });
    const Stereo raw = crush(at(11025.0f, false), tone);
    const Stereo smooth = crush(at(11025.0f, true), tone);
    const double rawImage = magnitudeAt(raw.left, 21050.0, 1000);
    const double smoothImage = magnitudeAt(smooth.left, 21050.0, 1000);
    EXPECT_GT(rawImage, 0.01);
    EXPECT_LT(smoothImage, rawImage * 0.1);
    EXPECT_NEAR(magnitudeAt(smooth.left, 1000.0, 1000), magnitudeAt(raw.left, 1000.0, 1000), 0.01);

    // Started at 44.1 kHz (filter faded out) and gliding below 43 kHz, the filter fades in.
    Crusher crusher;
    Stereo glide = tones(44100, { { 1000.0, 0.5 } });
    crusher.setSettings(at(11025.0f, true));
    crusher.process(glide.left.data(), glide.right.data(), static_cast<int>(glide.left.size()));
    EXPECT_LT(magnitudeAt(glide.left, 21050.0, 22050), rawImage * 0.1);
}

TEST(CrusherControls, OutOfRangeControlsActAsTheirLimits)
{
    auto with = [](auto change) {
        CrusherSettings settings;
        settings.reconstruction = true;
        settings.rate = 9000.0f;
        change(settings);
        return settings;
    };
    struct Case
    {
        const char* name;
        CrusherSettings given, limit;
    };
    const Case cases[] = {
        { "drive below 0", with([](auto& s) { s.driveDb = -6.0f; }), with([](auto& s) { s.driveDb = 0.0f; }) },
        { "drive above 24", with([](auto& s) { s.driveDb = 40.0f; }), with([](auto& s) { s.driveDb = 24.0f; }) },
        { "bits below 1", with([](auto& s) { s.bits = 0.0f; }), with([](auto& s) { s.bits = 1.0f; }) },
        { "bits above 24", with([](auto& s) { s.bits = 99.0f; }), with([](auto& s) { s.bits = 24.0f; }) },
        { "rate below 500", with([](auto& s) { s.rate = 10.0f; }), with([](auto& s) { s.rate = 500.0f; }) },
        { "rate not a number", with([](auto& s) { s.rate = std::numeric_limits<float>::quiet_NaN(); }), with([](auto& s) { s.rate = 500.0f; }) },
        { "rate above 44100", with([](auto& s) { s.rate = 1e6f; }), with([](auto& s) { s.rate = 44100.0f; }) },
        { "tone below 0", with([](auto& s) { s.tone = -1.0f; }), with([](auto& s) { s.tone = 0.0f; }) },
        { "tone above 1", with([](auto& s) { s.tone = 3.0f; }), with([](auto& s) { s.tone = 1.0f; }) },
        { "unknown depth", with([](auto& s) { s.adpcm = static_cast<AdpcmDepth>(7); }), with([](auto& s) { s.adpcm = AdpcmDepth::Off; }) },
    };
    const Stereo input = noise(6000, 0.8f, 1234u);
    for (const Case& c : cases)
    {
        const Stereo given = crush(c.given, input);
        const Stereo limit = crush(c.limit, input);
        EXPECT_EQ(given.left, limit.left) << c.name;
        EXPECT_EQ(given.right, limit.right) << c.name;
    }
}

// A raised drive ramps in over 882 samples (after the 30-sample delay) and then holds.
TEST(CrusherRamps, DriveReachesItsTargetAfter882Samples)
{
    Crusher crusher;
    const int length = 3000;
    std::vector<float> left(length, 0.1f), right(length, -0.1f);
    crusher.process(left.data(), right.data(), 1000);
    CrusherSettings louder;
    louder.driveDb = 6.0f;
    crusher.setSettings(louder);
    crusher.process(left.data() + 1000, right.data() + 1000, length - 1000);

    const float gain = static_cast<float>(std::pow(10.0, 0.3));
    for (int n = 30; n < 1030; ++n)
        ASSERT_EQ(left[static_cast<std::size_t>(n)], 0.1f) << n;
    // Input sample 1000 + k carries the gain of the ramp's (k + 1)-th step.
    for (int k = 0; k < 881; ++k)
    {
        const float expected = 0.1f * (1.0f + (gain - 1.0f) * static_cast<float>(k + 1) / 882.0f);
        ASSERT_NEAR(left[static_cast<std::size_t>(1030 + k)], expected, 1e-5f) << k;
        ASSERT_LT(left[static_cast<std::size_t>(1030 + k)], 0.1f * gain) << k;
    }
    for (int n = 1030 + 881; n < length; ++n)
    {
        ASSERT_EQ(left[static_cast<std::size_t>(n)], 0.1f * gain) << n;
        ASSERT_EQ(right[static_cast<std::size_t>(n)], -0.1f * gain) << n;
    }
}

// The rate glide lands on its target exactly, up and down between the rates Rate Snap offers;
// a glide stalled in float arithmetic (its step below half an ULP) would stay short for ever.
TEST(CrusherRamps, RateGlideReachesItsTargetExactly)
{
    const float rates[] = { 11025.0f, 22050.0f, 44100.0f };
    for (const float from : rates)
        for (const float to : rates)
        {
            Crusher crusher;
            crusher.setSettings(at(from));
            crusher.reset();
            crusher.setSettings(at(to));
            std::vector<float> left(20000, 0.0f), right(20000, 0.0f);
            crusher.process(left.data(), right.data(), 20000);
            EXPECT_EQ(crusher.getCurrentRate(), to) << from << " Hz to " << to << " Hz";
        }
}

// Back at the full rate after a glide from 22050 Hz, every sample is held exactly once again: a
// slow ramp comes out rising by the same step at every sample. A hold clock short of 44100 Hz
// would repeat a sample (a step of 0) every few tens of thousands.
TEST(CrusherRamps, AfterGlidingBackToTheFullRateNoSampleRepeats)
{
    Crusher crusher;
    crusher.setSettings(at(22050.0f));
    crusher.reset();
    crusher.setSettings(at(44100.0f));

    constexpr int length = 8 * 44100;
    constexpr float step = 1.0e-6f;
    std::vector<float> left(length), right(length);
    for (int i = 0; i < length; ++i)
        left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = step * static_cast<float>(i);
    crusher.process(left.data(), right.data(), length);
    for (int i = 20000; i < length; ++i)
    {
        const float rise = left[static_cast<std::size_t>(i)] - left[static_cast<std::size_t>(i - 1)];
        ASSERT_GT(rise, 0.5f * step) << i;
        ASSERT_LT(rise, 1.5f * step) << i;
    }
}

TEST(CrusherHeavy, TwoBitLowRateChangesAToneAndStaysBounded)
{
    const Stereo input = tones(44100, { { 440.0, 0.5 }, { 3000.0, 0.2 } });
    const double dry = rms(input.left);
    for (const float rate : { 500.0f, 2000.0f, 8000.0f })
    {
        CrusherSettings settings;
        settings.adpcm = AdpcmDepth::Bits2;
        settings.rate = rate;
        settings.antiAlias = true;
        settings.tone = 0.5f;
        settings.bits = 6.0f;
        settings.driveDb = 12.0f;
        const Stereo output = crush(settings, input);
        double difference = 0.0;
        float peak = 0.0f;
        for (std::size_t n = 30; n < output.left.size(); ++n)
        {
            for (const float v : { output.left[n], output.right[n] })
            {
                ASSERT_TRUE(std::isfinite(v)) << rate << " at " << n;
                peak = std::max(peak, std::fabs(v));
            }
            difference += std::pow(output.left[n] - input.left[n - 30], 2.0);
        }
        EXPECT_LE(peak, 1.25f) << rate;
        EXPECT_GT(std::sqrt(difference / static_cast<double>(output.left.size() - 30)), 0.2 * dry) << rate;
    }
}

// The crusher's state runs on across calls: one long call and many short ones of any sizes
// give the same samples, with settings changing (ramps, rate glide, a new depth) between.
TEST(CrusherBlocks, OneLongCallEqualsTheSameSamplesInPieces)
{
    CrusherSettings first;
    first.adpcm = AdpcmDepth::Bits4;
    first.rate = 30000.0f;
    first.tone = 0.3f;
    first.antiAlias = true;
    first.bits = 9.0f;
    CrusherSettings second = first;
    second.adpcm = AdpcmDepth::Bits2;
    second.rate = 3000.0f; // glides down through 43 kHz filters' redesigns
    second.driveDb = 9.0f;
    second.tone = 1.0f;

    const int length = 20000;
    const int change = 5000;
    const Stereo input = tones(length, { { 330.0, 0.6 }, { 2500.0, 0.2 } });

    Stereo whole = input;
    {
        Crusher crusher;
        crusher.setSettings(first);
        crusher.process(whole.left.data(), whole.right.data(), change);
        crusher.setSettings(second);
        crusher.process(whole.left.data() + change, whole.right.data() + change, length - change);
    }
    Crusher crusher;
    crusher.setSettings(first);
    const Stereo pieces = testsignals::processInPieces(input, { 1, 7, 64, 333, 2048, 0, 28 },
                                                       [&](float* l, float* r, int n, int position) {
                                                           if (position == change)
                                                               crusher.setSettings(second);
                                                           crusher.process(l, r, n);
                                                       },
                                                       change);
    EXPECT_EQ(whole.left, pieces.left);
    EXPECT_EQ(whole.right, pieces.right);
}
