#include "dsp/XaStream.h"

#include "dsp/Console.h"
#include "dsp/Kaiser.h"
#include "dsp/WideDot.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#if PLEXA_WIDE_VECTORS
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plexa {

namespace {

// Kaiser window with beta 6 at offset m from the centre of a window of half-width halfWidth.
double kaiser(double m, double halfWidth)
{
    const double r = m / halfWidth;
    const double inside = 1.0 - r * r;
    return besselI0(6.0 * std::sqrt(inside > 0.0 ? inside : 0.0)) / besselI0(6.0);
}

// A float in word units as a 16-bit sample: rounded to nearest (halves away from zero) and clamped.
inline short toSample(float value)
{
    return static_cast<short>(roundToWord(value));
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
    alignas(16) std::int16_t rows[7][32] = {};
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

// A row's sum as the queued sample: over 32768, truncated toward zero, clamped to 16 bits.
inline float zigzagValue(std::int32_t sum)
{
    return static_cast<float>(clamp16(sum / 32768)) / 32768.0f;
}

#if PLEXA_WIDE_VECTORS
// All seven rows' zigzagValue at once in 256-bit vectors (values[7] is 0): each row's products in
// 32-bit pairs, the rows' lanes summed by pairwise horizontal adds, exact in any order.
__attribute__((target("avx2"))) void wideZigzagRows(const short* recent, float (&values)[8])
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(recent));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(recent + 16));
    __m256i rows[8];
    for (int row = 0; row < 7; ++row)
    {
        const std::int16_t* c = zigzagPadded.rows[row];
        rows[row] = _mm256_add_epi32(_mm256_madd_epi16(low, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c))),
                                     _mm256_madd_epi16(high, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 16))));
    }
    rows[7] = _mm256_setzero_si256();
    // After two rounds each 128-bit half holds the four partial sums of rows 0..3 (4..7) from
    // that half; the halves then add up.
    const __m256i first = _mm256_hadd_epi32(_mm256_hadd_epi32(rows[0], rows[1]), _mm256_hadd_epi32(rows[2], rows[3]));
    const __m256i second = _mm256_hadd_epi32(_mm256_hadd_epi32(rows[4], rows[5]), _mm256_hadd_epi32(rows[6], rows[7]));
    const __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(first, second, 0x20),
                                          _mm256_permute2x128_si256(first, second, 0x31));
    // sum / 32768 truncated toward zero: negative sums take 32767 before the arithmetic shift.
    const __m256i quotient = _mm256_srai_epi32(
        _mm256_add_epi32(sums, _mm256_and_si256(_mm256_srai_epi32(sums, 31), _mm256_set1_epi32(32767))), 15);
    const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(quotient, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
    _mm256_store_ps(values, _mm256_mul_ps(_mm256_cvtepi32_ps(clamped), _mm256_set1_ps(1.0f / 32768.0f)));
}
#endif

} // namespace

