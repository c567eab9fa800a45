#include "dsp/XaCodec.h"

#include "dsp/Adpcm.h"
#include "dsp/Console.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace plexa {
namespace xa {

namespace {

// The /64 of the prediction is an arithmetic shift of the rounded sum (rounds half up, also
// below zero).
inline int predict(int filter, int s1, int s2)
{
    return (positive[filter] * s1 + negative[filter] * s2 + 32) >> 6;
}

struct Candidate
{
    int filter = 0;
    int shift = 0;
    int order = 0; // place in the search order, filter-major
};

constexpr int lanes = 2;

// Codes the 28 samples with `lanes` candidates side by side (independent coding chains, so
// their latencies overlap). A candidate with filter f and shift s at b bits quantises with
// the step 2^(16 - b) / 2^s = 2^k, and code c reconstructs as ((c << (16 - b)) >> s) + p =
// (c << k) + p. Stops once every candidate's running squared error has reached its limit;
// an error below its limit is exact. Squared errors are whole numbers far below 2^53, so
// 64-bit integers sum them exactly as doubles would.
inline void codeCandidates(const short* samples, const Candidate (&candidates)[lanes], int maxShift, int codeMin,
                           int codeMax, const DecoderState& state, const std::int64_t (&limits)[lanes],
                           std::int64_t (&errors)[lanes], std::int8_t (&codes)[lanes][samplesPerUnit])
{
    int k0[lanes], k1[lanes], k[lanes], half[lanes], belowZeroFix[lanes], s1[lanes], s2[lanes];
    for (int l = 0; l < lanes; ++l)
    {
        k0[l] = positive[candidates[l].filter];
        k1[l] = negative[candidates[l].filter];
        k[l] = maxShift - candidates[l].shift;
        // (x - p) / 2^k rounded half away from zero: (d + half) >> k for d >= 0 and
        // (d + half - 1) >> k below zero, exact as the quotient of a power of two is.
        half[l] = k[l] > 0 ? 1 << (k[l] - 1) : 0;
        belowZeroFix[l] = k[l] > 0 ? 1 : 0;
        s1[l] = state.s1;
        s2[l] = state.s2;
        errors[l] = 0;
    }
    for (int i = 0; i < samplesPerUnit; ++i)
    {
        const int x = samples[i];
        bool alive = false;
        for (int l = 0; l < lanes; ++l)
        {
            const int p = (k0[l] * s1[l] + k1[l] * s2[l] + 32) >> 6;
            const int d = x - p;
            int c = (d + half[l] - ((d >> 31) & belowZeroFix[l])) >> k[l];
            c = c < codeMin ? codeMin : (c > codeMax ? codeMax : c);
            int r = (c << k[l]) + p;
            if (r < -32768 || r > 32767) [[unlikely]]
            {
                // Past full scale the nearest code is not always the nearest clamped value:
                // try the neighbours, c - 1 first, and keep one only if it comes strictly
                // closer.
                r = clamp16(r);
                int distance = std::abs(r - x);
                for (const int neighbour : { c - 1, c + 1 })
                {
                    if (neighbour < codeMin || neighbour > codeMax)
                        continue;
                    const int candidate = clamp16((neighbour << k[l]) + p);
                    const int candidateDistance = std::abs(candidate - x);
                    if (candidateDistance < distance)
                    {
                        c = neighbour;
                        r = candidate;
                        distance = candidateDistance;
                    }
                }
            }
            codes[l][i] = static_cast<std::int8_t>(c);
            const std::int64_t e = r - x;
            errors[l] += e * e;
            alive |= errors[l] < limits[l];
            s2[l] = s1[l];
            s1[l] = r;
        }
        if (!alive)
            return;
    }
}

} // namespace

Unit encodeUnit(const short* samples, int bitsPerSample, const DecoderState& state)
{
    const int bits = bitsPerSample == 8 ? 8 : 4;
    const int maxShift = 16 - bits;
    const int codeMin = -(1 << (bits - 1));
    const int codeMax = (1 << (bits - 1)) - 1;

    // The result is the candidate with the least error, ties to the lower filter, then the
    // lower shift: the first in the search order with the least error. Trying the likely
    // winners first only gives a tight bound sooner, so that the others are abandoned after a
    // few samples; the order of trial does not change the result.
    Candidate order[4 * 13];
    int count = 0;
    {
        int likelyFilter = 0;
        int smallestPeak = std::numeric_limits<int>::max();
        for (int filter = 0; filter < 4; ++filter)
        {
            const int peak = adpcm::peakResidual(samples, samplesPerUnit, { state.s1, state.s2 }, filter);
            if (peak < smallestPeak)
            {
                smallestPeak = peak;
                likelyFilter = filter;
            }
        }
        // The shift whose step is the finest that still reaches the peak residual: usually the
        // winner or next to it.
        const int likely = adpcm::estimateShift(smallestPeak, maxShift, codeMax);
        // Its neighbour one shift finer (one coarser at the finest) shares the first batch.
        const int neighbour = likely < maxShift ? likely + 1 : likely - 1;
        order[count++] = { likelyFilter, likely, likelyFilter * (maxShift + 1) + likely };
        order[count++] = { likelyFilter, neighbour, likelyFilter * (maxShift + 1) + neighbour };
        for (int filter = 0; filter < 4; ++filter)
            for (int shift = 0; shift <= maxShift; ++shift)
                if (filter != likelyFilter || (shift != likely && shift != neighbour))
                    order[count++] = { filter, shift, filter * (maxShift + 1) + shift };
    }

    std::int64_t bestError = std::numeric_limits<std::int64_t>::max();
    int bestOrder = -1; // -1 while there is no result
    Unit result;
    for (int first = 0; first < count; first += lanes)
    {
        // A short last batch repeats its last candidate in the spare lanes.
        Candidate batch[lanes];
        std::int64_t limits[lanes];
        for (int l = 0; l < lanes; ++l)
        {
            batch[l] = order[first + l < count ? first + l : count - 1];
            // A candidate earlier in the search order also wins on an equal error.
            limits[l] = batch[l].order < bestOrder ? bestError + 1 : bestError;
        }
        std::int64_t errors[lanes];
        std::int8_t codes[lanes][samplesPerUnit];
        codeCandidates(samples, batch, maxShift, codeMin, codeMax, state, limits, errors, codes);

        // Settle the batch one candidate after another, as if tried in turn: a candidate that
        // stopped at its batch limit also fails the tighter limit an earlier one may have set.
        for (int l = 0; l < lanes; ++l)
        {
            const std::int64_t limit = batch[l].order < bestOrder ? bestError + 1 : bestError;
            if (errors[l] < limit)
            {
                bestError = errors[l];
                bestOrder = batch[l].order;
                result.filter = batch[l].filter;
                result.shift = batch[l].shift;
                std::memcpy(result.codes, codes[l], sizeof result.codes);
            }
        }
    }
    return result;
}

void decodeUnit(const Unit& unit, int bitsPerSample, DecoderState& state, short* out)
{
    const int bits = bitsPerSample == 8 ? 8 : 4;
    const int filter = unit.filter & 3;
    // A shift outside the format's range is read as the nearest one inside it.
    const int shift = unit.shift < 0 ? 0 : (unit.shift > 16 - bits ? 16 - bits : unit.shift);
    int s1 = state.s1;
    int s2 = state.s2;
    for (int i = 0; i < samplesPerUnit; ++i)
    {
        const int value = clamp16(((unit.codes[i] << (16 - bits)) >> shift) + predict(filter, s1, s2));
        out[i] = static_cast<short>(value);
        s2 = s1;
        s1 = value;
    }
    state.s1 = s1;
    state.s2 = s2;
}

} // namespace xa

} // namespace plexa
