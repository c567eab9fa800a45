#include "dsp/SpuReverb.h"

#include "dsp/WideVectors.h"

#if PLEXA_WIDE_VECTORS
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

namespace plexa {

namespace {

using R = ReverbRegisters;

// The chip's presets. Every one reads both inputs at -1.0 (0x8000) and writes both outputs at
// 0.5 (0x4000). Each row lists the 35 register words in register order: dAPF1 .. mRAPF2 in
// rows of ten, then vLIN, vRIN, mBASE, vLOUT, vROUT.
constexpr ReverbMode modes[SpuReverb::numModes] = {
    { "Room",
      { { 0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300,
          0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000,
          0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C,
          0x8000, 0x8000, 0xFB28, 0x4000, 0x4000 } },
      6.0 },
    { "Studio Small",
      { { 0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0,
          0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266, 0x031C, 0x025D, 0x025C, 0x018E,
          0x022F, 0x0135, 0x01D2, 0x00B7, 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026,
          0x8000, 0x8000, 0xFC18, 0x4000, 0x4000 } },
      6.0 },
    { "Studio Medium",
      { { 0x00B1, 0x007F, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
          0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E,
          0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080,
          0x8000, 0x8000, 0xF6F8, 0x4000, 0x4000 } },
      6.0 },
    { "Studio Large",
      { { 0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0,
          0x0DFB, 0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973, 0x0B59, 0x08DA, 0x08D9, 0x05E9,
          0x07EC, 0x04B0, 0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA,
          0x8000, 0x8000, 0xF204, 0x4000, 0x4000 } },
      6.0 },
    { "Hall",
      { { 0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00,
          0x15BA, 0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1, 0x11C0, 0x0DC3, 0x0DC0, 0x09C1,
          0x0BC4, 0x07C1, 0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A,
          0x8000, 0x8000, 0xEA44, 0x4000, 0x4000 } },
      6.0 },
    { "Space",
      { { 0x033D, 0x0231, 0x7E00, 0x5000, 0xB400, 0xB000, 0x4C00, 0xB000, 0x6000, 0x5400,
          0x1ED6, 0x1A31, 0x1D14, 0x183B, 0x1BC2, 0x16B2, 0x1A32, 0x15EF, 0x15EE, 0x1055,
          0x1334, 0x0F2D, 0x11F6, 0x0C5D, 0x1056, 0x0AE1, 0x0AE0, 0x07A2, 0x0464, 0x0232,
          0x8000, 0x8000, 0xE128, 0x4000, 0x4000 } },
      15.0 },
    // Echo and Delay differ only in vWALL: Echo feeds its single tap back, Delay repeats once.
    { "Echo",
      { { 0x0001, 0x0001, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x8100, 0x0000, 0x0000,
          0x1FFF, 0x0FFF, 0x1005, 0x0005, 0x0000, 0x0000, 0x1005, 0x0005, 0x0000, 0x0000,
          0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1004, 0x1002, 0x0004, 0x0002,
          0x8000, 0x8000, 0xCFF8, 0x4000, 0x4000 } },
      1000.0 },
    { "Delay",
      { { 0x0001, 0x0001, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
          0x1FFF, 0x0FFF, 0x1005, 0x0005, 0x0000, 0x0000, 0x1005, 0x0005, 0x0000, 0x0000,
          0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1004, 0x1002, 0x0004, 0x0002,
          0x8000, 0x8000, 0xCFF8, 0x4000, 0x4000 } },
      6.0 },
    { "Half Echo",
      { { 0x0017, 0x0013, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0x8500, 0x5F80, 0x54C0,
          0x0371, 0x02AF, 0x02E5, 0x01DF, 0x02B0, 0x01D7, 0x0358, 0x026A, 0x01D6, 0x011E,
          0x012D, 0x00B1, 0x011F, 0x0059, 0x01A0, 0x00E3, 0x0058, 0x0040, 0x0028, 0x0014,
          0x8000, 0x8000, 0xF880, 0x4000, 0x4000 } },
      6.0 },
};

constexpr float volumeOf(std::uint16_t word)
{
    return static_cast<float>(static_cast<std::int16_t>(word)) / 32768.0f;
}

// Every sum the network writes back or passes on saturates at the 16-bit range.
inline float clampSample(float v)
{
    return std::min(std::max(v, -1.0f), SpuReverbCore::maxSample);
}

inline float wordValue(std::int16_t word)
{
    return static_cast<float>(word) * (1.0f / 32768.0f);
}

// A value clampSample has passed (in range, or a NaN) as a word, truncated toward zero; a NaN
// stores 0.
inline std::int16_t clampedWord(float clamped)
{
#if defined(__SSE2__)
    // The conversion gives 0x80000000 for a NaN, whose low 16 bits are 0.
    return static_cast<std::int16_t>(_mm_cvttss_si32(_mm_set_ss(clamped * 32768.0f)));
#else
    return clamped == clamped ? static_cast<std::int16_t>(clamped * 32768.0f) : std::int16_t { 0 };
#endif
}

// A side's words at the ring's current position, each offset wrapped as it is used.
struct WrappedWords
{
    std::int16_t* ring;
    const int* taps;
    int at;
    int wrap;

