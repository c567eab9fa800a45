/*
 * Tests a streaming sample-rate converter through its public calls and several of its fields. The
 * design test checks the expected reduced ratio, filter size, phase table and latency. The quality
 * tests drive one-channel tones through `resampleTone` and judge the output against an ideal
 * delayed tone or a least-squares fit. The remaining tests check priming, equal-rate copying,
 * block-size independence and buffer capacity. Each test uses the same order of calls: `prepare`,
 * optionally `prime`, then repeated rounds of asking `inputNeededFor`, pushing that much and
 * pulling.
 */
#include "dsp/StreamingResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace plexa {
namespace {

// Builds the "in -> out" label that SCOPED_TRACE attaches to failures, for example "44100 ->
// 48000".
std::string rates(int in, int out) { return std::to_string(in) + " -> " + std::to_string(out); }

// A cosine of the given frequency, evaluated at any (fractional) frame of its own rate.
struct Tone
{
    double hz = 1000.0;
    int rate = 44100;
    double amplitude = 1.0;
    double phase = 0.3;

    // Takes `frame` in units of this tone's own rate, so the tests can ask for the exact input
    // value at a fractional position such as (j - latency) * in / out.
    double at(double frame) const
    {
        return amplitude * std::cos(2.0 * std::numbers::pi * hz * frame / rate + phase);
    }
};

// Resamples a tone as the instrument does: per block, ask how much input the block needs,
// push exactly that, pull the block. Returns `frames` output frames.
std::vector<float> resampleTone(StreamingResampler& resampler, const Tone& tone, int frames, int block = 512)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    std::vector<float> in;
    // `t` counts the input frames pushed so far, so each block continues the tone exactly where
    // the previous block stopped.
    std::int64_t t = 0;
    for (int done = 0; done < frames;)
    {
        const int k = std::min(block, frames - done);
        // Pushes only what the resampler asks for before pulling k frames; the last block is
        // shorter when `frames` is not a multiple of `block`.
        const int need = resampler.inputNeededFor(k);
        in.resize(static_cast<std::size_t>(need));
        for (int i = 0; i < need; ++i)
            in[static_cast<std::size_t>(i)] = static_cast<float>(tone.at(static_cast<double>(t + i)));
        t += need;
        const float* pushed[] = { in.data() };
        resampler.push(pushed, need);
        float* pulled[] = { out.data() + done };
        resampler.pull(pulled, k);
        done += k;
    }
    return out;
}

// Least-squares amplitude of a sinusoid of known frequency in y[from..], and the RMS of what
// is left once it is taken out.
struct Fit { double amplitude = 0.0; double residualRms = 0.0; };

