// SpuReverb: the console sound processor's register-driven reverb unit, its nine built-in
// presets, and the half-band resampling that runs it inside a 44100 Hz stereo stream.
#pragma once

#include <cstdint>
#include <vector>

namespace plexa {

// The reverb's register block: the chip's own 32 words in its own order, then the work
// area's base and the two output volumes.
//
// A volume word is a signed 16-bit value over 32768 (0x8000 is -1.0, 0x4000 is 0.5). An
// offset word counts 8-byte units, i.e. four 16-bit words of sound memory; mBASE likewise.
struct ReverbRegisters
{
    enum Index
    {
        dAPF1 = 0, dAPF2,                       // all-pass delay lengths
        vIIR,                                   // reflection low-pass coefficient
        vCOMB1, vCOMB2, vCOMB3, vCOMB4,         // comb tap volumes
        vWALL,                                  // reflection volume
        vAPF1, vAPF2,                           // all-pass coefficients
        mLSAME, mRSAME,                         // same-side reflection write addresses
        mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2,     // comb tap addresses 1 and 2
        dLSAME, dRSAME,                         // same-side reflection read addresses
        mLDIFF, mRDIFF,                         // cross-side reflection write addresses
        mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4,     // comb tap addresses 3 and 4
        dLDIFF, dRDIFF,                         // cross-side reflection read addresses
        mLAPF1, mRAPF1, mLAPF2, mRAPF2,         // all-pass write addresses
        vLIN, vRIN,                             // input volumes
        mBASE,                                  // start of the work area
        vLOUT, vROUT,                           // output volumes
        count
    };

    std::uint16_t words[count] {};
};

// One of the chip's reverb presets.
struct ReverbMode
{
    const char* name = "";
    ReverbRegisters registers;
    double tailSeconds = 0.0;   // how long the host should keep feeding silence after the input stops
};

// The reverb network as the chip runs it: delay taps, recursive reflections, four combs and
// two all-passes, all addressed as offsets into a ring work area of 16-bit words at the top of
// the 512 KiB sound memory. One call of processChannel is one step of one side; the chip runs
// left and right alternately at 22050 Hz.
class SpuReverbCore
{
public:
    static constexpr int ramWords = 262144;             // 512 KiB
    static constexpr float maxSample = 32767.0f / 32768.0f;

    SpuReverbCore();

    // Loads the registers and restarts the ring at its first word. The ring's contents are kept.
    void setRegisters(const ReverbRegisters& registers);
    // An offset reduced into the work area: modulo size, made non-negative.
    int wrapOffset(int offset) const;
    // Clears the whole sound memory and restarts at the ring's first word.
    void reset();

    // The word at `offset` words past the current position, as -1..32767/32768.
    float read(int offset) const;
    // Stores v at `offset` words past the current position, saturated to 16 bits and
    // truncated toward zero.
    void write(int offset, float v);

    // One step of one side (0 = left, 1 = right); the position advances after the right side.
    float processChannel(int channel, float input);
    // One step of both sides, left first.
    void processFrame(float left, float right, float& outLeft, float& outRight);
    // processChannel for a side known at compile time.
    template <int side>
    float stepSide(float input);
    // `pairs` steps of both sides, left first: the same as processFrame on inputs[2k] and
    // inputs[2k + 1] into outputs[2k] and outputs[2k + 1] for k = 0 .. pairs - 1. The outputs
    // may be the inputs.
    void processPairs(const float* inputs, float* outputs, int pairs);

    // The registers in working form. Read freely; change them through setRegisters.
    std::vector<std::int16_t> ram;      // the sound memory
    float volume[32] {};                // each of the first 32 words read as a volume
    // volume / 32768: a word times it is the word's value times the volume, rounded the same
    // way (both are the same product of exact values, far from the subnormal range).
    float wordVolume[32] {};
    int address[32] {};                 // each of the first 32 words read as a wrapped word offset
    int sameBack[2] {};                 // the word before mLSAME / mRSAME: last step's reflection
    int diffBack[2] {};                 // the word before mLDIFF / mRDIFF
    int apf1Source[2] {};               // (mxAPF1 - dAPF1) * 4, wrapped: the all-pass delay output
    int apf2Source[2] {};               // (mxAPF2 - dAPF2) * 4, wrapped
    float outVolume[2] {};              // vLOUT, vROUT
    int base = 0;                       // first word of the work area
    int size = ramWords;                // words in the work area
    int position = 0;                   // ring position, 0..size-1

