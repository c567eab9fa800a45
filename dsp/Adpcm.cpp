#include "dsp/Adpcm.h"

#include "dsp/AdpcmSearch.h"
#include "dsp/Console.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <limits>

#if PLEXA_WIDE_VECTORS
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plexa::adpcm
{
namespace
{

struct Coefficients
{
    int positive = 0;
    int negative = 0;
};

// Filter fields are three bits wide; 5..7 behave like 4.
inline Coefficients coefficientsOf(int filter)
{
    filter &= 7;
    if (filter > 4)
        filter = 4;
    return { filterPositive[filter], filterNegative[filter] };
}

inline int predict(Coefficients c, int previous, int beforePrevious)
{
    return predictWith(c.positive, c.negative, previous, beforePrevious);
}

// For values that almost never leave the 16-bit range: one predictable branch instead of
// two conditional moves on the sample-to-sample dependency chain.
inline int clamp16Rarely(int value)
{
    if (static_cast<unsigned>(value + 32768) > 65535u) [[unlikely]]
        return clamp16(value);
    return value;
}

inline int clampInt(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// Largest |sample - prediction| when the predictor is fed the input itself rather than
// reconstructed values.
inline int peakResidualOf(const std::int16_t* samples, int count, const History& history,
                        Coefficients c)
{
    int previous = history.previous;
    int beforePrevious = history.beforePrevious;
    int peak = 0;
    for (int i = 0; i < count; ++i)
    {
        const int sample = samples[i];
        const int residual = std::abs(sample - predict(c, previous, beforePrevious));
        if (residual > peak)
            peak = residual;
        beforePrevious = previous;
        previous = sample;
    }
    return peak;
}

#if PLEXA_WIDE_VECTORS
constexpr int widePeakLimit = 32;

// The largest of a vector's eight lanes.
__attribute__((target("avx2"))) inline int largestLane(__m256i x)
{
    __m128i y = _mm_max_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    y = _mm_max_epi32(y, _mm_shuffle_epi32(y, _MM_SHUFFLE(1, 0, 3, 2)));
    y = _mm_max_epi32(y, _mm_shuffle_epi32(y, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(y);
}

// peakResiduals for 1..32 samples and a history in the 16-bit range, in 256-bit vectors. The
// predictions need only the input, so every sample's residual is worked out at once. The
// history and the samples go into one line of words: the 32-bit word at line + i holds sample
// i's two predecessors (the older in the low half), for one multiply-add with a filter's
// coefficients packed the same way. Loads at line + b and line + b + 1 give the even and the
// odd samples of sixteen from b; the peak does not mind the order.
__attribute__((target("avx2"))) void widePeakResiduals(const std::int16_t* samples, int count, const History& history,
                                                       int (&peaks)[5])
{
    // The samples follow the history: whole pairs of them by masked 32-bit loads, which read
    // nothing past the samples and give zeros beyond them, an odd last one by itself.
    alignas(32) std::int16_t line[2 + widePeakLimit + 16];
    line[0] = static_cast<std::int16_t>(history.beforePrevious);
    line[1] = static_cast<std::int16_t>(history.previous);
    {
        const auto* words = reinterpret_cast<const int*>(samples);
        const int pairs = count / 2;
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 2),
                            _mm256_maskload_epi32(words, _mm256_cmpgt_epi32(_mm256_set1_epi32(pairs), lanes)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 18),
                            pairs > 8 ? _mm256_maskload_epi32(words + 8, _mm256_cmpgt_epi32(_mm256_set1_epi32(pairs - 8), lanes))
                                      : _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 34), _mm256_setzero_si256());
        if (count % 2 != 0)
            line[1 + count] = samples[count - 1];
    }

    __m256i coefficients[4];
    for (int f = 1; f < 5; ++f)
        coefficients[f - 1] = _mm256_set1_epi32(static_cast<std::int32_t>(
            (static_cast<std::uint32_t>(filterNegative[f]) & 0xFFFFu) | (static_cast<std::uint32_t>(filterPositive[f]) << 16)));
    const __m256i rounding = _mm256_set1_epi32(32);
    const __m256i countLanes = _mm256_set1_epi32(count);
    const __m256i evenSteps = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    __m256i zeroPeak = _mm256_setzero_si256();
    __m256i peak[4] = {};
    for (int b = 0; b < count; b += 16)
        for (int odd = 0; odd < 2; ++odd)
        {
            const std::int16_t* at = line + b + odd;
            const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i sample = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2)), 16), 16);
            const __m256i valid = _mm256_cmpgt_epi32(countLanes, _mm256_add_epi32(_mm256_set1_epi32(b + odd), evenSteps));
            zeroPeak = _mm256_max_epi32(zeroPeak, _mm256_and_si256(_mm256_abs_epi32(sample), valid));
            for (int f = 0; f < 4; ++f)
            {
                const __m256i prediction = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, coefficients[f]), rounding), 6);
                const __m256i residual = _mm256_abs_epi32(_mm256_sub_epi32(sample, prediction));
                peak[f] = _mm256_max_epi32(peak[f], _mm256_and_si256(residual, valid));
            }
        }

    peaks[0] = largestLane(zeroPeak);
    for (int f = 1; f < 5; ++f)
        peaks[f] = largestLane(peak[f - 1]);
}
#endif

} // namespace

