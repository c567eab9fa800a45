#include "dsp/Adpcm.h"
#include "dsp/WideVectors.h"
#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using namespace plexa::adpcm;
using testsignals::sinePcm;
using testsignals::XorShift;

namespace
{

using Block = std::array<std::uint8_t, 16>;

std::vector<std::int16_t> decodeOne(const Block& block, History& history)
{
    std::vector<std::int16_t> out(28);
    decodeBlock(block.data(), out.data(), history);
    return out;
}

// Squared error of coding samples with one fixed coding, the way the search measures it.
std::int64_t codingError(const std::int16_t* samples, int count, History history, BlockCoding coding, int bits)
{
    std::int64_t sum = 0;
    for (int i = 0; i < count; ++i)
    {
        const std::int64_t error = samples[i] - codeSample(samples[i], coding.filter, coding.shift, bits, history);
        sum += error * error;
    }
    return sum;
}

std::int16_t toPcm(double value)
{
    return static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, value))));
}

struct Signal
{
    const char* name;
    std::vector<std::int16_t> pcm;
};

// Test signals for the block search: musical, pure, noisy, percussive, quiet, and a hard-
// clipped sine whose predictions overshoot full scale.
std::vector<Signal> searchSignals()
{
    const int length = 28 * 120;
    std::vector<std::int16_t> harmonic(length), noise(length), decay(length), quiet(length), clipped(length);
    XorShift generator { 12345u };
    for (int i = 0; i < length; ++i)
    {
        const double t = i / 44100.0;
        harmonic[i] = toPcm(8000 * std::sin(2 * std::numbers::pi * 220 * t) + 4000 * std::sin(2 * std::numbers::pi * 440 * t + 1)
                            + 2000 * std::sin(2 * std::numbers::pi * 660 * t + 2) + 1000 * std::sin(2 * std::numbers::pi * 1320 * t));
        noise[i] = static_cast<std::int16_t>(generator.between(-20000, 20000));
        decay[i] = toPcm(30000 * std::exp(-t * 20) * std::sin(2 * std::numbers::pi * 300 * t));
        quiet[i] = static_cast<std::int16_t>(generator.between(-3, 3));
        clipped[i] = toPcm(90000 * std::sin(2 * std::numbers::pi * 0.013 * i));
    }
    return { { "harmonic", harmonic }, { "sine", sinePcm(length, 44.1, 20000) }, { "noise", noise },
             { "decay", decay },       { "quiet", quiet },                     { "clipped", clipped } };
}

// Decodes the whole sample with one running history, then plays the loop twice more
// from the history the decoder holds at the loop end, as a looping voice does.
void expectLoopRepeatsExactly(const EncodedSample& encoded)
{
    ASSERT_GE(encoded.loopBlock, 0);
    const int loopBlocks = encoded.blockCount - encoded.loopBlock;
    History history;
    std::vector<std::int16_t> first(28 * static_cast<std::size_t>(encoded.blockCount));
    for (int i = 0; i < encoded.blockCount; ++i)
        decodeBlock(encoded.data.data() + 16 * i, first.data() + 28 * i, history);

    for (int repeat = 0; repeat < 2; ++repeat)
    {
        std::vector<std::int16_t> again(28 * static_cast<std::size_t>(loopBlocks));
        for (int i = 0; i < loopBlocks; ++i)
            decodeBlock(encoded.data.data() + 16 * (encoded.loopBlock + i), again.data() + 28 * i, history);
        const std::vector<std::int16_t> loop(first.begin() + 28 * encoded.loopBlock, first.end());
        EXPECT_EQ(again, loop) << "repeat " << repeat;
    }
}

// Blocks of pcm as the encoder sees them: 28 samples each, zero past the end.
std::vector<std::int16_t> padToBlocks(const std::vector<std::int16_t>& pcm)
{
    std::vector<std::int16_t> padded = pcm;
    padded.resize(pcm.size() <= 28 ? 28 : (pcm.size() + 27) / 28 * 28, 0);
    return padded;
}

// Replays the loop passes with encodeBlock: coding the loop from history H until it ends
// with H again, starting from the history after the blocks before the loop.
struct LoopPasses
{
    int passes = 0;  // pass that ended on its own start history; 0 when none within the limit
    History settled; // that history
};

LoopPasses loopPasses(const std::vector<std::int16_t>& pcm, int loopStart, int limit)
{
    const std::vector<std::int16_t> padded = padToBlocks(pcm);
    const int blockCount = static_cast<int>(padded.size() / 28);
    const int loopBlock = loopStart / 28;
    std::uint8_t scratch[16];
    History start;
    for (int i = 0; i < loopBlock; ++i)
        encodeBlock(padded.data() + 28 * i, scratch, start, 0, Search::Exhaustive, 31);
    for (int pass = 1; pass <= limit; ++pass)
    {
        History end = start;
        for (int i = loopBlock; i < blockCount; ++i)
            encodeBlock(padded.data() + 28 * i, scratch, end, 0, Search::Exhaustive, 31);
        if (end == start)
            return { pass, start };
        start = end;
    }
    return {};
}

