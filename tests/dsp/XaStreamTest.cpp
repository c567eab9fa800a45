#include "dsp/XaStream.h"
#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <numbers>
#include <string>
#include <vector>

using plexa::XaMode;
using plexa::XaStream;
using testsignals::Stereo;
namespace xa = plexa::xa;

// Counts calls of the global operator new while a test asks for it (with the matching
// deletes). Weak, so that another test file's replacement, if there ever is one, wins the
// link instead of clashing; the counting test then sees that this one is not in use.
namespace
{
bool countingAllocations = false;
int allocationCount = 0;
} // namespace

__attribute__((weak)) void* operator new(std::size_t size)
{
    if (countingAllocations)
        ++allocationCount;
    if (void* p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

__attribute__((weak)) void operator delete(void* p) noexcept
{
    std::free(p);
}

__attribute__((weak)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

bool allocationCounterIsLive()
{
    allocationCount = 0;
    countingAllocations = true;
    void* volatile probe = ::operator new(16);
    countingAllocations = false;
    ::operator delete(probe);
    return allocationCount == 1;
}

constexpr XaMode streamModes[] = { XaMode::Full4, XaMode::Full8, XaMode::Half4, XaMode::Half8 };

std::string nameOf(XaMode mode)
{
    const char* names[] = { "Off", "37.8 kHz 4-bit", "37.8 kHz 8-bit", "18.9 kHz 4-bit", "18.9 kHz 8-bit" };
    return names[static_cast<int>(mode)];
}

// Steady, but with no common period: the cross-correlation with the output has one peak.
Stereo chord(int length, double level = 1.0)
{
    const std::pair<double, double> partials[] = { { 173.0, 0.25 }, { 311.1, 0.2 }, { 523.7, 0.15 }, { 1234.5, 0.1 }, { 2890.0, 0.05 } };
    Stereo s(length);
    for (int i = 0; i < length; ++i)
    {
        double l = 0.0;
        double r = 0.0;
        for (const auto& [frequency, amplitude] : partials)
        {
            l += amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / 44100.0);
            r += amplitude * std::cos(2.0 * std::numbers::pi * frequency * 1.007 * i / 44100.0);
        }
        s.left[static_cast<std::size_t>(i)] = static_cast<float>(level * l);
        s.right[static_cast<std::size_t>(i)] = static_cast<float>(level * r);
    }
    return s;
}

Stereo stream(XaMode mode, Stereo signal)
{
    XaStream stage;
    stage.setMode(mode);
    stage.reset();
    stage.process(signal.left.data(), signal.right.data(), static_cast<int>(signal.left.size()));
    return signal;
}

float dryAt(const std::vector<float>& input, int n)
{
    return n >= XaStream::latency ? input[static_cast<std::size_t>(n - XaStream::latency)] : 0.0f;
}

// The unit coder as described, in double precision and without shortcuts: every filter and
// shift coded to the end, the least squared error winning, ties to the earlier candidate.
xa::Unit plainEncode(const short* x, int bits, xa::DecoderState state)
{
    const int codeMin = -(1 << (bits - 1));
    const int codeMax = (1 << (bits - 1)) - 1;
    double best = std::numeric_limits<double>::max();
    xa::Unit result;
    for (int filter = 0; filter < 4; ++filter)
    {
        for (int shift = 0; shift <= 16 - bits; ++shift)
        {
            const double step = std::pow(2.0, 16 - bits) / std::pow(2.0, shift);
            xa::Unit unit { filter, shift, {} };
            int s1 = state.s1;
            int s2 = state.s2;
            double error = 0.0;
            for (int i = 0; i < 28; ++i)
            {
                const int p = (xa::positive[filter] * s1 + xa::negative[filter] * s2 + 32) >> 6;
                auto reconstruct = [&](int c) { return std::clamp(((c << (16 - bits)) >> shift) + p, -32768, 32767); };
                int c = std::clamp(static_cast<int>(std::round((x[i] - p) / step)), codeMin, codeMax);
                const int unclamped = ((c << (16 - bits)) >> shift) + p;
                int r = reconstruct(c);
                if (unclamped != r)
                {
                    for (const int neighbour : { c - 1, c + 1 })
                    {
                        if (neighbour >= codeMin && neighbour <= codeMax && std::abs(reconstruct(neighbour) - x[i]) < std::abs(r - x[i]))
                        {
                            c = neighbour;
                            r = reconstruct(neighbour);
                        }
                    }
                }
                unit.codes[i] = static_cast<std::int8_t>(c);
                error += static_cast<double>(r - x[i]) * (r - x[i]);
                s2 = s1;
                s1 = r;
            }
            if (error < best)
            {
                best = error;
                result = unit;
            }
        }
    }
    return result;
}

} // namespace

// Hand-worked units: prediction rounds by an arithmetic shift (floor, also below zero), codes
// scale by << (16 - bits) >> shift, and sums beyond 16 bits saturate instead of wrapping.
TEST(XaStreamUnit, DecodesCraftedUnitsBitExactly)
{
    struct Case
    {
        const char* name;
        int bits, filter, shift;
        xa::DecoderState state;
        std::vector<int> codes;    // the rest are 0
        std::vector<int> expected; // the first outputs
        int rest;                  // every later output (or INT_MIN: not checked)
    };
    const int unchecked = std::numeric_limits<int>::min();
    const Case cases[] = {
        { "4-bit codes at full scale", 4, 0, 0, {}, { 7, -8, 1, -1 }, { 28672, -32768, 4096, -4096 }, 0 },
        { "floor of a negative prediction", 4, 1, 12, { -1, 0 }, {}, { -1, -1 }, -1 },
        { "filter 3 decay", 4, 3, 12, { 1000, 0 }, {}, { 1531, 1485, 958 }, unchecked },
        { "filter 2 saturates high", 4, 2, 0, {}, { 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7 }, { 28672, 32767, 32767 }, 32767 },
        { "filter 2 saturates low", 4, 2, 0, {}, { -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8, -8 }, { -32768, -32768 }, -32768 },
        { "8-bit at shift 8", 8, 0, 8, {}, { 127, -128, 5 }, { 127, -128, 5 }, 0 },
        { "8-bit at shift 0", 8, 0, 0, {}, { 127, -128, 5 }, { 32512, -32768, 1280 }, 0 },
        { "8-bit filter 1", 8, 1, 4, {}, { 16 }, { 256, 240, 225 }, unchecked },
    };
    for (const Case& c : cases)
    {
        xa::Unit unit { c.filter, c.shift, {} };
        for (std::size_t i = 0; i < c.codes.size(); ++i)
            unit.codes[i] = static_cast<std::int8_t>(c.codes[i]);
        xa::DecoderState state = c.state;
        short out[28];
        xa::decodeUnit(unit, c.bits, state, out);
        for (int i = 0; i < 28; ++i)
        {
            const int expected = static_cast<std::size_t>(i) < c.expected.size() ? c.expected[static_cast<std::size_t>(i)] : c.rest;
            if (expected != unchecked)
            {
                EXPECT_EQ(out[i], expected) << c.name << " sample " << i;
            }
        }
        EXPECT_EQ(state.s1, out[27]) << c.name;
        EXPECT_EQ(state.s2, out[26]) << c.name;
    }
}

TEST(XaStreamUnit, SilenceCodesAsFilterZeroShiftZero)
{
    const short silence[28] = {};
    for (const int bits : { 4, 8 })
    {
        const xa::Unit unit = xa::encodeUnit(silence, bits, {});
        EXPECT_EQ(unit.filter, 0) << bits;
        EXPECT_EQ(unit.shift, 0) << bits;
        for (const std::int8_t code : unit.codes)
            EXPECT_EQ(code, 0) << bits;
        xa::DecoderState state;
        short out[28];
        xa::decodeUnit(unit, bits, state, out);
        EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](short s) { return s == 0; })) << bits;
    }
}

