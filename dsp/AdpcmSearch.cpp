#include "dsp/AdpcmSearch.h"

#include "dsp/Adpcm.h"
#include "dsp/Console.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <type_traits>

#if PLEXA_WIDE_VECTORS
#include <immintrin.h>
#define PLEXA_WIDE_LANES 1
#endif

namespace plexa::adpcm
{
namespace
{

// Everything one candidate needs per sample, worked out once.
struct Quantiser
{
    int positive = 0;  // prediction coefficients, 1/64
    int negative = 0;
    int k = 0;         // residual right shift
    int half = 0;      // 2^(k - 1), 0 at k = 0
    int belowZero = 0; // 1 where a negative residual rounds its halves away from zero
    int codeMin = 0;
    int codeMax = 0;
};

Quantiser quantiserOf(const CodingRules& rules, int filter, int shift)
{
    Quantiser q;
    const int f = filter < 0 ? 0 : (filter > 4 ? 4 : filter);
    q.positive = filterPositive[f];
    q.negative = filterNegative[f];
    q.k = 16 - rules.bits - shift;
    q.half = q.k > 0 ? 1 << (q.k - 1) : 0;
    q.belowZero = rules.halvesAwayFromZero && q.k > 0 ? 1 : 0;
    q.codeMin = -(1 << (rules.bits - 1));
    q.codeMax = (1 << (rules.bits - 1)) - 1;
    return q;
}

// Past full scale the nearest code is not always the one whose clamped reconstruction comes
// nearest: tries the neighbours, c - 1 first, keeping one only if it comes strictly closer.
// Returns the reconstruction; updates code.
int nearestPastFullScale(int x, int prediction, const Quantiser& q, int& code)
{
    int reconstructed = clamp16((code << q.k) + prediction);
    int distance = std::abs(reconstructed - x);
    const int centre = code;
    for (const int neighbour : { centre - 1, centre + 1 })
    {
        if (neighbour < q.codeMin || neighbour > q.codeMax)
            continue;
        const int candidate = clamp16((neighbour << q.k) + prediction);
        const int candidateDistance = std::abs(candidate - x);
        if (candidateDistance < distance)
        {
            code = neighbour;
            reconstructed = candidate;
            distance = candidateDistance;
        }
    }
    return reconstructed;
}

// Codes one sample; returns the reconstruction and sets code.
inline int codeOne(int x, int previous, int beforePrevious, const Quantiser& q, bool nearest, int& code)
{
    const int prediction = predictWith(q.positive, q.negative, previous, beforePrevious);
    const int d = x - prediction;
    int c = (d + q.half - ((d >> 31) & q.belowZero)) >> q.k;
    c = c < q.codeMin ? q.codeMin : (c > q.codeMax ? q.codeMax : c);
    code = c;
    const int raw = (c << q.k) + prediction;
    if (static_cast<unsigned>(raw + 32768) > 65535u) [[unlikely]]
        return nearest ? nearestPastFullScale(x, prediction, q, code) : clamp16(raw);
    return raw;
}

// Squared error of one candidate; returns as soon as the running sum reaches limit (such a
// candidate can no longer win).
std::int64_t scalarError(const std::int16_t* samples, int count, int previous, int beforePrevious,
                         const Quantiser& q, bool nearest, std::int64_t limit)
{
    std::int64_t sum = 0;
    for (int i = 0; i < count; ++i)
    {
        const int x = samples[i];
        int code = 0;
        const int reconstructed = codeOne(x, previous, beforePrevious, q, nearest, code);
        const std::int64_t error = x - reconstructed;
        sum += error * error;
        if (sum >= limit)
            return sum;
        beforePrevious = previous;
        previous = reconstructed;
    }
    return sum;
}

constexpr int wideBatch = 16; // two vectors of eight candidates, run side by side

#if PLEXA_WIDE_LANES

// Up to sixteen candidates for the vector lanes; spare lanes repeat the last candidate, and so
// stop when it does.
struct WideBatch
{
    const Candidate* candidates; // the batch's first
    int size;                    // 1..16
    std::int64_t limit;          // the same for every lane
};

// The candidates' fields as 32-bit words: the lanes gather them.
static_assert(sizeof(Candidate) == 3 * sizeof(std::int32_t) && offsetof(Candidate, filter) == 0
                  && offsetof(Candidate, shift) == sizeof(std::int32_t),
              "the lanes gather filter and shift as words 0 and 1 of each candidate");

// Per filter 0..4 (then unused), the prediction coefficients as the lanes take them: positive in
// the low 16 bits, negative in the high.
struct PackedCoefficients
{
    alignas(32) std::int32_t words[8] {};
};

constexpr PackedCoefficients packCoefficients()
{
    PackedCoefficients packed;
    for (int f = 0; f < 5; ++f)
        packed.words[f] = static_cast<std::int32_t>((static_cast<std::uint32_t>(filterPositive[f]) & 0xFFFFu)
                                                    | (static_cast<std::uint32_t>(filterNegative[f]) << 16));
    return packed;
}

constexpr PackedCoefficients packedCoefficients = packCoefficients();

#define PLEXA_WIDE __attribute__((target("avx2"), always_inline)) inline

struct WideLane
{
    __m256i history;      // per lane: previous in the low 16 bits, beforePrevious in the high
    __m256i coefficients;
    __m256i keep;
    __m256i half;
    __m256i belowZero;
    __m256i lowest;
    __m256i highest;
    __m256i sumEven;      // squared errors of lanes 0, 2, 4, 6 as 64-bit sums
    __m256i sumOdd;       // of lanes 1, 3, 5, 7
    __m256i limitEven;
    __m256i limitOdd;
};

// A history as every lane holds it: previous in the low 16 bits, beforePrevious in the high.
PLEXA_WIDE __m256i packedHistory(int previous, int beforePrevious)
{
    return _mm256_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(previous) & 0xFFFFu)
                                                       | (static_cast<std::uint32_t>(beforePrevious) << 16)));
}