// A loop settled after several passes is coded from a history other than the one the
// decoder brings to it the first time; what holds is that the loop, decoded from the
// history it was coded with, ends on that history again.
void expectLoopIsAFixedPoint(const EncodedSample& encoded, History settled)
{
    History history = settled;
    std::int16_t out[28];
    for (int i = encoded.loopBlock; i < encoded.blockCount; ++i)
        decodeBlock(encoded.data.data() + 16 * i, out, history);
    EXPECT_EQ(history, settled);
}

// A loop of a noisy sine: whether and when its coding settles varies with the noise.
std::vector<std::int16_t> noisyLoopSignal(std::uint32_t seed)
{
    XorShift generator { seed };
    std::vector<std::int16_t> pcm = sinePcm(28 * 3, 28.0, 12000);
    for (std::int16_t& value : pcm)
        value = toPcm(value + generator.between(-4000, 4000));
    return pcm;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Decoder

TEST(AdpcmDecode, MatchesHandComputedBlock)
{
    // Filter 2 (115, -52), shift 8: nibbles are scaled by 1 << 4.
    // Nibbles -1, 3, -8, 7, 0, -2, then zeros; history previous -7, beforePrevious 20.
    const Block block { 0x28, 0x00, 0x3F, 0x78, 0xE0 };
    History history { -7, 20 };

    // s0: (115*-7 - 52*20 + 32) >> 6 = -1813 >> 6 = -29 (a truncating division gives -28); -29 - 16 = -45
    // s1: (115*-45 - 52*-7 + 32) >> 6 = -4779 >> 6 = -75; -75 + 48 = -27
    // s2: (115*-27 - 52*-45 + 32) >> 6 = -733 >> 6 = -12; -12 - 128 = -140
    // s3: (115*-140 - 52*-27 + 32) >> 6 = -14664 >> 6 = -230; -230 + 112 = -118
    const std::vector<std::int16_t> expected { -45,  -27,  -140, -118, -98,  -112, -122, -128, -131, -131,
                                               -129, -125, -120, -114, -107, -100, -93,  -86,  -79,  -72,
                                               -65,  -58,  -51,  -45,  -39,  -34,  -29,  -24 };
    EXPECT_EQ(decodeOne(block, history), expected);
    EXPECT_EQ(history, (History { -24, -29 }));
}

TEST(AdpcmDecode, PredictionRoundsHalfUpBelowZero)
{
    // Filter 3 (98, -55), shift 12, all nibbles 0: the output is the bare prediction.
    // 98*21 - 55*38 = -32: exactly -0.5, rounds up to 0.
    // Then -55*21 = -1155: (-1155 + 32) >> 6 = -18 (-17.55 rounded down by the shift).
    // Then 98*-18 = -1764: (-1764 + 32) >> 6 = -28.
    const Block block { 0x3C };
    History history { 21, 38 };
    const std::vector<std::int16_t> out = decodeOne(block, history);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], -18);
    EXPECT_EQ(out[2], -28);
}

TEST(AdpcmDecode, OutOfRangeFieldsDecodeLikeTheirAliases)
{
    // Byte 0 as written, and the byte it must decode exactly like. Bit 7 is reserved and
    // byte 1 (flags) never affects the samples.
    struct Case
    {
        std::uint8_t header;
        std::uint8_t alias;
    };
    const Case cases[] = {
        { 0x1D, 0x19 }, { 0x1E, 0x19 }, { 0x1F, 0x19 }, // shift 13..15 like 9
        { 0x5A, 0x4A }, { 0x6A, 0x4A }, { 0x7A, 0x4A }, // filter 5..7 like 4
        { 0x7F, 0x49 },                                 // both at once
        { 0xA6, 0x26 },                                 // reserved bit 7 ignored
    };
    Block block { 0x00, 0x07, 0x3F, 0x78, 0xE0, 0x12, 0x9C, 0x55, 0xA1, 0x0F, 0xF0, 0x88, 0x7E, 0x43, 0xB6, 0x2D };
    for (const Case& c : cases)
    {
        History written { 900, -1300 };
        History aliased = written;
        block[0] = c.header;
        const std::vector<std::int16_t> got = decodeOne(block, written);
        block[0] = c.alias;
        block[1] = 0x00;
        EXPECT_EQ(got, decodeOne(block, aliased)) << "header 0x" << std::hex << int(c.header);
        EXPECT_EQ(written, aliased);
        block[1] = 0x07;
    }
}