// Fits a*cos(wj) + b*sin(wj) by solving the 2x2 normal equations with Cramer's rule. Indexes use
// the absolute position j, so the phase stays consistent from `from` onward. `from` must be below
// y.size(). A zero frequency makes every sine term 0, so ss, cs and det are all 0; for that reason
// callers only fit nonzero tones.
Fit fitTone(const std::vector<float>& y, int from, double cyclesPerFrame)
{
    const double w = 2.0 * std::numbers::pi * cyclesPerFrame;
    double cc = 0.0, ss = 0.0, cs = 0.0, yc = 0.0, ys = 0.0;
    for (std::size_t j = static_cast<std::size_t>(from); j < y.size(); ++j)
    {
        const double c = std::cos(w * j), s = std::sin(w * j);
        cc += c * c; ss += s * s; cs += c * s; yc += y[j] * c; ys += y[j] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det;
    const double b = (ys * cc - yc * cs) / det;
    double residual = 0.0;
    for (std::size_t j = static_cast<std::size_t>(from); j < y.size(); ++j)
    {
        const double e = y[j] - (a * std::cos(w * j) + b * std::sin(w * j));
        residual += e * e;
    }
    // Amplitude is hypot(a, b) whatever the phase; the residual RMS is taken over the same
    // y.size() - from frames as the fit.
    return { std::hypot(a, b), std::sqrt(residual / static_cast<double>(y.size() - static_cast<std::size_t>(from))) };
}

// Converts an amplitude ratio, so 0.5 gives about -6.02 dB and 1e-4 gives -80 dB.
double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// ---------------------------------------------------------------------------------------------
// Design.

TEST(StreamingResamplerDesign, RatioTapsPhasesAndLatency)
{
    // `m` and `l` are the expected reduced ratio in:out, for example 44100:48000 = 147:160.
    // `phases` is the expected number of table phases and `latency` is in output frames.
    struct Case
    {
        int in, out;
        std::int64_t m, l;
        int halfTaps;
        bool exact;
        int phases;
        double latency;     // output frames
    };
    // In these cases latency equals halfTaps * out / in. halfTaps is 32 when the rates are equal
    // or when upsampling, and it grows with the downsampling factor, for example 64 at 44100 ->
    // 22050. When the ratio does not reduce below 2048, as with 44100:48001, the table uses 1024
    // phases and exactPhases is false.
    const Case cases[] = {
        { 44100, 48000, 147, 160, 32, true, 160, 32.0 * 48000.0 / 44100.0 },      // about 34.83
        { 48000, 44100, 160, 147, 35, true, 147, 35.0 * 0.91875 },                 // 70 taps
        { 44100, 96000, 147, 320, 32, true, 320, 32.0 * 96000.0 / 44100.0 },
        { 96000, 44100, 320, 147, 70, true, 147, 70.0 * 44100.0 / 96000.0 },
        { 44100, 22050, 2, 1, 64, true, 1, 32.0 },
        { 192000, 44100, 640, 147, 140, true, 147, 140.0 * 44100.0 / 192000.0 },
        { 44100, 48001, 44100, 48001, 32, false, 1024, 32.0 * 48001.0 / 44100.0 },  // L above 2048
        { 44100, 44100, 1, 1, 32, true, 1, 0.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(rates(c.in, c.out));
        StreamingResampler r;
        r.prepare(c.in, c.out, 512, 2);
        EXPECT_EQ(r.passthrough, c.in == c.out);
        EXPECT_EQ(r.step, c.m);
        EXPECT_EQ(r.denominator, c.l);
        EXPECT_EQ(r.halfTaps, c.halfTaps);
        EXPECT_EQ(r.exactPhases, c.exact);
        EXPECT_EQ(r.tablePhases, c.phases);
        // The table holds phases + 1 rows of 2 * halfTaps coefficients, for example 161 * 64 =
        // 10304 values for 44100 -> 48000.
        EXPECT_EQ(r.table.size(), static_cast<std::size_t>((c.phases + 1) * 2 * c.halfTaps));
        EXPECT_NEAR(r.getLatency(), c.latency, 1e-9);
    }

    // Asking for zero channels still leaves one channel prepared.
    StreamingResampler r;
    r.prepare(44100, 48000, 512, 0);
    EXPECT_EQ(r.channels, 1);
}

// ---------------------------------------------------------------------------------------------
// Quality. A tone in the pass band comes out within 0.1 dB and, sample for sample, as the
// ideal tone delayed by getLatency() (to 1e-4 of full scale; the design reaches about 3e-5).
// Input above the new Nyquist frequency comes out at least 80 dB down, and the images an
// upsampler leaves of a pass-band tone stay 85 dB below it (the design reaches about 88 and
// 92 dB at the edges).

struct ToneCase { int in, out; double hz; };

TEST(StreamingResamplerQuality, PassBandToneArrivesWholeAfterTheLatency)
{
    const ToneCase cases[] = {
        { 44100, 48000, 1000.0 }, { 44100, 48000, 10000.0 }, { 44100, 48000, 18000.0 }, { 44100, 48000, 0.0 },
        { 48000, 44100, 1000.0 }, { 48000, 44100, 18000.0 }, { 48000, 44100, 0.0 },
        { 44100, 96000, 1000.0 }, { 96000, 44100, 1000.0 }, { 44100, 192000, 1000.0 }, { 192000, 44100, 1000.0 },
        { 44100, 22050, 1000.0 }, { 22050, 44100, 1000.0 }, { 32000, 44100, 1000.0 }, { 44100, 32000, 1000.0 },
        { 44100, 48001, 1000.0 }, { 48001, 44100, 1000.0 }, { 44100, 44100, 1000.0 },
    };
    for (const ToneCase& c : cases)
    {
        SCOPED_TRACE(rates(c.in, c.out) + " at " + std::to_string(c.hz) + " Hz");
        StreamingResampler r;
        r.prepare(c.in, c.out, 4096, 1);
        // Amplitude 0.9 leaves headroom below full scale. A frequency of 0 Hz gives a constant
        // input of 0.9 * cos(0.3).
        const Tone tone { c.hz, c.in, 0.9, 0.3 };
        const std::vector<float> y = resampleTone(r, tone, 12000);

        // From here on the filter's whole span lies inside the tone.
        const double latency = r.getLatency();
        // Skips the start-up transient. For 44100 -> 48000 the latency is about 34.83, so checking
        // starts at frame 71.
        const int from = static_cast<int>(2.0 * latency) + 2;
        double worst = 0.0;
        for (int j = from; j < static_cast<int>(y.size()); ++j)
        {
            // Output frame j is expected to hold the input tone at input position (j - latency) *
            // in / out.
            const double ideal = tone.at((j - latency) * c.in / static_cast<double>(c.out));
            worst = std::max(worst, std::abs(y[static_cast<std::size_t>(j)] - ideal));
        }
        EXPECT_LT(worst, 1e-4);

        // The amplitude fit is skipped for the constant 0 Hz case, because fitTone cannot solve at
        // zero frequency.
        if (c.hz > 0.0)
            EXPECT_LT(std::abs(decibels(fitTone(y, from, c.hz / c.out).amplitude / tone.amplitude)), 0.1);
    }
}

TEST(StreamingResamplerQuality, RejectsInputAboveTheNewNyquist)
{
    const ToneCase cases[] = {
        { 48000, 44100, 22500.0 }, { 48000, 44100, 23000.0 }, { 96000, 44100, 23000.0 }, { 96000, 44100, 30000.0 },
        { 192000, 44100, 23000.0 }, { 192000, 44100, 50000.0 }, { 44100, 22050, 11500.0 }, { 44100, 32000, 17000.0 },
        { 48001, 44100, 23000.0 },
    };
    for (const ToneCase& c : cases)
    {
        SCOPED_TRACE(rates(c.in, c.out) + " at " + std::to_string(c.hz) + " Hz");
        StreamingResampler r;
        r.prepare(c.in, c.out, 4096, 1);
        const Tone tone { c.hz, c.in, 0.9, 0.3 };
        const std::vector<float> y = resampleTone(r, tone, 12000);

        const int from = static_cast<int>(2.0 * r.getLatency()) + 2;
        double power = 0.0;
        for (int j = from; j < static_cast<int>(y.size()); ++j)
            power += static_cast<double>(y[static_cast<std::size_t>(j)]) * y[static_cast<std::size_t>(j)];
        const double rms = std::sqrt(power / static_cast<double>(static_cast<int>(y.size()) - from));
        // Compares the output RMS with the input tone's RMS (amplitude / sqrt 2), so -80 dB means
        // the rejected tone keeps at most 1e-4 of its level.
        EXPECT_LT(decibels(rms / (tone.amplitude / std::sqrt(2.0))), -80.0);
    }
}

TEST(StreamingResamplerQuality, UpsamplingLeavesNoImages)
{
    const ToneCase cases[] = {
        { 44100, 48000, 1000.0 }, { 44100, 48000, 10000.0 }, { 44100, 48000, 18000.0 }, { 44100, 96000, 10000.0 },
        { 44100, 96000, 18000.0 }, { 44100, 192000, 15000.0 }, { 22050, 44100, 9000.0 }, { 44100, 48001, 15000.0 },
    };
    for (const ToneCase& c : cases)
    {
        SCOPED_TRACE(rates(c.in, c.out) + " at " + std::to_string(c.hz) + " Hz");
        StreamingResampler r;
        r.prepare(c.in, c.out, 4096, 1);
        const Tone tone { c.hz, c.in, 0.9, 0.3 };
        const std::vector<float> y = resampleTone(r, tone, 16000);
        // The fit removes the tone at its own output frequency. Any image left over stays in the
        // residual, and the residual is measured against the fitted tone's RMS.
        const Fit fit = fitTone(y, static_cast<int>(2.0 * r.getLatency()) + 2, c.hz / c.out);
        EXPECT_LT(decibels(fit.residualRms / (fit.amplitude / std::sqrt(2.0))), -85.0);
    }
}

// ---------------------------------------------------------------------------------------------
// Equal rates and priming.

TEST(StreamingResamplerPassthrough, EqualRatesCopyExactlyAndPrimeDelaysByWholeFrames)
{
    for (int rate : { 44100, 96000 })
        for (int primed : { 0, 5 })
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, primed " + std::to_string(primed));
            StreamingResampler r;
            r.prepare(rate, rate, 64, 2);
            // With equal rates, priming delays by whole frames, and the latency is exactly the
            // primed count.
            r.prime(primed);
            EXPECT_EQ(r.getLatency(), primed);

            std::vector<float> left(3000), right(3000), outLeft(3000), outRight(3000);
            for (std::size_t i = 0; i < left.size(); ++i)
            {
                left[i] = std::sin(0.01f * static_cast<float>(i)) + 1e-7f * static_cast<float>(i);
                right[i] = -0.5f * left[i];
            }
            std::size_t consumed = 0;
            for (int done = 0; done < 3000;)
            {
                const int k = std::min(64, 3000 - done);
                const int need = r.inputNeededFor(k);
                const float* in[] = { left.data() + consumed, right.data() + consumed };
                r.push(in, need);
                consumed += static_cast<std::size_t>(need);
                float* out[] = { outLeft.data() + done, outRight.data() + done };
                r.pull(out, k);
                done += k;
            }
            // The primed frames stand in for input, so 5 primed frames mean 2995 input frames give
            // 3000 output frames.
            EXPECT_EQ(consumed, static_cast<std::size_t>(3000 - primed));
            for (int i = 0; i < 3000 - primed; ++i)
            {
                ASSERT_EQ(outLeft[static_cast<std::size_t>(i + primed)], left[static_cast<std::size_t>(i)]) << i;
                ASSERT_EQ(outRight[static_cast<std::size_t>(i + primed)], right[static_cast<std::size_t>(i)]) << i;
            }
            // The first `primed` outputs are the silence that priming inserted.
            for (int i = 0; i < primed; ++i)
                EXPECT_EQ(outLeft[static_cast<std::size_t>(i)], 0.0f);
        }
}

TEST(StreamingResamplerPrime, DelaysByInputFramesAndRaisesTheLatency)
{
    // 44100 -> 88200: three input frames are exactly six output frames.
    StreamingResampler plain, primed;
    plain.prepare(44100, 88200, 512, 1);
    primed.prepare(44100, 88200, 512, 1);
    primed.prime(3);
    // The plain latency of 32 output frames here, plus 3 input frames at 2 output frames each,
    // gives 70.
    EXPECT_DOUBLE_EQ(primed.getLatency(), (32 + 3) * 2.0);
    const Tone tone { 3000.0, 44100, 0.8, 0.1 };
    const std::vector<float> a = resampleTone(plain, tone, 4000, 100);
    const std::vector<float> b = resampleTone(primed, tone, 4000, 100);
    // Priming shifts the output by exactly 6 frames without changing any value, so the comparison
    // is bit for bit.
    for (int j = 0; j + 6 < 4000; ++j)
        ASSERT_EQ(b[static_cast<std::size_t>(j + 6)], a[static_cast<std::size_t>(j)]) << "frame " << j;

    // 44100 -> 48000 primed by 4, as the effect's upsampler is: the tone arrives after the
    // raised latency.
    StreamingResampler up;
    up.prepare(44100, 48000, 512, 1);
    up.prime(4);
    // Four primed input frames add to the 32-frame base, so the latency is 36 * 48000 / 44100,
    // about 39.18 output frames.
    EXPECT_DOUBLE_EQ(up.getLatency(), 36.0 * 48000.0 / 44100.0);
    const std::vector<float> y = resampleTone(up, tone, 4000);
    double worst = 0.0;
    for (int j = 100; j < 4000; ++j)
        worst = std::max(worst, std::abs(y[static_cast<std::size_t>(j)] - tone.at((j - up.getLatency()) * 44100.0 / 48000.0)));
    EXPECT_LT(worst, 1e-4);
}

// ---------------------------------------------------------------------------------------------
// Streaming: block sizes, the callers' patterns and capacity.

// Whatever the block size, pushing what inputNeededFor asks makes the block available, never
// more input than needed, nothing is dropped, and the stream comes out bit for bit the same.
// The effect's downsampler pattern (push a host block, pull what is available) gives the same
// stream too.
TEST(StreamingResamplerBlocks, InputNeededAlwaysSufficesAndBlockSizeChangesNothing)
{
    const int hostRates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 192000 };
    const int blocks[] = { 1, 7, 64, 512, 4096 };
    constexpr int total = 9000;   // output frames per run

    for (int host : hostRates)
        for (int direction = 0; direction < 2; ++direction)
        {
            // Direction 0 upsamples or downsamples from 44100 to the host rate; direction 1
            // converts from the host rate back to 44100.
            const int in = direction == 0 ? 44100 : host;
            const int out = direction == 0 ? host : 44100;
            SCOPED_TRACE(rates(in, out));

            // A deterministic two-channel signal, long enough for every run.
            const std::size_t inputLength = static_cast<std::size_t>(total * (static_cast<double>(in) / out) + 5000);
            std::vector<float> source[2];
            std::uint32_t seed = 12345u;
            for (auto& s : source)
            {
                s.resize(inputLength);
                for (float& v : s)
                {
                    // A linear congruential step; the top 24 bits of the state become a value in
                    // [-0.5, 0.5).
                    seed = seed * 1664525u + 1013904223u;
                    v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                }
            }

            std::vector<float> reference[2];
            for (int block : blocks)
            {
                SCOPED_TRACE("block " + std::to_string(block));
                StreamingResampler r;
                // Each run gets enough room for one block's input plus slack. At 48000 -> 44100
                // with block 512 this is ceil(557.28) + 64 = 622.
                const int maxPush = static_cast<int>(std::ceil(block * static_cast<double>(in) / out)) + 64;
                r.prepare(in, out, maxPush, 2);

                std::vector<float> result[2] = { std::vector<float>(total), std::vector<float>(total) };
                std::size_t consumed = 0;
                for (int done = 0; done < total;)
                {
                    const int k = std::min(block, total - done);
                    const int need = r.inputNeededFor(k);
                    ASSERT_GE(need, 0);
                    ASSERT_LE(need, maxPush);
                    // One frame less than `need` must not yield k outputs, which shows the request
                    // is minimal.
                    if (need > 0)
                        ASSERT_LT(r.outputsAvailable(r.filled + need - 1), k) << "asked for more than needed";
                    // Frames held past the next output's position; compaction leaves it alone.
                    const std::int64_t ahead = r.filled - r.position;
                    const float* pushed[] = { source[0].data() + consumed, source[1].data() + consumed };
                    r.push(pushed, need);
                    consumed += static_cast<std::size_t>(need);
                    // Push must append exactly `need` frames past the read position, even after it
                    // compacts its buffer.
                    ASSERT_EQ(r.filled - r.position, ahead + need) << "input dropped";
                    ASSERT_GE(r.available(), k);
                    float* pulled[] = { result[0].data() + done, result[1].data() + done };
                    r.pull(pulled, k);
                    done += k;
                }
                // The first block size, 1, sets the reference stream; every later block size must
                // reproduce it exactly.
                if (reference[0].empty())
                {
                    reference[0] = result[0];
                    reference[1] = result[1];
                }
                else
                {
                    EXPECT_EQ(result[0], reference[0]);
                    EXPECT_EQ(result[1], reference[1]);
                }
            }

            // Push whole input blocks, pull whatever is available.
            StreamingResampler r;
            r.prepare(in, out, 512, 2);
            // Extra room is needed because the last pull takes everything available, which can run
            // past `total`.
            std::vector<float> result[2] = { std::vector<float>(total + 4096), std::vector<float>(total + 4096) };
            int done = 0;
            // Pushes fixed 512-frame input blocks regardless of how many outputs each one yields.
            for (std::size_t consumed = 0; done < total; consumed += 512)
            {
                const float* pushed[] = { source[0].data() + consumed, source[1].data() + consumed };
                r.push(pushed, 512);
                const int k = static_cast<int>(r.available());
                float* pulled[] = { result[0].data() + done, result[1].data() + done };
                r.pull(pulled, k);
                done += k;
            }
            for (int ch = 0; ch < 2; ++ch)
            {
                // Drops the surplus frames from the last pull before comparing with the reference.
                result[ch].resize(total);
                EXPECT_EQ(result[ch], reference[ch]) << "push and pull what is available, channel " << ch;
            }
        }
}

