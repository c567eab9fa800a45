#include "dsp/Crusher.h"

#include "dsp/Console.h"
#include "dsp/GaussTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace plexa {
namespace {

constexpr float sampleRate = static_cast<float>(engineRate);
constexpr float minRate = 500.0f;
constexpr float maxRate = sampleRate;
constexpr float filterRate = 43000.0f; // below this hold rate the filters come in
constexpr float topInput = 32767.0f / 32768.0f;
constexpr unsigned allFilters = 0x1F;

inline float driveGainOf(float driveDb)
{
    return static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(clampControl(driveDb, 0.0f, 24.0f))));
}

inline AdpcmDepth validDepth(AdpcmDepth depth)
{
    return adpcmSeverity(depth) == 0 ? AdpcmDepth::Off : depth;
}

inline int bitsPerSampleOf(AdpcmDepth depth)
{
    return depth == AdpcmDepth::Bits8 ? 8 : (depth == AdpcmDepth::Bits4 ? 4 : 2);
}

// Four samples side by side, for the stages that treat every sample alike.
typedef float Floats4 __attribute__((vector_size(16)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));

inline Floats4 load4(const float* p)
{
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Floats4 v)
{
    std::memcpy(p, &v, sizeof v);
}

// The input clip, -1..32767/32768; a NaN lands on -1.
inline float clipInput(float x)
{
    return x > -1.0f ? (x < topInput ? x : topInput) : -1.0f;
}

inline Floats4 clipInput(Floats4 x)
{
    const Floats4 low = { -1.0f, -1.0f, -1.0f, -1.0f };
    const Floats4 top = { topInput, topInput, topInput, topInput };
    const Floats4 belowTop = x < top ? x : top;
    return x > low ? belowTop : low;
}

// roundHalfAway for four values: the truncated part and the remainder, one step up or down.
inline Floats4 roundHalfAway(Floats4 value)
{
    const Floats4 whole = __builtin_convertvector(__builtin_convertvector(value, Ints4), Floats4);
    const Floats4 remainder = value - whole;
    const Floats4 zero = {};
    const Floats4 one = { 1.0f, 1.0f, 1.0f, 1.0f };
    const Floats4 up = remainder >= 0.5f ? one : zero;
    const Floats4 down = remainder <= -0.5f ? one : zero;
    return whole + (up - down);
}

// Four held values as console words: x 32768, rounded half away from zero and clamped as
// roundToWord does, a NaN giving -32768.
inline Ints4 toWords(Floats4 value)
{
    const Floats4 scaled = value * 32768.0f;
    const Ints4 aboveLow = scaled > -32768.0f;
    const Ints4 atTop = scaled >= 32767.0f;
    const Floats4 zero = {};
    const Floats4 inside = (aboveLow & ~atTop) ? scaled : zero; // in range for the conversions
    const Ints4 rounded = __builtin_convertvector(roundHalfAway(inside), Ints4);
    const Ints4 top = { 32767, 32767, 32767, 32767 };
    const Ints4 bottom = { -32768, -32768, -32768, -32768 };
    return aboveLow ? (atTop ? top : rounded) : bottom;
}

// Rounds v to whole steps (halves away from zero) and clamps to -1..1. The steps are counted
// by a multiplication by scale where that is exact (scale not 0), else by a division by step.
// |v / step| stays far below 2^31: the step is at least 2^-22.99, and |v| is about 1 (at most
// a pre-filter overshoot or a coded sample less the DC blocker's state).
inline float quantiseTo(float v, float step, float scale)
{
    const float steps = scale != 0.0f ? v * scale : v / step;
    return std::clamp(plexa::roundHalfAway(steps) * step, -1.0f, 1.0f);
}

inline void quantiseTo(float* values, int count, float step, float scale)
{
    const Floats4 low = { -1.0f, -1.0f, -1.0f, -1.0f };
    const Floats4 high = { 1.0f, 1.0f, 1.0f, 1.0f };
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const Floats4 v = load4(values + i);
        const Floats4 steps = scale != 0.0f ? v * scale : v / step;
        const Floats4 q = roundHalfAway(steps) * step;
        store4(values + i, q < low ? low : (high < q ? high : q));
    }
    for (; i < count; ++i)
        values[i] = quantiseTo(values[i], step, scale);
}

