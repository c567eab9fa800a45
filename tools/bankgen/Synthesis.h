// The sound generators of the bank builder: wavetable ensembles that loop by construction,
// banks of decaying partials (strings, bars, bells), FM pairs and noise-and-resonator drums.
#pragma once

#include <cstdint>
#include <vector>

namespace bankgen
{

using Buffer = std::vector<float>;

inline constexpr double pi = 3.14159265358979323846;

// A small, fully deterministic generator (splitmix64).
class Random
{
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint64_t next();
    double unit();    // 0 <= x < 1
    double bipolar(); // -1 <= x < 1

private:
    std::uint64_t state;
};

double noteHz(double midiKey);

// RBJ biquad in direct form I, double precision.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad lowpass(double hz, double q, double rate);
    static Biquad highpass(double hz, double q, double rate);
    static Biquad bandpass(double hz, double q, double rate); // 0 dB peak gain
    static Biquad peak(double hz, double q, double gainDb, double rate);

    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void run(Buffer& buffer);
    // Filters a buffer that repeats: one warm-up pass over it, then the kept pass, so the
    // output repeats with the same period and the loop seam sees no filter transient.
    void runCircular(Buffer& buffer);
};

// ---- Ensembles ---------------------------------------------------------------------------

enum class Wave
{
    Sine,
    Triangle,
    Square,
    Saw,
    Pulse,  // width in EnsembleRecipe::pulseWidth
    Reed,   // odd harmonics strong, even ones weak (clarinet-like)
    Custom  // EnsembleRecipe::harmonics
};

struct Formant
{
    double hz = 1000;
    double gain = 1;
    double width = 100; // Hz between the half-power points
};

// The harmonic spectrum of one voice: waveform times a low-pass tilt times a formant envelope.
struct Spectrum
{
    Wave wave = Wave::Saw;
    double pulseWidth = 0.5;
    std::vector<double> harmonics; // amplitudes of harmonics 1, 2, ... for Wave::Custom
    double brightHz = 20000;       // tilt corner
    double tiltOrder = 1;          // 6 dB/octave per order above the corner
    double lowCutHz = 0;           // gentle 12 dB/octave cut below this
    std::vector<Formant> formants; // when present the envelope is floor + the sum of the peaks
    double formantFloor = 0.08;
};

// Detuned voices of one spectrum, looped over whole cycles of every voice, with an attack
// and optional noise. Every component repeats with the loop length, so the loop is seamless.
struct EnsembleRecipe
{
    Spectrum spectrum;
    double attackBrightness = 1;       // tilt corner multiplier at the very start, easing to 1
    int voices = 1;
    double detuneCents = 0;            // the outermost voices sit this far below and above
    std::vector<double> layerSemitones = { 0 };
    std::vector<double> layerGains = { 1 };
    double drift = 0;                  // slow phase wander of each voice, in cycles
    double tremolo = 0;                // slow amplitude movement per voice, 0..1
    double noise = 0;                  // level of looped noise relative to the tone
    double noiseHz = 3000, noiseQ = 0.7;
    double chiff = 0;                  // noise burst during the attack only
    double chiffHz = 2500;
    double attackSeconds = 0.05;
    double loopSeconds = 1.5;
    double vibratoCents = 0;           // vibrato baked into the loop (whole cycles of it)
    double vibratoHz = 5;
};

struct LoopedSound
{
    Buffer pcm;
    int loopStart = 0;      // a multiple of 28; the loop runs to the end
    double recordedHz = 0;  // the exact fundamental of the loop
};

// Renders the recipe near hz: the loop length is a whole number of 28-sample blocks and every
// voice makes a whole number of cycles in it, so recordedHz differs from hz by a few cents.
LoopedSound renderEnsemble(const EnsembleRecipe& recipe, double hz, int rate, Random& random);

// Harmonic amplitudes (1..count) of a sine carrier at harmonic carrier phase-modulated by a
// sine at harmonic modulator with the given index.
std::vector<double> fmHarmonics(int carrier, int modulator, double index, int count);

// ---- Decaying partials -------------------------------------------------------------------

struct Mode
{
    double hz = 440;
    double amp = 1;
    double t60 = 1;   // seconds to fall 60 dB
    double phase = 0; // radians
};

// Sums exponentially decaying sinusoids with a short onset ramp.
Buffer renderModes(const std::vector<Mode>& modes, int rate, int length, double onsetSeconds);

struct StringRecipe
{
    double position = 0.18;     // pluck or strike point as a fraction of the string
    double rolloff = 1.0;       // amplitude ~ 1 / k^rolloff
    double t60 = 2.0;           // decay of the fundamental
    double dampHz = 3000;       // partials above this die faster
    double inharmonicity = 0;   // stiff-string B
    int strings = 1;            // unison strings (piano)
    double stringDetuneCents = 0;
    double promptFraction = 0;  // share of each partial in a fast first decay (piano double decay)
    double brightHz = 20000;
    std::vector<Formant> body;  // added resonances of a body
    double bodyFloor = 1;
    double seconds = 2;
    double onsetSeconds = 0.002;
    double pickNoise = 0;       // noise transient at the attack
    double pickNoiseHz = 3000;
};

Buffer renderString(const StringRecipe& recipe, double hz, int rate, Random& random);

// ---- FM ----------------------------------------------------------------------------------

struct FmRecipe
{
    double carrierRatio = 1, modulatorRatio = 1;
    double indexStart = 3, indexSustain = 0.5, indexDecaySeconds = 0.3;
    double feedback = 0;
    // second pair (tine or bell layer), mixed in at gain2
    double carrier2Ratio = 0, modulator2Ratio = 0, index2 = 0, index2DecaySeconds = 0.05, gain2 = 0;
    double decay2Seconds = 0.5;
    double attackSeconds = 0.002;
    double decaySeconds = 2;   // amplitude decay time constant (one-shot)
    double seconds = 2;
};

Buffer renderFm(const FmRecipe& recipe, double hz, int rate);

// ---- Utilities ---------------------------------------------------------------------------

// Peak of |x|.
double peakOf(const Buffer& buffer);
// Fades the last seconds to zero (raised cosine) and pads with silence to a whole block.
void fadeOutTail(Buffer& buffer, int rate, double seconds);
// Removes DC with a one-pole high-pass at hz.
void blockDc(Buffer& buffer, int rate, double hz);
// Applies a soft saturation with the given drive (1 = gentle).
void saturate(Buffer& buffer, double drive);
// Crushes to the given bit depth and holds every holdSamples samples.
void crush(Buffer& buffer, int bits, int holdSamples);

} // namespace bankgen
