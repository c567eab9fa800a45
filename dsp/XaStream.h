// XaStream: a stereo signal round-tripped through the console's CD-ROM XA ADPCM disc stream (37.8 or 18.9 kHz, 4 or 8 bits) and back to 44.1 kHz.
#pragma once

#include "dsp/LinearRamp.h"
#include "dsp/XaCodec.h"

#include <array>
#include <cstdint>

namespace plexa {

// In the order of the xaStream parameter's choices.
enum class XaMode : int
{
    Off = 0,
    Full4 = 1, // "37.8 kHz 4-bit"
    Full8 = 2, // "37.8 kHz 8-bit"
    Half4 = 3, // "18.9 kHz 4-bit"
    Half8 = 4  // "18.9 kHz 8-bit"
};

// Runs at 44100 Hz with a constant latency of 160 samples in every mode, Off included: the XA
// path is aligned to the dry delay line, so mode changes fade through the delayed dry signal.
class XaStream
{
public:
    static constexpr int latency = 160;
    static constexpr int taps = 64;             // per polyphase branch
    static constexpr int queueSize = 512;
    static constexpr int fadeLength = 441;      // 10 ms
    static constexpr int holdAfterSwitch = 159; // samples of dry output while a new pipeline fills

    XaStream();

    void setMode(XaMode newMode);
    void reset();
    void process(float* left, float* right, int n);

    // The XA path's own delay in 44.1 kHz samples, before the queued silence that tops it up
    // to 160.
    static double contentDelay(XaMode mode);

private:
    // The rings are written backwards and mirrored (entry i and i + size hold the same
    // sample), so the most recent samples are always contiguous: newest first from the
    // write index.
    struct Channel
    {
        float input[2 * taps] = {};
        int inputWrite = 0;
        short pcm[xa::samplesPerUnit] = {};
        int pcmCount = 0;
        xa::DecoderState coder;
        short zigzagRing[2 * 32] = {};
        int zigzagWrite = 0;
        int zigzagCount = 0; // samples pushed, modulo 6
        short halfRing[2 * 16] = {};
        int halfWrite = 0;
        float queue[queueSize] = {};
        int queueRead = 0;
        int queueCount = 0;
        float dry[latency] = {};
    };

    // Designs the decimation filters of both rates and the 2x interpolator; done once, so a
    // mode switch on the audio thread only chooses among them.
    void designFilters();
    void configure();
    void clearChannels();
    // Takes one 37.8 kHz (or 18.9 kHz) sample of each channel; a full unit is coded, decoded and
    // played on.
    void pushStreams(short firstSample, short secondSample);
    void playUnit(Channel& channel, const xa::Unit& unit);
    void pushZigzag(Channel& channel, short sample);
    // Appends a sample to a queue that has room for it.
    static void enqueue(Channel& channel, float value);

    XaMode mode = XaMode::Off;
    XaMode activeMode = XaMode::Off;
    bool switchPending = false;
    int holdCountdown = 0;
    LinearRamp fade; // 0 = dry only, 1 = XA only
    int phases = 6;
    int bitsPerSample = 4;
    bool halfRate = false;
    // The 37.8 kHz filter's six branches, then the 18.9 kHz filter's three; branch p of the
    // filter in use occupies entries firOffset + p * 64 .. firOffset + p * 64 + 63.
    std::array<float, (6 + 3) * taps> fir {};
    int firOffset = 0;
    float halfEven[16] = {};
    float halfOdd[16] = {};
    std::int64_t upPosition = 0; // next output in the upsampled (x phases) time base
    std::int64_t inputCount = 0; // input samples taken since the last clear
    int dryPosition = 0;
    Channel channels[2];
};

} // namespace plexa
