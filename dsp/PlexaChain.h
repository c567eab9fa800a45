// PlexaChain: the effect chain both plug-ins run at 44100 Hz (crusher with dry/wet mix, console reverb, XA disc stream), and the crush macro.
#pragma once

#include "dsp/Console.h"
#include "dsp/Crusher.h"
#include "dsp/LinearRamp.h"
#include "dsp/SpuReverb.h"
#include "dsp/XaStream.h"

#include <array>
#include <vector>

namespace plexa {

// A point of crushing: bit depth, hold rate in Hz and ADPCM depth.
struct CrushAmount
{
    float bits = 24.0f;
    float rate = static_cast<float>(engineRate);
    AdpcmDepth adpcm = AdpcmDepth::Off;
};

// Where the crush macro goes: its "half" point at macro 0.5 and its "full" point at 1. The
// field names are the keys of a preset's "curve" object.
struct MacroCurve
{
    float bitsAtHalf = 12.0f;
    float bitsAtFull = 5.0f;
    float rateAtHalf = 22050.0f;                 // Hz
    float rateAtFull = 6000.0f;                  // Hz
    AdpcmDepth adpcmAtHalf = AdpcmDepth::Bits4;  // from macro 0.25
    AdpcmDepth adpcmAtFull = AdpcmDepth::Bits2;  // from macro 0.75
};

struct ChainSettings
{
    CrusherSettings crusher;
    float crushMix = 1.0f;           // crusher wet share, 0..1
    bool crushAfterReverb = false;   // true: the crusher processes the reverb's output
    int reverbMode = 0;              // 0..8
    float reverbMix = 0.0f;          // 0..1
    float reverbOutputLeft = 1.0f;   // a 16-bit output register over 16384, -2..32767/16384
    float reverbOutputRight = 1.0f;
    XaMode xaMode = XaMode::Off;
};

// Crusher, reverb and XA stage in place on stereo blocks at 44100 Hz. The dry signal comes out
// 190 samples late: 30 in the crusher mix (the crusher's own delay) and 160 in the XA stage.
// The reverb adds to the signal and delays nothing. A change of the crusher's placement fades
// the reverb out and back in around the swap (5 ms each way).
class PlexaChain
{
public:
    static constexpr int rampLength = 882;   // 20 ms
    static constexpr int placementFadeLength = 220; // 5 ms each way around a change of order
    static constexpr int dryDelay = 30;      // = the crusher's latency
    static constexpr int latency = dryDelay + XaStream::latency;
    static constexpr float maxReverbOutput = 32767.0f / 16384.0f;
    static constexpr float minReverbOutput = -2.0f;

    PlexaChain();

    // Sizes the work vectors for blocks of up to maxBlock samples (at least 1).
    void prepare(int maxBlock);
    void reset();
    void setSettings(const ChainSettings& newSettings);
    // Any n >= 0; blocks longer than maxBlock run in pieces of maxBlock.
    void process(float* left, float* right, int n);

    // The two stages, each for at most maxBlock samples.
    void crushWithMix(float* left, float* right, int n);
    void addReverb(float* left, float* right, int n);

    // Read-only views: the last settings given (reverb outputs clamped), the storage of the four
    // work vectors (crushed left and right, reverb left and right; only prepare moves it) and
    // their length.
    const ChainSettings& getSettings() const { return settings; }
    std::array<const float*, 4> getWorkBuffers() const
    {
        return { crushedLeft.data(), crushedRight.data(), reverbLeft.data(), reverbRight.data() };
    }
    int getMaxBlock() const { return static_cast<int>(crushedLeft.size()); }
    const Crusher& getCrusher() const { return crusher; }

private:
    Crusher crusher;
    SpuReverb reverb;
    XaStream xa;

    ChainSettings settings; // the last settings given, reverb outputs clamped

    LinearRamp crushMixRamp, reverbMixRamp, reverbOutputLeftRamp, reverbOutputRightRamp;

    // The order in use. A change of placement fades the reverb out of the chain (its input and
    // what it adds), swaps the order while the reverb is silent, and fades it back in: the two
    // orders then agree, since the crusher hears the same signal in both.
    bool crushAfter = false;
    LinearRamp placementFade; // the reverb's share: 1 in steady state, 0 at the swap

    float dryLeft[dryDelay] = {};
    float dryRight[dryDelay] = {};
    int dryIndex = 0;

    std::vector<float> crushedLeft, crushedRight, reverbLeft, reverbRight;
};

// The macro's crush at `amount` (0..1) along the curve: bits fall linearly and the rate falls
// linearly in octaves, from none at 0 through the half point at 0.5 to the full point at 1.
CrushAmount applyMacro(const MacroCurve& curve, float amount);

// The macro pushed towards 1 by the mod wheel: m + (1 - m) w, both clamped to 0..1.
float wheelCrush(float macro, float wheel);

// The harder crush on each axis: the smaller bits, the smaller rate, the more severe ADPCM
// depth (ties keep first's).
CrushAmount combineCrush(const CrushAmount& first, const CrushAmount& second);

} // namespace plexa
