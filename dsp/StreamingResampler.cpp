#include "dsp/StreamingResampler.h"

#include "dsp/Kaiser.h"
#include "dsp/WideDot.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace plexa {

namespace {

// The Kaiser window's shape parameter and the upsampling cutoff in cycles per input frame:
// 0.5 * (1 - 2.742 / 32) puts the end of the transition band at the Nyquist frequency of the
// slower rate for a window 32 frames wide on each side.
constexpr double kaiserBeta = 8.6;
constexpr double baseCutoff = 0.45715625;
constexpr int baseHalfTaps = 32;

double sinc(double u)
{
    if (u == 0.0)
        return 1.0;
    const double a = std::numbers::pi * u;
    return std::sin(a) / a;
}

// The dot product of one channel's span with the coefficients, in eight independent partial
// sums combined in a fixed order, so the result does not depend on where the span lies.
inline float dot(const float* x, const float* c, int taps)
{
    float lane[8] = {};
    int i = 0;
    for (; i + 8 <= taps; i += 8)
        for (int l = 0; l < 8; ++l)
            lane[l] += x[i + l] * c[i + l];
    float sum = ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7]));
    for (; i < taps; ++i)
        sum += x[i] * c[i];
    return sum;
}

#if PLEXA_WIDE_VECTORS
// pull's loop for two channels with exact phases: outputs from buffer frames x0 and x1 with
// the table's rows, the position advancing as pull's does. Returns the position and fraction
// after the last output.
struct Place
{
    std::int64_t position, fraction;
};

__attribute__((target("avx2"))) Place widePullPair(const float* x0, const float* x1, const float* rows, int halfTaps,
                                                   Place at, std::int64_t step, std::int64_t l, float* out0,
                                                   float* out1, int n)
{
    const int taps = 2 * halfTaps;
    const std::int64_t whole = step / l;
    const std::int64_t part = step % l;
    for (int j = 0; j < n; ++j)
    {
        const std::int64_t first = at.position - halfTaps + 1;
        wide::dotPair<wide::Pairing::Neighbours>(x0 + first, x1 + first, rows + at.fraction * taps, taps, out0[j], out1[j]);
        at.position += whole;
        at.fraction += part;
        if (at.fraction >= l)
        {
            at.fraction -= l;
            ++at.position;
        }
    }
    return at;
}
#endif

} // namespace

void StreamingResampler::prepare(int inputRate, int outputRate, int maxBlock, int numChannels)
{
    inputRate = std::max(inputRate, 1);
    outputRate = std::max(outputRate, 1);
    maxBlock = std::max(maxBlock, 0);
    channels = std::max(numChannels, 1);

    passthrough = inputRate == outputRate;
    const int g = std::gcd(inputRate, outputRate);
    step = inputRate / g;
    denominator = outputRate / g;
    ratio = static_cast<double>(outputRate) / static_cast<double>(inputRate);

    // Upsampling keeps the cutoff just below the input's Nyquist frequency; downsampling
    // scales the cutoff down to the output's and widens the span by the same factor.
    double halfWidth = baseHalfTaps;
    double cutoff = baseCutoff;
    halfTaps = baseHalfTaps;
    if (ratio < 1.0)
    {
        const std::int64_t scaled = std::int64_t { baseHalfTaps } * inputRate;
        halfTaps = static_cast<int>((scaled + outputRate - 1) / outputRate);   // ceil(32 / ratio)
        halfWidth = baseHalfTaps / ratio;
        cutoff = baseCutoff * ratio;
    }
    const int h = halfTaps;
    const int taps = 2 * h;

    exactPhases = denominator <= exactPhaseLimit;
    tablePhases = exactPhases ? static_cast<int>(denominator) : interpolatedPhases;
    const int p = tablePhases;

    // Row r is the filter for an output d = r / P frames past a buffer frame: tap i weighs the
    // frame at distance x = (i + 1 - h) - d. Each row is scaled to unity gain at DC.
    table.assign(static_cast<std::size_t>(p + 1) * static_cast<std::size_t>(taps), 0.0f);
    std::vector<double> row(static_cast<std::size_t>(taps));
    const double windowNorm = besselI0(kaiserBeta);
    for (int r = 0; r <= p; ++r)
    {
        const double d = static_cast<double>(r) / p;
        double sum = 0.0;
        for (int i = 0; i < taps; ++i)
        {
            const double x = (i + 1 - h) - d;
            double c = 0.0;
            if (std::abs(x) < halfWidth)
            {
                const double q = x / halfWidth;
                c = sinc(2.0 * cutoff * x) * besselI0(kaiserBeta * std::sqrt(1.0 - q * q)) / windowNorm;
            }
            row[static_cast<std::size_t>(i)] = c;
            sum += c;
        }
        float* out = table.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(taps);
        for (int i = 0; i < taps; ++i)
            out[i] = static_cast<float>(row[static_cast<std::size_t>(i)] / sum);
    }
    phase.assign(exactPhases ? 0 : static_cast<std::size_t>(taps), 0.0f);

    capacity = std::max(1024, 4 * (taps + maxBlock + 16));
    buffers.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(capacity), 0.0f));

    reset();
}

void StreamingResampler::reset()
{
    for (auto& buffer : buffers)
        std::fill(buffer.begin(), buffer.end(), 0.0f);

    fraction = 0;
    if (passthrough)
    {
        filled = 0;
        position = 0;
        latencyInput = 0.0;
    }
    else
    {
        // 2h - 1 frames of silence with the first output centred on the (h - 1)-th: the first
        // pushed frame reaches the centre h frames later.
        filled = 2 * halfTaps - 1;
        position = halfTaps - 1;
        latencyInput = halfTaps;
    }
}