TEST(AdpcmDecode, ClampsInsteadOfWrapping)
{
    // Filter 4 at shift 0 from a full-scale history: the prediction alone is 31744 and every
    // nibble 7 adds 28672, far past the 16-bit range.
    Block up {};
    up[0] = 0x40;
    for (int k = 2; k < 16; ++k)
        up[k] = 0x77;
    History high { 32767, 32767 };
    for (std::int16_t value : decodeOne(up, high))
        EXPECT_EQ(value, 32767);

    Block down {};
    down[0] = 0x40;
    for (int k = 2; k < 16; ++k)
        down[k] = 0x88;
    History low { -32768, -32768 };
    for (std::int16_t value : decodeOne(down, low))
        EXPECT_EQ(value, -32768);
}

// ---------------------------------------------------------------------------------------
// Coding one sample

TEST(AdpcmCodeSample, ClippedOnlyWhenTheRoundedResidualLeavesTheCodeRange)
{
    // From a zeroed history the prediction is 0 and the residual is the sample itself.
    struct Case
    {
        int bits, shift, sample;
        bool clipped;
        int reconstructed;
    };
    const Case cases[] = {
        // 4 bits, shift 10: residual right shift 2, (x + 2) >> 2.
        { 4, 10, 29, false, 28 },  // rounds to 7
        { 4, 10, 30, true, 28 },   // rounds to 8
        { 4, 10, -34, false, -32 }, // rounds to -8
        { 4, 10, -35, true, -32 },  // rounds to -9
        { 4, 10, -2, false, 0 },    // -0.5 rounds up
        { 4, 10, -3, false, -4 },
        // 4 bits, shift 12: no rounding at all.
        { 4, 12, 7, false, 7 },
        { 4, 12, 8, true, 7 },
        { 4, 12, -8, false, -8 },
        { 4, 12, -9, true, -8 },
        // 2 bits: codes -2..1.
        { 2, 14, 1, false, 1 },
        { 2, 14, 2, true, 1 },
        { 2, 14, -3, true, -2 },
        { 2, 12, 6, true, 4 },  // (6 + 2) >> 2 = 2
        { 2, 12, 5, false, 4 }, // (5 + 2) >> 2 = 1
        // 8 bits: codes -128..127.
        { 8, 8, 127, false, 127 },
        { 8, 8, 128, true, 127 },
        { 8, 8, -129, true, -128 },
        { 8, 0, 32639, false, 32512 }, // (32639 + 128) >> 8 = 127
        { 8, 0, 32640, true, 32512 },  // (32640 + 128) >> 8 = 128
    };
    for (const Case& c : cases)
    {
        History history;
        bool clipped = !c.clipped;
        EXPECT_EQ(codeSample(c.sample, 0, c.shift, c.bits, history, clipped), c.reconstructed)
            << c.bits << " bits, shift " << c.shift << ", sample " << c.sample;
        EXPECT_EQ(clipped, c.clipped) << c.bits << " bits, shift " << c.shift << ", sample " << c.sample;
        EXPECT_EQ(history, (History { c.reconstructed, 0 }));

        History plain;
        EXPECT_EQ(codeSample(c.sample, 0, c.shift, c.bits, plain), c.reconstructed);
    }
}

TEST(AdpcmCodeSample, ReconstructionClampsTo16Bits)
{
    // Filter 2 from (±full scale, 0) predicts ±58880, beyond the range; even the most
    // negative / positive code cannot bring it back, so only the clamp keeps the sign.
    History high { 32767, 0 };
    EXPECT_EQ(codeSample(32767, 2, 12, 4, high), 32767);
    EXPECT_EQ(high, (History { 32767, 32767 }));

    History low { -32768, 0 };
    EXPECT_EQ(codeSample(-32768, 2, 12, 4, low), -32768);
    EXPECT_EQ(low, (History { -32768, -32768 }));
}

// ---------------------------------------------------------------------------------------
// Choosing a block's coding

TEST(AdpcmChooseBlockCoding, SilenceTakesTheFirstCandidate)
{
    // Every candidate codes silence without error; the first one tried (filter 0 and the
    // lowest shift on offer) must not be replaced by the later equal ones.
    const std::int16_t silence[28] = {};
    for (int bits : { 2, 4, 8 })
    {
        EXPECT_EQ(chooseBlockCoding(silence, 28, History {}, bits, Search::Exhaustive, 31), (BlockCoding { 0, 0 }))
            << bits << " bits";
        // Peak 0 is reached without shifting the residual: the guided window sits at the top shift.
        EXPECT_EQ(chooseBlockCoding(silence, 28, History {}, bits, Search::Guided, 31),
                  (BlockCoding { 0, 16 - bits - 1 }))
            << bits << " bits";
    }
}