// A second-order low-pass section at fc Hz for the engine rate (the RBJ cookbook's design by the
// bilinear transform), with its quality given as 2Q.
struct LowPassSection
{
    float b0, b1, b2, a1, a2;
};

LowPassSection designLowPass(double fc, double twoQ)
{
    const double w = 2.0 * std::numbers::pi * fc / static_cast<double>(engineRate);
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / twoQ;
    const double a0 = 1.0 + alpha;
    const auto b0 = static_cast<float>((1.0 - cosW) / 2.0 / a0);
    return { b0, static_cast<float>((1.0 - cosW) / a0), b0, static_cast<float>(-2.0 * cosW / a0),
             static_cast<float>((1.0 - alpha) / a0) };
}

// Sixth-order Butterworth low-pass at 12 kHz, as three sections. Section k's poles lie at
// (2k + 1) x 15 degrees from the real axis: 2Q = 1 / cos((2k + 1) pi / 12), Q = 0.518, 0.707, 1.932.
struct ReconstructionDesign
{
    LowPassSection sections[3];

    ReconstructionDesign()
    {
        for (int k = 0; k < 3; ++k)
            sections[k] = designLowPass(12000.0, 1.0 / std::cos((2 * k + 1) * std::numbers::pi / 12.0));
    }
};

const ReconstructionDesign& reconstructionDesign()
{
    static const ReconstructionDesign design;
    return design;
}

// A channel's block coder, held in locals through a run, with the channel's queued words.
struct Coder : Crusher::CoderState
{
    const std::int16_t* words;
};

// Searches the coding of the block that starts with window[0], over size words (1..28).
inline void planBlock(Coder& coder, const std::int16_t* window, int size, int bitsPerSample)
{
    const adpcm::History history = coder.history;
    const adpcm::BlockCoding coding = adpcm::chooseBlockCoding(window, size, history, bitsPerSample, adpcm::Search::Guided,
                                                               allFilters);
    coder.filter = coding.filter;
    coder.shift = coding.shift;
    coder.blockFull = size == adpcm::samplesPerBlock;
}

} // namespace

int adpcmSeverity(AdpcmDepth depth)
{
    const int value = static_cast<int>(depth);
    return value >= 1 && value <= 3 ? value : 0;
}

Crusher::Crusher()
{
    driveGain.length = rampLength;
    bitsRamp.length = rampLength;
    toneRamp.length = rampLength;
    reconstructionMix.length = rampLength;
    reset();
}

void Crusher::setSettings(const CrusherSettings& newSettings)
{
    settings = newSettings;
    driveGain.setTarget(driveGainOf(settings.driveDb));
    bitsRamp.setTarget(clampControl(settings.bits, 1.0f, 24.0f));
    toneRamp.setTarget(clampControl(settings.tone, 0.0f, 1.0f));

    // A new depth restarts both coders at a block boundary, from the signal the channel last
    // released (the history follows it while no depth is active). From silence, a 2-bit coder
    // would spend a burst of blocks catching up with the signal. The DC blocker of 2 bits
    // starts afresh with its coder.
    const AdpcmDepth depth = validDepth(settings.adpcm);
    if (depth != activeDepth)
    {
        const bool dcStarts = depth == AdpcmDepth::Bits2;
        activeDepth = depth;
        for (Channel& channel : channels)
        {
            channel.coder.blockPosition = 0;
            if (dcStarts)
                channel.coder.dcState = 0.0f;
        }
    }
}

