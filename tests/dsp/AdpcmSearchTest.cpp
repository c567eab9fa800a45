/*
 * Tests the coder's candidate search against plainError, a direct restatement of the coding rules
 * that sums each candidate's squared error with no early stop. Each test builds 28-sample blocks
 * from fixed-seed generators and shuffles a list of filter, shift and rank candidates. It also
 * varies sample counts, histories and list lengths. The scalar and wide lanes of
 * leastErrorCandidate, the two-task leastErrorCandidatePair and the two-window
 * chooseGuidedBlockCodings must each give exactly what one scalar search per task gives.
 */
#include "dsp/Adpcm.h"
#include "dsp/AdpcmSearch.h"
#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace plexa::adpcm;
using testsignals::XorShift;

namespace
{

int clampTo(int value, int low, int high)
{
    return std::max(low, std::min(high, value));
}

// The coding rules written out plainly, one candidate at a time and without early stops.
std::int64_t plainError(const std::int16_t* samples, int count, int previous, int beforePrevious,
                        const CodingRules& rules, const Candidate& candidate)
{
    // k is the left shift that scales a code back up: 4 bits at shift 10 gives k = 2, a code step
    // of 4. Shifts never pass 16 - bits, so k is never negative.
    const int k = 16 - rules.bits - candidate.shift;
    // Codes are signed and bits wide: 4 bits gives -8..7, 2 bits gives -2..1.
    const int codeMin = -(1 << (rules.bits - 1));
    const int codeMax = (1 << (rules.bits - 1)) - 1;
    std::int64_t sum = 0;
    for (int i = 0; i < count; ++i)
    {
        const int x = samples[i];
        // The prediction from the two previous reconstructions is computed in double and rounded
        // half up. Histories beyond 16 bits go in unclamped.
        const int p = static_cast<int>(std::floor(
            (filterPositive[candidate.filter] * previous + filterNegative[candidate.filter] * beforePrevious) / 64.0 + 0.5));
        // Exact residual in code steps. With k = 2, x - p = -10 gives -2.5, which rounds to -2
        // when halves go up and to -3 when halves go away from zero.
        const double exact = static_cast<double>(x - p) / std::ldexp(1.0, k);
        // Halves up, or away from zero.
        const double rounded = rules.halvesAwayFromZero && exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5);
        // Trace for 4 bits, k = 2, p = 0, x = 30: exact 7.5 rounds to 8, clamps to code 7, and
        // reconstructs 28.
        int code = clampTo(static_cast<int>(rounded), codeMin, codeMax);
        int value = clampTo(code * (1 << k) + p, -32768, 32767);
        // A neighbouring code may replace the chosen one only when the 16-bit clamp changed the
        // reconstruction. It must lie in the code range and be strictly closer to x. code + 1 is
        // judged against the value as possibly already updated by code - 1.
        if (rules.nearestAtFullScale && code * (1 << k) + p != value)
            for (const int neighbour : { code - 1, code + 1 })
            {
                const int other = clampTo(neighbour * (1 << k) + p, -32768, 32767);
                if (neighbour >= codeMin && neighbour <= codeMax && std::abs(other - x) < std::abs(value - x))
                {
                    code = neighbour;
                    value = other;
                }
            }
        // The squared error is kept in 64 bits, since one miss of 65535 squared already exceeds
        // int range.
        sum += static_cast<std::int64_t>(x - value) * (x - value);
        // The history moves on with the clamped reconstruction, not with the input sample.
        beforePrevious = previous;
        previous = value;
    }
    return sum;
}

} // namespace