    std::int16_t& word(int tap) const
    {
        int i = taps[tap] + at;
        if (i >= wrap)
            i -= wrap;
        return ring[i];
    }
    float raw(int tap) const { return static_cast<float>(word(tap)); }
    float load(int tap) const { return wordValue(word(tap)); }
    void store(int tap, float clamped) const { word(tap) = clampedWord(clamped); }
};

// A side's words in a stretch of pairs in which no tap wraps: tap t of pair k is words[t][k].
struct StretchWords
{
    std::int16_t* const* words;
    int k;

    float raw(int tap) const { return static_cast<float>(words[tap][k]); }
    float load(int tap) const { return wordValue(words[tap][k]); }
    void store(int tap, float clamped) const { words[tap][k] = clampedWord(clamped); }
};

// The half-band filter with its zero taps left out. Going down, every tap over 32768 is used
// on the 39 newest inputs: the even taps, plus the centre tap (0.5) at 19. Coming back up at
// twice the rate, one output phase takes the 20 even taps over 16384 on the 20 newest
// half-rate values; the other phase has only the centre tap, a plain copy of the value nine
// half-rate steps back.
struct HalfBandPhases
{
    float down[SpuReverb::outputTaps] {};   // halfBand[2j] / 32768
    float up[SpuReverb::outputTaps] {};     // halfBand[2j] / 16384
};

constexpr HalfBandPhases makeHalfBandPhases()
{
    HalfBandPhases t;
    for (int j = 0; j < SpuReverb::outputTaps; ++j)
    {
        t.down[j] = static_cast<float>(SpuReverb::halfBand[2 * j]) / 32768.0f;
        t.up[j] = static_cast<float>(SpuReverb::halfBand[2 * j]) / 16384.0f;
    }
    return t;
}

constexpr HalfBandPhases halfBandPhases = makeHalfBandPhases();
constexpr float halfBandCentreDown = static_cast<float>(SpuReverb::halfBand[19]) / 32768.0f;
constexpr int centreDelay = 9;              // half-rate steps of the odd output phase

#if PLEXA_WIDE_VECTORS
// The decimating sums eight at a time (sample i of turnLine and otherLine is the chunk's sample
// i, with the history before it), each with the same products added in the same order as
// alone. Returns how many it has done.
__attribute__((target("avx2"))) int decimateWide(const float* turnLine, const float* otherLine, float* decimated, int n)
{
    const float* down = halfBandPhases.down;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const float* x = turnLine + i;
        __m256 acc = _mm256_setzero_ps();
        for (int j = 0; j < 10; ++j)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(down[j]), _mm256_loadu_ps(x - 2 * j)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(halfBandCentreDown), _mm256_loadu_ps(otherLine + i - 19)));
        for (int j = 10; j < SpuReverb::outputTaps; ++j)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(down[j]), _mm256_loadu_ps(x - 2 * j)));
        _mm256_storeu_ps(decimated + i, acc);
    }
    return i;
}