PLEXA_WIDE __m256i load8(const std::int32_t* values)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(values));
}

// Eight lanes from the batch's candidates offset .. offset + 7: what quantiserOf gives, in the
// lanes' terms (with unit = 2^k: keep = -unit, half = unit / 2, the code range times unit).
PLEXA_WIDE void loadLane(WideLane& lane, const WideBatch& batch, int offset, __m256i history, const CodingRules& rules)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i index = _mm256_mullo_epi32(
        _mm256_min_epi32(_mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(offset)),
                         _mm256_set1_epi32(batch.size - 1)),
        _mm256_set1_epi32(3));
    const auto* words = reinterpret_cast<const int*>(batch.candidates);
    const __m256i filter = _mm256_min_epi32(_mm256_max_epi32(_mm256_i32gather_epi32(words, index, 4), zero),
                                            _mm256_set1_epi32(4));
    const __m256i k = _mm256_sub_epi32(_mm256_set1_epi32(16 - rules.bits), _mm256_i32gather_epi32(words + 1, index, 4));
    const __m256i unit = _mm256_sllv_epi32(_mm256_set1_epi32(1), k);
    lane.history = history;
    lane.coefficients = _mm256_permutevar8x32_epi32(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(packedCoefficients.words)), filter);
    lane.keep = _mm256_sub_epi32(zero, unit);
    lane.half = _mm256_srli_epi32(unit, 1);
    lane.belowZero = rules.halvesAwayFromZero ? _mm256_cmpgt_epi32(k, zero) : zero;
    lane.lowest = _mm256_sllv_epi32(_mm256_set1_epi32(-(1 << (rules.bits - 1))), k);
    lane.highest = _mm256_sllv_epi32(_mm256_set1_epi32((1 << (rules.bits - 1)) - 1), k);
    lane.sumEven = zero;
    lane.sumOdd = zero;
    lane.limitEven = _mm256_set1_epi64x(batch.limit);
    lane.limitOdd = lane.limitEven;
}