// Both implementations return the candidate of least error, of equal errors the lowest ranked,
// whatever order the list comes in and however long it is (one, under or over a batch of lanes).
TEST(AdpcmSearch, PicksTheLeastErrorThenTheLowestRankInEveryImplementation)
{
    // Each family pairs a set of coding rules with its number of filters. The two XA families
    // switch both rounding flags on and use four filters.
    struct Family
    {
        const char* name;
        CodingRules rules;
        int filters;
    };
    const Family families[] = {
        { "block 2-bit", { 2, false, false }, 5 }, { "block 4-bit", { 4, false, false }, 5 },
        { "block 8-bit", { 8, false, false }, 5 }, { "XA 4-bit", { 4, true, true }, 4 },
        { "XA 8-bit", { 8, true, true }, 4 },
    };
    XorShift random { 777u };
    for (const Family& family : families)
        for (int t = 0; t < 600; ++t)
        {
            std::int16_t x[28];
            testsignals::fillCodingBlock(random, t % 5, x);
            // Every fourth case codes a random 0..28 samples, so empty blocks occur too.
            const int count = t % 4 == 0 ? random.between(0, 28) : 28;
            int previous = 0, beforePrevious = 0;
            // Two cases in three start from a random 16-bit history, the rest from silence.
            if (t % 3 != 0)
            {
                previous = random.between(-32768, 32767);
                beforePrevious = random.between(-32768, 32767);
            }
            if (t % 50 == 7) // a history beyond 16 bits, as only a caller's own can be
            {
                previous = 40000;
                beforePrevious = -41000;
            }

            std::vector<Candidate> candidates;
            for (int filter = 0; filter < family.filters; ++filter)
                for (int shift = 0; shift <= 16 - family.rules.bits; ++shift)
                    candidates.push_back({ filter, shift, filter * 32 + shift });
            // A Fisher–Yates shuffle, so a candidate's position never reveals its rank and ties
            // must be settled by rank.
            for (std::size_t i = candidates.size(); i > 1; --i)
                std::swap(candidates[i - 1], candidates[random.next() % i]);
            const int sizes[] = { static_cast<int>(candidates.size()), 1, 15, 17, 33 };
            // The sizes cut the shuffled list to its full length, to one, or to lengths either
            // side of a lane batch. XA 8-bit has the fewest candidates, 4 × 9 = 36, so even 33
            // fits every family.
            const int size = std::min(sizes[t % 5], static_cast<int>(candidates.size()));

            // The expected winner is an index into the shuffled list: lower error wins, and equal
            // error goes to the lower rank.
            int expected = 0;
            std::int64_t expectedError = plainError(x, count, previous, beforePrevious, family.rules, candidates[0]);
            for (int c = 1; c < size; ++c)
            {
                const std::int64_t error = plainError(x, count, previous, beforePrevious, family.rules, candidates[c]);
                if (error < expectedError || (error == expectedError && candidates[c].rank < candidates[expected].rank))
                {
                    expected = c;
                    expectedError = error;
                }
            }
            // Both lane widths must return that same index.
            for (const Lanes lanes : { Lanes::Scalar, Lanes::Wide })
                ASSERT_EQ(leastErrorCandidate(x, count, previous, beforePrevious, family.rules, candidates.data(), size, lanes),
                          expected)
                    << family.name << ", case " << t << (lanes == Lanes::Wide ? ", wide" : ", scalar");
        }
}

TEST(AdpcmSearch, EmptyListHasNoWinner)
{
    // An empty list gives -1 whatever the samples.
    const std::int16_t x[28] = {};
    for (const Lanes lanes : { Lanes::Scalar, Lanes::Wide })
        EXPECT_EQ(leastErrorCandidate(x, 28, 0, 0, CodingRules {}, nullptr, 0, lanes), -1);
}