// Whatever a unit decodes to (short of saturating), the search finds a unit that reproduces
// it exactly.
TEST(XaStreamUnit, DecodableSamplesRoundTripExactly)
{
    testsignals::XorShift random { 99u };
    for (const int bits : { 4, 8 })
    {
        int tried = 0;
        while (tried < 300)
        {
            const int codeReach = bits == 4 ? 4 : 60;
            xa::Unit unit { random.between(0, 3), random.between(0, 16 - bits), {} };
            for (std::int8_t& code : unit.codes)
                code = static_cast<std::int8_t>(random.between(-codeReach, codeReach - 1));
            const xa::DecoderState start { random.between(-12000, 12000), random.between(-12000, 12000) };
            xa::DecoderState state = start;
            short pcm[28];
            xa::decodeUnit(unit, bits, state, pcm);
            if (std::any_of(std::begin(pcm), std::end(pcm), [](short s) { return s <= -32768 || s >= 32767; }))
                continue;
            ++tried;
            xa::DecoderState again = start;
            short out[28];
            xa::decodeUnit(xa::encodeUnit(pcm, bits, start), bits, again, out);
            ASSERT_TRUE(std::equal(std::begin(pcm), std::end(pcm), std::begin(out))) << bits << "-bit unit " << tried;
            EXPECT_EQ(again.s1, state.s1);
            EXPECT_EQ(again.s2, state.s2);
        }
    }
}