// One sample through eight candidates: the scalar codeOne lane by lane, with the code kept
// scaled by 2^k (clamped to the scaled code range, which is the same as clamping the code).
// The loop-carried path runs from the history through the prediction to the reconstruction.
template <bool Away, bool Nearest>
PLEXA_WIDE void codeWide(WideLane& lane, int xValue, __m256i x, const CodingRules& rules, const WideBatch& batch,
                         int offset)
{
    const __m256i prediction = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(lane.history, lane.coefficients), _mm256_set1_epi32(32)), 6);
    __m256i rounded = _mm256_sub_epi32(_mm256_add_epi32(x, lane.half), prediction);
    if constexpr (Away)
        rounded = _mm256_add_epi32(rounded, _mm256_and_si256(_mm256_srai_epi32(_mm256_sub_epi32(x, prediction), 31),
                                                             lane.belowZero));
    const __m256i scaled = _mm256_min_epi32(_mm256_max_epi32(_mm256_and_si256(rounded, lane.keep), lane.lowest), lane.highest);
    const __m256i raw = _mm256_add_epi32(scaled, prediction);
    __m256i reconstructed = _mm256_min_epi32(_mm256_max_epi32(raw, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
    if constexpr (Nearest)
    {
        const __m256i inside = _mm256_cmpeq_epi32(raw, reconstructed);
        if (_mm256_movemask_epi8(inside) != -1) [[unlikely]]
        {
            alignas(32) std::int32_t scaledCodes[8], predictions[8], values[8], raws[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(scaledCodes), scaled);
            _mm256_store_si256(reinterpret_cast<__m256i*>(predictions), prediction);
            _mm256_store_si256(reinterpret_cast<__m256i*>(values), reconstructed);
            _mm256_store_si256(reinterpret_cast<__m256i*>(raws), raw);
            for (int l = 0; l < 8; ++l)
                if (raws[l] != values[l])
                {
                    const int c = offset + l < batch.size ? offset + l : batch.size - 1;
                    const Quantiser q = quantiserOf(rules, batch.candidates[c].filter, batch.candidates[c].shift);
                    int code = scaledCodes[l] >> q.k;
                    values[l] = nearestPastFullScale(xValue, predictions[l], q, code);
                }
            reconstructed = _mm256_load_si256(reinterpret_cast<const __m256i*>(values));
        }
    }
    lane.history = _mm256_blend_epi16(_mm256_slli_epi32(lane.history, 16), reconstructed, 0x55);
    const __m256i error = _mm256_sub_epi32(x, reconstructed);
    lane.sumEven = _mm256_add_epi64(lane.sumEven, _mm256_mul_epi32(error, error));
    const __m256i odd = _mm256_srli_epi64(error, 32);
    lane.sumOdd = _mm256_add_epi64(lane.sumOdd, _mm256_mul_epi32(odd, odd));
}

PLEXA_WIDE __m256i aliveMask(const WideLane& lane)
{
    return _mm256_or_si256(_mm256_cmpgt_epi64(lane.limitEven, lane.sumEven),
                           _mm256_cmpgt_epi64(lane.limitOdd, lane.sumOdd));
}

PLEXA_WIDE void storeSums(const WideLane& lane, std::int64_t* errors)
{
    alignas(32) std::int64_t even[4], odd[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(even), lane.sumEven);
    _mm256_store_si256(reinterpret_cast<__m256i*>(odd), lane.sumOdd);
    for (int j = 0; j < 4; ++j)
    {
        errors[2 * j] = even[j];
        errors[2 * j + 1] = odd[j];
    }
}

// Squared errors of sixteen candidates, exact where below their limits; stops once every one
// has reached its limit.
template <bool Away, bool Nearest>
__attribute__((target("avx2"))) void wideErrors(const std::int16_t* samples, int count, int previous,
                                                int beforePrevious, const WideBatch& batch, const CodingRules& rules,
                                                std::int64_t* errors)
{
    const __m256i history = packedHistory(previous, beforePrevious);
    WideLane first, second;
    loadLane(first, batch, 0, history, rules);
    loadLane(second, batch, 8, history, rules);
    for (int i = 0; i < count; ++i)
    {
        const int xValue = samples[i];
        const __m256i x = _mm256_set1_epi32(xValue);
        codeWide<Away, Nearest>(first, xValue, x, rules, batch, 0);
        codeWide<Away, Nearest>(second, xValue, x, rules, batch, 8);
        if ((i & 3) == 3)
        {
            const __m256i alive = _mm256_or_si256(aliveMask(first), aliveMask(second));
            if (_mm256_testz_si256(alive, alive))
                break;
        }
    }
    storeSums(first, errors);
    storeSums(second, errors + 8);
}

// Sample i of a task through its lanes (the second vector only where it holds candidates).
template <bool Away, bool Nearest>
PLEXA_WIDE void taskStep(WideLane (&lanes)[2], const SearchTask& task, const WideBatch& batch, bool second, int i,
                         const CodingRules& rules)
{
    const int xValue = task.samples[i];
    const __m256i x = _mm256_set1_epi32(xValue);
    codeWide<Away, Nearest>(lanes[0], xValue, x, rules, batch, 0);
    if (second)
        codeWide<Away, Nearest>(lanes[1], xValue, x, rules, batch, 8);
}

// Whether any of a task's lanes (the second vector only where it holds candidates) is still below
// its limit.
PLEXA_WIDE bool anyAlive(const WideLane (&lanes)[2], bool second)
{
    __m256i alive = aliveMask(lanes[0]);
    if (second)
        alive = _mm256_or_si256(alive, aliveMask(lanes[1]));
    return !_mm256_testz_si256(alive, alive);
}

// The errors of two tasks' batches (sixteen candidates at most each, under a limit each), side by
// side, exact where below their limits. A task stops once all its lanes have reached their limits
// or its samples end; the other runs on alone.
template <bool Away, bool Nearest>
__attribute__((target("avx2"))) void wideErrorsPair(const SearchTask (&tasks)[2], const WideBatch (&batches)[2],
                                                    const CodingRules& rules, std::int64_t (&errors)[2][wideBatch])
{
    WideLane lanes[2][2];
    int counts[2];
    bool second[2], live[2];
    for (int t = 0; t < 2; ++t)
    {
        const __m256i history = packedHistory(tasks[t].previous, tasks[t].beforePrevious);
        loadLane(lanes[t][0], batches[t], 0, history, rules);
        loadLane(lanes[t][1], batches[t], 8, history, rules);
        // A second vector only where a batch has more than eight candidates.
        second[t] = batches[t].size > 8;
        counts[t] = tasks[t].count < 0 ? 0 : tasks[t].count;
        live[t] = counts[t] > 0;
    }
    for (int i = 0; live[0] || live[1]; ++i)
    {
        for (int t = 0; t < 2; ++t)
            if (live[t])
                taskStep<Away, Nearest>(lanes[t], tasks[t], batches[t], second[t], i, rules);
        for (int t = 0; t < 2; ++t)
            live[t] = live[t] && i + 1 < counts[t] && ((i & 3) != 3 || anyAlive(lanes[t], second[t]));
    }
    for (int t = 0; t < 2; ++t)
    {
        storeSums(lanes[t][0], errors[t]);
        storeSums(lanes[t][1], errors[t] + 8);
    }
}

#undef PLEXA_WIDE

// Calls f with the rules' two rounding choices as compile-time constants (std::bool_constant), so
// that each combination runs its own instance of the vector code.
template <typename F>
void withRounding(const CodingRules& rules, F&& f)
{
    using Yes = std::true_type;
    using No = std::false_type;
    if (rules.halvesAwayFromZero)
    {
        if (rules.nearestAtFullScale)
            f(Yes {}, Yes {});
        else
            f(Yes {}, No {});
    }
    else if (rules.nearestAtFullScale)
        f(No {}, Yes {});
    else
        f(No {}, No {});
}

bool inWordRange(int value)
{
    return value >= -32768 && value <= 32767;
}

#endif

} // namespace