// Two searches in one pass come out as two searches one after the other: tasks of different
// lengths (none to a full block), histories from silence, from anywhere in 16 bits and beyond
// them, and lists that are empty, fill one vector, spill into a second, or run to several batches
// of lanes (the two tasks' lists of different lengths).
TEST(AdpcmSearch, PairGivesTheResultsOfTwoSearches)
{
    // Two block families with both rounding flags off and one with both on; all of them try five
    // filters here.
    const CodingRules families[] = { { 2, false, false }, { 4, false, false }, { 8, true, true } };
    XorShift random { 4711u };
    for (const CodingRules& rules : families)
        for (int t = 0; t < 300; ++t)
        {
            std::int16_t x[2][28];
            std::vector<Candidate> candidates[2];
            SearchTask tasks[2];
            for (int k = 0; k < 2; ++k)
            {
                testsignals::fillCodingBlock(random, (t + 2 * k) % 5, x[k]);
                for (int filter = 0; filter < 5; ++filter)
                    for (int shift = 0; shift <= 16 - rules.bits; ++shift)
                        candidates[k].push_back({ filter, shift, filter * 32 + shift });
                for (std::size_t i = candidates[k].size(); i > 1; --i)
                    std::swap(candidates[k][i - 1], candidates[k][random.next() % i]);
                // The sizes include 0 and lengths at and around 8, 16 and beyond. Offsetting task
                // 1 by 7 gives the two tasks different lengths in the same case.
                const int sizes[] = { 1, 8, 9, 15, 16, 17, 0, 33, 52, 75 };
                const int size = std::min(sizes[(t + 7 * k) % 10], static_cast<int>(candidates[k].size()));
                const int count = (t + k) % 3 == 0 ? random.between(0, 28) : 28;
                int previous = 0, beforePrevious = 0;
                if ((t + k) % 4 != 0)
                {
                    previous = random.between(-32768, 32767);
                    beforePrevious = random.between(-32768, 32767);
                }
                // Once every 40 cases, one task alone gets a previous sample beyond 16 bits.
                if (t % 40 == 13 + k)
                    previous = -50000;
                tasks[k] = { x[k], count, previous, beforePrevious, candidates[k].data(), size };
            }
            for (const Lanes lanes : { Lanes::Scalar, Lanes::Wide })
            {
                // Winners start at -2, which is neither an index nor the empty-list result -1, so
                // a slot left unwritten fails.
                int winners[2] = { -2, -2 };
                leastErrorCandidatePair(tasks, rules, winners, lanes);
                for (int k = 0; k < 2; ++k)
                    ASSERT_EQ(winners[k], leastErrorCandidate(tasks[k].samples, tasks[k].count, tasks[k].previous,
                                                              tasks[k].beforePrevious, rules, tasks[k].candidates,
                                                              tasks[k].candidateCount, Lanes::Scalar))
                        << rules.bits << " bits, case " << t << ", task " << k << (lanes == Lanes::Wide ? ", wide" : ", scalar");
            }
        }
}

// The block coder's guided search over two windows at once, against one window at a time.
TEST(AdpcmSearch, GuidedBlockCodingsOfTwoWindowsMatchOneAtATime)
{
    // Each window holds 28 samples, or a random 1..27 in every fourth case, and starts from a
    // silent or a random 16-bit history.
    XorShift random { 99u };
    for (const int bits : { 2, 4, 8 })
        for (int t = 0; t < 200; ++t)
        {
            std::int16_t x[2][28];
            BlockWindow windows[2];
            for (int k = 0; k < 2; ++k)
            {
                testsignals::fillCodingBlock(random, (t + k) % 5, x[k]);
                const History history = (t + k) % 3 == 0 ? History {} : History { random.between(-32768, 32767), random.between(-32768, 32767) };
                windows[k] = { x[k], (t + k) % 4 == 1 ? random.between(1, 27) : 28, history };
            }
            BlockCoding codings[2];
            // Mask 31 offers all five filters, the same mask the one-window reference is given.
            chooseGuidedBlockCodings(windows, bits, 31, codings);
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(codings[k], chooseBlockCoding(windows[k].samples, windows[k].count, windows[k].history, bits,
                                                        Search::Guided, 31))
                    << bits << " bits, case " << t << ", window " << k;
        }
}