// The search skips hopeless candidates and tries likely ones first; its choice must still be
// the plain search's: least error, ties to the lower filter and shift, the neighbour rule
// past full scale. One unit at a time, and two at once (this case's with the one before it, as a
// stereo stream codes its channels).
TEST(XaStreamUnit, SearchMatchesThePlainExhaustiveSearch)
{
    auto expectUnit = [](const xa::Unit& found, const xa::Unit& expected, int t, int bits, const char* how) {
        ASSERT_EQ(found.filter, expected.filter) << "case " << t << ", " << bits << " bits, " << how;
        ASSERT_EQ(found.shift, expected.shift) << "case " << t << ", " << bits << " bits, " << how;
        ASSERT_TRUE(std::equal(std::begin(found.codes), std::end(found.codes), std::begin(expected.codes)))
            << "case " << t << ", " << bits << " bits, " << how;
    };
    testsignals::XorShift random { 4321u };
    std::int16_t x[2][28] = {};
    xa::DecoderState states[2];
    xa::Unit expected[2][2]; // [case][bits 4, 8], this case's and the one before
    for (int t = 0; t < 3000; ++t)
    {
        std::copy(std::begin(x[0]), std::end(x[0]), x[1]);
        states[1] = states[0];
        expected[1][0] = expected[0][0];
        expected[1][1] = expected[0][1];

        testsignals::fillCodingBlock(random, t % 5, x[0], (t / 5) % 7 == 0);
        states[0] = {};
        if (t % 3 != 0)
            states[0] = { random.between(-32768, 32767), random.between(-32768, 32767) };
        for (const int bits : { 4, 8 })
        {
            const int b = bits == 8 ? 1 : 0;
            expected[0][b] = plainEncode(x[0], bits, states[0]);
            ASSERT_NO_FATAL_FAILURE(expectUnit(xa::encodeUnit(x[0], bits, states[0]), expected[0][b], t, bits, "alone"));
            if (t == 0)
                continue;
            const short* const samples[2] = { x[0], x[1] };
            xa::Unit units[2];
            xa::encodeUnits(samples, bits, states, units);
            for (int k = 0; k < 2; ++k)
                ASSERT_NO_FATAL_FAILURE(expectUnit(units[k], expected[k][b], t, bits, k == 0 ? "first of a pair" : "second of a pair"));
        }
    }
}