    // The words one step of a side reads and writes, in the order it uses them.
    enum Tap
    {
        sameBackTap, sameReadTap, sameWriteTap,     // same-side reflection
        diffBackTap, diffReadTap, diffWriteTap,     // cross-side reflection
        comb1Tap, comb2Tap, comb3Tap, comb4Tap,
        apf1ReadTap, apf1WriteTap, apf2ReadTap, apf2WriteTap,
        tapsPerSide
    };
    int taps[2][tapsPerSide] {};        // each side's taps as wrapped word offsets

private:
    // One step of one side, its words reached through `words` (load(tap), store(tap, value)).
    template <int side, class Words>
    float step(Words words, float input) const;
};

// The reverb for a 44100 Hz stereo stream. The chip's 39-tap half-band filter halves the
// rate (even input samples feed the left network, odd samples the right) and restores it on
// the way out. A mode change fades the wet signal out over 220 sample pairs, restarts the
// network from silence with the new registers and fades back in, the network's input too.
// Produces the wet signal only.
class SpuReverb
{
public:
    static constexpr int numModes = 9;
    static constexpr int fadePairs = 220;               // about 10 ms each way
    static constexpr int inputFadePairs = 220;          // the network's input after a restart
    static constexpr int halfBandTaps = 39;
    static constexpr int outputTaps = 20;               // the taps of one output phase

    // The chip's reverb resampling filter, symmetric about index 19; unity gain is 32768.
    static constexpr int halfBand[halfBandTaps] = {
        -1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0, -2960, 0, 10246,
        16384,
        10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1,
    };

    static int getNumModes() { return numModes; }
    // The mode's record, the number clamped to 0..8.
    static const ReverbMode* getMode(int mode);

    SpuReverb();

    // Switches to the mode at once: no fade, the ring is not cleared.
    void applyMode(int mode);
    // Asks for a faded change to the mode. Asking for the current mode cancels a pending change.
    void setMode(int mode);
    // One fade step, once per sample pair.
    void advanceFade();
    // Applies a pending mode at once and restarts everything from silence.
    void reset();

    // n wet stereo samples at 44100 Hz; the outputs may be the inputs.
    void process(const float* inLeft, const float* inRight, float* wetLeft, float* wetRight, int n);

    // A read-only view of the state.
    const SpuReverbCore& getCore() const { return core; }
    int getCurrentMode() const { return currentMode; }
    int getPendingMode() const { return pendingMode; }    // -1: none
    float getFadeGain() const { return fadeGain; }
    float getInputGain() const { return inputGain; }

private:
    SpuReverbCore core;
    int currentMode = 0;
    int pendingMode = -1;               // -1: none
    float fadeGain = 1.0f;
    float inputGain = 1.0f;             // on the network's input; rises from 0 after a restart

    // Runs up to chunkLength samples in three passes: the decimating sums (independent of one
    // another, so several run side by side), the network one step after another, and the
    // interpolating sums.
    static constexpr int chunkLength = 64;
    void processChunk(const float* inLeft, const float* inRight, float* wetLeft, float* wetRight, int n);

    // What the filters look back on, oldest first. At each input sample one side takes its turn
    // in the network: the turn inputs are the inputs of the side whose turn it was, the other
    // inputs those of the other side, and the wet history the network's outputs in turn.
    float turnInputs[halfBandTaps] {};
    float otherInputs[halfBandTaps] {};
    float wetHistory[2 * outputTaps - 2] {};
    bool oddSample = false;             // the next input sample feeds the right network
};

} // namespace plexa
