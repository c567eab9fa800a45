// XaStream: a stereo signal round-tripped through the console's CD-ROM XA ADPCM disc stream (37.8 or 18.9 kHz, 4 or 8 bits) and back to 44.1 kHz.
#pragma once

#include "dsp/LinearRamp.h"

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

namespace xa {

inline constexpr int samplesPerUnit = 28;

// One sound unit, unpacked: filter 0..3, shift 0..12 (4 bits) or 0..8 (8 bits), and 28
// codes within -8..7 (4 bits) or -128..127 (8 bits).
struct Unit
{
    int filter = 0;
    int shift = 0;
    std::int8_t codes[samplesPerUnit] = {};
};

struct DecoderState
{
    int s1 = 0; // last decoded sample
    int s2 = 0; // the one before
};

// The CD-ROM XA prediction filters in units of 1/64, indexed by filter.
inline constexpr int positive[4] = { 0, 60, 115, 98 };
inline constexpr int negative[4] = { 0, 0, -52, -55 };

// The CD-ROM decoder's zigzag interpolation table: row i makes the i-th of seven 44.1 kHz
// samples from the 29 most recent 37.8 kHz samples, coefficient 0 on the newest. Each row
// sums to about 29700, a DC gain of about 0.906.
inline constexpr std::int16_t zigzag[7][29] = {
    { 0, 0, 0, 0, 0, -2, 10, -34, 65, -84, 52, 9, -266, 1024, -2680, 9036, 26516, -6016, 3021, -1571, 848, -365, 107, 10, -16, 17, -8, 3, -1 },
    { 0, 0, 0, -2, 0, 3, -19, 60, -75, 162, -227, 306, -67, -615, 3229, 29883, -4532, 2488, -1471, 882, -424, 166, -27, 5, 6, -8, 3, -1, 0 },
    { 0, 0, -1, 3, -2, -5, 31, -74, 179, -402, 689, -926, 1272, -1446, 31033, -1446, 1272, -926, 689, -402, 179, -74, 31, -5, -2, 3, -1, 0, 0 },
    { 0, -1, 3, -8, 6, 5, -27, 166, -424, 882, -1471, 2488, -4532, 29883, 3229, -615, -67, 306, -227, 162, -75, 60, -19, 3, 0, -2, 0, 0, 0 },
    { -1, 3, -8, 17, -16, 10, 107, -365, 848, -1571, 3021, -6016, 26516, 9036, -2680, 1024, -266, 9, 52, -84, 65, -34, 10, -1, 0, 1, 0, 0, 0 },
    { 2, -8, 16, -35, 43, 26, -235, 635, -1352, 2810, -5882, 21472, 15367, -4681, 2062, -839, 347, -68, -23, 70, -35, 17, -5, 0, 0, 0, 0, 0, 0 },
    { -5, 17, -35, 70, -23, -68, 347, -839, 2062, -4681, 15367, 21472, -5882, 2810, -1352, 635, -235, 26, 43, -35, 16, -8, 2, 0, 0, 0, 0, 0, 0 },
};

// Codes 28 samples with the filter and shift, out of every combination, of least squared
// error; ties go to the lower filter, then the lower shift. `state` is read, not changed.
Unit encodeUnit(const short* samples, int bitsPerSample, const DecoderState& state);

// Decodes 28 samples into out and advances state. Any bitsPerSample other than 8 means 4; a
// filter is taken modulo 4 and a shift outside 0..16 - bits as the nearest one inside.
void decodeUnit(const Unit& unit, int bitsPerSample, DecoderState& state, short* out);

} // namespace xa

// Runs at 44100 Hz with a constant latency of 160 samples in every mode, Off included: the XA
// path is aligned to the dry delay line, so mode changes fade through the delayed dry signal.
class XaStream
{
public:
    static constexpr int latency = 160;
    static constexpr int taps = 64;             // per polyphase branch
    static constexpr int maxPhases = 6;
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

    void configure();
    void clearChannels();
    void pushStream(Channel& channel, short sample);
    void pushZigzag(Channel& channel, short sample);

    XaMode mode = XaMode::Off;
    XaMode activeMode = XaMode::Off;
    bool switchPending = false;
    int holdCountdown = 0;
    LinearRamp fade; // 0 = dry only, 1 = XA only
    int phases = 6;
    int bitsPerSample = 4;
    bool halfRate = false;
    // Sized for the largest configuration (6 phases) so a mode switch never allocates;
    // phase p occupies entries p * 64 .. p * 64 + 63.
    std::array<float, maxPhases * taps> fir {};
    float halfEven[16] = {};
    float halfOdd[16] = {};
    std::int64_t upPosition = 0; // next output in the upsampled (x phases) time base
    std::int64_t inputCount = 0; // input samples taken since the last clear
    int dryPosition = 0;
    Channel channels[2];
};

} // namespace plexa