void Crusher::reset()
{
    for (Channel& channel : channels)
        channel = Channel {};
    queueRead = 0;
    queueCount = 0;
    StereoBiquad* stages[3] = { &reconstruction1, &reconstruction2, &reconstruction3 };
    for (int s = 0; s < 3; ++s)
    {
        const LowPassSection& c = reconstructionDesign().sections[s];
        *stages[s] = { c.b0, c.b1, c.b2, c.a1, c.a2, StereoLanes {}, StereoLanes {} };
    }
    antiAlias1 = {};
    antiAlias2 = {};
    for (Tick& tick : ticks)
        tick = {};
    tickIndex = 0;
    phase = 0.0f;
    currentRate = clampControl(settings.rate, minRate, maxRate);
    designedRate = 0.0f;
    redesignCountdown = 0;
    activeDepth = validDepth(settings.adpcm);

    driveGain.snapTo(driveGainOf(settings.driveDb));
    bitsRamp.snapTo(clampControl(settings.bits, 1.0f, 24.0f));
    toneRamp.snapTo(clampControl(settings.tone, 0.0f, 1.0f));
    reconstructionMix.snapTo(settings.reconstruction && currentRate < filterRate ? 1.0f : 0.0f);
}

void Crusher::updateAntiAlias(float rate, StereoBiquad& stage1, StereoBiquad& stage2)
{
    // Fourth-order Butterworth at 0.45 x the hold rate: two sections, 2Q = 1.0823922 and 2.61312592.
    const double fc = 0.45 * static_cast<double>(rate);
    const double twoQ[2] = { 1.0823922, 2.61312592 };
    for (int s = 0; s < 2; ++s)
    {
        const LowPassSection c = designLowPass(fc, twoQ[s]);
        StereoBiquad& stage = s == 0 ? stage1 : stage2;
        stage.b0 = c.b0;
        stage.b1 = c.b1;
        stage.b2 = c.b2;
        stage.a1 = c.a1;
        stage.a2 = c.a2;
    }
}

// The reciprocal of x where it is exact (x a power of two, not subnormal, and so is 1 / x): a
// division by x is then the same as a multiplication by it. 0 otherwise.
static float exactReciprocal(float x)
{
    int exponent = 0;
    const float mantissa = std::frexp(x, &exponent);
    if (mantissa != 0.5f || exponent < -125 || exponent > 126)
        return 0.0f;
    return std::ldexp(1.0f, 1 - exponent);
}

void Crusher::prepareQuantiser(float bits)
{
    if (bits != quantiserBits)
    {
        quantiserBits = bits;
        quantiserStep = std::exp2(1.0f - bits);
        quantiserScale = exactReciprocal(quantiserStep);
    }
}

// What the stages of one run pass on, sample by sample.
struct Crusher::Run
{
    // From planRun: the ramps' values and the glided rate.
    bool bitsSteady; // the bit depth holds still through the run
    float bits[runLength];
    float tone[runLength];
    float mix[runLength];
    float rate[runLength];
    // driven[c][0] is the channel's previous input, driven[c][1 + i] sample i driven, clipped and
    // pre-filtered.
    float driven[2][runLength + 1];
    // The hold clock: the samples whose ticks queue a sample, in order, and at every sample how
    // far (in tick periods, 0..1) a crossing lies before it (0 where there is no tick).
    int queuedAt[runLength];
    int queued;
    float frac[runLength];
    int queueWrite; // where the run's first queued sample goes
    // The delayed ticks: whether one releases a held sample, the samples queued then (the
    // released one included), the releases so far in the run (this one included) and the
    // Gaussian interpolator's position.
    std::uint8_t releases[runLength];
    int available[runLength];
    int releasedSoFar[runLength];
    int gaussIndex[runLength];
    // From releaseHeld: the four held samples before the run, then those it released, the left
    // and right channels' side by side.
    float held[2 * (4 + runLength)];
};

