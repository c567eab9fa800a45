// ConsoleAdsr: the console sound processor's register-driven ADSR envelope, and the quantiser from millisecond times to its registers.
#pragma once

namespace plexa {

// An envelope as presets state it. The field names are the preset keys.
struct AdsrTimes
{
    double attackMs = 2.0;
    bool attackExponential = false;    // attack slows to a quarter of its speed above level 0x6000
    double decayMs = 0.0;              // full level down to the sustain level; 0 is the fastest decay
    double sustainLevel = 1.0;         // fraction 0..1 of full level
    double sustainMs = 0.0;            // time to sweep the full range; 0 or less holds the level
    bool sustainIncrease = false;
    bool sustainExponential = true;
    double releaseMs = 150.0;
    bool releaseExponential = true;
};

// The envelope registers of one console voice. A "rate" is shift * 4 + step (0..127).
struct AdsrRegisters
{
    bool attackExponential = false;
    int attackShift = 0;               // 0..31
    int attackStep = 0;                // 0..3
    int decayShift = 0;                // 0..15
    int sustainLevel = 15;             // 0..15; the decay ends at (sustainLevel + 1) * 2048
    bool sustainHold = true;
    bool sustainExponential = false;
    bool sustainDecrease = true;
    int sustainShift = 31;             // 0..31
    int sustainStep = 0;               // 0..3
    bool releaseExponential = false;
    int releaseShift = 0;              // 0..31
};

// How long every register setting takes at 44100 Hz, each entry the natural logarithm of a
// sample count. Attack and rising sustain start at level 0 and end at 32767; falling sustain
// and release start at 32767 and end at 0; decay runs from 32767 to the sustain threshold.
struct AdsrDurationTables
{
    double attack[2][128];             // [exponential][rate]
    double decay[16][16];              // [decayShift][sustainLevel]; sustainLevel 15 holds 0 (no decay)
    double sustain[2][2][128];         // [exponential][decrease][rate]
    double release[2][32];             // [exponential][releaseShift]
};

// The process-wide duration tables, built on first use (thread-safe).
const AdsrDurationTables& adsrDurationTables();

// One voice's envelope: a 15-bit level moved by `step` once every `period` samples.
class ConsoleAdsr
{
public:
    enum class Stage { Off = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

    static constexpr int maxLevel = 32767;

    // Builds the duration tables if they are not built yet, so the audio thread never does.
    static void prepareTables();

    void reset();
    // Copies the registers (clamped to their ranges); a sounding envelope follows them at once.
    void setRegisters(const AdsrRegisters& newRegisters);
    // Sets the release (shift clamped to 0..31); a release in progress follows it at once.
    void setRelease(int shift, bool exponential);
    // Starts the attack from level 0.
    void keyOn();
    // Releases from the current level, unless silent or already releasing.
    void keyOff();
    // Counter 0 and a fresh step; a decay that starts at or below the sustain threshold is a sustain.
    void enterStage(Stage newStage);
    // Sets period and step for the current stage and level.
    void computeStep();

    // Advances one sample and returns the level 0..32767 (0 while Off).
    int tick();

    int sustainThreshold() const { return (registers.sustainLevel + 1) * 2048; }

    // The voice reads the state directly; change it through the methods above.
    AdsrRegisters registers;
    Stage stage = Stage::Off;
    int level = 0;
    int period = 1;                    // samples per step
    int step = 0;                      // signed amount added per step
    int counter = 0;                   // samples since the last step

    // A shift below 11 enlarges the step; above 11 it lengthens the period.
    static constexpr int stepShiftOf(int shift) { return shift < 11 ? 11 - shift : 0; }
    static constexpr int periodShiftOf(int shift) { return shift > 11 ? shift - 11 : 0; }

private:
    void computeRising(int shift, int stepCode, bool exponential);
};

// Quantises millisecond times to the register settings whose real durations are nearest in log-time.
AdsrRegisters quantiseAdsr(const AdsrTimes& times);

// The release shift 0..31 whose real duration is nearest to releaseMs in log-time.
int quantiseReleaseShift(double releaseMs, bool exponential);

// The times the registers really produce.
AdsrTimes describeAdsr(const AdsrRegisters& registers);

// ---------------------------------------------------------------------------------------------

inline void ConsoleAdsr::computeRising(int shift, int stepCode, bool exponential)
{
    // Rising segments slow to a quarter of their speed in the top quarter of the range.
    step = (7 - stepCode) << stepShiftOf(shift);
    period = ((exponential && level > 0x6000) ? 4 : 1) << periodShiftOf(shift);
}

inline void ConsoleAdsr::computeStep()
{
    const AdsrRegisters& r = registers;
    switch (stage)
    {
    case Stage::Attack:
        computeRising(r.attackShift, r.attackStep, r.attackExponential);
        break;

    case Stage::Decay:
        // Always exponential, with the fixed step code 0.
        step = ((-8 << stepShiftOf(r.decayShift)) * level) >> 15;
        period = 1 << periodShiftOf(r.decayShift);
        break;

    case Stage::Sustain:
        if (r.sustainHold)
        {
            step = 0;
            period = 2147483647;
        }
        else if (r.sustainDecrease)
        {
            step = (r.sustainStep - 8) << stepShiftOf(r.sustainShift);
            if (r.sustainExponential)
                step = (step * level) >> 15;
            period = 1 << periodShiftOf(r.sustainShift);
        }
        else
        {
            computeRising(r.sustainShift, r.sustainStep, r.sustainExponential);
        }
        break;

    case Stage::Release:
        step = -8 << stepShiftOf(r.releaseShift);
        if (r.releaseExponential)
            step = (step * level) >> 15;
        period = 1 << periodShiftOf(r.releaseShift);
        break;

    case Stage::Off:
        step = 0;
        period = 1;
        break;
    }
}

inline int ConsoleAdsr::tick()
{
    if (stage == Stage::Off)
        return 0;

    if (++counter < period)
        return level;

    counter = 0;
    const int next = level + step;

    if (next < 0)
    {
        level = 0;
        if (stage == Stage::Decay)
            enterStage(Stage::Sustain);
        else if (stage == Stage::Release)
        {
            enterStage(Stage::Off);
            return 0;
        }
        else
            computeStep();
    }
    else if (next > maxLevel)
    {
        level = maxLevel;
        if (stage == Stage::Attack)
            enterStage(Stage::Decay);
        else if (stage == Stage::Decay && sustainThreshold() > maxLevel)
            enterStage(Stage::Sustain);   // threshold 32768: full level already meets it
        else
            computeStep();
    }
    else
    {
        level = next;
        if (stage == Stage::Attack && level == maxLevel)
            enterStage(Stage::Decay);
        else if (stage == Stage::Decay && level <= sustainThreshold())
            enterStage(Stage::Sustain);
        else if (stage == Stage::Release && level == 0)
        {
            enterStage(Stage::Off);
            return 0;
        }
        else
            computeStep();
    }
    return level;
}

} // namespace plexa