XaStream::XaStream()
{
    fade.length = fadeLength;
    designFilters();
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

void XaStream::designFilters()
{
    // Upsample by L, low-pass, take every 7th: 44.1 kHz x 6/7 = 37.8 kHz, x 3/7 = 18.9 kHz.
    for (const bool half : { false, true })
    {
        const int designPhases = half ? 3 : 6;
        const int offset = half ? 6 * taps : 0;
        const int length = half ? 192 : 384;
        const double fc = half ? 0.061980347694633411 : 0.062358276643990927; // 8.2 / 16.5 kHz
        const double centre = (length - 1) / 2.0;
        for (int k = 0; k < length; ++k)
        {
            const double m = k - centre; // never 0: the length is even
            const double h = designPhases * std::sin(2.0 * std::numbers::pi * fc * m) / (std::numbers::pi * m) * kaiser(m, centre);
            fir[static_cast<std::size_t>(offset + (k % designPhases) * taps + k / designPhases)] = static_cast<float>(h);
        }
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

void XaStream::configure()
{
    const bool half = activeMode == XaMode::Half4 || activeMode == XaMode::Half8;
    halfRate = half;
    bitsPerSample = activeMode == XaMode::Full8 || activeMode == XaMode::Half8 ? 8 : 4;
    phases = half ? 3 : 6;
    firOffset = half ? 6 * taps : 0;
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

void XaStream::pushStreams(short firstSample, short secondSample)
{
    // Both channels fill their units together.
    Channel& first = channels[0];
    Channel& second = channels[1];
    first.pcm[first.pcmCount++] = firstSample;
    second.pcm[second.pcmCount++] = secondSample;
    if (first.pcmCount < xa::samplesPerUnit)
        return;
    first.pcmCount = 0;
    second.pcmCount = 0;

    const short* const pcm[2] = { first.pcm, second.pcm };
    const xa::DecoderState states[2] = { first.coder, second.coder };
    xa::Unit units[2];
    xa::encodeUnits(pcm, bitsPerSample, states, units);
    playUnit(first, units[0]);
    playUnit(second, units[1]);
}

void XaStream::playUnit(Channel& channel, const xa::Unit& unit)
{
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
        pushZigzag(channel, toSample(dot16(recent, halfEven)));
        pushZigzag(channel, toSample(dot16(recent, halfOdd)));
    }
}

void XaStream::enqueue(Channel& channel, float value)
{
    channel.queue[(channel.queueRead + channel.queueCount) & (queueSize - 1)] = value;
    ++channel.queueCount;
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
#if PLEXA_WIDE_VECTORS
    if (wideVectors)
    {
        alignas(32) float values[8];
        wideZigzagRows(recent, values);
        for (int row = 0; row < 7 && channel.queueCount < queueSize; ++row)
            enqueue(channel, values[row]);
        return;
    }
#endif
    for (int row = 0; row < 7; ++row)
    {
        if (channel.queueCount >= queueSize)
            return;
        std::int32_t acc = 0;
#if defined(__SSE2__)
        // Pairs of 16-bit products summed in 32-bit lanes.
        __m128i sums = _mm_setzero_si128();
        for (int j = 0; j < 32; j += 8)
            sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(recent + j)),
                                                      _mm_load_si128(reinterpret_cast<const __m128i*>(zigzagPadded.rows[row] + j))));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
        acc = _mm_cvtsi128_si32(sums);
#else
        for (int j = 0; j < 32; ++j)
            acc += static_cast<std::int32_t>(recent[j]) * static_cast<std::int32_t>(zigzagPadded.rows[row][j]);
#endif
        enqueue(channel, zigzagValue(acc));
    }
}

void XaStream::process(float* left, float* right, int n)
{
    float* const io[2] = { left, right };
    Channel& first = channels[0];
    Channel& second = channels[1];
    int position = dryPosition;
    int i = 0;
    if (activeMode == XaMode::Off && !switchPending && holdCountdown == 0 && fade.countdown == 0)
    {
        // Off and settled: the dry line alone, scaled by the same 1 - g as sample by sample,
        // in runs up to the line's end.
        const float dryGain = 1.0f - fade.current;
        while (i < n)
        {
            const int run = std::min(n - i, latency - position);
            for (int c = 0; c < 2; ++c)
            {
                float* const line = channels[c].dry + position;
                float* const samples = io[c] + i;
                for (int k = 0; k < run; ++k)
                {
                    const float d = line[k];
                    line[k] = samples[k];
                    samples[k] = d * dryGain;
                }
            }
            i += run;
            position = position + run == latency ? 0 : position + run;
        }
    }
    for (; i < n; ++i)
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
            const float* branch = fir.data() + firOffset + (upPosition - base) * taps;
            float accFirst = 0.0f, accSecond = 0.0f;
#if PLEXA_WIDE_VECTORS
            if (wideVectors)
                wide::dotPair<wide::Pairing::Alternate>(first.input + first.inputWrite, second.input + second.inputWrite, branch,
                                                        taps, accFirst, accSecond);
            else
#endif
            {
                accFirst = dot64(first.input + first.inputWrite, branch);
                accSecond = dot64(second.input + second.inputWrite, branch);
            }
            pushStreams(toSample(accFirst * 32768.0f), toSample(accSecond * 32768.0f));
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