// The interpolating sums over the wet line eight at a time, likewise.
__attribute__((target("avx2"))) int interpolateWide(const float* wetLine, float* interpolated, int n)
{
    const float* up = halfBandPhases.up;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const float* w = wetLine + i;
        __m256 y = _mm256_setzero_ps();
        for (int j = 0; j < SpuReverb::outputTaps; ++j)
            y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_set1_ps(up[j]), _mm256_loadu_ps(w - 2 * j)));
        _mm256_storeu_ps(interpolated + i, y);
    }
    return i;
}
#endif

constexpr float fadeStep = 1.0f / static_cast<float>(SpuReverb::fadePairs);
constexpr float inputStep = 1.0f / static_cast<float>(SpuReverb::inputFadePairs);

} // namespace

// ---------------------------------------------------------------------------------------------
// SpuReverbCore

SpuReverbCore::SpuReverbCore()
    : ram(static_cast<std::size_t>(ramWords), std::int16_t { 0 })
{
}

void SpuReverbCore::setRegisters(const ReverbRegisters& registers)
{
    const std::uint16_t* w = registers.words;

    position = 0;
    base = w[R::mBASE] * 4;
    size = ramWords - base;     // at least 4 words

    for (int r = 0; r < 32; ++r)
    {
        volume[r] = volumeOf(w[r]);
        wordVolume[r] = volume[r] * (1.0f / 32768.0f);
        address[r] = wrapOffset(w[r] * 4);
    }
    for (int side = 0; side < 2; ++side)
    {
        sameBack[side] = wrapOffset(w[R::mLSAME + side] * 4 - 1);
        diffBack[side] = wrapOffset(w[R::mLDIFF + side] * 4 - 1);
        apf1Source[side] = wrapOffset((w[R::mLAPF1 + side] - w[R::dAPF1]) * 4);
        apf2Source[side] = wrapOffset((w[R::mLAPF2 + side] - w[R::dAPF2]) * 4);
        outVolume[side] = volumeOf(w[R::vLOUT + side]);
    }
    for (int side = 0; side < 2; ++side)
    {
        const int other = 1 - side;
        int* t = taps[side];
        t[sameBackTap] = sameBack[side];
        t[sameReadTap] = address[R::dLSAME + side];
        t[sameWriteTap] = address[R::mLSAME + side];
        t[diffBackTap] = diffBack[side];
        t[diffReadTap] = address[R::dLDIFF + other];
        t[diffWriteTap] = address[R::mLDIFF + side];
        t[comb1Tap] = address[R::mLCOMB1 + side];
        t[comb2Tap] = address[R::mLCOMB2 + side];
        t[comb3Tap] = address[R::mLCOMB3 + side];
        t[comb4Tap] = address[R::mLCOMB4 + side];
        t[apf1ReadTap] = apf1Source[side];
        t[apf1WriteTap] = address[R::mLAPF1 + side];
        t[apf2ReadTap] = apf2Source[side];
        t[apf2WriteTap] = address[R::mLAPF2 + side];
    }
}

int SpuReverbCore::wrapOffset(int offset) const
{
    const int wrapped = offset % size;
    return wrapped < 0 ? wrapped + size : wrapped;
}

void SpuReverbCore::reset()
{
    std::fill(ram.begin(), ram.end(), std::int16_t { 0 });
    position = 0;
}

float SpuReverbCore::read(int offset) const
{
    int i = offset + position;
    if (i >= size)
        i -= size;
    return wordValue(ram[static_cast<std::size_t>(base + i)]);
}