Lanes fastestLanes()
{
    return wideVectors ? Lanes::Wide : Lanes::Scalar;
}

namespace
{
// The limit at or above which a candidate's error can no longer win: one ranked before the best
// so far also wins on an equal error, one ranked after it only on a smaller one.
std::int64_t limitOf(const Candidate* candidates, const Candidate& candidate, int best, std::int64_t bestError)
{
    return best >= 0 && candidate.rank < candidates[best].rank ? bestError + 1 : bestError;
}

// Takes in a batch's errors (candidates first .. first + size - 1), one after another as if tried
// in turn: a candidate stopped at its batch limit also fails the tighter limit an earlier one of
// the batch may have set.
[[maybe_unused]] void settle(const Candidate* candidates, int first, int size, const std::int64_t* errors, int& best,
                             std::int64_t& bestError)
{
    for (int l = 0; l < size; ++l)
        if (errors[l] < limitOf(candidates, candidates[first + l], best, bestError))
        {
            bestError = errors[l];
            best = first + l;
        }
}
} // namespace

int leastErrorCandidate(const std::int16_t* samples, int count, int previous, int beforePrevious,
                        const CodingRules& rules, const Candidate* candidates, int candidateCount, Lanes lanes)
{
    if (count < 0)
        count = 0;
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    std::int64_t bestError = none;
    int best = -1;

#if PLEXA_WIDE_LANES
    // The lanes hold the history as 16-bit halves; a history outside that range (only a caller's
    // own could be) takes the scalar path.
    if (lanes == Lanes::Wide && fastestLanes() == Lanes::Wide && inWordRange(previous) && inWordRange(beforePrevious))
    {
        for (int first = 0; first < candidateCount; first += wideBatch)
        {
            const int size = candidateCount - first < wideBatch ? candidateCount - first : wideBatch;
            // One limit for the whole batch, the loosest any of its candidates has: a lane stopped
            // there also fails its own limit, and a lane below it has its exact error.
            const WideBatch batch { candidates + first, size, best >= 0 ? bestError + 1 : none };
            std::int64_t errors[wideBatch];
            withRounding(rules, [&](auto away, auto nearest) {
                wideErrors<away, nearest>(samples, count, previous, beforePrevious, batch, rules, errors);
            });

            settle(candidates, first, size, errors, best, bestError);
        }
        return best;
    }
#endif

    for (int c = 0; c < candidateCount; ++c)
    {
        const Quantiser q = quantiserOf(rules, candidates[c].filter, candidates[c].shift);
        const std::int64_t limit = limitOf(candidates, candidates[c], best, bestError);
        const std::int64_t error = scalarError(samples, count, previous, beforePrevious, q, rules.nearestAtFullScale, limit);
        if (error < limit)
        {
            bestError = error;
            best = c;
        }
    }
    return best;
}