template <typename Alongside>
__attribute__((always_inline)) inline void Crusher::planRun(Run& run, float* const (&io)[2], int n, Alongside&& alongside)
{
    const float targetRate = clampControl(settings.rate, minRate, maxRate);
    const bool reconstructionWanted = settings.reconstruction;
    const bool antiAliasWanted = settings.antiAlias;

    LinearRamp drive = driveGain;
    LinearRamp bitsSmooth = bitsRamp;
    LinearRamp toneSmooth = toneRamp;
    LinearRamp mixSmooth = reconstructionMix;
    float rate = currentRate;
    float designed = designedRate;
    int countdown = redesignCountdown;
    float holdPhase = phase;
    int tickWrite = tickIndex;
    int count = queueCount;
    int releases = 0;
    int queuedInRun = 0;
    // Worked out again only while the rate glides.
    float incrementRate = -1.0f;
    float increment = 0.0f;
    float incrementScale = 0.0f; // 1 / increment where exact, else 0

    StereoBiquad preFilter1 = antiAlias1;
    StereoBiquad preFilter2 = antiAlias2;
    for (int c = 0; c < 2; ++c)
        run.driven[c][0] = channels[c].previousInput;
    run.queueWrite = (queueRead + queueCount) & (ringSize - 1);
    run.bitsSteady = bitsSmooth.countdown == 0;

    // The pre-filter of sample i's driven input, at the glided rate: active below 43 kHz, and
    // redesigned at most once every 32 samples, when the rate has moved by more than 0.5 %
    // since the last design. Its state stays as it is while it is not active.
    auto preFilterAt = [&](int i) __attribute__((always_inline))
    {
        if (!(antiAliasWanted && rate < filterRate))
            return;
        if (--countdown <= 0)
        {
            countdown = 32;
            if (std::fabs(rate - designed) > designed * 0.005f)
            {
                designed = rate;
                updateAntiAlias(rate, preFilter1, preFilter2);
            }
        }
        const StereoLanes x = { run.driven[0][i + 1], run.driven[1][i + 1], 0.0f, 0.0f };
        const StereoLanes filtered = preFilter2.process(preFilter1.process(x));
        run.driven[0][i + 1] = filtered[0];
        run.driven[1][i + 1] = filtered[1];
    };

    // The hold clock at sample i and the ticks it queues and releases.
    auto clockAt = [&](int i) __attribute__((always_inline))
    {
        if (rate != incrementRate)
        {
            incrementRate = rate;
            increment = rate / sampleRate;
            incrementScale = exactReciprocal(increment);
        }
        // On a tick, frac is how far (in tick periods, 0..1) the crossing lies before this sample.
        holdPhase += increment;
        bool tick = false;
        float frac = 0.0f;
        if (holdPhase >= 1.0f)
        {
            tick = true;
            holdPhase -= 1.0f;
            frac = std::min(incrementScale != 0.0f ? holdPhase * incrementScale : holdPhase / increment, 1.0f);
        }
        const bool queued = tick && count < queueSize;
        count += queued ? 1 : 0;
        run.queuedAt[queuedInRun] = i; // kept by moving on
        queuedInRun += queued ? 1 : 0;
        run.frac[i] = frac;

        // Ticks are released 28 samples later, when the block coder has seen the samples
        // that follow them.
        const Tick old = ticks[tickWrite];
        ticks[tickWrite] = { tick, holdPhase };
        tickWrite = tickWrite + 1 == tickDelay ? 0 : tickWrite + 1;
        run.gaussIndex[i] = std::clamp(static_cast<int>(old.phase * 256.0f), 0, 255);
        const bool released = old.tick && count > 0;
        run.releases[i] = released ? 1 : 0;
        run.available[i] = count;
        count -= released ? 1 : 0;
        releases += released ? 1 : 0;
        run.releasedSoFar[i] = releases;
    };

    const bool mixWantedNow = reconstructionWanted && rate < filterRate;
    const bool settled = rate == targetRate && drive.countdown == 0 && bitsSmooth.countdown == 0
                         && toneSmooth.countdown == 0 && mixSmooth.countdown == 0
                         && mixSmooth.target == (mixWantedNow ? 1.0f : 0.0f);
    if (settled)
    {
        // Nothing moves: every ramp holds its value (current is its target), the glide lands on
        // the rate it is at, and the reconstruction mix keeps its target.
        const float gain = drive.current;
        const int whole4 = n & ~3;
        for (int c = 0; c < 2; ++c)
        {
            int i = 0;
            for (; i < whole4; i += 4)
                store4(run.driven[c] + 1 + i, clipInput(load4(io[c] + i) * gain));
            for (; i < n; ++i)
                run.driven[c][i + 1] = clipInput(io[c][i] * gain);
        }
        std::fill_n(run.bits, n, bitsSmooth.current);
        std::fill_n(run.tone, n, toneSmooth.current);
        std::fill_n(run.mix, n, mixSmooth.current);
        std::fill_n(run.rate, n, rate);
        for (int i = 0; i < n; ++i)
        {
            preFilterAt(i);
            clockAt(i);
            alongside(i);
        }
    }
    else
        for (int i = 0; i < n; ++i)
        {
            const float gain = drive.next();
            for (int c = 0; c < 2; ++c)
                run.driven[c][i + 1] = clipInput(io[c][i] * gain);
            run.bits[i] = bitsSmooth.next();
            run.tone[i] = toneSmooth.next();
            run.mix[i] = mixSmooth.next();

            // The rate glides with a time constant of about 667 samples. Near the target the step
            // falls below half a float ULP (about 1.3 Hz short of 44100 Hz) and the sum stops
            // moving; a glide that no longer moves, or is within 0.01 Hz, lands on the target. Each
            // sample therefore either moves strictly towards the target or arrives.
            float glided = rate + (targetRate - rate) * 0.0015f;
            if (glided == rate || std::fabs(targetRate - glided) < 0.01f)
                glided = targetRate;
            rate = glided;
            run.rate[i] = rate;

            // The ramp ignores its own target given again; the new target moves it from the
            // next sample.
            const float mixWanted = reconstructionWanted && rate < filterRate ? 1.0f : 0.0f;
            if (mixWanted != mixSmooth.target)
                mixSmooth.setTarget(mixWanted);

            preFilterAt(i);
            clockAt(i);
            alongside(i);
        }

    antiAlias1 = preFilter1;
    antiAlias2 = preFilter2;
    driveGain = drive;
    bitsRamp = bitsSmooth;
    toneRamp = toneSmooth;
    reconstructionMix = mixSmooth;
    currentRate = rate;
    designedRate = designed;
    redesignCountdown = countdown;
    phase = holdPhase;
    tickIndex = tickWrite;
    queueCount = count;
    run.queued = queuedInRun;
}

