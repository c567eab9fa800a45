/*
 * Synthesises the bank's raw sound from a seeded random source, biquad filters and four renderers:
 * looped wavetable ensembles, decaying partials for plucked strings, two-pair FM, and buffer
 * post-processing. renderEnsemble chains placeEnsembleLoop, mixEnsembleVoices, addEnsembleNoise,
 * removeLoopMean, rotateToGentleSeam and renderEnsembleAttack in that order. Each later step
 * relies on the loop length and integer cycle counts fixed by the first. Each renderer that takes
 * a Random draws from it by reference, so the order of draws decides the output for a given seed.
 * Reordering or adding a draw therefore changes every later value.
 */
#include "tools/bankgen/Synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace bankgen
{

std::uint64_t Random::next()
{
    // The state only advances by a fixed odd step; the xor-shift and multiply steps below scramble
    // it, so the nth value depends only on the seed and n.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::unit()
{
    // Shifting keeps the top 53 bits, and the scale maps them into [0, 1): 1.0 itself is never
    // returned.
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

double Random::bipolar()
{
    return unit() * 2.0 - 1.0;
}

double noteHz(double midiKey)
{
    // Equal temperament with key 69 at 440 Hz; for example key 60 gives 440 × 2^(-9/12) ≈ 261.63
    // Hz.
    return 440.0 * std::pow(2.0, (midiKey - 69.0) / 12.0);
}

// ---- Biquad ------------------------------------------------------------------------------

namespace
{

Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2)
{
    // Every coefficient is divided by a0, so the stored filter assumes a leading denominator term
    // of 1.
    Biquad f;
    f.b0 = b0 / a0;
    f.b1 = b1 / a0;
    f.b2 = b2 / a0;
    f.a1 = a1 / a0;
    f.a2 = a2 / a0;
    return f;
}

double clampHz(double hz, double rate)
{
    // Keeps the corner between 5 Hz and just under Nyquist; at 22050 Hz a 20000 Hz request becomes
    // 10804.5 Hz, so w stays below pi and sin(w) stays positive.
    return std::clamp(hz, 5.0, rate * 0.49);
}

} // namespace

Biquad Biquad::lowpass(double hz, double q, double rate)
{
    const double w = 2 * pi * clampHz(hz, rate) / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
    return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::highpass(double hz, double q, double rate)
{
    const double w = 2 * pi * clampHz(hz, rate) / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
    return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::bandpass(double hz, double q, double rate)
{
    const double w = 2 * pi * clampHz(hz, rate) / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
    return normalised(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::peak(double hz, double q, double gainDb, double rate)
{
    const double a = std::pow(10.0, gainDb / 40), w = 2 * pi * clampHz(hz, rate) / rate;
    const double alpha = std::sin(w) / (2 * q), c = std::cos(w);
    return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

void Biquad::run(Buffer& buffer)
{
    for (float& x : buffer)
        x = static_cast<float>(process(x));
}

void Biquad::runCircular(Buffer& buffer)
{
    // The first pass only warms the filter's state, with its output thrown away. The second pass
    // then starts as if the buffer had already played once, so a buffer that repeats as a loop has
    // no start-up transient at its seam.
    for (int pass = 0; pass < 2; ++pass)
        for (float& x : buffer)
        {
            const double y = process(x);
            if (pass == 1)
                x = static_cast<float>(y);
        }
}

// ---- Ensembles ---------------------------------------------------------------------------

namespace
{

double waveAmplitude(const Spectrum& s, int k)
{
    switch (s.wave)
    {
    case Wave::Sine:
        // Amplitude of harmonic k, 1-based, before the spectral envelope; zero means the harmonic
        // is skipped.
        return k == 1 ? 1.0 : 0.0;
    case Wave::Triangle:
        // Odd harmonics at 1/k² with alternating sign: k=1 gives +1, k=3 gives −1/9, k=5 gives
        // +1/25.
        return (k % 2 == 1) ? ((k / 2) % 2 == 0 ? 1.0 : -1.0) / (double(k) * k) : 0.0;
    case Wave::Square:
        return (k % 2 == 1) ? 1.0 / k : 0.0;
    case Wave::Saw:
        return 1.0 / k;
    case Wave::Pulse:
        // Harmonics of a pulse of duty pulseWidth; with 0.5 the even ones vanish and it matches
        // Square.
        return std::sin(k * pi * s.pulseWidth) / k;
    case Wave::Reed:
        return (k % 2 == 1) ? 1.0 / k : 0.18 / k;
    case Wave::Custom:
        // harmonics[0] is the fundamental; harmonics past the vector's end are silent.
        return k <= static_cast<int>(s.harmonics.size()) ? s.harmonics[static_cast<std::size_t>(k - 1)] : 0.0;
    }
    return 0.0;
}

double envelopeAt(const Spectrum& s, double hz, double brightness)
{
    const double corner = s.brightHz * brightness;
    // A lowpass magnitude of order tiltOrder whose corner scales with brightness; at hz equal to
    // the corner the gain is 1/√2.
    double g = 1.0 / std::sqrt(1.0 + std::pow(hz / corner, 2.0 * s.tiltOrder));
    if (s.lowCutHz > 0)
    {
        const double r = hz / s.lowCutHz;
        // Rises as r² below lowCutHz and levels to 1 above it; at r = 1 the factor is 1/√2.
        g *= r * r / std::sqrt(1 + r * r * r * r);
    }
    if (!s.formants.empty())
    {
        double e = s.formantFloor;
        for (const Formant& f : s.formants)
        {
            const double d = (hz - f.hz) / (0.5 * f.width);
            // Each formant is a bell of the given gain whose half-height width is f.width, added
            // to the floor; the sum scales the harmonic.
            e += f.gain / (1 + d * d);
        }
        g *= e;
    }
    return g;
}

constexpr int tableSize = 2048;

const std::vector<double>& sineTable()
{
    // Built once on first use; local static initialisation is thread-safe in C++11, so concurrent
    // renders share it.
    static const std::vector<double> table = [] {
        std::vector<double> t(tableSize);
        for (int i = 0; i < tableSize; ++i)
            t[static_cast<std::size_t>(i)] = std::sin(2 * pi * i / tableSize);
        return t;
    }();
    return table;
}

// One band-limited cycle of the spectrum for a voice at hz.
std::vector<double> buildCycle(const Spectrum& s, double hz, int rate, double brightness)
{
    const std::vector<double>& sine = sineTable();
    // One extra slot holds a copy of the first value, so readCycle can interpolate towards i + 1
    // without wrapping.
    std::vector<double> cycle(tableSize + 1, 0.0);
    // Harmonics at or above 0.45 × rate are dropped, and those above 0.36 × rate are faded out by
    // a raised cosine. At 22050 Hz with hz = 1000, harmonic 9 (9000 Hz) is scaled by about 0.445,
    // and harmonic 10 ends the loop.
    const double top = 0.45 * rate, fadeFrom = 0.36 * rate;
    for (int k = 1; k < tableSize / 2; ++k)
    {
        const double f = k * hz;
        if (f >= top)
            break;
        double a = waveAmplitude(s, k);
        if (a == 0.0)
            continue;
        a *= envelopeAt(s, f, brightness);
        if (f > fadeFrom)
            a *= 0.5 + 0.5 * std::cos(pi * (f - fadeFrom) / (top - fadeFrom));
        for (int j = 0; j < tableSize; ++j)
            cycle[static_cast<std::size_t>(j)] += a * sine[static_cast<std::size_t>((k * j) % tableSize)];
    }
    cycle[tableSize] = cycle[0];
    return cycle;
}

double readCycle(const std::vector<double>& cycle, double phase)
{
    // Phase is in cycles and may be any real number; only its fractional part matters.
    phase -= std::floor(phase);
    const double x = phase * tableSize;
    // The clamp keeps i + 1 within the guard slot if rounding makes x reach tableSize.
    const int i = std::min(static_cast<int>(x), tableSize - 1);
    const double t = x - i;
    return cycle[static_cast<std::size_t>(i)] * (1 - t) + cycle[static_cast<std::size_t>(i + 1)] * t;
}

double rms(const Buffer& b)
{
    double sum = 0;
    for (float x : b)
        sum += double(x) * x;
    // An empty buffer gives 0 rather than dividing by zero.
    return b.empty() ? 0.0 : std::sqrt(sum / b.size());
}

} // namespace

std::vector<double> fmHarmonics(int carrier, int modulator, double index, int count)
{
    // libstdc++'s Bessel functions call lgamma, which writes the C library's global signgam:
    // the generator renders samples on several threads, so the calls take turns.
    static std::mutex besselMutex;
    // Bessel sums of FM: sideband n sits at harmonic carrier + n·modulator with weight
    // J_|n|(index); terms up to |n| = 60 are summed.
    const std::lock_guard<std::mutex> lock(besselMutex);
    std::vector<double> h(static_cast<std::size_t>(count), 0.0);
    for (int n = -60; n <= 60; ++n)
    {
        const int k = carrier + n * modulator;
        double j = std::cyl_bessel_j(static_cast<double>(std::abs(n)), index);
        // For negative n, J_{-n} = (−1)^n J_n, so odd negative orders flip sign.
        if (n < 0 && (n % 2 != 0))
            j = -j;
        if (k == 0)
            continue;
        const int harmonic = std::abs(k);
        if (harmonic > count)
            continue;
        // A negative frequency folds onto its positive mirror with inverted sign. For carrier 1
        // and modulator 2, n = −1 lands at k = −1 and adds +J1 to harmonic 1, which also gets J0
        // from n = 0. Terms at DC or above count are dropped.
        h[static_cast<std::size_t>(harmonic - 1)] += k > 0 ? j : -j;
    }
    return h;
}

namespace
{

// Where an ensemble's loop lies: a whole number of blocks holding a whole number of cycles,
// after an attack of nearly whole cycles.
struct EnsembleLoop
{
    int length = 0;         // samples in the loop
    long long cycles = 0;   // cycles of the fundamental in it
    double attack = 0;      // attack length in samples
    int start = 0;          // first sample of the loop
};

EnsembleLoop placeEnsembleLoop(const EnsembleRecipe& r, double hz, int rate)
{
    constexpr int block = 28;
    EnsembleLoop loop;
    // The loop is a multiple of 28 samples and at least 8 blocks. At 22050 Hz a loopSeconds of 1
    // gives 28 × 788 = 22064 samples.
    loop.length = block * std::max(8, static_cast<int>(std::lround(r.loopSeconds * rate / block)));
    // The loop holds an integer number of cycles, so the recorded pitch differs slightly from hz.
    // For 261.63 Hz in 22064 samples that is 262 cycles, recorded at about 261.83 Hz.
    loop.cycles = std::max(1LL, std::llround(hz * loop.length / rate));
    loop.attack = r.attackSeconds * rate;
    // The stretch before the loop holds nearly whole cycles of the fundamental, so a short,
    // low sample carries no DC from a partial cycle.
    const int minimumStart = block * static_cast<int>(std::ceil((loop.attack + 0.01 * rate) / block));
    const double period = double(loop.length) / loop.cycles;
    loop.start = minimumStart;
    if (period > block)
        for (int m = static_cast<int>(std::ceil(minimumStart / period)); m < 10000; ++m)
        {
            // Tries the first block-aligned start near a whole number of periods at or after
            // minimumStart. With a period of 84.21 samples, m = 16 gives 1344. When a period is no
            // longer than a block, minimumStart is used as is.
            loop.start = block * static_cast<int>(std::lround(m * period / block));
            if (loop.start >= minimumStart)
                break;
        }
    return loop;
}

// The detuned voices of every layer, each with its own drift, tremolo and vibrato, summed over
// one loop; with a bright attack also the same voices through the brighter spectrum.
void mixEnsembleVoices(const EnsembleRecipe& r, double hz, int rate, const EnsembleLoop& shape, Random& random,
                       Buffer& loop, Buffer& loopBright)
{
    // The bright loop is allocated only when the attack is bright, so its emptiness is the flag
    // here and in the later helpers.
    const int loopLength = shape.length;
    const long long cycles = shape.cycles;
    const bool brightAttack = !loopBright.empty();
    const int voices = std::max(1, r.voices);
    // Dividing by √voices keeps the level of uncorrelated voices about the same whatever their
    // number.
    const double voiceGain = 1.0 / std::sqrt(static_cast<double>(voices));
    std::vector<double> mix(static_cast<std::size_t>(loopLength)), mixBright(brightAttack ? loopLength : 0);

    // Beating between the outermost voices is held to a few hertz, as in a real section: at
    // high notes the same cents would flutter.
    const double detuneCents = std::min(r.detuneCents, 1200.0 * std::log2(1.0 + 4.0 / hz));
    for (std::size_t layer = 0; layer < r.layerSemitones.size(); ++layer)
    {
        const double layerGain = layer < r.layerGains.size() ? r.layerGains[layer] : 1.0;
        for (int v = 0; v < voices; ++v)
        {
            // Voices spread evenly from −1 to +1; a single voice sits at 0 and is not detuned.
            const double spread = voices > 1 ? -1.0 + 2.0 * v / (voices - 1) : 0.0;
            // Detune offsets are whole cycles placed symmetrically, so the ensemble centres on
            // the layer's pitch exactly.
            const long long layerCycles = std::llround(cycles * std::pow(2.0, r.layerSemitones[layer] / 12.0));
            // For 262 layer cycles, 10 cents and spread ±1, the offset is about 1.52 and rounds to
            // 2, giving 260 and 264 cycles. Every voice thus completes whole cycles in the loop
            // and joins its own start seamlessly.
            const double offset = layerCycles * (std::pow(2.0, std::abs(spread) * detuneCents / 1200.0) - 1.0);
            const long long voiceCycles =
                std::max(1LL, layerCycles + (spread < 0 ? -1 : 1) * std::llround(offset));
            const double voiceHz = double(voiceCycles) * rate / loopLength;
            const std::vector<double> cycle = buildCycle(r.spectrum, voiceHz, rate, 1.0);
            const std::vector<double> cycleBright =
                brightAttack ? buildCycle(r.spectrum, voiceHz, rate, r.attackBrightness) : std::vector<double> {};

            // These draws run in a fixed order per voice; changing their number or order changes
            // every later voice.
            const double phase0 = random.unit();
            const double driftDepth = r.drift * (0.5 + 0.5 * random.unit());
            const int driftCycles = 1 + static_cast<int>(random.next() % 3);
            const double driftPhase = 2 * pi * random.unit();
            const int tremoloCycles = 1 + static_cast<int>(random.next() % 4);
            const double tremoloPhase = 2 * pi * random.unit();
            // Vibrato, drift and tremolo all make whole cycles per loop, so the modulation also
            // joins at the seam.
            const long long vibratoCycles = std::max(1LL, std::llround(r.vibratoHz * loopLength / rate));
            const double vibratoRate = double(vibratoCycles) * rate / loopLength;
            const double vibratoDepth =
                voiceHz * (std::pow(2.0, r.vibratoCents / 1200.0) - 1.0) / (2 * pi * vibratoRate);
            const double vibratoPhase = 0.3 * random.bipolar();
            const double gain = layerGain * voiceGain;

            for (int j = 0; j < loopLength; ++j)
            {
                const double t = double(j) / loopLength;
                // The integer product, taken modulo the loop length, keeps the phase exact over
                // long loops instead of accumulating floating-point error.
                double phase = double((voiceCycles * j) % loopLength) / loopLength + phase0;
                if (driftDepth > 0)
                    phase += driftDepth * std::sin(2 * pi * driftCycles * t + driftPhase);
                if (vibratoDepth > 0)
                    phase += vibratoDepth * std::sin(2 * pi * double((vibratoCycles * j) % loopLength) / loopLength
                                                     + vibratoPhase);
                double g = gain;
                if (r.tremolo > 0)
                    g *= 1.0 - r.tremolo * 0.5 * (1.0 + std::sin(2 * pi * tremoloCycles * t + tremoloPhase));
                mix[static_cast<std::size_t>(j)] += g * readCycle(cycle, phase);
                if (brightAttack)
                    mixBright[static_cast<std::size_t>(j)] += g * readCycle(cycleBright, phase);
            }
        }
    }
    for (int j = 0; j < loopLength; ++j)
    {
        loop[static_cast<std::size_t>(j)] = static_cast<float>(mix[static_cast<std::size_t>(j)]);
        if (brightAttack)
            loopBright[static_cast<std::size_t>(j)] = static_cast<float>(mixBright[static_cast<std::size_t>(j)]);
    }
}

// Band-passed breath noise at r.noise times the tone's level, added to both loops.
void addEnsembleNoise(const EnsembleRecipe& r, int rate, double toneRms, Random& random, Buffer& loop,
                      Buffer& loopBright)
{
    // The noise is as long as the loop and filtered circularly, so it repeats without a seam like
    // the tone.
    const int loopLength = static_cast<int>(loop.size());
    const bool brightAttack = !loopBright.empty();
    Buffer noise(static_cast<std::size_t>(loopLength));
    for (float& x : noise)
        x = static_cast<float>(random.bipolar());
    Biquad a = Biquad::bandpass(r.noiseHz, r.noiseQ, rate), b = Biquad::lowpass(r.noiseHz * 2.5, 0.7, rate);
    a.runCircular(noise);
    b.runCircular(noise);
    // Scales the noise so its RMS is r.noise times the tone's RMS; the 1e-9 floor avoids dividing
    // by zero on silent noise.
    const double scale = r.noise * toneRms / std::max(1e-9, rms(noise));
    for (int j = 0; j < loopLength; ++j)
    {
        loop[static_cast<std::size_t>(j)] += static_cast<float>(scale * noise[static_cast<std::size_t>(j)]);
        if (brightAttack)
            loopBright[static_cast<std::size_t>(j)] += static_cast<float>(scale * noise[static_cast<std::size_t>(j)]);
    }
}

// Takes the loop's mean (its DC) out and returns it; removing it keeps the whole sample centred.
double removeLoopMean(Buffer& loop)
{
    double mean = 0;
    for (float x : loop)
        mean += x;
    // Only the main loop is centred. The bright loop keeps its mean, and renderEnsembleAttack
    // subtracts this returned value from it.
    mean /= static_cast<double>(loop.size());
    for (float& x : loop)
        x -= static_cast<float>(mean);
    return mean;
}

// Where the loop starts within the wave is free: rotate it so the seam falls where the wave is
// gentle, a step well inside the steps of the block before it.
void rotateToGentleSeam(Buffer& loop, Buffer& loopBright)
{
    constexpr int block = 28;
    const int loopLength = static_cast<int>(loop.size());
    std::vector<double> steps(static_cast<std::size_t>(loopLength));
    for (int j = 0; j < loopLength; ++j)
        steps[static_cast<std::size_t>(j)] =
            std::abs(loop[static_cast<std::size_t>(j)] - loop[static_cast<std::size_t>((j + loopLength - 1) % loopLength)]);
    int bestShift = 0;
    double bestRatio = 1e300;
    for (int k = 0; k < loopLength; ++k)
    {
        // The floor keeps the ratio finite on a silent stretch.
        double largest = 1e-12;
        for (int i = 1; i < block; ++i)
            largest = std::max(largest, steps[static_cast<std::size_t>((k - i + loopLength) % loopLength)]);
        // Compares the step at k with the largest of the 27 steps before it. The first k under
        // half is taken; otherwise the smallest ratio found wins.
        const double ratio = steps[static_cast<std::size_t>(k)] / largest;
        if (ratio < bestRatio)
        {
            bestRatio = ratio;
            bestShift = k;
        }
        if (ratio < 0.5)
            break;
    }
    // After rotation sample k is first, so steps[k] becomes the seam's jump. Every voice holds
    // whole cycles, so rotating keeps the loop seamless.
    std::rotate(loop.begin(), loop.begin() + bestShift, loop.end());
    if (!loopBright.empty())
        std::rotate(loopBright.begin(), loopBright.begin() + bestShift, loopBright.end());
}

// The samples before the loop: the loop faded in over the attack, crossing over from the bright
// loop, with the chiff's noise burst on top.
void renderEnsembleAttack(const EnsembleRecipe& r, int rate, const EnsembleLoop& shape, const Buffer& loop,
                          const Buffer& loopBright, double mean, double toneRms, Random& random, Buffer& pcm)
{
    const int loopLength = shape.length;
    const int loopStart = shape.start;
    const double attack = shape.attack;
    const bool brightAttack = !loopBright.empty();
    Biquad chiffFilter = Biquad::bandpass(r.chiffHz, 1.2, rate);
    for (int n = 0; n < loopStart; ++n)
    {
        // Maps n so that n = loopStart would be loop index 0; the attack plays the loop's tail and
        // runs straight into the loop. With a loop of 22064 and loopStart 1344, n = 0 reads index
        // 20720; the double modulo handles C++'s negative remainders.
        const int j = ((n - loopStart) % loopLength + loopLength) % loopLength;
        // A raised-cosine fade-in over the attack, then full level.
        const double env = n < attack ? 0.5 - 0.5 * std::cos(pi * n / attack) : 1.0;
        double x = loop[static_cast<std::size_t>(j)];
        if (brightAttack)
        {
            // The weight falls from 1 at the first sample to 0 at loopStart, so the attack meets
            // the loop without a step.
            const double w = std::pow(1.0 - double(n) / loopStart, 2.0);
            x = x * (1 - w) + (loopBright[static_cast<std::size_t>(j)] - mean) * w;
        }
        x *= env;
        if (r.chiff > 0)
        {
            const double window = std::pow(1.0 - double(n) / loopStart, 3.0);
            // The burst decays with a time constant of 0.35 × loopStart samples, and the cubic
            // window brings it to zero at loopStart.
            const double burst = std::exp(-double(n) / (0.35 * loopStart + 1)) * window;
            x += r.chiff * toneRms * 2.5 * burst * chiffFilter.process(random.bipolar());
        }
        pcm[static_cast<std::size_t>(n)] = static_cast<float>(x);
    }
}

} // namespace

LoopedSound renderEnsemble(const EnsembleRecipe& r, double hz, int rate, Random& random)
{
    const EnsembleLoop shape = placeEnsembleLoop(r, hz, rate);
    // Any brightness other than exactly 1.0 triggers the second loop and the crossfade.
    const bool brightAttack = r.attackBrightness != 1.0;

    Buffer loop(static_cast<std::size_t>(shape.length), 0.0f);
    Buffer loopBright(brightAttack ? shape.length : 0, 0.0f);
    mixEnsembleVoices(r, hz, rate, shape, random, loop, loopBright);

    // Measured before noise is added, so both noise and chiff levels are set against the pure
    // tone.
    const double toneRms = rms(loop);
    if (r.noise > 0)
        addEnsembleNoise(r, rate, toneRms, random, loop, loopBright);
    const double mean = removeLoopMean(loop);
    rotateToGentleSeam(loop, loopBright);

    LoopedSound out;
    out.loopStart = shape.start;
    // The pitch actually recorded, from whole cycles in the loop, which can differ slightly from
    // hz.
    out.recordedHz = double(shape.cycles) * rate / shape.length;
    out.pcm.assign(static_cast<std::size_t>(shape.start + shape.length), 0.0f);
    renderEnsembleAttack(r, rate, shape, loop, loopBright, mean, toneRms, random, out.pcm);
    // The loop follows the attack, so the sample ends exactly at the loop's end.
    std::copy(loop.begin(), loop.end(), out.pcm.begin() + shape.start);
    return out;
}

// ---- Decaying partials -------------------------------------------------------------------

Buffer renderModes(const std::vector<Mode>& modes, int rate, int length, double onsetSeconds)
{
    // Each partial is a complex phasor rotated and shrunk once per sample; its imaginary part is a
    // decaying sine starting at m.phase.
    std::vector<double> sum(static_cast<std::size_t>(length), 0.0);
    for (const Mode& m : modes)
    {
        // Partials at or below 0 Hz, at or above 0.46 × rate, or with zero amplitude add nothing.
        if (m.hz <= 0 || m.hz >= 0.46 * rate || m.amp == 0)
            continue;
        const double w = 2 * pi * m.hz / rate;
        // The per-sample factor that reaches 0.001 (−60 dB) after t60 seconds: for 1 s at 22050 Hz
        // it is about 0.999687.
        const double decay = std::exp(std::log(0.001) / (std::max(0.001, m.t60) * rate));
        const double cr = std::cos(w) * decay, ci = std::sin(w) * decay;
        double re = std::cos(m.phase) * m.amp, im = std::sin(m.phase) * m.amp;
        for (int n = 0; n < length; ++n)
        {
            sum[static_cast<std::size_t>(n)] += im;
            const double nr = re * cr - im * ci;
            im = re * ci + im * cr;
            re = nr;
            // Every 1024 samples, a partial that has fallen below 1e-7 of its start is abandoned
            // to save time.
            if ((n & 1023) == 1023 && std::abs(re) + std::abs(im) < 1e-7 * std::abs(m.amp))
                break;
        }
    }
    Buffer out(static_cast<std::size_t>(length));
    // The onset is at least one sample, so n / onset never divides by zero.
    const double onset = std::max(1.0, onsetSeconds * rate);
    for (int n = 0; n < length; ++n)
    {
        const double env = n < onset ? 0.5 - 0.5 * std::cos(pi * n / onset) : 1.0;
        out[static_cast<std::size_t>(n)] = static_cast<float>(sum[static_cast<std::size_t>(n)] * env);
    }
    return out;
}

Buffer renderString(const StringRecipe& r, double hz, int rate, Random& random)
{
    std::vector<Mode> modes;
    const int strings = std::max(1, r.strings);
    for (int s = 0; s < strings; ++s)
    {
        const double spread = strings > 1 ? -1.0 + 2.0 * s / (strings - 1) : 0.0;
        // Strings are detuned symmetrically around hz by up to stringDetuneCents.
        const double stringHz = hz * std::pow(2.0, spread * r.stringDetuneCents / 1200.0);
        for (int k = 1; k < 400; ++k)
        {
            // Partials are stretched upwards by √(1 + inharmonicity × k²), so with positive
            // inharmonicity high partials run sharp of k × stringHz.
            const double f = k * stringHz * std::sqrt(1.0 + r.inharmonicity * k * k);
            if (f >= 0.45 * rate)
                break;
            // Harmonics with a node at the pluck position vanish: position 0.2 silences k = 5, 10,
            // and so on.
            double a = std::abs(std::sin(k * pi * r.position)) / std::pow(double(k), r.rolloff);
            a /= std::sqrt(1.0 + std::pow(f / r.brightHz, 2.0));
            if (!r.body.empty())
            {
                double e = r.bodyFloor;
                for (const Formant& b : r.body)
                {
                    const double d = (f - b.hz) / (0.5 * b.width);
                    e += b.gain / (1 + d * d);
                }
                a *= e;
            }
            a /= strings;
            // Higher partials die faster: at f = dampHz the decay time is halved.
            const double t60 = r.t60 / (1.0 + std::pow(f / r.dampHz, 2.0));
            // The first string starts at phase 0, and only the others draw from random, which
            // keeps the draw count at strings − 1 per partial.
            const double phase = s == 0 ? 0.0 : 0.2 * random.bipolar();
            if (r.promptFraction > 0)
            {
                // Splits each partial into a quick part lasting 12% of t60 and a slow part, giving
                // a two-stage decay whose amplitudes still sum to a.
                modes.push_back({ f, a * r.promptFraction, t60 * 0.12, phase });
                modes.push_back({ f, a * (1 - r.promptFraction), t60, phase });
            }
            else
                modes.push_back({ f, a, t60, phase });
        }
    }
    const int length = static_cast<int>(r.seconds * rate);
    Buffer out = renderModes(modes, rate, length, r.onsetSeconds);
    if (r.pickNoise > 0)
    {
        const double level = r.pickNoise * peakOf(out);
        Biquad band = Biquad::bandpass(r.pickNoiseHz, 0.9, rate);
        // At most 30 ms of band-passed noise, decaying with a 4 ms time constant and scaled from
        // the tone's peak.
        const int burst = std::min(length, static_cast<int>(0.03 * rate));
        for (int n = 0; n < burst; ++n)
            out[static_cast<std::size_t>(n)] += static_cast<float>(
                level * std::exp(-n / (0.004 * rate)) * band.process(random.bipolar()));
    }
    return out;
}

// ---- FM ----------------------------------------------------------------------------------

Buffer renderFm(const FmRecipe& r, double hz, int rate)
{
    const int length = static_cast<int>(r.seconds * rate);
    Buffer out(static_cast<std::size_t>(length));
    double pc = 0, pm = 0, pc2 = 0, pm2 = 0, previous = 0;
    // Phase increments in cycles per sample, with ratios relative to hz for each carrier and
    // modulator.
    const double dc = r.carrierRatio * hz / rate, dm = r.modulatorRatio * hz / rate;
    const double dc2 = r.carrier2Ratio * hz / rate, dm2 = r.modulator2Ratio * hz / rate;
    const double attack = std::max(1.0, r.attackSeconds * rate);
    // Sidebands reach about carrier + (index + 1) x modulator; keep them under Nyquist.
    auto indexLimit = [&](double carrier, double modulator) {
        // With modulator ratio 0 the limit is 0, which leaves a plain sine carrier. At 22050 Hz,
        // 440 Hz and ratios 1:1 the limit is about 19.05.
        return modulator > 0 ? std::max(0.0, (0.42 * rate / hz - carrier) / modulator - 1.0) : 0.0;
    };
    const double limit1 = indexLimit(r.carrierRatio, r.modulatorRatio);
    const double limit2 = indexLimit(r.carrier2Ratio, r.modulator2Ratio);
    for (int n = 0; n < length; ++n)
    {
        const double t = double(n) / rate;
        // The index glides from indexStart towards indexSustain with time constant
        // indexDecaySeconds, never above the Nyquist limit.
        const double index = std::min(limit1, r.indexSustain + (r.indexStart - r.indexSustain) * std::exp(-t / r.indexDecaySeconds));
        const double env = (n < attack ? n / attack : 1.0) * std::exp(-t / r.decaySeconds);
        // The modulator's previous output is fed back into its own phase, scaled by feedback.
        const double m = std::sin(2 * pi * pm + r.feedback * previous);
        previous = m;
        double y = env * std::sin(2 * pi * pc + index * m);
        // The second pair has no feedback and is skipped when its modulator would sit at or above
        // 0.45 × rate.
        if (r.gain2 > 0 && r.modulator2Ratio * hz < 0.45 * rate)
        {
            const double index2 = std::min(limit2, r.index2 * std::exp(-t / r.index2DecaySeconds));
            const double env2 = (n < attack ? n / attack : 1.0) * std::exp(-t / r.decay2Seconds);
            y += r.gain2 * env2 * std::sin(2 * pi * pc2 + index2 * std::sin(2 * pi * pm2));
        }
        out[static_cast<std::size_t>(n)] = static_cast<float>(y);
        pc += dc;
        pm += dm;
        pc2 += dc2;
        pm2 += dm2;
        // Wrapping each phase to [0, 1) keeps the sine arguments small and precise over long
        // samples.
        pc -= std::floor(pc);
        pm -= std::floor(pm);
        pc2 -= std::floor(pc2);
        pm2 -= std::floor(pm2);
    }
    return out;
}

// ---- Utilities ---------------------------------------------------------------------------

double peakOf(const Buffer& buffer)
{
    // 0 for an empty buffer.
    double p = 0;
    for (float x : buffer)
        p = std::max(p, static_cast<double>(std::abs(x)));
    return p;
}

void fadeOutTail(Buffer& buffer, int rate, double seconds)
{
    const int n = static_cast<int>(buffer.size());
    // The fade is at least one sample and at most half the buffer.
    const int fade = std::min(n / 2, std::max(1, static_cast<int>(seconds * rate)));
    for (int i = 0; i < fade; ++i)
    {
        // Using i + 1 makes the last sample's gain exactly 0.
        const double g = 0.5 + 0.5 * std::cos(pi * (i + 1) / fade);
        buffer[static_cast<std::size_t>(n - fade + i)] *= static_cast<float>(g);
    }
    // A whole block of silence, then up to the next block boundary.
    buffer.resize(static_cast<std::size_t>(n + 28), 0.0f);
    // For 1000 samples: padded to 1028, then to 1036, the next multiple of 28.
    while (buffer.size() % 28 != 0)
        buffer.push_back(0.0f);
}

void blockDc(Buffer& buffer, int rate, double hz)
{
    // One zero at DC and a pole just inside it; at 20 Hz and 22050 Hz the pole is about 0.9943, so
    // hz sets where the cut begins.
    const double a = std::exp(-2 * pi * hz / rate);
    double x1 = 0, y1 = 0;
    for (float& x : buffer)
    {
        const double y = x - x1 + a * y1;
        x1 = x;
        y1 = y;
        x = static_cast<float>(y);
    }
}

void saturate(Buffer& buffer, double drive)
{
    const double norm = std::tanh(drive);
    const double peak = std::max(1e-9, peakOf(buffer));
    for (float& x : buffer)
        x = static_cast<float>(std::tanh(drive * x / peak) / norm * peak);
}

void crush(Buffer& buffer, int bits, int holdSamples)
{
    const double peak = std::max(1e-9, peakOf(buffer));
    // 2^(bits−1) steps on each side of zero relative to the peak: with 4 bits, 0.3 of the peak
    // rounds to 0.25.
    const double steps = std::pow(2.0, bits - 1);
    float held = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i)
    {
        // Each quantised value is held for holdSamples samples, with 1 as the minimum, so the
        // effective rate is reduced too.
        if (i % static_cast<std::size_t>(std::max(1, holdSamples)) == 0)
            held = static_cast<float>(std::round(buffer[i] / peak * steps) / steps * peak);
        buffer[i] = held;
    }
}

} // namespace bankgen