int estimateShift(int peak, int maxShift, int maxQ)
{
    // Every reach at r is below 2^(width(maxQ) + r), so no r below width(peak) - width(maxQ)
    // reaches peak: the search starts there.
    const int start = peak > 0 && maxQ >= 0
                          ? std::max(0, static_cast<int>(std::bit_width(static_cast<unsigned>(peak)))
                                           - static_cast<int>(std::bit_width(static_cast<unsigned>(maxQ))))
                          : 0;
    for (int r = start; r <= maxShift; ++r)
    {
        const int reach = r == 0 ? maxQ : (maxQ << r) + (1 << (r - 1));
        if (peak <= reach)
            return maxShift - r;
    }
    return 0;
}

void peakResiduals(const std::int16_t* samples, int count, const History& history, int (&peaks)[5])
{
    const bool inWords = history.previous >= -32768 && history.previous <= 32767 && history.beforePrevious >= -32768
                         && history.beforePrevious <= 32767;
#if PLEXA_WIDE_VECTORS
    if (wideVectors && inWords && count > 0 && count <= widePeakLimit)
    {
        widePeakResiduals(samples, count, history, peaks);
        return;
    }
#endif
#if defined(__SSE2__)
    if (!inWords)
#endif
    {
        for (int filter = 0; filter < 5; ++filter)
            peaks[filter] = peakResidualOf(samples, count, history, coefficientsOf(filter));
        return;
    }
#if defined(__SSE2__)
    // Filter 0 predicts 0; filters 1..4 run side by side in the four lanes of a vector, each
    // lane holding the last two inputs as 16-bit halves for one multiply-add per sample.
    int zeroPeak = 0;
    __m128i history16 = _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(history.previous) & 0xFFFFu)
                                                                 | (static_cast<std::uint32_t>(history.beforePrevious) << 16)));
    __m128i coefficients = _mm_setzero_si128();
    {
        alignas(16) std::int32_t packed[4];
        for (int f = 1; f < 5; ++f)
            packed[f - 1] = static_cast<std::int32_t>((static_cast<std::uint32_t>(filterPositive[f]) & 0xFFFFu)
                                                      | (static_cast<std::uint32_t>(filterNegative[f]) << 16));
        coefficients = _mm_load_si128(reinterpret_cast<const __m128i*>(packed));
    }
    __m128i peak = _mm_setzero_si128();
    const __m128i rounding = _mm_set1_epi32(32);
    for (int i = 0; i < count; ++i)
    {
        const int sample = samples[i];
        zeroPeak = std::max(zeroPeak, std::abs(sample));
        const __m128i prediction = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(history16, coefficients), rounding), 6);
        const __m128i residual = _mm_sub_epi32(_mm_set1_epi32(sample), prediction);
        const __m128i sign = _mm_srai_epi32(residual, 31);
        const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(residual, sign), sign);
        const __m128i larger = _mm_cmpgt_epi32(magnitude, peak);
        peak = _mm_or_si128(_mm_and_si128(larger, magnitude), _mm_andnot_si128(larger, peak));
        history16 = _mm_or_si128(_mm_slli_epi32(history16, 16), _mm_set1_epi32(sample & 0xFFFF));
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), peak);
    peaks[0] = zeroPeak;
    for (int f = 1; f < 5; ++f)
        peaks[f] = lanes[f - 1];
#endif
}