TEST(AdpcmChooseBlockCoding, FilterMaskLimitsTheCandidates)
{
    const std::vector<std::int16_t> pcm = sinePcm(28, 20.0, 9000);
    for (Search search : { Search::Exhaustive, Search::Guided })
    {
        EXPECT_EQ(chooseBlockCoding(pcm.data(), 28, History {}, 4, search, 0u), (BlockCoding { 0, 12 }));
        EXPECT_EQ(chooseBlockCoding(pcm.data(), 28, History {}, 4, search, 0xE0u), (BlockCoding { 0, 12 }))
            << "bits above filter 4 allow nothing";
        for (int filter = 0; filter < 5; ++filter)
            EXPECT_EQ(chooseBlockCoding(pcm.data(), 28, History {}, 4, search, 1u << filter).filter, filter);
    }
}

TEST(AdpcmChooseBlockCoding, EmptyInputTakesTheFirstCandidate)
{
    for (int bits : { 2, 4, 8 })
    {
        EXPECT_EQ(chooseBlockCoding(nullptr, 0, History { 500, -200 }, bits, Search::Exhaustive, 31),
                  (BlockCoding { 0, 0 }));
        EXPECT_EQ(chooseBlockCoding(nullptr, 0, History { 500, -200 }, bits, Search::Guided, 31),
                  (BlockCoding { 0, 16 - bits - 1 }));
        EXPECT_EQ(chooseBlockCoding(nullptr, 0, History {}, bits, Search::Exhaustive, 0b11100),
                  (BlockCoding { 2, 0 }));
    }
}

TEST(AdpcmChooseBlockCoding, GuidedWindowIncludesAPeakExactlyAtTheReach)
{
    // Filter 0 from a zeroed history: the residuals are the samples themselves.
    {
        // 4 bits: the reach of right shift 1 is (7 << 1) + 1 = 15, so a peak of 15 puts the
        // window round shift 11: shifts 10..12. Errors: shift 10 codes 15 as 4 << 2 = 16
        // (error 1), shift 11 clips 8 to 7 -> 14 (error 1), shift 12 clips to 7 (error 64);
        // the zeros are exact. The first of the equal best is shift 10.
        std::int16_t block[28] = {};
        block[20] = 15;
        EXPECT_EQ(chooseBlockCoding(block, 28, History {}, 4, Search::Guided, 1u), (BlockCoding { 0, 10 }));
    }
    {
        // 2 bits (codes -2..1): the reach of right shift 1 is (1 << 1) + 1 = 3, so a peak of 3
        // puts the window round shift 13: shifts 12..14. Shift 14 clips -3 to -2 and codes 1
        // exactly (error 1); shifts 12 and 13 miss both samples by 1 (error 2).
        std::int16_t block[28] = {};
        block[0] = -3;
        block[8] = 1;
        EXPECT_EQ(chooseBlockCoding(block, 28, History {}, 2, Search::Guided, 1u), (BlockCoding { 0, 14 }));
    }
}

TEST(AdpcmChooseBlockCoding, ExhaustiveFindsTheLeastErrorAndKeepsTheEarliestTie)
{
    // Compare with a full evaluation of every candidate (no early abandon) in the order
    // filter, then shift; a candidate replaces the best only when strictly better.
    std::vector<Signal> signals = searchSignals();
    signals.push_back({ "constant", std::vector<std::int16_t>(28 * 4, 5) }); // many exact ties
    for (int bits : { 2, 4, 8 })
        for (std::size_t s = 0; s < signals.size(); ++s)
        {
            const std::vector<std::int16_t>& pcm = signals[s].pcm;
            History history;
            for (std::size_t start = 0; start + 28 <= pcm.size(); start += 28 * 7)
            {
                const std::int16_t* block = pcm.data() + start;
                BlockCoding expected { 0, 12 };
                std::int64_t expectedError = INT64_MAX;
                for (int filter = 0; filter < 5; ++filter)
                    for (int shift = 0; shift <= 16 - bits; ++shift)
                    {
                        const std::int64_t error = codingError(block, 28, history, { filter, shift }, bits);
                        if (error < expectedError)
                        {
                            expectedError = error;
                            expected = { filter, shift };
                        }
                    }
                const BlockCoding got = chooseBlockCoding(block, 28, history, bits, Search::Exhaustive, 31);
                ASSERT_EQ(got, expected) << signals[s].name << ", " << bits << " bits, sample " << start;
                for (int i = 0; i < 28; ++i)
                    codeSample(block[i], got.filter, got.shift, bits, history);
            }
        }
}