void SpuReverbCore::write(int offset, float v)
{
    int i = offset + position;
    if (i >= size)
        i -= size;
    ram[static_cast<std::size_t>(base + i)] = clampedWord(clampSample(v));
}

float SpuReverbCore::processChannel(int channel, float input)
{
    return channel != 0 ? stepSide<1>(input) : stepSide<0>(input);
}

template <int side, class Words>
float SpuReverbCore::step(Words words, float input) const
{
    // Registers come in left/right pairs, left first; `side` picks this side's member of a
    // pair. The taps name the words this side reads and writes. A word multiplied by a volume
    // at once is taken raw, times the volume over 32768 (see wordVolume).
    const float* v = volume;
    const float* wv = wordVolume;
    const float x = clampSample(input * v[R::vLIN + side]);

    // Same-side reflection: the wall-scaled echo from dSAME plus the input, low-passed by vIIR
    // against the value written one step earlier (the word just before mSAME).
    float p = words.load(sameBackTap);
    float t = clampSample(words.raw(sameReadTap) * wv[R::vWALL] + x);
    t = clampSample(t - p);
    t = clampSample(t * v[R::vIIR] + p);
    words.store(sameWriteTap, t);

    // Cross-side reflection: the same, fed from the other side's dDIFF.
    p = words.load(diffBackTap);
    t = clampSample(words.raw(diffReadTap) * wv[R::vWALL] + x);
    t = clampSample(t - p);
    t = clampSample(t * v[R::vIIR] + p);
    words.store(diffWriteTap, t);

    // Four comb taps.
    float c = clampSample(wv[R::vCOMB1] * words.raw(comb1Tap) + wv[R::vCOMB2] * words.raw(comb2Tap)
                          + wv[R::vCOMB3] * words.raw(comb3Tap) + wv[R::vCOMB4] * words.raw(comb4Tap));

    // Two all-passes: the delayed value d comes from dAPF words behind the write address.
    float d = words.load(apf1ReadTap);
    c = clampSample(c - v[R::vAPF1] * d);
    words.store(apf1WriteTap, c);
    c = clampSample(c * v[R::vAPF1] + d);

    d = words.load(apf2ReadTap);
    c = clampSample(c - v[R::vAPF2] * d);
    words.store(apf2WriteTap, c);
    c = clampSample(c * v[R::vAPF2] + d);

    return c * outVolume[side];
}

template <int side>
float SpuReverbCore::stepSide(float input)
{
    const int at = position;
    const float out = step<side>(WrappedWords { ram.data() + base, taps[side], at, size }, input);
    if (side == 1)
        position = at + 1 >= size ? 0 : at + 1;
    return out;
}

void SpuReverbCore::processPairs(const float* inputs, float* outputs, int pairs)
{
    std::int16_t* const ring = ram.data() + base;
    while (pairs > 0)
    {
        // Every tap's word for the current position, and how many pairs follow before the
        // first of them reaches the end of the area.
        std::int16_t* words[2][tapsPerSide];
        int stretch = pairs;
        for (int side = 0; side < 2; ++side)
            for (int tap = 0; tap < tapsPerSide; ++tap)
            {
                int i = taps[side][tap] + position;
                if (i >= size)
                    i -= size;
                words[side][tap] = ring + i;
                stretch = std::min(stretch, size - i);
            }
        for (int k = 0; k < stretch; ++k)
        {
            outputs[2 * k] = step<0>(StretchWords { words[0], k }, inputs[2 * k]);
            outputs[2 * k + 1] = step<1>(StretchWords { words[1], k }, inputs[2 * k + 1]);
        }
        position += stretch;
        if (position >= size)
            position -= size;
        inputs += 2 * stretch;
        outputs += 2 * stretch;
        pairs -= stretch;
    }
}

void SpuReverbCore::processFrame(float left, float right, float& outLeft, float& outRight)
{
    outLeft = processChannel(0, left);
    outRight = processChannel(1, right);
}