void decodeBlock(const std::uint8_t* block, std::int16_t* out, History& history)
{
    const int header = block[0];
    const int shift = header & 0x0F;
    const int leftShift = shift <= 12 ? 12 - shift : 3;
    const Coefficients c = coefficientsOf(header >> 4);

    // A nibble placed in the top four bits of a 32-bit word and shifted right arithmetically
    // by 28 - leftShift comes out sign-extended and already scaled by 1 << leftShift.
    const int down = 28 - leftShift;

    int previous = history.previous;
    int beforePrevious = history.beforePrevious;
    for (int k = 0; k < 14; ++k)
    {
        const std::uint32_t byte = block[2 + k];
        const int low = static_cast<std::int32_t>(byte << 28) >> down;
        const int high = static_cast<std::int32_t>((byte & 0xF0u) << 24) >> down;

        const int first = clamp16Rarely(low + predict(c, previous, beforePrevious));
        out[2 * k] = static_cast<std::int16_t>(first);
        const int second = clamp16Rarely(high + predict(c, first, previous));
        out[2 * k + 1] = static_cast<std::int16_t>(second);

        beforePrevious = first;
        previous = second;
    }
    history.previous = previous;
    history.beforePrevious = beforePrevious;
}

namespace
{
// Of equal errors the lower filter wins, then the lower shift.
constexpr int rankOf(int filter, int shift)
{
    return filter * 32 + shift;
}

constexpr int maxGuided = 5 * 3;

// The guided search's candidates: each filter tries the three shifts around the estimate from its
// peak residual. The filter with the smallest peak residual usually wins, so its shifts go first:
// their errors then make a tight bound at which the others stop after a few samples. Returns how
// many it wrote (at most maxGuided).
int guidedCandidates(const std::int16_t* samples, int count, const History& history, int bits, unsigned filterMask,
                     Candidate* candidates)
{
    const int maxShift = 16 - bits;
    const int maxQ = (1 << (bits - 1)) - 1;
    int order[5];
    int filters = 0;
    int smallestPeak = std::numeric_limits<int>::max();
    int estimates[5] = {};
    int peaks[5];
    peakResiduals(samples, count, history, peaks);
    for (int filter = 0; filter < 5; ++filter)
    {
        if ((filterMask & (1u << filter)) == 0)
            continue;
        const int peak = peaks[filter];
        estimates[filter] = estimateShift(peak, maxShift, maxQ);
        order[filters++] = filter;
        if (peak < smallestPeak)
        {
            smallestPeak = peak;
            // The likely winner moves to the front; the order of the rest does not matter.
            for (int k = filters - 1; k > 0; --k)
                order[k] = order[k - 1];
            order[0] = filter;
        }
    }
    int candidateCount = 0;
    for (int k = 0; k < filters; ++k)
    {
        const int filter = order[k];
        const int estimate = estimates[filter];
        const int firstShift = estimate > 0 ? estimate - 1 : 0;
        const int lastShift = estimate < maxShift ? estimate + 1 : maxShift;
        for (int shift = firstShift; shift <= lastShift; ++shift)
            candidates[candidateCount++] = { filter, shift, rankOf(filter, shift) };
    }
    return candidateCount;
}

BlockCoding codingOf(const Candidate* candidates, int winner)
{
    if (winner < 0)
        return { 0, 12 };
    return { candidates[winner].filter, candidates[winner].shift };
}
} // namespace

BlockCoding chooseBlockCoding(const std::int16_t* samples, int count, const History& history,
                              int bits, Search search, unsigned filterMask)
{
    const CodingRules rules { bits, false, false };
    if (search == Search::Exhaustive)
    {
        Candidate candidates[5 * 17];
        int candidateCount = 0;
        for (int filter = 0; filter < 5; ++filter)
            if ((filterMask & (1u << filter)) != 0)
                for (int shift = 0; shift <= 16 - bits; ++shift)
                    candidates[candidateCount++] = { filter, shift, rankOf(filter, shift) };
        return codingOf(candidates, leastErrorCandidate(samples, count, history.previous, history.beforePrevious,
                                                        rules, candidates, candidateCount));
    }
    Candidate candidates[maxGuided];
    const int candidateCount = guidedCandidates(samples, count, history, bits, filterMask, candidates);
    return codingOf(candidates, leastErrorCandidate(samples, count, history.previous, history.beforePrevious, rules,
                                                    candidates, candidateCount));
}

void chooseGuidedBlockCodings(const BlockWindow (&windows)[2], int bits, unsigned filterMask, BlockCoding (&codings)[2])
{
    Candidate candidates[2][maxGuided];
    SearchTask tasks[2];
    for (int w = 0; w < 2; ++w)
    {
        const BlockWindow& window = windows[w];
        tasks[w] = { window.samples, window.count, window.history.previous, window.history.beforePrevious,
                     candidates[w],
                     guidedCandidates(window.samples, window.count, window.history, bits, filterMask, candidates[w]) };
    }
    int winners[2];
    leastErrorCandidatePair(tasks, { bits, false, false }, winners);
    for (int w = 0; w < 2; ++w)
        codings[w] = codingOf(candidates[w], winners[w]);
}