TEST(XaStreamUnit, ToneRoundTripNoiseFollowsTheDepth)
{
    const int units = 200;
    std::vector<short> pcm(28 * units);
    for (std::size_t i = 0; i < pcm.size(); ++i)
    {
        const auto t = static_cast<double>(i);
        pcm[i] = static_cast<short>(std::lround(12000.0 * std::sin(0.05 * t) + 6000.0 * std::sin(0.31 * t)));
    }
    double snr[2] = {};
    for (const int bits : { 4, 8 })
    {
        xa::DecoderState state;
        double signal = 0.0;
        double error = 0.0;
        for (int u = 0; u < units; ++u)
        {
            const short* in = pcm.data() + 28 * u;
            short out[28];
            xa::decodeUnit(xa::encodeUnit(in, bits, state), bits, state, out);
            for (int i = 0; i < 28; ++i)
            {
                signal += static_cast<double>(in[i]) * in[i];
                error += static_cast<double>(out[i] - in[i]) * (out[i] - in[i]);
            }
        }
        snr[bits == 8] = 10.0 * std::log10(signal / error);
    }
    EXPECT_GT(snr[0], 40.0);
    EXPECT_GT(snr[1], 65.0);
}

TEST(XaStreamAlignment, OffIsAPure160SampleDelay)
{
    Stereo input = chord(3000, 1.8); // beyond full scale: nothing clips on the dry line
    // In one call, and in calls that end at every place in the line, its last included.
    XaStream stage;
    stage.setMode(XaMode::Off);
    stage.reset();
    const Stereo outputs[] = { stream(XaMode::Off, input),
                               testsignals::processInPieces(input, { 159, 1, 7, 161, 0, 33 },
                                                            [&](float* l, float* r, int n, int) { stage.process(l, r, n); }) };
    for (const Stereo& output : outputs)
        for (int n = 0; n < 3000; ++n)
        {
            ASSERT_EQ(output.left[static_cast<std::size_t>(n)], dryAt(input.left, n)) << n;
            ASSERT_EQ(output.right[static_cast<std::size_t>(n)], dryAt(input.right, n)) << n;
        }
}

// Queued silence plus the path's own delay make 160 samples in every mode: the output of a
// steady chord correlates best with the input 160 samples back.
TEST(XaStreamAlignment, EveryModeLinesUpWithTheDryDelay)
{
    struct Case
    {
        XaMode mode;
        double contentDelay;
        double minimumCorrelation;
    };
    const Case cases[] = {
        { XaMode::Off, 0.0, 0.999999 },
        { XaMode::Full4, 44.406666666666666, 0.99 },
        { XaMode::Full8, 44.406666666666666, 0.999 },
        { XaMode::Half4, 62.423333333333332, 0.99 },
        { XaMode::Half8, 62.423333333333332, 0.999 },
    };
    const int length = 12000;
    const Stereo input = chord(length);
    for (const Case& c : cases)
    {
        EXPECT_DOUBLE_EQ(XaStream::contentDelay(c.mode), c.contentDelay) << nameOf(c.mode);
        const Stereo output = stream(c.mode, input);
        for (int side = 0; side < 2; ++side)
        {
            const std::vector<float>& in = side == 0 ? input.left : input.right;
            const std::vector<float>& out = side == 0 ? output.left : output.right;
            int bestLag = -1;
            double best = -1.0;
            double energyIn = 0.0;
            double energyOut = 0.0;
            for (int n = 2000; n < length; ++n)
                energyOut += static_cast<double>(out[static_cast<std::size_t>(n)]) * out[static_cast<std::size_t>(n)];
            for (int lag = 0; lag <= 400; ++lag)
            {
                double sum = 0.0;
                double energy = 0.0;
                for (int n = 2000; n < length; ++n)
                {
                    const double x = in[static_cast<std::size_t>(n - lag)];
                    sum += out[static_cast<std::size_t>(n)] * x;
                    energy += x * x;
                }
                if (sum > best)
                {
                    best = sum;
                    bestLag = lag;
                    energyIn = energy;
                }
            }
            EXPECT_EQ(bestLag, 160) << nameOf(c.mode) << " side " << side;
            EXPECT_GT(best / std::sqrt(energyIn * energyOut), c.minimumCorrelation) << nameOf(c.mode) << " side " << side;
        }
    }
}

