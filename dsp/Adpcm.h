// The console sound processor's block ADPCM codec: 16-byte blocks of 28 four-bit samples.
#pragma once

#include "dsp/Console.h"

#include <cstdint>
#include <vector>

namespace plexa::adpcm
{

// Prediction coefficients in units of 1/64: filter 0 passes the residual through,
// filters 1..4 are the console's four predictors.
inline constexpr std::int32_t filterPositive[5] = { 0, 60, 115, 98, 122 };
inline constexpr std::int32_t filterNegative[5] = { 0, 0, -52, -55, -60 };

// The prediction from the last two reconstructed samples with coefficients in 1/64. The /64 is an
// arithmetic shift of the rounded sum: it rounds half up, also for negative sums ((-33 + 32) >> 6
// is -1, not 0).
inline int predictWith(int positive, int negative, int previous, int beforePrevious)
{
    return (positive * previous + negative * beforePrevious + 32) >> 6;
}

// Predictor state carried from sample to sample and block to block. Zeroed at the
// start of every sample.
struct History
{
    int previous = 0;       // last reconstructed sample
    int beforePrevious = 0; // the one before it

    bool operator==(const History&) const = default;
};

// How chooseBlockCoding picks shifts. Any value other than Exhaustive searches guided.
enum class Search
{
    Exhaustive = 0, // every shift 0..16 - bits
    Guided = 1      // at most three shifts around an estimate from the block's peak residual
};

struct BlockCoding
{
    int filter = 0; // 0..4
    int shift = 0;  // 0..16 - bits

    bool operator==(const BlockCoding&) const = default;
};

struct EncodedSample
{
    std::vector<std::uint8_t> data; // 16 * blockCount bytes
    int blockCount = 0;
    int loopBlock = -1;        // -1 for a one-shot sample
    bool loopFallback = false; // the loop did not converge; its first block was forced to filter 0
};

// Block header flags (byte 1).
inline constexpr std::uint8_t flagLoopEnd = 1;
inline constexpr std::uint8_t flagLoopRepeat = 2;
inline constexpr std::uint8_t flagLoopStart = 4;

inline constexpr int samplesPerBlock = 28;
inline constexpr int bytesPerBlock = 16;

// Decodes one 16-byte block into 28 samples and advances history. Shift values 13..15
// decode like shift 9; filter values 5..7 use filter 4's coefficients.
void decodeBlock(const std::uint8_t* block, std::int16_t* out, History& history);

// Codes one PCM sample at the given filter, shift and bits per sample; returns the
// reconstructed value and advances history with it. clipped tells whether the quantised
// residual had to be clamped.
// (Inline: the crusher codes every held sample with it.)
inline int codeSample(int sample, int filter, int shift, int bits, History& history, bool& clipped)
{
    // Filter fields are three bits wide; 5..7 behave like 4.
    const int f = (filter & 7) > 4 ? 4 : (filter & 7);
    const int prediction = predictWith(filterPositive[f], filterNegative[f], history.previous, history.beforePrevious);
    int residual = sample - prediction;
    const int r = 16 - bits - shift;
    if (r > 0)
        residual = (residual + (1 << (r - 1))) >> r;
    const int qMin = -(1 << (bits - 1));
    const int qMax = (1 << (bits - 1)) - 1;
    const int q = residual < qMin ? qMin : (residual > qMax ? qMax : residual);
    clipped = q != residual;
    const int reconstructed = clamp16(prediction + (q << r));
    history.beforePrevious = history.previous;
    history.previous = reconstructed;
    return reconstructed;
}

inline int codeSample(int sample, int filter, int shift, int bits, History& history)
{
    bool clipped = false;
    return codeSample(sample, filter, shift, bits, history, clipped);
}

// Picks the filter and shift (from those allowed by filterMask, bit f = filter f) that code
// count samples from history with the least squared error. Ties keep the lower filter, then
// the lower shift. With no filter allowed the result is {0, 12}.
BlockCoding chooseBlockCoding(const std::int16_t* samples, int count, const History& history,
                              int bits, Search search, unsigned filterMask);

// One window for chooseGuidedBlockCodings.
struct BlockWindow
{
    const std::int16_t* samples = nullptr;
    int count = 0;
    History history;
};

// chooseBlockCoding's guided search over two independent windows at once (codings[w] for
// windows[w]), with the same results as two calls.
void chooseGuidedBlockCodings(const BlockWindow (&windows)[2], int bits, unsigned filterMask, BlockCoding (&codings)[2]);

// The largest |sample - prediction| over count samples of each filter (peaks[f] for filter f)
// when the predictor is fed the input itself rather than reconstructed values, starting from
// history: a guide to the shift a block needs.
void peakResiduals(const std::int16_t* samples, int count, const History& history, int (&peaks)[5]);

// The shift whose residual right shift r (= maxShift - shift) is the smallest that still reaches
// peak with codes up to maxQ: the top code scaled back up, maxQ << r, plus the half step the
// rounding adds for r >= 1. Shift 0 when none does.
int estimateShift(int peak, int maxShift, int maxQ);

// Codes 28 samples into one 4-bit block with flags in byte 1; advances history.
void encodeBlock(const std::int16_t* samples28, std::uint8_t* block, History& history,
                 std::uint8_t flags, Search search, unsigned filterMask);

// Codes a whole sample with the exhaustive search. loopStart is a sample index inside the
// sample, or negative for a one-shot sample.
EncodedSample encodeSample(const std::int16_t* pcm, int length, int loopStart);

// Decodes blockCount blocks in order from a zeroed history, ignoring the flags.
std::vector<std::int16_t> decodeSample(const std::uint8_t* blocks, int blockCount);

} // namespace plexa::adpcm