TEST(AdpcmChooseBlockCoding, GuidedNeverBeatsExhaustiveAndUsuallyMatchesIt)
{
    const std::vector<Signal> signals = searchSignals();
    for (int bits : { 2, 4, 8 })
        for (std::size_t s = 0; s < signals.size(); ++s)
        {
            const std::vector<std::int16_t>& pcm = signals[s].pcm;
            History history;
            int blocks = 0;
            int equal = 0;
            for (std::size_t start = 0; start + 28 <= pcm.size(); start += 28)
            {
                const std::int16_t* block = pcm.data() + start;
                const BlockCoding exhaustive = chooseBlockCoding(block, 28, history, bits, Search::Exhaustive, 31);
                const BlockCoding guided = chooseBlockCoding(block, 28, history, bits, Search::Guided, 31);
                const std::int64_t exhaustiveError = codingError(block, 28, history, exhaustive, bits);
                const std::int64_t guidedError = codingError(block, 28, history, guided, bits);
                EXPECT_GE(guidedError, exhaustiveError) << signals[s].name << ", " << bits << " bits, sample " << start;
                ++blocks;
                equal += guidedError == exhaustiveError;
                // Any non-zero search value is the guided search.
                EXPECT_EQ(chooseBlockCoding(block, 28, history, bits, static_cast<Search>(7), 31), guided);
                for (int i = 0; i < 28; ++i)
                    codeSample(block[i], guided.filter, guided.shift, bits, history);
            }
            // Clipped blocks mislead the estimate (it predicts from the unclamped input), so
            // there only a clear majority is expected.
            const int percent = std::string(signals[s].name) == "clipped" ? 75 : 90;
            EXPECT_GE(equal * 100, blocks * percent)
                << signals[s].name << ", " << bits << " bits: guided matched " << equal << " of " << blocks;
        }
}

// The estimate is the shift of the smallest right shift r whose reach (the top code scaled back up,
// plus the rounding's half step for r >= 1) is at least the peak; shift 0 when none is. Every peak
// a residual can have (and a few past it) at every code width.
TEST(AdpcmEstimateShift, IsTheSmallestShiftWhoseReachCoversThePeak)
{
    for (int bits = 1; bits <= 8; ++bits)
    {
        const int maxShift = 16 - bits;
        const int maxQ = (1 << (bits - 1)) - 1;
        for (int peak = -3; peak <= 70000; ++peak)
        {
            int expected = 0;
            for (int r = 0; r <= maxShift; ++r)
                if (peak <= (r == 0 ? maxQ : (maxQ << r) + (1 << (r - 1))))
                {
                    expected = maxShift - r;
                    break;
                }
            ASSERT_EQ(estimateShift(peak, maxShift, maxQ), expected) << bits << " bits, peak " << peak;
        }
    }
}

// Every filter's peak residual against its definition, on the wide and the narrow paths: the
// predictor fed the input itself from the history. Windows of every length up to 40 (the wide
// path takes up to 32), histories at and beyond the 16-bit range, and samples at full scale,
// where the residual is largest.
TEST(AdpcmPeakResiduals, MatchTheirDefinition)
{
    std::uint32_t seed = 2024u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const History histories[] = { { 0, 0 }, { 32767, -32768 }, { -32768, 32767 }, { 1234, -999 }, { 40000, -5 }, { 3, -70000 } };
    for (int round = 0; round < 40; ++round)
        for (int count = 0; count <= 40; ++count)
            for (const History& history : histories)
            {
                std::int16_t samples[40];
                for (std::int16_t& sample : samples)
                {
                    const std::uint32_t r = next();
                    sample = static_cast<std::int16_t>(r % 7 == 0 ? (r % 2 == 0 ? 32767 : -32768) : static_cast<int>(r % 65536) - 32768);
                }
                int peaks[2][5];
                for (int wide = 0; wide < 2; ++wide)
                {
                    plexa::wideVectors = wide != 0 && plexa::processorHasWideVectors;
                    peakResiduals(samples, count, history, peaks[wide]);
                }
                plexa::wideVectors = plexa::processorHasWideVectors;
                for (int f = 0; f < 5; ++f)
                {
                    int expected = 0;
                    int previous = history.previous, beforePrevious = history.beforePrevious;
                    for (int i = 0; i < count; ++i)
                    {
                        expected = std::max(expected, std::abs(samples[i] - predictWith(filterPositive[f], filterNegative[f], previous, beforePrevious)));
                        beforePrevious = previous;
                        previous = samples[i];
                    }
                    for (int wide = 0; wide < 2; ++wide)
                        ASSERT_EQ(peaks[wide][f], expected) << (wide != 0 ? "wide" : "narrow") << " path, filter " << f << ", "
                                                            << count << " samples, history " << history.previous << ", "
                                                            << history.beforePrevious;
                }
            }
}

