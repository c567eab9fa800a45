#include "dsp/Crusher.h"

#include "dsp/Console.h"
#include "dsp/GaussTable.h"

#include <algorithm>
#include <cmath>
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

// A held value as a console word: x 32768, rounded half away from zero, clamped.
inline int toWord(float value)
{
    return roundToWord(value * 32768.0f);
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
            channel.blockPosition = 0;
            if (dcStarts)
                channel.dcState = 0.0f;
        }
    }
}

void Crusher::reset()
{
    for (Channel& channel : channels)
        channel = Channel {};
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

void Crusher::updateAntiAlias()
{
    designedRate = currentRate;
    // Fourth-order Butterworth at 0.45 x the hold rate: two sections, 2Q = 1.0823922 and 2.61312592.
    const double fc = 0.45 * static_cast<double>(currentRate);
    const double twoQ[2] = { 1.0823922, 2.61312592 };
    for (int s = 0; s < 2; ++s)
    {
        const LowPassSection c = designLowPass(fc, twoQ[s]);
        StereoBiquad& stage = s == 0 ? antiAlias1 : antiAlias2;
        stage.b0 = c.b0;
        stage.b1 = c.b1;
        stage.b2 = c.b2;
        stage.a1 = c.a1;
        stage.a2 = c.a2;
    }
}

void Crusher::planBlock(Channel& channel, int size, int bitsPerSample)
{
    const std::int16_t* window = channel.words + (channel.readIndex + queueSize - 1) % queueSize;
    const adpcm::BlockCoding coding = adpcm::chooseBlockCoding(window, size, channel.history, bitsPerSample,
                                                               adpcm::Search::Guided, allFilters);
    channel.filter = coding.filter;
    channel.shift = coding.shift;
    channel.blockFull = size == adpcm::samplesPerBlock;
}

void Crusher::planBlocks(int bitsPerSample)
{
    // The window starts with the word about to be released; as many as are queued, up to 28.
    adpcm::BlockWindow windows[2];
    for (int c = 0; c < 2; ++c)
    {
        const Channel& channel = channels[c];
        windows[c] = { channel.words + channel.readIndex, std::min(channel.count, adpcm::samplesPerBlock), channel.history };
    }
    adpcm::BlockCoding codings[2];
    adpcm::chooseGuidedBlockCodings(windows, bitsPerSample, allFilters, codings);
    for (int c = 0; c < 2; ++c)
    {
        channels[c].filter = codings[c].filter;
        channels[c].shift = codings[c].shift;
        channels[c].blockFull = windows[c].count == adpcm::samplesPerBlock;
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

__attribute__((always_inline)) inline float Crusher::release(Channel& channel, float bits, int bitsPerSample, bool planned)
{
    const float sample = channel.queue[channel.readIndex];
    const int word = channel.words[channel.readIndex];
    channel.readIndex = (channel.readIndex + 1) % queueSize;
    const int available = channel.count;
    --channel.count;

    float v = sample;
    if (activeDepth == AdpcmDepth::Off)
        channel.history = { word, channel.history.previous };
    else
    {
        // Each block's coding is searched over the samples already queued behind its first
        // one: 28 of them at high rates, only one or two at the lowest.
        const bool plannedHere = channel.blockPosition == 0;
        if (plannedHere && !planned)
            planBlock(channel, std::min(available, adpcm::samplesPerBlock), bitsPerSample);

        const adpcm::History before = channel.history;
        bool clipped = false;
        int coded = adpcm::codeSample(word, channel.filter, channel.shift, bitsPerSample, channel.history, clipped);
        if (clipped && !channel.blockFull)
        {
            // The block was planned without seeing this sample; plan a new one from here. A
            // block planned at this very sample saw the same window and history, and would
            // come out the same, so it is kept.
            channel.history = before;
            if (!plannedHere)
                planBlock(channel, std::min(channel.count + 1, adpcm::samplesPerBlock), bitsPerSample);
            channel.blockPosition = 0;
            coded = adpcm::codeSample(word, channel.filter, channel.shift, bitsPerSample, channel.history);
        }
        v = static_cast<float>(coded) / 32768.0f;
        channel.blockPosition = channel.blockPosition + 1 == adpcm::samplesPerBlock ? 0 : channel.blockPosition + 1;

        if (activeDepth == AdpcmDepth::Bits2)
        {
            // The 2-bit coder drifts in offset; a one-pole DC blocker follows it. k = 63 / rate
            // per held sample puts its corner near 10 Hz at any hold rate.
            if (currentRate != dcRate)
            {
                dcRate = currentRate;
                dcCoefficient = 63.0f / currentRate;
            }
            const float k = dcCoefficient;
            channel.dcState += (v - channel.dcState) * k;
            v -= channel.dcState;
        }
    }

    if (bits < 23.99f)
    {
        if (bits != quantiserBits)
        {
            quantiserBits = bits;
            quantiserStep = std::exp2(1.0f - bits);
            quantiserScale = exactReciprocal(quantiserStep);
        }
        // |v / step| stays far below 2^31: the step is at least 2^-22.99, and |v| is about 1
        // (at most a pre-filter overshoot or a coded sample less the DC blocker's state).
        const float steps = quantiserScale != 0.0f ? v * quantiserScale : v / quantiserStep;
        v = roundHalfAway(steps) * quantiserStep;
        v = std::clamp(v, -1.0f, 1.0f);
    }
    return v;
}

void Crusher::process(float* left, float* right, int n)
{
    if (n <= 0)
        return;

    const float targetRate = clampControl(settings.rate, minRate, maxRate);
    const bool reconstructionWanted = settings.reconstruction;
    const bool antiAliasWanted = settings.antiAlias;
    const std::int16_t (*const taps)[4] = gauss::taps;
    float* const io[2] = { left, right };

    LinearRamp drive = driveGain;
    LinearRamp bitsSmooth = bitsRamp;
    LinearRamp toneSmooth = toneRamp;
    LinearRamp mixSmooth = reconstructionMix;
    float holdPhase = phase;
    // Worked out again only while the rate glides.
    float incrementRate = -1.0f;
    float increment = 0.0f;
    float incrementScale = 0.0f; // 1 / increment where exact, else 0
    const int bitsPerSample = bitsPerSampleOf(activeDepth);
    int tickWrite = tickIndex;

    for (int i = 0; i < n; ++i)
    {
        const float g = drive.next();
        const float b = bitsSmooth.next();
        const float t = toneSmooth.next();
        const float m = mixSmooth.next();

        // The rate glides with a time constant of about 667 samples. Near the target the step
        // falls below half a float ULP (about 1.3 Hz short of 44100 Hz) and the sum stops
        // moving; a glide that no longer moves, or is within 0.01 Hz, lands on the target. Each
        // sample therefore either moves strictly towards the target or arrives.
        float rate = currentRate + (targetRate - currentRate) * 0.0015f;
        if (rate == currentRate || std::fabs(targetRate - rate) < 0.01f)
            rate = targetRate;
        currentRate = rate;

        // The ramp ignores its own target given again.
        const float mixWanted = reconstructionWanted && rate < filterRate ? 1.0f : 0.0f;
        if (mixWanted != mixSmooth.target)
            mixSmooth.setTarget(mixWanted);

        const bool preFilter = antiAliasWanted && rate < filterRate;
        if (preFilter && --redesignCountdown <= 0)
        {
            redesignCountdown = 32;
            if (std::fabs(rate - designedRate) > designedRate * 0.005f)
                updateAntiAlias();
        }

        // Hold clock. On a tick, frac is how far (in tick periods, 0..1) the crossing lies
        // before this sample.
        if (rate != incrementRate)
        {
            incrementRate = rate;
            increment = rate / sampleRate;
            incrementScale = exactReciprocal(increment);
        }
        holdPhase += increment;
        bool tick = false;
        float frac = 0.0f;
        if (holdPhase >= 1.0f)
        {
            tick = true;
            holdPhase -= 1.0f;
            frac = std::min(incrementScale != 0.0f ? holdPhase * incrementScale : holdPhase / increment, 1.0f);
        }

        // Built from whole values, not lane by lane: a vector loaded from single-lane stores
        // waits for them to drain.
        float driven[2];
        for (int c = 0; c < 2; ++c)
        {
            const float x = io[c][i] * g;
            driven[c] = x > -1.0f ? (x < topInput ? x : topInput) : -1.0f; // a NaN lands on -1
        }
        if (preFilter)
        {
            const StereoLanes filtered = antiAlias2.process(antiAlias1.process(StereoLanes { driven[0], driven[1], 0.0f, 0.0f }));
            driven[0] = filtered[0];
            driven[1] = filtered[1];
        }
        for (int c = 0; c < 2; ++c)
        {
            Channel& channel = channels[c];
            const float x = driven[c];
            if (tick && channel.count < queueSize)
            {
                // The input linearly interpolated back to the crossing.
                const int slot = (channel.readIndex + channel.count) % queueSize;
                const float crossing = x + (channel.previousInput - x) * frac;
                const auto word = static_cast<std::int16_t>(toWord(crossing));
                channel.queue[slot] = crossing;
                channel.words[slot] = word;
                channel.words[slot + queueSize] = word;
                ++channel.count;
            }
            channel.previousInput = x;
        }

        // Ticks are released 28 samples later, when the block coder has seen the samples
        // that follow them.
        const Tick old = ticks[tickWrite];
        ticks[tickWrite] = { tick, holdPhase };
        tickWrite = tickWrite + 1 == tickDelay ? 0 : tickWrite + 1;
        const int j = std::clamp(static_cast<int>(old.phase * 256.0f), 0, 255);
        float released[2];
        // Both channels usually start a block on the same tick: their searches then share a pass.
        const bool plannedBoth = old.tick && activeDepth != AdpcmDepth::Off && channels[0].count > 0
                                 && channels[1].count > 0 && channels[0].blockPosition == 0
                                 && channels[1].blockPosition == 0;
        if (plannedBoth)
            planBlocks(bitsPerSample);

        for (int c = 0; c < 2; ++c)
        {
            Channel& channel = channels[c];
            float* held = channel.held;
            if (old.tick && channel.count > 0)
            {
                const float v = release(channel, b, bitsPerSample, plannedBoth);
                held[0] = held[1];
                held[1] = held[2];
                held[2] = held[3];
                held[3] = v;
            }
            // The held value is held[1]; the Gaussian interpolator reads between held[1] and
            // held[2] at the released tick's phase.
            float y = held[1];
            if (t > 0.0f)
            {
                const std::int16_t* weights = taps[j];
                const float gauss = (static_cast<float>(weights[0]) * held[0] + static_cast<float>(weights[1]) * held[1]
                                     + static_cast<float>(weights[2]) * held[2] + static_cast<float>(weights[3]) * held[3])
                                    * (1.0f / 32768.0f);
                y += (gauss - y) * t;
            }
            released[c] = y;
        }
        const StereoLanes y = { released[0], released[1], 0.0f, 0.0f };
        const StereoLanes z = reconstruction3.process(reconstruction2.process(reconstruction1.process(y)));
        const StereoLanes out = y + (z - y) * m;
        io[0][i] = out[0];
        io[1][i] = out[1];
    }

    driveGain = drive;
    bitsRamp = bitsSmooth;
    toneRamp = toneSmooth;
    reconstructionMix = mixSmooth;
    phase = holdPhase;
    tickIndex = tickWrite;
}

} // namespace plexa