// ---------------------------------------------------------------------------------------------
// SpuReverb

const ReverbMode* SpuReverb::getMode(int mode)
{
    return &modes[std::clamp(mode, 0, numModes - 1)];
}

SpuReverb::SpuReverb()
{
    applyMode(0);
    reset();
}

void SpuReverb::applyMode(int mode)
{
    currentMode = std::clamp(mode, 0, numModes - 1);
    core.setRegisters(modes[currentMode].registers);
}

void SpuReverb::setMode(int mode)
{
    mode = std::clamp(mode, 0, numModes - 1);
    pendingMode = mode != currentMode ? mode : -1;
}

void SpuReverb::advanceFade()
{
    // The gain moves by 1/220 per pair. A gain within half a step of its end is taken as
    // arrived, so that float rounding of the repeated steps cannot add a 221st pair.
    if (pendingMode >= 0)
    {
        fadeGain -= fadeStep;
        if (fadeGain <= 0.5f * fadeStep)
        {
            // The network restarts from silence. Its input comes back gradually as well: at
            // full level at once, the cleared delays would hand it back as a step (a tick and
            // a crackle) when the first reflections return, long after the output fade.
            fadeGain = 0.0f;
            inputGain = 0.0f;
            core.reset();
            applyMode(pendingMode);
            pendingMode = -1;
        }
    }
    else
    {
        if (fadeGain < 1.0f)
        {
            fadeGain += fadeStep;
            if (fadeGain >= 1.0f - 0.5f * fadeStep)
                fadeGain = 1.0f;
        }
        if (inputGain < 1.0f)
        {
            inputGain += inputStep;
            if (inputGain >= 1.0f - 0.5f * inputStep)
                inputGain = 1.0f;
        }
    }
}

void SpuReverb::reset()
{
    if (pendingMode >= 0)
    {
        applyMode(pendingMode);
        pendingMode = -1;
    }
    core.reset();
    std::fill(std::begin(turnInputs), std::end(turnInputs), 0.0f);
    std::fill(std::begin(otherInputs), std::end(otherInputs), 0.0f);
    std::fill(std::begin(wetHistory), std::end(wetHistory), 0.0f);
    oddSample = false;
    fadeGain = 1.0f;
    inputGain = 1.0f;
}

void SpuReverb::process(const float* inLeft, const float* inRight, float* wetLeft, float* wetRight, int n)
{
    for (int done = 0; done < n; done += chunkLength)
    {
        const int m = n - done < chunkLength ? n - done : chunkLength;
        processChunk(inLeft + done, inRight + done, wetLeft + done, wetRight + done, m);
    }
}

void SpuReverb::processChunk(const float* inLeft, const float* inRight, float* wetLeft, float* wetRight, int n)
{
    constexpr int inLength = halfBandTaps;
    constexpr int wetLength = 2 * outputTaps - 2;
    const float* down = halfBandPhases.down;
    const float* up = halfBandPhases.up;

    // Sample i of the chunk is entry inLength + i of the input lines and wetLength + i of the
    // wet line; the entries before it are the history. Every input is read here, before any
    // output is written: the outputs may be the inputs.
    float turn[inLength + chunkLength];
    float other[inLength + chunkLength];
    float wet[wetLength + chunkLength];
    float decimated[chunkLength];
    std::copy(std::begin(turnInputs), std::end(turnInputs), turn);
    std::copy(std::begin(otherInputs), std::end(otherInputs), other);
    std::copy(std::begin(wetHistory), std::end(wetHistory), wet);
    const bool oddFirst = oddSample;
    for (int i = 0; i < n; ++i)
    {
        const bool right = ((i & 1) != 0) != oddFirst;
        turn[inLength + i] = right ? inRight[i] : inLeft[i];
        other[inLength + i] = right ? inLeft[i] : inRight[i];
    }

    // Decimate the side whose turn it is. Its inputs 2j samples back were in turn too; the one 19
    // back belonged to the other side. Four samples at a time, each with the same products
    // added in the same order as alone.
    int i = 0;
#if PLEXA_WIDE_VECTORS
    if (wideVectors)
        i = decimateWide(turn + inLength, other + inLength, decimated, n);
#endif
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
    {
        const float* x = turn + inLength + i;
        __m128 acc = _mm_setzero_ps();
        for (int j = 0; j < 10; ++j)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(down[j]), _mm_loadu_ps(x - 2 * j)));
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(halfBandCentreDown), _mm_loadu_ps(other + inLength + i - 19)));
        for (int j = 10; j < outputTaps; ++j)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(down[j]), _mm_loadu_ps(x - 2 * j)));
        _mm_storeu_ps(decimated + i, acc);
    }