// The guided search is the least error (ties to the lower filter, then the lower shift) over each
// filter's shifts next to its estimate: the shift estimateShift gives for the filter's peak
// residual, fed the input itself, and the shifts either side of it. Windows of every length the
// crusher plans with, and histories from silence, from the signal and beyond 16 bits.
TEST(AdpcmChooseBlockCoding, GuidedTakesTheLeastErrorOfTheShiftsAroundEachEstimate)
{
    const std::vector<Signal> signals = searchSignals();
    XorShift random { 31337u };
    for (int bits : { 2, 4, 8 })
        for (const Signal& signal : signals)
            for (std::size_t start = 0; start + 28 <= signal.pcm.size(); start += 28 * 3)
            {
                const std::int16_t* block = signal.pcm.data() + start;
                const int count = (start / 28) % 4 == 1 ? random.between(1, 27) : 28;
                const int kind = static_cast<int>(start / 28) % 3;
                const History history = kind == 0 ? History {}
                                        : kind == 1 ? History { block[0] / 2, block[1] / 3 }
                                                    : History { 50000 - random.between(0, 100000), random.between(-70000, 70000) };
                BlockCoding expected { 0, 12 };
                std::int64_t expectedError = INT64_MAX;
                for (int filter = 0; filter < 5; ++filter)
                {
                    int previous = history.previous, beforePrevious = history.beforePrevious, peak = 0;
                    for (int i = 0; i < count; ++i)
                    {
                        const int prediction = (filterPositive[filter] * previous + filterNegative[filter] * beforePrevious + 32) >> 6;
                        peak = std::max(peak, std::abs(block[i] - prediction));
                        beforePrevious = previous;
                        previous = block[i];
                    }
                    const int estimate = estimateShift(peak, 16 - bits, (1 << (bits - 1)) - 1);
                    for (int shift = std::max(0, estimate - 1); shift <= std::min(16 - bits, estimate + 1); ++shift)
                    {
                        const std::int64_t error = codingError(block, count, history, { filter, shift }, bits);
                        if (error < expectedError)
                        {
                            expectedError = error;
                            expected = { filter, shift };
                        }
                    }
                }
                ASSERT_EQ(chooseBlockCoding(block, count, history, bits, Search::Guided, 31), expected)
                    << signal.name << ", " << bits << " bits, sample " << start << ", " << count << " samples";
            }
}

// ---------------------------------------------------------------------------------------
// Encoding blocks and samples

TEST(AdpcmEncodeBlock, DecoderReproducesTheEncodersReconstruction)
{
    // The nibbles written must decode to exactly the values the encoder coded with, so the
    // encoder's history and the decoder's stay in step from block to block.
    const std::vector<Signal> signals = searchSignals();
    for (std::size_t s = 0; s < signals.size(); ++s)
    {
        History encoder;
        History decoder;
        for (std::size_t start = 0; start + 28 <= signals[s].pcm.size(); start += 28)
        {
            const std::int16_t* input = signals[s].pcm.data() + start;
            const History before = encoder;
            Block block {};
            encodeBlock(input, block.data(), encoder, 0x5A, Search::Exhaustive, 31);
            ASSERT_EQ(block[1], 0x5A);
            ASSERT_EQ(block[0] & 0x80, 0);
            const BlockCoding coding { block[0] >> 4, block[0] & 0x0F };
            ASSERT_EQ(coding, chooseBlockCoding(input, 28, before, 4, Search::Exhaustive, 31));

            History reference = before;
            std::vector<std::int16_t> expected(28);
            for (int i = 0; i < 28; ++i)
                expected[i] = static_cast<std::int16_t>(codeSample(input[i], coding.filter, coding.shift, 4, reference));
            ASSERT_EQ(decodeOne(block, decoder), expected) << signals[s].name << ", sample " << start;
            ASSERT_EQ(decoder, encoder);
            ASSERT_EQ(encoder, reference);
        }
    }
}

TEST(AdpcmEncodeSample, BlockCountsAndFlags)
{
    struct Case
    {
        int length;
        int loopStart;
        int blockCount;
        int loopBlock;
        std::vector<std::uint8_t> flags;
    };
    const Case cases[] = {
        { 1, -1, 1, -1, { 1 } },
        { 28, -1, 1, -1, { 1 } },
        { 29, -1, 2, -1, { 0, 1 } },
        { 56, -1, 2, -1, { 0, 1 } },
        { 57, -1, 3, -1, { 0, 0, 1 } },
        { 28, 0, 1, 0, { 7 } },
        { 20, 5, 1, 0, { 7 } },
        { 100, 0, 4, 0, { 4, 0, 0, 3 } },
        { 100, 30, 4, 1, { 0, 4, 0, 3 } },
        { 100, 84, 4, 3, { 0, 0, 0, 7 } },
        { 100, 99, 4, 3, { 0, 0, 0, 7 } },
    };
    for (const Case& c : cases)
    {
        const std::vector<std::int16_t> pcm = sinePcm(c.length, 17.0, 6000);
        const EncodedSample encoded = encodeSample(pcm.data(), c.length, c.loopStart);
        ASSERT_EQ(encoded.blockCount, c.blockCount) << "length " << c.length;
        ASSERT_EQ(encoded.data.size(), 16u * c.blockCount);
        EXPECT_EQ(encoded.loopBlock, c.loopBlock);
        std::vector<std::uint8_t> flags;
        for (int i = 0; i < encoded.blockCount; ++i)
            flags.push_back(encoded.data[16 * i + 1]);
        EXPECT_EQ(flags, c.flags) << "length " << c.length << ", loop start " << c.loopStart;
    }
}