// From Off the switch happens at once (the fade is already at 0); the dry line plays while
// the new pipeline fills, then the stream fades in over 441 samples and is from then on what
// a stage started in that mode at the switch gives.
TEST(XaStreamSwitch, FromOffHoldsTheDryLineThenFadesIn)
{
    const int before = 1000;
    const int after = 3000;
    const Stereo input = chord(before + after);
    for (const XaMode mode : streamModes)
    {
        Stereo output = input;
        XaStream stage;
        stage.process(output.left.data(), output.right.data(), before);
        stage.setMode(mode);
        stage.process(output.left.data() + before, output.right.data() + before, after);

        Stereo reference { std::vector<float>(input.left.begin() + before, input.left.end()),
                           std::vector<float>(input.right.begin() + before, input.right.end()) };
        XaStream fresh;
        fresh.setMode(mode);
        fresh.reset();
        fresh.process(reference.left.data(), reference.right.data(), after);

        for (int k = 0; k < after; ++k)
        {
            const float out = output.left[static_cast<std::size_t>(before + k)];
            const float dry = dryAt(input.left, before + k);
            const float xa = reference.left[static_cast<std::size_t>(k)];
            if (k < 158)
                ASSERT_EQ(out, dry) << nameOf(mode) << " sample " << k;
            else if (k < 598)
                ASSERT_NEAR(out, dry + (xa - dry) * static_cast<float>(k - 157) / 441.0f, 1e-5f) << nameOf(mode) << " sample " << k;
            else
                ASSERT_NEAR(out, xa, 1e-6f) << nameOf(mode) << " sample " << k;
        }

        // Asking for the same mode again while the switch runs its course changes nothing.
        Stereo again = input;
        XaStream repeated;
        repeated.process(again.left.data(), again.right.data(), before);
        for (int position = before; position < before + after; position += 100)
        {
            repeated.setMode(mode);
            repeated.process(again.left.data() + position, again.right.data() + position, 100);
        }
        EXPECT_EQ(again.left, output.left) << nameOf(mode);
    }
}

TEST(XaStreamSwitch, ToOffFadesToTheDryLineOver441Samples)
{
    const int before = 3000;
    const int after = 2000;
    const Stereo input = chord(before + after);
    for (const XaMode mode : streamModes)
    {
        Stereo output = input;
        Stereo reference = input;
        XaStream stage;
        XaStream steady;
        for (XaStream* s : { &stage, &steady })
        {
            s->setMode(mode);
            s->reset();
        }
        stage.process(output.left.data(), output.right.data(), before);
        steady.process(reference.left.data(), reference.right.data(), before + after);
        stage.setMode(XaMode::Off);
        stage.process(output.left.data() + before, output.right.data() + before, after);

        for (int k = 0; k < after; ++k)
        {
            const std::size_t n = static_cast<std::size_t>(before + k);
            const float dry = dryAt(input.right, before + k);
            if (k < 440)
                ASSERT_NEAR(output.right[n], dry + (reference.right[n] - dry) * (1.0f - static_cast<float>(k + 1) / 441.0f), 1e-5f)
                    << nameOf(mode) << " sample " << k;
            else
                ASSERT_EQ(output.right[n], dry) << nameOf(mode) << " sample " << k;
        }
    }
}