void Crusher::queueInput(const Run& run, int n)
{
    const int queued = run.queued;
    const int whole4 = n & ~3;
    for (int c = 0; c < 2; ++c)
    {
        Channel& channel = channels[c];
        const float* x = run.driven[c];
        // The input linearly interpolated back to each crossing: at every sample where every
        // sample queues, else at the queued ones.
        alignas(16) float crossing[runLength];
        alignas(16) std::int32_t word[runLength];
        if (queued == n)
        {
            int i = 0;
            for (; i < whole4; i += 4)
            {
                const Floats4 now = load4(x + 1 + i);
                store4(crossing + i, now + (load4(x + i) - now) * load4(run.frac + i));
            }
            for (; i < n; ++i)
                crossing[i] = x[i + 1] + (x[i] - x[i + 1]) * run.frac[i];
        }
        else
            for (int k = 0; k < queued; ++k)
            {
                const int i = run.queuedAt[k];
                crossing[k] = x[i + 1] + (x[i] - x[i + 1]) * run.frac[i];
            }
        const int padded = (queued + 3) & ~3;
        std::fill(crossing + queued, crossing + padded, 0.0f);
        for (int k = 0; k < padded; k += 4)
        {
            const Ints4 words = toWords(load4(crossing + k));
            std::memcpy(word + k, &words, sizeof words);
        }

        // Into the ring, in at most two pieces.
        const int first = std::min(queued, ringSize - run.queueWrite);
        for (int part = 0; part < 2; ++part)
        {
            const int from = part == 0 ? 0 : first;
            const int count = part == 0 ? first : queued - first;
            const int to = part == 0 ? run.queueWrite : 0;
            std::copy(crossing + from, crossing + from + count, channel.queue + to);
            for (int k = 0; k < count; ++k)
            {
                const auto w = static_cast<std::int16_t>(word[from + k]);
                channel.words[to + k] = w;
                channel.words[to + k + ringSize] = w;
            }
        }
        channel.previousInput = x[n];
    }
}