#endif
    for (; i < n; ++i)
    {
        const float* x = turn + inLength + i;
        float acc = 0.0f;
        for (int j = 0; j < 10; ++j)
            acc += down[j] * x[-2 * j];
        acc += halfBandCentreDown * other[inLength + i - 19];
        for (int j = 10; j < outputTaps; ++j)
            acc += down[j] * x[-2 * j];
        decimated[i] = acc;
    }

    // One network step of that side per sample: the right side's step ends a pair and moves the
    // fade.
    bool odd = oddFirst;
    int k = 0;
    if (odd && k < n)
    {
        wet[wetLength + k] = core.stepSide<1>(decimated[k] * inputGain) * fadeGain;
        advanceFade();
        odd = false;
        ++k;
    }
    if (pendingMode < 0 && fadeGain == 1.0f && inputGain == 1.0f)
    {
        // Settled: both gains are 1 and stay so, and the pairs run in stretches.
        const int pairs = (n - k) / 2;
        core.processPairs(decimated + k, wet + wetLength + k, pairs);
        k += 2 * pairs;
    }
    for (; k + 2 <= n; k += 2)
    {
        wet[wetLength + k] = core.stepSide<0>(decimated[k] * inputGain) * fadeGain;
        wet[wetLength + k + 1] = core.stepSide<1>(decimated[k + 1] * inputGain) * fadeGain;
        advanceFade();
    }
    if (k < n)
    {
        wet[wetLength + k] = core.stepSide<0>(decimated[k] * inputGain) * fadeGain;
        odd = true;
    }

    // Interpolate: the side just computed through the even taps over its own outputs (2j
    // samples back), the other side by its centre tap alone: its output nine of its steps
    // before its newest, 19 samples back.
    float interpolated[chunkLength];
    i = 0;
#if PLEXA_WIDE_VECTORS
    if (wideVectors)
        i = interpolateWide(wet + wetLength, interpolated, n);
#endif
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
    {
        const float* w = wet + wetLength + i;
        __m128 y = _mm_setzero_ps();
        for (int j = 0; j < outputTaps; ++j)
            y = _mm_add_ps(y, _mm_mul_ps(_mm_set1_ps(up[j]), _mm_loadu_ps(w - 2 * j)));
        _mm_storeu_ps(interpolated + i, y);
    }
#endif
    for (; i < n; ++i)
    {
        const float* w = wet + wetLength + i;
        float y = 0.0f;
        for (int j = 0; j < outputTaps; ++j)
            y += up[j] * w[-2 * j];
        interpolated[i] = y;
    }
    for (i = 0; i < n; ++i)
    {
        const float yOther = wet[wetLength + i - 2 * centreDelay - 1];
        const bool right = ((i & 1) != 0) != oddFirst;
        wetLeft[i] = right ? yOther : interpolated[i];
        wetRight[i] = right ? interpolated[i] : yOther;
    }

    std::copy(turn + n, turn + n + inLength, turnInputs);
    std::copy(other + n, other + n + inLength, otherInputs);
    std::copy(wet + n, wet + n + wetLength, wetHistory);
    oddSample = odd;
}

} // namespace plexa
