#include "dsp/XaStream.h"

#include "dsp/Kaiser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

namespace plexa {
namespace xa {

namespace {

inline int clamp16(int value)
{
    return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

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

// The largest residual of predicting the input from the input itself with one filter.
inline int peakResidual(const short* samples, int filter, const DecoderState& state)
{
    int s1 = state.s1;
    int s2 = state.s2;
    int peak = 0;
    for (int i = 0; i < samplesPerUnit; ++i)
    {
        const int x = samples[i];
        const int residual = std::abs(x - predict(filter, s1, s2));
        peak = residual > peak ? residual : peak;
        s2 = s1;
        s1 = x;
    }
    return peak;
}

// The shift whose step is the finest that still reaches the peak residual: usually the
// winner or next to it.
inline int likelyShift(int peak, int maxShift, int codeMax)
{
    for (int k = 0; k <= maxShift; ++k)
    {
        const int reach = (codeMax << k) + (k > 0 ? 1 << (k - 1) : 0);
        if (peak <= reach)
            return maxShift - k;
    }
    return 0;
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
            const int peak = peakResidual(samples, filter, state);
            if (peak < smallestPeak)
            {
                smallestPeak = peak;
                likelyFilter = filter;
            }
        }
        const int likely = likelyShift(smallestPeak, maxShift, codeMax);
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

namespace {

// Kaiser window with beta 6 at offset m from the centre of a window of half-width halfWidth.
double kaiser(double m, double halfWidth)
{
    const double r = m / halfWidth;
    const double inside = 1.0 - r * r;
    return besselI0(6.0 * std::sqrt(inside > 0.0 ? inside : 0.0)) / besselI0(6.0);
}

// A float as a 16-bit word: rounded to nearest (halves away from zero) and clamped.
inline short roundToWord(float value)
{
    if (!(value > -32768.0f))
        return -32768; // also NaN
    if (value >= 32767.0f)
        return 32767;
    // In this range truncation is exact, and so is the remainder.
    const int whole = static_cast<int>(value);
    const float remainder = value - static_cast<float>(whole);
    return static_cast<short>(whole + (remainder >= 0.5f ? 1 : (remainder <= -0.5f ? -1 : 0)));
}

// The polyphase and interpolator sums run as interleaved partial sums, lane l taking every
// 8th (or 4th) product from l, combined pairwise at the end; the compiler keeps the lanes
// in vector registers.
inline float dot64(const float* x, const float* h)
{
    float lane[8] = {};
    for (int j = 0; j < 64; j += 8)
        for (int l = 0; l < 8; ++l)
            lane[l] += x[j + l] * h[j + l];
    return ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
}

inline float dot16(const short* x, const float* h)
{
    float lane[4] = {};
    for (int j = 0; j < 16; j += 4)
        for (int l = 0; l < 4; ++l)
            lane[l] += static_cast<float>(x[j + l]) * h[j + l];
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

// The zigzag rows padded with zeros to 32 coefficients, for whole-vector sums.
struct ZigzagRows
{
    std::int16_t rows[7][32] = {};
};

constexpr ZigzagRows padZigzag()
{
    ZigzagRows padded;
    for (int row = 0; row < 7; ++row)
        for (int j = 0; j < 29; ++j)
            padded.rows[row][j] = xa::zigzag[row][j];
    return padded;
}

constexpr ZigzagRows zigzagPadded = padZigzag();

// The largest |sample| times the largest sum of |coefficients| of a row.
constexpr std::int64_t zigzagReach()
{
    std::int64_t largest = 0;
    for (const auto& row : xa::zigzag)
    {
        std::int64_t sum = 0;
        for (const std::int16_t c : row)
            sum += c < 0 ? -c : c;
        largest = sum > largest ? sum : largest;
    }
    return 32768 * largest;
}
static_assert(zigzagReach() <= std::numeric_limits<std::int32_t>::max(), "zigzag sums must be exact in 32 bits");

} // namespace

XaStream::XaStream()
{
    fade.length = fadeLength;
    configure();
    reset();
}

double XaStream::contentDelay(XaMode mode)
{
    switch (mode)
    {
    case XaMode::Full4:
    case XaMode::Full8:
        return 44.406666666666666;
    case XaMode::Half4:
    case XaMode::Half8:
        return 62.423333333333332;
    default:
        return 0.0;
    }
}

void XaStream::setMode(XaMode newMode)
{
    const int value = static_cast<int>(newMode);
    newMode = static_cast<XaMode>(value < 0 ? 0 : (value > 4 ? 4 : value));
    if (newMode == mode)
        return;
    mode = newMode;
    switchPending = true;
    fade.setTarget(0.0f);
}

void XaStream::reset()
{
    switchPending = false;
    activeMode = mode;
    holdCountdown = 0;
    configure();
    clearChannels();
    dryPosition = 0;
    for (Channel& channel : channels)
        for (float& d : channel.dry)
            d = 0.0f;
    fade.snapTo(activeMode != XaMode::Off ? 1.0f : 0.0f);
}

void XaStream::configure()
{
    const bool half = activeMode == XaMode::Half4 || activeMode == XaMode::Half8;
    halfRate = half;
    bitsPerSample = activeMode == XaMode::Full8 || activeMode == XaMode::Half8 ? 8 : 4;

    // Upsample by L, low-pass, take every 7th: 44.1 kHz x 6/7 = 37.8 kHz, x 3/7 = 18.9 kHz.
    phases = half ? 3 : 6;
    const int length = half ? 192 : 384;
    const double fc = half ? 0.061980347694633411 : 0.062358276643990927; // 8.2 / 16.5 kHz
    const double centre = (length - 1) / 2.0;
    fir.fill(0.0f);
    for (int k = 0; k < length; ++k)
    {
        const double m = k - centre; // never 0: the length is even
        const double h = phases * std::sin(2.0 * std::numbers::pi * fc * m) / (std::numbers::pi * m) * kaiser(m, centre);
        fir[static_cast<std::size_t>((k % phases) * taps + k / phases)] = static_cast<float>(h);
    }

    // 2x interpolator for the 18.9 kHz stream: a 9 kHz cutoff at 37.8 kHz, split into the
    // branches that make the even and the odd output samples.
    for (int n = 0; n < 32; ++n)
    {
        const double m = n - 15.5;
        const double g = 2.0 * std::sin(1.4959965017094252 * m) / (std::numbers::pi * m) * kaiser(m, 15.5);
        if (n % 2 == 0)
            halfEven[n / 2] = static_cast<float>(g);
        else
            halfOdd[(n - 1) / 2] = static_cast<float>(g);
    }
}

void XaStream::clearChannels()
{
    upPosition = 0;
    inputCount = 0;
    // Queued silence tops the path's own delay up to the dry line's 160 samples.
    const int queued = latency - static_cast<int>(std::lround(contentDelay(activeMode)));
    for (Channel& channel : channels)
    {
        std::fill(std::begin(channel.input), std::end(channel.input), 0.0f);
        channel.inputWrite = 0;
        std::fill(std::begin(channel.pcm), std::end(channel.pcm), short { 0 });
        channel.pcmCount = 0;
        channel.coder = {};
        std::fill(std::begin(channel.zigzagRing), std::end(channel.zigzagRing), short { 0 });
        channel.zigzagWrite = 0;
        channel.zigzagCount = 0;
        std::fill(std::begin(channel.halfRing), std::end(channel.halfRing), short { 0 });
        channel.halfWrite = 0;
        std::fill(std::begin(channel.queue), std::end(channel.queue), 0.0f);
        channel.queueRead = 0;
        channel.queueCount = queued;
    }
}

void XaStream::pushStream(Channel& channel, short sample)
{
    channel.pcm[channel.pcmCount++] = sample;
    if (channel.pcmCount < xa::samplesPerUnit)
        return;
    channel.pcmCount = 0;

    const xa::Unit unit = xa::encodeUnit(channel.pcm, bitsPerSample, channel.coder);
    short decoded[xa::samplesPerUnit];
    xa::decodeUnit(unit, bitsPerSample, channel.coder, decoded);

    if (!halfRate)
    {
        for (const short s : decoded)
            pushZigzag(channel, s);
        return;
    }
    // 18.9 kHz: each decoded sample makes two 37.8 kHz samples, from the even and the odd
    // branch of the 2x interpolator.
    for (const short s : decoded)
    {
        const int w = (channel.halfWrite - 1) & 15;
        channel.halfWrite = w;
        channel.halfRing[w] = s;
        channel.halfRing[w + 16] = s;
        const short* recent = channel.halfRing + w;
        pushZigzag(channel, roundToWord(dot16(recent, halfEven)));
        pushZigzag(channel, roundToWord(dot16(recent, halfOdd)));
    }
}

void XaStream::pushZigzag(Channel& channel, short sample)
{
    const int w = (channel.zigzagWrite - 1) & 31;
    channel.zigzagWrite = w;
    channel.zigzagRing[w] = sample;
    channel.zigzagRing[w + 32] = sample;
    if (++channel.zigzagCount < 6)
        return;
    channel.zigzagCount = 0;

    // Every six 37.8 kHz samples make seven 44.1 kHz samples. The sums are exact in 32 bits
    // (see zigzagReach), in any order.
    const short* recent = channel.zigzagRing + w;
    for (int row = 0; row < 7; ++row)
    {
        if (channel.queueCount >= queueSize)
            return;
        std::int32_t acc = 0;
        for (int j = 0; j < 32; ++j)
            acc += static_cast<std::int32_t>(recent[j]) * static_cast<std::int32_t>(zigzagPadded.rows[row][j]);
        int value = acc / 32768; // truncates toward zero
        value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
        channel.queue[(channel.queueRead + channel.queueCount) % queueSize] = static_cast<float>(value) / 32768.0f;
        ++channel.queueCount;
    }
}

void XaStream::process(float* left, float* right, int n)
{
    float* const io[2] = { left, right };
    Channel& first = channels[0];
    Channel& second = channels[1];
    int position = dryPosition;
    for (int i = 0; i < n; ++i)
    {
        if (switchPending && fade.current <= 0.0f)
        {
            // Faded out: rebuild the pipeline for the new mode while the dry line plays.
            switchPending = false;
            activeMode = mode;
            configure();
            clearChannels();
            holdCountdown = activeMode != XaMode::Off ? holdAfterSwitch : 0;
        }
        if (holdCountdown > 0 && --holdCountdown == 0)
            fade.setTarget(1.0f);
        const float g = fade.next();

        if (activeMode == XaMode::Off)
        {
            for (int c = 0; c < 2; ++c)
            {
                float& slot = channels[c].dry[position];
                const float d = slot;
                slot = io[c][i];
                io[c][i] = d * (1.0f - g);
            }
            position = position + 1 == latency ? 0 : position + 1;
            continue;
        }

        for (int c = 0; c < 2; ++c)
        {
            Channel& channel = channels[c];
            const int w = (channel.inputWrite - 1) & (taps - 1);
            channel.inputWrite = w;
            channel.input[w] = io[c][i];
            channel.input[w + taps] = io[c][i];
        }

        // Outputs fall on every 7th position of the L-times upsampled input; the branch of
        // the polyphase filter is the position's offset past the newest input.
        const std::int64_t base = inputCount * phases;
        while (upPosition < base + phases)
        {
            const float* branch = fir.data() + (upPosition - base) * taps;
            const float accFirst = dot64(first.input + first.inputWrite, branch);
            const float accSecond = dot64(second.input + second.inputWrite, branch);
            pushStream(first, roundToWord(accFirst * 32768.0f));
            pushStream(second, roundToWord(accSecond * 32768.0f));
            upPosition += 7;
        }
        ++inputCount;

        for (int c = 0; c < 2; ++c)
        {
            Channel& channel = channels[c];
            float v = 0.0f;
            if (channel.queueCount > 0)
            {
                v = channel.queue[channel.queueRead];
                channel.queueRead = (channel.queueRead + 1) & (queueSize - 1);
                --channel.queueCount;
            }
            float& slot = channel.dry[position];
            const float d = slot;
            slot = io[c][i];
            io[c][i] = d + (v - d) * g;
        }
        position = position + 1 == latency ? 0 : position + 1;
    }
    dryPosition = position;
}

} // namespace plexa