void encodeBlock(const std::int16_t* samples28, std::uint8_t* block, History& history,
                 std::uint8_t flags, Search search, unsigned filterMask)
{
    const BlockCoding coding = chooseBlockCoding(samples28, samplesPerBlock, history, 4, search, filterMask);
    block[0] = static_cast<std::uint8_t>((coding.filter << 4) | coding.shift);
    block[1] = flags;

    const Coefficients c = coefficientsOf(coding.filter);
    const int r = 12 - coding.shift;
    const int rounding = r > 0 ? 1 << (r - 1) : 0;
    int previous = history.previous;
    int beforePrevious = history.beforePrevious;
    for (int k = 0; k < 14; ++k)
    {
        unsigned byte = 0;
        for (int half = 0; half < 2; ++half)
        {
            const int sample = samples28[2 * k + half];
            const int prediction = predict(c, previous, beforePrevious);
            const int q = clampInt((sample - prediction + rounding) >> r, -8, 7);
            const int reconstructed = clamp16(prediction + (q << r));
            byte |= (static_cast<unsigned>(q) & 0x0Fu) << (4 * half);
            beforePrevious = previous;
            previous = reconstructed;
        }
        block[2 + k] = static_cast<std::uint8_t>(byte);
    }
    history.previous = previous;
    history.beforePrevious = beforePrevious;
}

EncodedSample encodeSample(const std::int16_t* pcm, int length, int loopStart)
{
    EncodedSample result;
    result.blockCount = length > samplesPerBlock ? (length + samplesPerBlock - 1) / samplesPerBlock : 1;
    result.loopBlock = loopStart >= 0 ? loopStart / samplesPerBlock : -1;
    result.data.assign(static_cast<std::size_t>(result.blockCount) * bytesPerBlock, 0);

    const int blockCount = result.blockCount;
    const int loopBlock = result.loopBlock;
    const bool looping = loopBlock >= 0;

    auto flagsOf = [&](int index) -> std::uint8_t {
        std::uint8_t flags = 0;
        if (index == blockCount - 1)
            flags |= looping ? flagLoopEnd | flagLoopRepeat : flagLoopEnd;
        if (looping && index == loopBlock)
            flags |= flagLoopStart;
        return flags;
    };

    // Block i always codes input samples 28i .. 28i + 27, zero past the end.
    auto codeBlocks = [&](int first, int last, History& history, unsigned firstMask) {
        std::int16_t input[samplesPerBlock];
        for (int index = first; index <= last; ++index)
        {
            const long long start = static_cast<long long>(index) * samplesPerBlock;
            for (int i = 0; i < samplesPerBlock; ++i)
                input[i] = start + i < length ? pcm[start + i] : std::int16_t { 0 };
            encodeBlock(input, result.data.data() + static_cast<std::size_t>(index) * bytesPerBlock, history,
                        flagsOf(index), Search::Exhaustive, index == first ? firstMask : 31u);
        }
    };

    if (!looping)
    {
        History history;
        codeBlocks(0, blockCount - 1, history, 31u);
        return result;
    }

    // A loop start past the end is the caller's fault; code it as if there were no loop
    // blocks rather than writing outside the data.
    History entry;
    codeBlocks(0, (loopBlock < blockCount ? loopBlock : blockCount) - 1, entry, 31u);
    if (loopBlock >= blockCount)
        return result;

    // Coding the loop from history H until it ends with H again: a decoder that holds H at
    // the loop start then repeats the loop exactly. A loop settled in the first pass
    // (H = the entry history) is seamless from the first play. One settled later was coded
    // from an H the decoder does not bring to the first play, which therefore differs
    // slightly; the repeats match once the decoder's history has come round to H.
    History start = entry;
    for (int pass = 0; pass < 8; ++pass)
    {
        History end = start;
        codeBlocks(loopBlock, blockCount - 1, end, 31u);
        if (end == start)
            return result;
        start = end;
    }

    // No fixed point: a filter-0 loop-start block decodes the same from any history.
    History history = entry;
    codeBlocks(loopBlock, blockCount - 1, history, 1u);
    result.loopFallback = true;
    return result;
}

std::vector<std::int16_t> decodeSample(const std::uint8_t* blocks, int blockCount)
{
    // A negative count becomes an impossible length and fails the vector's length check.
    std::vector<std::int16_t> out(static_cast<std::size_t>(static_cast<long long>(blockCount) * samplesPerBlock));
    History history;
    for (int i = 0; i < blockCount; ++i)
        decodeBlock(blocks + static_cast<std::size_t>(i) * bytesPerBlock,
                    out.data() + static_cast<std::size_t>(i) * samplesPerBlock, history);
    return out;
}

} // namespace plexa::adpcm