template <int bitsPerSample>
int Crusher::codeRun(const Run& run, int n, float* coded)
{
    const bool blocksDc = bitsPerSample == 2;
    // Two coders by name, not an array, so that they can live in registers.
    Coder left { channels[0].coder, channels[0].words };
    Coder right { channels[1].coder, channels[1].words };
    float rateSeen = dcRate;
    float k = dcCoefficient;
    int read = queueRead;
    int released = 0;
    for (int i = 0; i < n; ++i)
    {
        if (!run.releases[i])
            continue;
        // Each block's coding is searched over the samples already queued from its first one
        // on: 28 of them at high rates, only one or two at the lowest.
        const int window = std::min(run.available[i], adpcm::samplesPerBlock);
        // Both channels usually start a block on the same tick: their searches then share a pass.
        const bool plannedBoth = left.blockPosition == 0 && right.blockPosition == 0;
        if (plannedBoth)
        {
            const adpcm::BlockWindow windows[2] = { { left.words + read, window, left.history },
                                                    { right.words + read, window, right.history } };
            adpcm::BlockCoding codings[2];
            adpcm::chooseGuidedBlockCodings(windows, bitsPerSample, allFilters, codings);
            left.filter = codings[0].filter;
            left.shift = codings[0].shift;
            right.filter = codings[1].filter;
            right.shift = codings[1].shift;
            left.blockFull = right.blockFull = window == adpcm::samplesPerBlock;
        }
        // The 2-bit coder drifts in offset; a one-pole DC blocker follows it. k = 63 / rate per
        // held sample puts its corner near 10 Hz at any hold rate.
        if (blocksDc && run.rate[i] != rateSeen)
        {
            rateSeen = run.rate[i];
            k = 63.0f / rateSeen;
        }
        auto code = [&](Coder& coder, int c) __attribute__((always_inline))
        {
            const std::int16_t* at = coder.words + read;
            const bool plannedHere = coder.blockPosition == 0;
            if (plannedHere && !plannedBoth)
                planBlock(coder, at, window, bitsPerSample);

            const adpcm::History before = coder.history;
            bool clipped = false;
            int word = adpcm::codeSample(*at, coder.filter, coder.shift, bitsPerSample, coder.history, clipped);
            if (clipped && !coder.blockFull)
            {
                // The block was planned without seeing this sample; plan a new one from here
                // (over the same window: this sample and those queued behind it). A block
                // planned at this very sample saw the same window and history, and would come
                // out the same, so it is kept.
                coder.history = before;
                if (!plannedHere)
                    planBlock(coder, at, window, bitsPerSample);
                coder.blockPosition = 0;
                word = adpcm::codeSample(*at, coder.filter, coder.shift, bitsPerSample, coder.history);
            }
            float v = static_cast<float>(word) / 32768.0f;
            coder.blockPosition = coder.blockPosition + 1 == adpcm::samplesPerBlock ? 0 : coder.blockPosition + 1;
            if (blocksDc)
            {
                coder.dcState += (v - coder.dcState) * k;
                v -= coder.dcState;
            }
            coded[2 * released + c] = v;
        };
        code(left, 0);
        code(right, 1);
        read = (read + 1) & (ringSize - 1);
        ++released;
    }
    channels[0].coder = left;
    channels[1].coder = right;
    dcRate = rateSeen;
    dcCoefficient = k;
    queueRead = read;
    return released;
}