TEST(StreamingResamplerBlocks, PushBeyondCapacityKeepsWhatFits)
{
    // maxBlock 64 gives the smallest buffer, 1024 frames, 63 of them the initial silence.
    StreamingResampler r;
    r.prepare(44100, 48000, 64, 1);
    // Even a small maxBlock gets a 1024-frame buffer.
    ASSERT_EQ(r.capacity, 1024);
    std::vector<float> ramp(5000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 5000.0f;
    const float* in[] = { ramp.data() };
    r.push(in, 5000);
    // A push larger than the free room stores only up to the capacity and discards the rest.
    EXPECT_EQ(r.filled, 1024);

    StreamingResampler fitting;
    fitting.prepare(44100, 48000, 64, 1);
    // The 961 frames that fit after the 63 frames of initial silence give the same available count
    // as the overfilled resampler.
    fitting.push(in, 1024 - 63);
    ASSERT_EQ(r.available(), fitting.available());

    // pull writes only what is available and leaves the rest of the output alone.
    const int asked = static_cast<int>(r.available()) + 50;
    std::vector<float> a(static_cast<std::size_t>(asked), -7.0f), b(static_cast<std::size_t>(asked), -7.0f);
    float* outA[] = { a.data() };
    float* outB[] = { b.data() };
    // Both resamplers are asked for 50 frames more than they hold.
    r.pull(outA, asked);
    fitting.pull(outB, asked);
    EXPECT_EQ(a, b);
    // The sentinel -7 survives in the 50 frames beyond what was available.
    EXPECT_TRUE(std::all_of(a.end() - 50, a.end(), [](float v) { return v == -7.0f; }));
    EXPECT_EQ(r.available(), 0);
    // Requests for zero or negative output need no input.
    EXPECT_EQ(r.inputNeededFor(0), 0);
    EXPECT_EQ(r.inputNeededFor(-5), 0);
}

} // namespace
} // namespace plexa
