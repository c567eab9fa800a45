// Crusher: drive, sample-and-hold, live SPU ADPCM re-encoding and bit reduction, played back through the console's Gaussian interpolator.
#pragma once

#include "dsp/Adpcm.h"
#include "dsp/Console.h"
#include "dsp/LinearRamp.h"

#include <cstdint>

namespace plexa {

// Bits per sample of the crusher's ADPCM round trip. Presets name them "off", "8-bit",
// "4-bit" and "2-bit".
enum class AdpcmDepth : int
{
    Off = 0,
    Bits8 = 1,
    Bits4 = 2,
    Bits2 = 3
};

// Orders depths by how much they degrade the signal: 1, 2, 3 for 8, 4, 2 bits; 0 for Off
// and for any value outside 1..3.
int adpcmSeverity(AdpcmDepth depth);

struct CrusherSettings
{
    float driveDb = 0.0f;            // input gain, 0..24 dB
    float bits = 24.0f;              // 1..24, fractional allowed; 24 is no reduction
    float rate = static_cast<float>(engineRate); // hold rate, 500..44100 Hz
    AdpcmDepth adpcm = AdpcmDepth::Off;
    float tone = 0.0f;               // 0 = sample-and-hold, 1 = Gaussian interpolation
    bool antiAlias = false;          // pre-filter at 0.45 x rate while the rate is below 43 kHz
    bool reconstruction = true;      // fixed 12 kHz low-pass while the rate is below 43 kHz
};

// Runs at 44100 Hz. The output lags the input by 28 samples (the block coder's look-ahead)
// plus two held samples (the interpolation history): 30 samples at the full hold rate.
class Crusher
{
public:
    static constexpr int queueSize = 64; // held samples a channel keeps waiting; a tick that finds it full is dropped
    static constexpr int tickDelay = 28; // = adpcm::samplesPerBlock
    static constexpr int rampLength = 882;

    Crusher();

    void setSettings(const CrusherSettings& newSettings);
    void reset();
    // In place on n samples of each channel; left and right are separate buffers, or the same one.
    void process(float* left, float* right, int n);

    // Read-only view: the hold rate after gliding.
    float getCurrentRate() const { return currentRate; }

private:
    // process works in runs of at most this many samples, stage by stage: the controls, the
    // driven and pre-filtered input and the hold clock (planRun); then the ticks' samples into
    // the queues; then the releases through the coder and the bit reduction; then, while the
    // next run is planned, the held values through the interpolator and the reconstruction
    // filter (playHeld).
    static constexpr int runLength = 32;
    // The queues' storage. A run queues all its ticks before it releases any: the storage holds
    // what a queue holds at most (queueSize) and a whole run's ticks on top.
    static constexpr int ringSize = 128;
    static_assert(queueSize + runLength <= ringSize && (ringSize & (ringSize - 1)) == 0);

    // Both channels' values side by side in the lanes of one vector (lanes 2 and 3 stay 0).
    typedef float StereoLanes __attribute__((vector_size(16)));

    // A left and right value stored side by side, into the lanes.
    static StereoLanes loadPair(const float* p)
    {
        typedef float Pair __attribute__((vector_size(8)));
        Pair pair;
        __builtin_memcpy(&pair, p, sizeof pair);
        return __builtin_shufflevector(pair, Pair {}, 0, 1, 2, 3);
    }

    // Transposed direct form II, one filter for both channels (they share the coefficients):
    // y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y, lane by lane.
    struct StereoBiquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        StereoLanes s1 {}, s2 {};

        StereoLanes process(StereoLanes x)
        {
            const StereoLanes y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

public:
    // A channel's block coder between calls.
    struct CoderState
    {
        adpcm::History history; // the last two samples coded; while no depth is active, the last two released
        int filter = 0;
        int shift = 12;
        int blockPosition = 0;  // next sample's place in its 28-sample block
        bool blockFull = true;  // the block's coding was chosen from a full 28-sample window
        float dcState = 0.0f;   // the 2-bit coder's DC blocker
    };

private:
    struct Channel
    {
        float previousInput = 0.0f;

        // The hold queue (ring positions shared by both channels: queueRead, queueCount).
        float queue[ringSize] = {};
        // The queued samples as console words, mirrored (entry i and i + ringSize hold the same
        // word) so that any 28 of them in a row are contiguous.
        std::int16_t words[2 * ringSize] = {};

        CoderState coder;
        float held[4] = {};    // the last four released samples, oldest first
    };

    struct Tick
    {
        bool tick = false;
        float phase = 0.0f;
    };

    struct Run;

    // The pre-filter's coefficients for a hold rate (a fourth-order Butterworth at 0.45 x rate);
    // the stages' state carries on.
    static void updateAntiAlias(float rate, StereoBiquad& stage1, StereoBiquad& stage2);
    // The stages of one run of n samples (n <= runLength).
    // alongside(i) runs at the end of each sample i, for work that overlaps.
    template <typename Alongside>
    void planRun(Run& run, float* const (&io)[2], int n, Alongside&& alongside);
    void queueInput(const Run& run, int n);
    void releaseHeld(Run& run, int n);
    // Output sample i of a run, through the reconstruction filter's stages.
    void playHeld(const Run& run, float* const (&io)[2], int i, StereoBiquad (&stages)[3]);
    // Codes the samples the run releases at the active depth (there is one), both channels'
    // side by side into coded, before bit reduction; returns how many it released.
    template <int bitsPerSample>
    int codeRun(const Run& run, int n, float* coded);
    // quantiserStep = 2^(1 - bits) and its scale, worked out again only for a new bit depth.
    void prepareQuantiser(float bits);

    CrusherSettings settings;
    Channel channels[2];
    int queueRead = 0;  // both channels queue and release on the same ticks
    int queueCount = 0;
    StereoBiquad antiAlias1, antiAlias2;
    StereoBiquad reconstruction1, reconstruction2, reconstruction3;
    Tick ticks[tickDelay];
    int tickIndex = 0;
    float phase = 0.0f;
    float currentRate = static_cast<float>(engineRate);
    float designedRate = 0.0f;
    int redesignCountdown = 0;
    AdpcmDepth activeDepth = AdpcmDepth::Off;
    LinearRamp driveGain, bitsRamp, toneRamp, reconstructionMix;
    float dcRate = 0.0f;        // the hold rate dcCoefficient = 63 / rate was last worked out for
    float dcCoefficient = 0.0f;
    float quantiserBits = 0.0f; // the bit depth quantiserStep = 2^(1 - bits) was last worked out for
    float quantiserStep = 2.0f;
    // 1 / quantiserStep where that is exact (the step a power of two, as at whole bit depths):
    // v / step and v * quantiserScale are then the same number. 0 where it is not.
    float quantiserScale = 0.0f;
};

} // namespace plexa