void leastErrorCandidatePair(const SearchTask (&tasks)[2], const CodingRules& rules, int (&winners)[2], Lanes lanes)
{
#if PLEXA_WIDE_LANES
    auto inRange = [](const SearchTask& task) { return inWordRange(task.previous) && inWordRange(task.beforePrevious); };
    if (lanes == Lanes::Wide && fastestLanes() == Lanes::Wide && inRange(tasks[0]) && inRange(tasks[1]))
    {
        // Batch after batch as leastErrorCandidate runs them, the two tasks' batches side by side
        // while both have one.
        constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
        std::int64_t bestErrors[2] = { none, none };
        winners[0] = -1;
        winners[1] = -1;
        const int longest = std::max(tasks[0].candidateCount, tasks[1].candidateCount);
        for (int first = 0; first < longest; first += wideBatch)
        {
            int sizes[2];
            WideBatch batches[2];
            for (int t = 0; t < 2; ++t)
            {
                sizes[t] = std::clamp(tasks[t].candidateCount - first, 0, wideBatch);
                batches[t] = { tasks[t].candidates + first, sizes[t], winners[t] >= 0 ? bestErrors[t] + 1 : none };
            }
            std::int64_t errors[2][wideBatch];
            withRounding(rules, [&](auto away, auto nearest) {
                if (sizes[0] > 0 && sizes[1] > 0)
                    wideErrorsPair<away, nearest>(tasks, batches, rules, errors);
                else
                {
                    const int t = sizes[0] > 0 ? 0 : 1;
                    wideErrors<away, nearest>(tasks[t].samples, tasks[t].count < 0 ? 0 : tasks[t].count,
                                              tasks[t].previous, tasks[t].beforePrevious, batches[t], rules, errors[t]);
                }
            });
            for (int t = 0; t < 2; ++t)
                if (sizes[t] > 0)
                    settle(tasks[t].candidates, first, sizes[t], errors[t], winners[t], bestErrors[t]);
        }
        return;
    }
#endif
    for (int t = 0; t < 2; ++t)
        winners[t] = leastErrorCandidate(tasks[t].samples, tasks[t].count, tasks[t].previous, tasks[t].beforePrevious,
                                         rules, tasks[t].candidates, tasks[t].candidateCount, lanes);
}

std::int64_t codeWith(const std::int16_t* samples, int count, int& previous, int& beforePrevious,
                      const CodingRules& rules, int filter, int shift, std::int8_t* codes)
{
    const Quantiser q = quantiserOf(rules, filter, shift);
    std::int64_t sum = 0;
    for (int i = 0; i < count; ++i)
    {
        const int x = samples[i];
        int code = 0;
        const int reconstructed = codeOne(x, previous, beforePrevious, q, rules.nearestAtFullScale, code);
        if (codes != nullptr)
            codes[i] = static_cast<std::int8_t>(code);
        const std::int64_t error = x - reconstructed;
        sum += error * error;
        beforePrevious = previous;
        previous = reconstructed;
    }
    return sum;
}

} // namespace plexa::adpcm
