#include "dsp/XaCodec.h"

#include "dsp/Adpcm.h"
#include "dsp/AdpcmSearch.h"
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

} // namespace

namespace {

// A candidate with filter f and shift s at b bits quantises with the step 2^(16 - b) / 2^s = 2^k,
// and code c reconstructs as ((c << (16 - b)) >> s) + p = (c << k) + p. Residuals round to the
// nearest step, halves away from zero.
adpcm::CodingRules rulesFor(int bitsPerSample)
{
    return { bitsPerSample == 8 ? 8 : 4, true, true };
}

// Every filter and shift, in the order of trial. The result is the candidate with the least
// error, ties to the lower filter, then the lower shift. Trying the likely winners first only
// gives a tight bound sooner, so that the others are abandoned after a few samples; the order of
// trial does not change the result. Returns how many there are.
int trialOrder(const short* samples, const adpcm::CodingRules& rules, const DecoderState& state,
               adpcm::Candidate (&order)[4 * 13])
{
    const int maxShift = 16 - rules.bits;
    const int codeMax = (1 << (rules.bits - 1)) - 1;
    int likelyFilter = 0;
    int smallestPeak = std::numeric_limits<int>::max();
    int peaks[5];
    adpcm::peakResiduals(samples, samplesPerUnit, { state.s1, state.s2 }, peaks);
    for (int filter = 0; filter < 4; ++filter)
        if (peaks[filter] < smallestPeak)
        {
            smallestPeak = peaks[filter];
            likelyFilter = filter;
        }
    // The shift whose step is the finest that still reaches the peak residual is usually the
    // winner or next to it: shifts go in order of their distance from it, the likely filter first.
    const int likely = adpcm::estimateShift(smallestPeak, maxShift, codeMax);
    int count = 0;
    for (int distance = 0; distance <= maxShift; ++distance)
        for (const int side : { 1, -1 })
        {
            const int shift = likely + side * distance;
            if ((distance == 0 && side < 0) || shift < 0 || shift > maxShift)
                continue;
            order[count++] = { likelyFilter, shift, likelyFilter * (maxShift + 1) + shift };
            for (int filter = 0; filter < 4; ++filter)
                if (filter != likelyFilter)
                    order[count++] = { filter, shift, filter * (maxShift + 1) + shift };
        }
    return count;
}

// The unit of the winning candidate, its codes from state.
Unit unitOf(const short* samples, const adpcm::CodingRules& rules, const DecoderState& state, const adpcm::Candidate& winner)
{
    Unit result;
    result.filter = winner.filter;
    result.shift = winner.shift;
    int s1 = state.s1;
    int s2 = state.s2;
    adpcm::codeWith(samples, samplesPerUnit, s1, s2, rules, result.filter, result.shift, result.codes);
    return result;
}

} // namespace

Unit encodeUnit(const short* samples, int bitsPerSample, const DecoderState& state)
{
    const adpcm::CodingRules rules = rulesFor(bitsPerSample);
    adpcm::Candidate order[4 * 13];
    const int count = trialOrder(samples, rules, state, order);
    const int winner = adpcm::leastErrorCandidate(samples, samplesPerUnit, state.s1, state.s2, rules, order, count);
    return unitOf(samples, rules, state, order[winner]);
}

void encodeUnits(const short* const (&samples)[2], int bitsPerSample, const DecoderState (&states)[2], Unit (&units)[2])
{
    const adpcm::CodingRules rules = rulesFor(bitsPerSample);
    adpcm::Candidate orders[2][4 * 13];
    adpcm::SearchTask tasks[2];
    for (int t = 0; t < 2; ++t)
    {
        const int count = trialOrder(samples[t], rules, states[t], orders[t]);
        tasks[t] = { samples[t], samplesPerUnit, states[t].s1, states[t].s2, orders[t], count };
    }
    int winners[2];
    adpcm::leastErrorCandidatePair(tasks, rules, winners);
    for (int t = 0; t < 2; ++t)
        units[t] = unitOf(samples[t], rules, states[t], orders[t][winners[t]]);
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