// Mode changes, including one asked for in the middle of another's fade, never restart the
// pipeline audibly, never step the output by more than the material itself does, and never
// allocate.
TEST(XaStreamSwitch, ChangesStayBoundedContinuousAndAllocationFree)
{
    const int block = 256;
    const XaMode sequence[] = { XaMode::Full4, XaMode::Half8, XaMode::Off, XaMode::Half4, XaMode::Full8, XaMode::Full8, XaMode::Half4 };
    const int perMode = 24 * block;
    const int length = perMode * 7;
    const Stereo input = chord(length, 1.2);
    Stereo output = input;

    float inputPeak = 0.0f;
    float inputStep = 0.0f;
    for (std::size_t n = 1; n < input.left.size(); ++n)
    {
        inputPeak = std::max({ inputPeak, std::fabs(input.left[n]), std::fabs(input.right[n]) });
        inputStep = std::max({ inputStep, std::fabs(input.left[n] - input.left[n - 1]), std::fabs(input.right[n] - input.right[n - 1]) });
    }

    XaStream stage;
    const bool counting = allocationCounterIsLive();
    allocationCount = 0;
    countingAllocations = counting;
    for (int position = 0, k = 0; position < length; position += block, ++k)
    {
        if (k % 24 == 0)
            stage.setMode(sequence[k / 24]);
        if (k == 25)
            stage.setMode(XaMode::Full8); // half-way through the fade out of Full4 towards Half8
        stage.process(output.left.data() + position, output.right.data() + position, block);
    }
    countingAllocations = false;
    if (counting)
    {
        EXPECT_EQ(allocationCount, 0);
    }

    // From the first dry sample on; the chord's own onset is no click.
    for (std::size_t n = XaStream::latency + 1; n < output.left.size(); ++n)
    {
        for (const std::vector<float>* side : { &output.left, &output.right })
        {
            const float v = (*side)[n];
            ASSERT_TRUE(std::isfinite(v)) << n;
            ASSERT_LE(std::fabs(v), inputPeak * 1.1f) << n;
            ASSERT_LE(std::fabs(v - (*side)[n - 1]), inputStep * 1.5f) << "a click at " << n;
        }
    }
    if (!counting)
        GTEST_SKIP() << "another operator new replacement is linked in; allocations were not counted";
}

// The stage's state runs on across calls: one long call and many short ones of any sizes give
// the same samples, a mode change included.
TEST(XaStreamBlocks, OneLongCallEqualsTheSameSamplesInPieces)
{
    const int length = 16000;
    const int change = 7000;
    const Stereo input = chord(length);
    // Off on either side of the change: its settled stretches, the switch into it and out of it.
    const struct
    {
        XaMode before, after;
    } cases[] = { { XaMode::Half4, XaMode::Full8 }, { XaMode::Off, XaMode::Full4 }, { XaMode::Half8, XaMode::Off } };
    for (const auto& c : cases)
    {
        Stereo whole = input;
        XaStream a;
        a.setMode(c.before);
        a.reset();
        a.process(whole.left.data(), whole.right.data(), change);
        a.setMode(c.after);
        a.process(whole.left.data() + change, whole.right.data() + change, length - change);

        Stereo pieces = input;
        XaStream b;
        b.setMode(c.before);
        b.reset();
        const int sizes[] = { 1, 5, 160, 0, 999, 28, 4096 };
        for (int position = 0, k = 0; position < length; ++k)
        {
            if (position == change)
                b.setMode(c.after);
            const int size = std::min(sizes[k % 7], (position < change ? change : length) - position);
            b.process(pieces.left.data() + position, pieces.right.data() + position, size);
            position += size;
        }
        EXPECT_EQ(whole.left, pieces.left) << static_cast<int>(c.before) << " to " << static_cast<int>(c.after);
        EXPECT_EQ(whole.right, pieces.right) << static_cast<int>(c.before) << " to " << static_cast<int>(c.after);
    }
}