TEST(AdpcmEncodeSample, OneShotCodesBlockByBlockWithZeroPadding)
{
    const std::vector<std::int16_t> pcm = searchSignals()[0].pcm;
    const int length = 28 * 5 + 11;
    const EncodedSample encoded = encodeSample(pcm.data(), length, -1);
    EXPECT_FALSE(encoded.loopFallback);

    std::vector<std::int16_t> padded(pcm.begin(), pcm.begin() + length);
    padded = padToBlocks(padded);
    History history;
    for (int i = 0; i < encoded.blockCount; ++i)
    {
        Block expected {};
        encodeBlock(padded.data() + 28 * i, expected.data(), history, i == encoded.blockCount - 1 ? 1 : 0,
                    Search::Exhaustive, 31);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), encoded.data.begin() + 16 * i)) << "block " << i;
    }
}

TEST(AdpcmEncodeSample, SilenceCodesAsFilterZeroShiftZeroAndDecodesToSilence)
{
    const std::vector<std::int16_t> silence(28 * 6 + 3, 0);
    for (int loopStart : { -1, 0, 60 })
    {
        const EncodedSample encoded = encodeSample(silence.data(), static_cast<int>(silence.size()), loopStart);
        EXPECT_FALSE(encoded.loopFallback);
        for (int i = 0; i < encoded.blockCount; ++i)
        {
            EXPECT_EQ(encoded.data[16 * i], 0) << "block " << i;
            for (int k = 2; k < 16; ++k)
                EXPECT_EQ(encoded.data[16 * i + k], 0);
        }
        const std::vector<std::int16_t> decoded = decodeSample(encoded.data.data(), encoded.blockCount);
        EXPECT_EQ(decoded, std::vector<std::int16_t>(decoded.size(), 0));
    }
}

TEST(AdpcmEncodeSample, FullScaleSquareWaveStaysOnItsSide)
{
    // A wrap past 32767 or -32768 would flip the sign and give an error near 65536.
    std::vector<std::int16_t> square(28 * 8);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 20) % 2 ? -32767 : 32767;
    const EncodedSample encoded = encodeSample(square.data(), static_cast<int>(square.size()), -1);
    const std::vector<std::int16_t> decoded = decodeSample(encoded.data.data(), encoded.blockCount);
    for (std::size_t i = 0; i < square.size(); ++i)
    {
        EXPECT_EQ(decoded[i] < 0, square[i] < 0) << "sample " << i;
        EXPECT_LT(std::abs(decoded[i] - square[i]), 8192) << "sample " << i;
    }
}

TEST(AdpcmDecodeSample, RunsBlocksWithOneHistory)
{
    const std::vector<std::int16_t> pcm = sinePcm(28 * 4, 50.0, 15000);
    const EncodedSample encoded = encodeSample(pcm.data(), static_cast<int>(pcm.size()), -1);
    std::vector<std::int16_t> expected(28 * 4);
    History history;
    for (int i = 0; i < 4; ++i)
        decodeBlock(encoded.data.data() + 16 * i, expected.data() + 28 * i, history);
    EXPECT_EQ(decodeSample(encoded.data.data(), 4), expected);
    EXPECT_TRUE(decodeSample(encoded.data.data(), 0).empty());
    EXPECT_THROW(decodeSample(encoded.data.data(), -1), std::length_error);
}

// ---------------------------------------------------------------------------------------
// Loops