void Crusher::releaseHeld(Run& run, int n)
{
    float* held = run.held;
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 2; ++c)
            held[2 * k + c] = channels[c].held[k];
    const int read = queueRead;
    int released = 0;
    if (activeDepth == AdpcmDepth::Off)
    {
        // No coder: the queued samples are held as they are.
        for (int i = 0; i < n; ++i)
            released += run.releases[i];
        for (int k = 0; k < released; ++k)
            for (int c = 0; c < 2; ++c)
                held[2 * (4 + k) + c] = channels[c].queue[(read + k) & (ringSize - 1)];
        // The history follows the last two released words, ready for a depth to start from.
        for (Channel& channel : channels)
            for (int k = std::max(0, released - 2); k < released; ++k)
                channel.coder.history = { channel.words[(read + k) & (ringSize - 1)], channel.coder.history.previous };
        queueRead = (read + released) & (ringSize - 1);
    }
    else
        // One coder for each depth, its arithmetic worked out for its bits per sample.
        switch (bitsPerSampleOf(activeDepth))
        {
        case 8: released = codeRun<8>(run, n, held + 8); break;
        case 4: released = codeRun<4>(run, n, held + 8); break;
        default: released = codeRun<2>(run, n, held + 8); break;
        }

    // Bit reduction, each released sample at the bit depth of the sample that released it; no
    // reduction at 23.99 bits and above.
    if (run.bitsSteady)
    {
        if (released > 0 && run.bits[0] < 23.99f)
        {
            prepareQuantiser(run.bits[0]);
            quantiseTo(held + 8, 2 * released, quantiserStep, quantiserScale);
        }
    }
    else
        for (int i = 0, r = 4; i < n; ++i)
            if (run.releases[i])
            {
                if (run.bits[i] < 23.99f)
                {
                    prepareQuantiser(run.bits[i]);
                    for (int c = 0; c < 2; ++c)
                        held[2 * r + c] = quantiseTo(held[2 * r + c], quantiserStep, quantiserScale);
                }
                ++r;
            }

    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 2; ++c)
            channels[c].held[k] = held[2 * (released + k) + c];
}

// One output sample of a run: the held values after the sample's release through the
// interpolator and the reconstruction filter, into the output.
__attribute__((always_inline)) inline void Crusher::playHeld(const Run& run, float* const (&io)[2], int i,
                                                             StereoBiquad (&stages)[3])
{
    // The held values after this sample's release: the last four released, both channels side
    // by side. The held value is the second; the Gaussian interpolator reads between the second
    // and the third at the released tick's phase.
    const float* held = run.held + 2 * run.releasedSoFar[i];
    const StereoLanes held0 = loadPair(held), held1 = loadPair(held + 2), held2 = loadPair(held + 4),
                      held3 = loadPair(held + 6);
    StereoLanes y = held1;
    const float t = run.tone[i];
    if (t > 0.0f)
    {
        const std::int16_t* weights = gauss::taps[run.gaussIndex[i]];
        const StereoLanes gauss = (static_cast<float>(weights[0]) * held0 + static_cast<float>(weights[1]) * held1
                                   + static_cast<float>(weights[2]) * held2 + static_cast<float>(weights[3]) * held3)
                                  * (1.0f / 32768.0f);
        y += (gauss - y) * t;
    }
    const StereoLanes z = stages[2].process(stages[1].process(stages[0].process(y)));
    const StereoLanes out = y + (z - y) * run.mix[i];
    io[0][i] = out[0];
    io[1][i] = out[1];
}

void Crusher::process(float* left, float* right, int n)
{
    // A run is played while the next one is planned: the two share no state, and the long
    // chains of dependent arithmetic in their filters (the reconstruction filter in one, the
    // pre-filter and the hold clock in the other) overlap.
    Run runs[2];
    StereoBiquad stages[3] = { reconstruction1, reconstruction2, reconstruction3 };
    const Run* waiting = nullptr;
    float* waitingIo[2] = {};
    int waitingLength = 0;
    for (int start = 0, k = 0; start < n; start += runLength, ++k)
    {
        const int length = std::min(runLength, n - start);
        float* const io[2] = { left + start, right + start };
        Run& run = runs[k & 1];
        if (waiting != nullptr)
        {
            // Only the last run can be shorter: the waiting one is a full run.
            const Run& played = *waiting;
            float* const playedIo[2] = { waitingIo[0], waitingIo[1] };
            planRun(run, io, length, [&](int i) __attribute__((always_inline)) { playHeld(played, playedIo, i, stages); });
            for (int i = length; i < waitingLength; ++i)
                playHeld(played, playedIo, i, stages);
        }
        else
            planRun(run, io, length, [](int) {});
        queueInput(run, length);
        releaseHeld(run, length);
        waiting = &run;
        waitingIo[0] = io[0];
        waitingIo[1] = io[1];
        waitingLength = length;
    }
    for (int i = 0; i < waitingLength; ++i)
        playHeld(*waiting, waitingIo, i, stages);
    reconstruction1 = stages[0];
    reconstruction2 = stages[1];
    reconstruction3 = stages[2];
}

} // namespace plexa
