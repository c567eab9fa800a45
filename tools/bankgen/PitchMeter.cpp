/*
 * Estimates a pitch in two passes over one span of 16-bit samples. A cumulative normalised
 * difference curve first picks a whole-sample period near the expected one. Stretch::refine then
 * narrows that period to a fraction of a sample, first at the period itself and then at doubled
 * multiples of it. Stretch holds the pointer already offset to start, the span length and whether
 * lags wrap, so every difference sum reads only inside the span.
 */
#include "tools/bankgen/PitchMeter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace bankgen
{

namespace
{

struct Stretch
{
    const std::int16_t* x;
    int length;
    bool circular;

    // Sums the squared differences between the first window samples and the samples lag later.
    // With circular, the later index wraps back to the stretch start; otherwise the caller must
    // keep window + lag within length.
    double difference(int window, int lag) const
    {
        double sum = 0;
        for (int i = 0; i < window; ++i)
        {
            int j = i + lag;
            if (circular && j >= length)
                j %= length;
            const double d = double(x[i]) - double(x[j]);
            sum += d * d;
        }
        return sum;
    }

    // The lag of the difference minimum near lag, to a fraction of a sample.
    double refine(int window, int lag) const
    {
        int best = lag;
        double bestValue = difference(window, lag);
        for (int l = std::max(2, lag - 2); l <= lag + 2; ++l)
        {
            const double v = difference(window, l);
            if (v < bestValue)
            {
                bestValue = v;
                best = l;
            }
        }
        // Fits a parabola through the three sums around the best lag. A non-positive curvature
        // gives no offset, and the offset is clamped to half a sample either way.
        const double a = difference(window, best - 1), c = difference(window, best + 1);
        const double denominator = a - 2 * bestValue + c;
        const double offset = denominator > 0 ? 0.5 * (a - c) / denominator : 0.0;
        return best + std::clamp(offset, -0.5, 0.5);
    }
};

} // namespace

double measureFundamental(const std::int16_t* x, int start, int length, int sampleRate, double expectedHz,
                          bool circular)
{
    const double period = sampleRate / expectedHz;
    // For example, 44100 Hz and an expected 440 Hz give a period of about 100.2 samples, lags up
    // to 223, and a non-circular coarse window of 601 samples.
    const int maxLag = static_cast<int>(std::ceil(2.2 * period)) + 2;
    const int coarseWindow = circular ? std::min(length, 16384) : std::min(4096, std::max(512, static_cast<int>(6 * period)));
    if (length < std::min(length, 512) + maxLag + 4 || (!circular && length < coarseWindow + maxLag + 4))
        return 0.0;
    const Stretch s { x + start, length, circular };

    // Cumulative mean normalised difference; the first dip under the threshold wins.
    std::vector<double> d(static_cast<std::size_t>(maxLag + 1), 1.0);
    double running = 0;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const double raw = s.difference(coarseWindow, lag);
        running += raw;
        // Each raw sum is divided by the mean of all sums up to its lag, so d starts near 1 and
        // dips toward 0 at lags that match the period. d[0] stays 1.
        d[static_cast<std::size_t>(lag)] = running > 0 ? raw * lag / running : 1.0;
    }
    const int minLag = std::max(2, static_cast<int>(0.4 * period));
    int chosen = -1, bestLag = minLag;
    for (int lag = minLag; lag < maxLag; ++lag)
    {
        const double v = d[static_cast<std::size_t>(lag)];
        if (v < d[static_cast<std::size_t>(bestLag)])
            bestLag = lag;
        if (chosen < 0 && v < 0.2 && v <= d[static_cast<std::size_t>(lag - 1)] && v <= d[static_cast<std::size_t>(lag + 1)])
            chosen = lag;
    }
    if (chosen < 0)
        chosen = bestLag;

    // Refine with the longest window over a growing number of periods (up to 30 ms, where
    // detuned ensemble voices still agree on the phase).
    const int longestLag = static_cast<int>(std::min(0.03 * sampleRate, length / 3.0));
    const int window = circular ? length : length - longestLag - 4;
    double estimate = s.refine(window, chosen);
    // With a period near 100.2 samples and a longest lag of 1323 (30 ms at 44100 Hz), refinement
    // runs near lags 200, 401 and 802 and stops before 1604. The +3 keeps refine's ±2 search and
    // its neighbour reads within longestLag, which the non-circular window leaves room for.
    for (int multiple = 2; multiple * estimate + 3 <= longestLag; multiple *= 2)
        estimate = s.refine(window, static_cast<int>(std::lround(estimate * multiple))) / multiple;
    return sampleRate / estimate;
}

} // namespace bankgen