TEST(AdpcmLoop, LoopEndingOnItsEntryHistoryIsCodedInOnePass)
{
    // Silence before the loop, and the loop's last block silent again: coding the loop from
    // the zero entry history ends at zero history, so the first pass is the result.
    std::vector<std::int16_t> pcm(28 * 5, 0);
    const std::vector<std::int16_t> burst = sinePcm(28 * 2, 23.0, 14000);
    std::copy(burst.begin(), burst.end(), pcm.begin() + 28 * 2);
    const EncodedSample encoded = encodeSample(pcm.data(), static_cast<int>(pcm.size()), 28 * 1 + 3);
    EXPECT_FALSE(encoded.loopFallback);
    EXPECT_EQ(encoded.loopBlock, 1);

    History history;
    for (int i = 0; i < encoded.blockCount; ++i)
    {
        const std::uint8_t flags = i == 1 ? 4 : (i == 4 ? 3 : 0);
        Block expected {};
        encodeBlock(pcm.data() + 28 * i, expected.data(), history, flags, Search::Exhaustive, 31);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), encoded.data.begin() + 16 * i)) << "block " << i;
    }
    expectLoopRepeatsExactly(encoded);
}

TEST(AdpcmLoop, PeriodicLoopSettlingAfterSeveralPassesKeepsItsCoding)
{
    // Four periods of a sine, looping the last three.
    const std::vector<std::int16_t> pcm = sinePcm(56 * 4, 56.0, 8000);
    const LoopPasses passes = loopPasses(pcm, 56, 8);
    ASSERT_GT(passes.passes, 1) << "the loop should need more than one pass";
    const EncodedSample encoded = encodeSample(pcm.data(), static_cast<int>(pcm.size()), 56);
    EXPECT_FALSE(encoded.loopFallback);
    EXPECT_EQ(encoded.loopBlock, 2);
    expectLoopIsAFixedPoint(encoded, passes.settled);

    // The blocks are those of the settling pass, coded from the settled history.
    History history = passes.settled;
    for (int i = 2; i < encoded.blockCount; ++i)
    {
        Block expected {};
        encodeBlock(pcm.data() + 28 * i, expected.data(), history, i == 2 ? 4 : (i == 7 ? 3 : 0),
                    Search::Exhaustive, 31);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), encoded.data.begin() + 16 * i)) << "block " << i;
    }
}

TEST(AdpcmLoop, EightPassesAreAllowedAndNoMore)
{
    // Find (with a fixed seed sequence) loops that settle on exactly the 8th pass and on
    // the 9th; the first must be kept, the second must fall back.
    std::uint32_t settlesOnEighth = 0;
    std::uint32_t settlesOnNinth = 0;
    for (std::uint32_t seed = 1; seed < 3000 && (settlesOnEighth == 0 || settlesOnNinth == 0); ++seed)
    {
        const int passes = loopPasses(noisyLoopSignal(seed), 28, 9).passes;
        if (passes == 8 && settlesOnEighth == 0)
            settlesOnEighth = seed;
        if (passes == 9 && settlesOnNinth == 0)
            settlesOnNinth = seed;
    }
    ASSERT_NE(settlesOnEighth, 0u);
    ASSERT_NE(settlesOnNinth, 0u);

    const std::vector<std::int16_t> eighth = noisyLoopSignal(settlesOnEighth);
    const EncodedSample kept = encodeSample(eighth.data(), static_cast<int>(eighth.size()), 28);
    EXPECT_FALSE(kept.loopFallback);
    expectLoopIsAFixedPoint(kept, loopPasses(eighth, 28, 8).settled);

    const std::vector<std::int16_t> ninth = noisyLoopSignal(settlesOnNinth);
    const EncodedSample fallen = encodeSample(ninth.data(), static_cast<int>(ninth.size()), 28);
    EXPECT_TRUE(fallen.loopFallback);
    EXPECT_EQ(fallen.data[16] >> 4, 0);
    expectLoopRepeatsExactly(fallen);
}

TEST(AdpcmLoop, NonConvergingLoopGetsAFilterZeroStartCodedFromTheEntryHistory)
{
    const std::vector<std::int16_t> pcm = sinePcm(28 * 6, 28.0, 12000);
    const int loopStart = 28 * 2 + 9;
    ASSERT_EQ(loopPasses(pcm, loopStart, 8).passes, 0) << "this loop must not settle";

    const EncodedSample encoded = encodeSample(pcm.data(), static_cast<int>(pcm.size()), loopStart);
    EXPECT_TRUE(encoded.loopFallback);
    ASSERT_EQ(encoded.loopBlock, 2);
    EXPECT_EQ((encoded.data[16 * 2] >> 4) & 7, 0);

    // Blocks before the loop from a zeroed history; the loop once from the entry history,
    // its first block restricted to filter 0 and the rest free.
    History history;
    for (int i = 0; i < encoded.blockCount; ++i)
    {
        const std::uint8_t flags = i == 2 ? 4 : (i == 5 ? 3 : 0);
        Block expected {};
        encodeBlock(pcm.data() + 28 * i, expected.data(), history, flags, Search::Exhaustive, i == 2 ? 1u : 31u);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), encoded.data.begin() + 16 * i)) << "block " << i;
    }
    expectLoopRepeatsExactly(encoded);
}