void StreamingResampler::prime(int n)
{
    if (n <= 0)
        return;
    append(nullptr, n);
    latencyInput += n;
}

void StreamingResampler::push(const float* const* input, int n)
{
    append(input, n);
}

void StreamingResampler::append(const float* const* input, int n)
{
    if (n <= 0)
        return;
    if (std::int64_t { filled } + n > capacity)
        compact();

    const int count = std::min(n, capacity - filled);
    if (count <= 0)
        return;
    for (int ch = 0; ch < channels; ++ch)
    {
        float* to = buffers[static_cast<std::size_t>(ch)].data() + filled;
        if (input != nullptr)
            std::memcpy(to, input[ch], static_cast<std::size_t>(count) * sizeof(float));
        else
            std::memset(to, 0, static_cast<std::size_t>(count) * sizeof(float));
    }
    filled += count;
}

long StreamingResampler::outputsAvailable(long frames) const
{
    if (passthrough)
        return std::max(0L, static_cast<long>(frames - position));

    // Output j lies at position + (fraction + j M) / L and needs the frames up to its integer
    // part + h: count the j whose position stays below d + 1.
    const std::int64_t last = frames - 1 - halfTaps;
    if (position > last)
        return 0;
    const std::int64_t span = (last + 1) * denominator - (position * denominator + fraction);
    return static_cast<long>((span + step - 1) / step);
}

int StreamingResampler::inputNeededFor(int outputs) const
{
    if (outputs <= 0)
        return 0;
    if (passthrough)
        return static_cast<int>(std::max<std::int64_t>(0, position + outputs - filled));

    // The last output's integer position, and the frame h past it that it needs.
    const std::int64_t last = (position * denominator + fraction + (outputs - 1) * step) / denominator;
    return static_cast<int>(std::max<std::int64_t>(0, last + halfTaps + 1 - filled));
}

void StreamingResampler::pull(float* const* output, int n)
{
    const int k = static_cast<int>(std::min<long>(n, available()));

    if (passthrough)
    {
        if (k > 0)
        {
            for (int ch = 0; ch < channels; ++ch)
                std::memcpy(output[ch], buffers[static_cast<std::size_t>(ch)].data() + position,
                            static_cast<std::size_t>(k) * sizeof(float));
            position += k;
        }
        compact();
        return;
    }
    if (k <= 0)
        return;

    const int taps = 2 * halfTaps;
    const int numChannels = channels;
    const std::int64_t l = denominator;
    const std::int64_t whole = step / l;        // M = whole * L + part
    const std::int64_t part = step % l;
    const bool exact = exactPhases;
    const int p = tablePhases;
    const float* rows = table.data();
    float* interpolated = phase.data();
    std::int64_t pos = position;
    std::int64_t frac = fraction;
    const bool wide = wideVectors;

#if PLEXA_WIDE_VECTORS
    if (wide && exact && numChannels == 2)
    {
        const Place end = widePullPair(buffers[0].data(), buffers[1].data(), rows, halfTaps, { pos, frac }, step, l,
                                       output[0], output[1], k);
        position = end.position;
        fraction = end.fraction;
        if (position - halfTaps >= capacity / 2)
            compact();
        return;
    }
#endif
    for (int j = 0; j < k; ++j)
    {
        const float* c = nullptr;
        if (exact)
        {
            c = rows + frac * taps;
        }
        else
        {
            const double x = static_cast<double>(frac) / static_cast<double>(l) * p;
            const int r = std::min(static_cast<int>(x), p - 1);
            const float t = static_cast<float>(x - r);
            const float* c0 = rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(taps);
            const float* c1 = c0 + taps;
            for (int i = 0; i < taps; ++i)
                interpolated[i] = c0[i] + (c1[i] - c0[i]) * t;
            c = interpolated;
        }

        const std::int64_t first = pos - halfTaps + 1;
        int ch = 0;
#if PLEXA_WIDE_VECTORS
        if (wide)
            for (; ch + 2 <= numChannels; ch += 2)
                wide::dotPair<wide::Pairing::Neighbours>(buffers[static_cast<std::size_t>(ch)].data() + first,
                                                         buffers[static_cast<std::size_t>(ch) + 1].data() + first, c,
                                                         taps, output[ch][j], output[ch + 1][j]);
#endif
        for (; ch < numChannels; ++ch)
            output[ch][j] = dot(buffers[static_cast<std::size_t>(ch)].data() + first, c, taps);

        pos += whole;
        frac += part;
        if (frac >= l)
        {
            frac -= l;
            ++pos;
        }
    }

    position = pos;
    fraction = frac;
    if (position - halfTaps >= capacity / 2)
        compact();
}

void StreamingResampler::compact()
{
    const std::int64_t firstNeeded = passthrough ? position : position - halfTaps + 1;
    const int k = static_cast<int>(std::min<std::int64_t>(firstNeeded, filled));
    if (k <= 0)
        return;

    const int keep = filled - k;
    for (auto& buffer : buffers)
        if (keep > 0)
            std::memmove(buffer.data(), buffer.data() + k, static_cast<std::size_t>(keep) * sizeof(float));
    filled = keep;
    position -= k;
}

} // namespace plexa
