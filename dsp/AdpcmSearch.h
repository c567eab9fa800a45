// AdpcmSearch: the least-error search over (filter, shift) codings shared by the console's block
// coder (Adpcm) and the CD-ROM XA sound-unit coder (XaCodec).
#pragma once

#include <cstdint>

namespace plexa::adpcm
{

// How one family of coders quantises a residual. A candidate codes sample x after prediction p
// at residual right shift k (= maxShift - shift) with the code
//   c = clamp((x - p + half) >> k, codeMin, codeMax),  half = 2^(k - 1) (0 at k = 0),
// which rounds halves up; with halvesAwayFromZero a negative residual first loses one, so that
// halves round away from zero. It reconstructs as clamp16((c << k) + p). With nearestAtFullScale a
// reconstruction past full scale also tries the codes c - 1 and c + 1 (in that order) and keeps
// one only if its clamped value comes strictly closer to x.
struct CodingRules
{
    int bits = 4;      // bits per code: maxShift = 16 - bits, codes -2^(bits - 1) .. 2^(bits - 1) - 1
    bool halvesAwayFromZero = false;
    bool nearestAtFullScale = false;
};

struct Candidate
{
    int filter = 0; // 0..4, coefficients filterPositive / filterNegative of Adpcm.h
    int shift = 0;  // 0..16 - bits
    int rank = 0;   // place in the tie-break order: of equal errors, the lowest rank wins
};

// Which implementation runs the candidates: one after another, or sixteen at a time in the lanes
// of two 256-bit integer vectors. Both give the same results; Wide falls back to Scalar on a
// processor without those vectors.
enum class Lanes
{
    Scalar,
    Wide
};

// Wide where this processor supports it, otherwise Scalar.
Lanes fastestLanes();

// Codes count samples (count <= 28) from (previous, beforePrevious) with each of the candidates
// and returns the index of the one of least squared error; of equal errors, the one of lowest
// rank. The candidates are tried in the order given: the likely winners first make a tight bound
// at which the others are abandoned early; the order never changes the result. Returns -1 for an
// empty list.
int leastErrorCandidate(const std::int16_t* samples, int count, int previous, int beforePrevious,
                        const CodingRules& rules, const Candidate* candidates, int candidateCount,
                        Lanes lanes = fastestLanes());

// One search for leastErrorCandidatePair: leastErrorCandidate's arguments.
struct SearchTask
{
    const std::int16_t* samples = nullptr;
    int count = 0;
    int previous = 0;
    int beforePrevious = 0;
    const Candidate* candidates = nullptr;
    int candidateCount = 0;
};

// Two independent searches under the same rules, with the results of two calls of
// leastErrorCandidate (winners[t] for tasks[t]). Where the lanes are Wide, the two tasks' batches
// of sixteen candidates run side by side, each under its own task's bound: each sample's coding
// waits on the one before it, so the other task's lanes fill that wait.
void leastErrorCandidatePair(const SearchTask (&tasks)[2], const CodingRules& rules, int (&winners)[2],
                             Lanes lanes = fastestLanes());

// Codes count samples with one filter and shift under rules from (previous, beforePrevious):
// writes the codes (when codes is not null) and returns the squared error. Advances the pair
// to the last two reconstructed samples.
std::int64_t codeWith(const std::int16_t* samples, int count, int& previous, int& beforePrevious,
                      const CodingRules& rules, int filter, int shift, std::int8_t* codes);

} // namespace plexa::adpcm
