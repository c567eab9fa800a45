/*
 * Synthesises drum and percussion samples from an instrument name and a kit. renderDrum picks a
 * voice by matching words in the name. Each voice sums swept sines, filtered noise bursts and
 * decaying partials into a silent buffer, then the kit's drive and crush settings distort it and a
 * DC block runs. kitCharacter turns a kit name into the pitch, decay, brightness and distortion
 * factors the voices scale by, and drumRate picks the rate the caller renders at. All noise is
 * drawn in call order from the one Random passed in, so reordering additions within a voice
 * changes the output.
 */
#include "tools/bankgen/Drums.h"

#include <algorithm>
#include <cmath>

namespace bankgen
{

namespace
{

// A plain substring test, so short words also match longer names; the order of the tests in
// renderDrum and drumRate decides which voice or rate wins.
bool has(const std::string& s, const char* word)
{
    return s.find(word) != std::string::npos;
}

// A zeroed buffer of the given length, never shorter than 28 samples: 0.95 s at 22050 Hz gives
// 20947 samples after truncation.
Buffer silence(double seconds, int rate)
{
    return Buffer(static_cast<std::size_t>(std::max(28.0, seconds * rate)), 0.0f);
}

// A sine whose pitch falls exponentially from startHz to endHz, with an exponential decay.
void addSweptSine(Buffer& out, int rate, double startHz, double endHz, double sweepSeconds, double decaySeconds,
                  double level, double holdSeconds = 0)
{
    double phase = 0;
    for (std::size_t n = 0; n < out.size(); ++n)
    {
        const double t = double(n) / rate;
        // The frequency falls from startHz toward endHz with time constant sweepSeconds: a 170 to
        // 50 Hz sweep at 0.04 s sits near 50 + 120·e⁻¹ ≈ 94 Hz after 40 ms.
        const double hz = endHz + (startHz - endHz) * std::exp(-t / sweepSeconds);
        // Level holds at 1 until holdSeconds and decays exponentially from that point.
        const double env = t < holdSeconds ? 1.0 : std::exp(-(t - holdSeconds) / decaySeconds);
        out[n] += static_cast<float>(level * env * std::sin(2 * pi * phase));
        // Accumulating phase rather than computing hz·t keeps the sweep continuous, and wrapping
        // it into [0, 1) keeps precision over long buffers.
        phase += hz / rate;
        phase -= std::floor(phase);
    }
}

// Filtered noise with an attack and an exponential decay.
void addNoise(Buffer& out, int rate, Random& random, Biquad filter, double attackSeconds, double decaySeconds,
              double level, double startSeconds = 0, Biquad* second = nullptr)
{
    // The attack ramp lasts at least one sample, so a zero attack never divides by zero.
    const double attack = std::max(1.0, attackSeconds * rate);
    const int start = static_cast<int>(startSeconds * rate);
    // Samples before startSeconds are left untouched, and the envelope time counts from that
    // offset.
    for (std::size_t n = static_cast<std::size_t>(start); n < out.size(); ++n)
    {
        const double i = double(n) - start;
        // The decay runs from the onset, not from the end of the attack, so ramp and decay
        // overlap.
        const double env = (i < attack ? i / attack : 1.0) * std::exp(-i / (decaySeconds * rate));
        // filter is a by-value parameter, so its state starts fresh on each call. second is used
        // through the pointer and advances the caller's own filter.
        double x = filter.process(random.bipolar());
        if (second)
            x = second->process(x);
        out[n] += static_cast<float>(level * env * x);
    }
}

void addModes(Buffer& out, const std::vector<Mode>& modes, int rate, double onset = 0.0005)
{
    // The partials are rendered into a separate buffer of the same length and then mixed in.
    const Buffer m = renderModes(modes, rate, static_cast<int>(out.size()), onset);
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n] += m[n];
}

// Six square-wave oscillators at the classic drum-machine metal ratios, band-limited.
void addMetal(Buffer& out, int rate, double baseHz, double decaySeconds, double level, Random& random)
{
    static const double ratios[6] = { 1.0, 1.4826, 1.8004, 2.5458, 2.6303, 3.8968 };
    std::vector<Mode> modes;
    // Each of the six ratios contributes odd harmonics 1 to 39 at level/k: twenty per ratio, 120
    // modes in all, each with a random starting phase.
    for (double r : ratios)
        for (int k = 1; k < 40; k += 2)
            modes.push_back({ baseHz * r * k, level / k, decaySeconds, 2 * pi * random.unit() });
    addModes(out, modes, rate);
}

// Many inharmonic partials plus noise wash: cymbals.
void addCymbal(Buffer& out, int rate, Random& random, double lowHz, double highHz, double decaySeconds,
               double level, int partials)
{
    std::vector<Mode> modes;
    for (int i = 0; i < partials; ++i)
    {
        // Frequencies are spread log-uniformly between lowHz and highHz.
        const double f = lowHz * std::pow(highHz / lowHz, random.unit());
        // Amplitudes are divided by the square root of the partial count, so the total level
        // changes little with the count. Decays scale by (2000/f)^0.3: about 0.66 times at 8000 Hz
        // and 1.52 times at 500 Hz, then by a random factor.
        modes.push_back({ f, level * (0.4 + 0.6 * random.unit()) / std::sqrt(double(partials)),
                          decaySeconds * (0.5 + random.unit()) * std::pow(2000.0 / f, 0.3), 2 * pi * random.unit() });
    }
    addModes(out, modes, rate, 0.0003);
}

void highpass(Buffer& out, double hz, int rate)
{
    // A fresh high-pass at Q 0.7, run in place over the whole buffer.
    Biquad h = Biquad::highpass(hz, 0.7, rate);
    h.run(out);
}

Buffer renderKick(const std::string& in, const KitCharacter& kit, int rate, Random& random)
{
    // p, d and b are the kit's pitch, decay and brightness multipliers.
    const double p = kit.pitch, d = kit.decay, b = kit.bright;
    Buffer out;
    // sub needs an exact match here, just as in the test renderDrum uses to route it to this
    // voice.
    const bool longKick = has(in, "long") || in == "sub";
    const bool hard = has(in, "hard");
    // The base decay is 0.4 s for long kicks, 0.08 s for short ones and 0.15 s otherwise, times
    // the kit decay. The buffer lasts six decays plus 50 ms, so a plain kick at d = 1 runs 0.95 s.
    const double decay = (longKick ? 0.4 : has(in, "short") ? 0.08 : 0.15) * d;
    out = silence(decay * 6 + 0.05, rate);
    // Electronic kits and sub use one sweep held for 10 ms, starting higher when hard. Acoustic
    // kits layer a body sweep with a shorter, quieter overtone sweep.
    if (kit.electronic || in == "sub")
        addSweptSine(out, rate, (hard ? 260 : 170) * p, (in == "sub" ? 41 : 50) * p, hard ? 0.025 : 0.04, decay, 1.0,
                     0.01);
    else
    {
        addSweptSine(out, rate, 140 * p, 52 * p, 0.03, decay, 1.0, 0.005);
        addSweptSine(out, rate, 240 * p, 90 * p, 0.02, decay * 0.3, 0.25);
    }
    // A short band-passed click adds the beater; hard kicks make it louder and slightly longer.
    addNoise(out, rate, random, Biquad::bandpass(3000 * b, 0.8, rate), 0.0002, hard ? 0.006 : 0.004,
             hard ? 0.9 : 0.5);
    return out;
}

Buffer renderSnare(const std::string& in, const KitCharacter& kit, int rate, Random& random)
{
    const double p = kit.pitch, d = kit.decay, b = kit.bright;
    Buffer out;
    const bool tight = has(in, "tight") || has(in, "hard");
    const double noiseDecay = (tight ? 0.09 : 0.16) * d;
    out = silence(noiseDecay * 6 + 0.05, rate);
    // The tone is 190 or 175 Hz times pitch, raised 12% for names containing 40 and lowered 6% for
    // 39, so an acoustic 40 sits at 196 Hz.
    const double tone = (kit.electronic ? 190 : 175) * p * (has(in, "40") ? 1.12 : has(in, "39") ? 0.94 : 1.0);
    addSweptSine(out, rate, tone * 1.6, tone, 0.01, 0.05 * d, 0.8);
    addSweptSine(out, rate, tone * 2.4, tone * 1.65, 0.01, 0.035 * d, 0.4);
    Biquad hp = Biquad::highpass(1200 * b, 0.7, rate);
    // The wires are noise band-passed around 5 kHz and then high-passed through hp; tight or hard
    // names make them louder and shorter.
    addNoise(out, rate, random, Biquad::bandpass(5000 * b, 0.6, rate), 0.0005, noiseDecay, tight ? 1.4 : 1.1, 0,
             &hp);
    // Names containing 39 add a lower noise burst starting 12 ms in.
    if (has(in, "39"))
        addNoise(out, rate, random, Biquad::bandpass(1400, 1.5, rate), 0.001, 0.03, 0.8, 0.012);
    return out;
}

Buffer renderTom(const std::string& in, const KitCharacter& kit, int rate, Random& random)
{
    const double p = kit.pitch, d = kit.decay, b = kit.bright;
    Buffer out;
    // high gives 200 Hz, low 95 Hz and anything else 140 Hz. A name containing 35 is then set to
    // 70 Hz, overriding both.
    double hz = has(in, "high") ? 200 : has(in, "low") || has(in, "35") ? 95 : 140;
    if (has(in, "35"))
        hz = 70;
    hz *= p;
    out = silence(0.5 * d * 5 + 0.05, rate);
    addSweptSine(out, rate, hz * 1.5, hz, 0.05, 0.2 * d, 1.0);
    // Acoustic toms add two inharmonic partials above the fundamental.
    if (!kit.electronic)
        addModes(out, { { hz * 1.59, 0.25, 0.15 * d, 0 }, { hz * 2.14, 0.12, 0.1 * d, 0 } }, rate);
    addNoise(out, rate, random, Biquad::bandpass(1500 * b, 0.8, rate), 0.0005, 0.02, 0.25);
    return out;
}

Buffer renderClap(const std::string&, const KitCharacter& kit, int rate, Random& random)
{
    const double d = kit.decay, b = kit.bright;
    Buffer out = silence(0.6 * d + 0.05, rate);
    // Three 7 ms bursts 11 ms apart, followed by a fourth with a longer decay that forms the tail.
    for (int burst = 0; burst < 4; ++burst)
    {
        // A new high-pass per burst starts each one with cleared state, since addNoise advances it
        // through the pointer.
        Biquad second = Biquad::highpass(700, 0.7, rate);
        addNoise(out, rate, random, Biquad::bandpass(1300 * b, 1.4, rate), 0.0005,
                 burst < 3 ? 0.007 : 0.11 * d, burst < 3 ? 1.0 : 0.9, burst * 0.011, &second);
    }
    return out;
}

Buffer renderHiHat(const std::string& in, const KitCharacter& kit, int rate, Random& random)
{
    const double p = kit.pitch, d = kit.decay, b = kit.bright;
    Buffer out;
    // Open is tested before pedal, so a name matching both decays as open.
    const bool open = has(in, "open") || has(in, "46");
    const bool pedal = has(in, "pedal") || has(in, "44");
    // 0.35, 0.07 or 0.045 s times the kit decay; the buffer lasts seven decays plus 30 ms.
    const double decay = (open ? 0.35 : pedal ? 0.07 : 0.045) * d;
    out = silence(decay * 7 + 0.03, rate);
    // Electronic kits use the square-wave metal voice; acoustic ones use a 40-partial cymbal
    // between 3 and 16 kHz.
    if (kit.electronic)
        addMetal(out, rate, 330 * p, decay, 0.5, random);
    else
        addCymbal(out, rate, random, 3000, 16000, decay * 1.2, 0.8, 40);
    Biquad hp2 = Biquad::highpass(7000 * b, 0.7, rate);
    addNoise(out, rate, random, Biquad::highpass(6000 * b, 0.7, rate), 0.0003, decay, 0.5, 0, &hp2);
    if (pedal)
        addNoise(out, rate, random, Biquad::bandpass(1800, 1.0, rate), 0.001, 0.01, 0.25);
    // A final high-pass at 5 kHz times brightness removes the low end left by the partials.
    highpass(out, 5000 * b, rate);
    return out;
}

Buffer renderCrash(const std::string&, const KitCharacter& kit, int rate, Random& random)
{
    const double p = kit.pitch, d = kit.decay, b = kit.bright;
    Buffer out;
    const double decay = 0.85 * d;
    // The buffer is four decays long: 3.4 s at d = 1.
    out = silence(decay * 4, rate);
    if (kit.electronic)
        addMetal(out, rate, 300 * p, decay * 0.8, 0.35, random);
    addCymbal(out, rate, random, 400, 15000, decay, 1.0, 90);
    Biquad hp = Biquad::highpass(2500 * b, 0.7, rate);
    addNoise(out, rate, random, Biquad::highpass(4000 * b, 0.7, rate), 0.002, decay * 0.6, 0.6, 0, &hp);
    highpass(out, 300, rate);
    return out;
}

Buffer renderRideBell(const std::string&, const KitCharacter& kit, int rate, Random& random)
{
    const double p = kit.pitch, d = kit.decay;
    Buffer out;
    // Five partials at inharmonic multiples of 760 Hz times pitch, with a quieter cymbal wash on
    // top.
    const double hz = 760 * p;
    out = silence(2.2 * d, rate);
    addModes(out, { { hz, 0.6, 1.4 * d, 0 }, { hz * 2.41, 0.5, 0.9 * d, 1 }, { hz * 3.52, 0.35, 0.6 * d, 2 },
                    { hz * 5.08, 0.25, 0.4 * d, 3 }, { hz * 6.9, 0.15, 0.3 * d, 1 } },
             rate);
    addCymbal(out, rate, random, 2000, 12000, 0.6 * d, 0.3, 40);
    return out;
}

Buffer renderRide(const std::string&, const KitCharacter& kit, int rate, Random& random)
{
    const double p = kit.pitch, d = kit.decay, b = kit.bright;
    Buffer out;
    const double decay = 1.4 * d;
    out = silence(decay * 3.5, rate);
    addCymbal(out, rate, random, 1800, 14000, decay, 0.8, 70);
    // Two partials at 620 and 1490 Hz times pitch, with decays that ignore the kit, add the ping.
    addModes(out, { { 620 * p, 0.2, 0.8, 0 }, { 1490 * p, 0.15, 0.6, 1 } }, rate);
    addNoise(out, rate, random, Biquad::bandpass(7000 * b, 1.0, rate), 0.0003, 0.02, 0.4);
    highpass(out, 500, rate);
    return out;
}

Buffer renderCowbell(const std::string&, const KitCharacter& kit, int rate, Random&)
{
    const double p = kit.pitch, d = kit.decay;
    Buffer out;
    const double hz = 560 * p;
    out = silence(0.5 * d, rate);
    std::vector<Mode> modes;
    // Odd multiples 1 to 11 of two tones 1.48 apart give twelve modes, each quieter and shorter by
    // 1/k; the sum is then band-passed around 2600 Hz.
    for (int k = 1; k < 12; k += 2)
    {
        modes.push_back({ hz * k, 0.5 / k, 0.25 * d / k, 0 });
        modes.push_back({ hz * 1.48 * k, 0.5 / k, 0.25 * d / k, 0 });
    }
    addModes(out, modes, rate);
    Biquad band = Biquad::bandpass(2600, 0.7, rate);
    band.run(out);
    return out;
}

Buffer renderTriangle(const std::string& in, const KitCharacter& kit, int rate, Random&)
{
    const double p = kit.pitch, d = kit.decay;
    Buffer out;
    // Only the exact name metal-80 is muted: 0.12 s instead of 1.6 s times the kit decay.
    const bool mute = in == "metal-80";
    const double hz = 1250 * p, decay = mute ? 0.12 : 1.6 * d;
    out = silence(decay * 2.5 + 0.05, rate);
    addModes(out, { { hz, 0.5, decay, 0 }, { hz * 2.76, 0.35, decay * 0.8, 0 }, { hz * 5.4, 0.3, decay * 0.6, 0 },
                    { hz * 8.93, 0.2, decay * 0.5, 0 }, { hz * 3.1, 0.1, decay * 0.7, 0 } },
             rate);
    return out;
}

// The agogo ignores the kit and always rings at 880 Hz.
Buffer renderAgogo(const std::string&, const KitCharacter&, int rate, Random&)
{
    Buffer out = silence(0.7, rate);
    addModes(out, { { 880, 0.6, 0.45, 0 }, { 880 * 2.76, 0.3, 0.3, 0 }, { 880 * 4.6, 0.15, 0.15, 0 } }, rate);
    return out;
}

Buffer renderClave(const std::string&, const KitCharacter& kit, int rate, Random&)
{
    const double p = kit.pitch;
    Buffer out = silence(0.25, rate);
    addModes(out, { { 2500 * p, 1.0, 0.09, 0 }, { 2500 * p * 2.7, 0.1, 0.03, 0 } }, rate);
    return out;
}

Buffer renderWoodblock(const std::string&, const KitCharacter& kit, int rate, Random& random)
{
    const double p = kit.pitch;
    Buffer out = silence(0.25, rate);
    addModes(out, { { 1150 * p, 1.0, 0.12, 0 }, { 1150 * p * 2.52, 0.4, 0.05, 0 }, { 1150 * p * 4.3, 0.2, 0.03, 0 } },
             rate);
    addNoise(out, rate, random, Biquad::bandpass(3000, 1, rate), 0.0002, 0.002, 0.5);
    return out;
}

Buffer renderRim(const std::string& in, const KitCharacter& kit, int rate, Random& random)
{
    const double p = kit.pitch, b = kit.bright;
    Buffer out;
    // Only the exact name rimshot gets the longer buffer, the longer noise and the extra shell
    // sweep.
    const bool shot = in == "rimshot";
    out = silence(shot ? 0.5 : 0.25, rate);
    addModes(out, { { 1700 * p, 0.7, 0.06, 0 }, { 520 * p, 0.5, 0.08, 0 }, { 3900 * p, 0.3, 0.03, 0 } }, rate);
    addNoise(out, rate, random, Biquad::bandpass(4000 * b, 0.8, rate), 0.0002, shot ? 0.08 : 0.004, 0.6);
    if (shot)
        addSweptSine(out, rate, 300, 190, 0.01, 0.06, 0.5);
    return out;
}

Buffer renderHandDrum(const std::string& in, const KitCharacter& kit, int rate, Random& random)
{
    const double p = kit.pitch, d = kit.decay;
    Buffer out;
    double hz = 250;
    // Each conga or bongo name, or its hand-NN alias, fixes a frequency before kit pitch; any
    // other name stays at 250 Hz.
    if (in == "conga-high" || in == "hand-63")
        hz = 330;
    else if (in == "conga-mid")
        hz = 260;
    else if (in == "conga-low" || in == "hand-64")
        hz = 200;
    else if (in == "conga-mute" || in == "hand-62")
        hz = 340;
    else if (in == "bongo-high" || in == "hand-60")
        hz = 440;
    else if (in == "bongo-low" || in == "hand-61")
        hz = 320;
    hz *= p;
    // Mute hits decay in 30 ms. Otherwise electronic kits ring for 0.14 s and acoustic ones for
    // 0.09 s, times the kit decay.
    const bool mute = has(in, "mute") || in == "hand-62";
    const double decay = (mute ? 0.03 : kit.electronic ? 0.14 : 0.09) * d;
    out = silence(decay * 5 + 0.05, rate);
    addSweptSine(out, rate, hz * 1.25, hz, 0.015, decay, 1.0);
    if (!kit.electronic)
        addModes(out, { { hz * 1.5, 0.2, decay * 0.5, 0 }, { hz * 2.0, 0.1, decay * 0.35, 0 } }, rate);
    addNoise(out, rate, random, Biquad::bandpass(2500, 1.0, rate), 0.0002, 0.005, 0.35);
    return out;
}

Buffer renderShaker(const std::string& in, const KitCharacter& kit, int rate, Random& random)
{
    const double d = kit.decay, b = kit.bright;
    Buffer out;
    const double decay = (has(in, "cabasa") ? 0.09 : 0.06) * d;
    // Names containing shaker get a second, softer shake 70 ms later, and the buffer grows by 80
    // ms to hold it.
    const bool twoShakes = has(in, "shaker");
    out = silence(decay * 6 + (twoShakes ? 0.08 : 0) + 0.03, rate);
    Biquad hp = Biquad::highpass(5000 * b, 0.7, rate);
    // Names containing 82 use a fixed 9 kHz band that ignores brightness; others use 7 kHz times
    // brightness.
    addNoise(out, rate, random, Biquad::bandpass(has(in, "82") ? 9000 : 7000 * b, 0.7, rate), 0.012, decay, 1.0,
             0, &hp);
    if (twoShakes)
    {
        Biquad hp2 = Biquad::highpass(5000 * b, 0.7, rate);
        addNoise(out, rate, random, Biquad::bandpass(7000 * b, 0.7, rate), 0.01, decay * 0.8, 0.6, 0.07, &hp2);
    }
    return out;
}

Buffer renderTambourine(const std::string&, const KitCharacter&, int rate, Random& random)
{
    Buffer out = silence(0.8, rate);
    // The jingles draw from their own generator, seeded by a single value taken from random, so
    // the noise below sees random advanced by that one draw.
    Random jingle(random.next());
    std::vector<Mode> modes;
    // 24 partials between 5 and 11 kHz with decays of 0.2 to 0.35 s.
    for (int i = 0; i < 24; ++i)
        modes.push_back({ 5000 + 6000 * jingle.unit(), 0.2, 0.2 + 0.15 * jingle.unit(), 2 * pi * jingle.unit() });
    addModes(out, modes, rate);
    Biquad hp = Biquad::highpass(6000, 0.7, rate);
    addNoise(out, rate, random, Biquad::bandpass(9000, 0.8, rate), 0.002, 0.12, 0.6, 0, &hp);
    return out;
}

Buffer renderZap(const std::string&, const KitCharacter& kit, int rate, Random&)
{
    const double p = kit.pitch, d = kit.decay;
    Buffer out = silence(0.35, rate);
    addSweptSine(out, rate, 3200 * p, 90 * p, 0.03, 0.08 * d, 1.0);
    return out;
}

Buffer renderNoise(const std::string&, const KitCharacter& kit, int rate, Random& random)
{
    const double d = kit.decay, b = kit.bright;
    Buffer out = silence(0.6, rate);
    addNoise(out, rate, random, Biquad::bandpass(3500 * b, 0.4, rate), 0.001, 0.12 * d, 1.0);
    return out;
}

} // namespace

// Unmatched kit names return a default-constructed KitCharacter; each named kit overrides only the
// fields it assigns.
KitCharacter kitCharacter(const std::string& kit)
{
    KitCharacter c;
    if (kit == "analog-machine")
        c.electronic = true;
    else if (kit == "digital-machine")
    {
        c.electronic = true;
        c.bright = 1.3;
        c.drive = 1.2;
        c.decay = 0.85;
    }
    else if (kit == "crunch-box")
    {
        c.electronic = true;
        c.crushBits = 7;
        c.crushHold = 2;
        c.drive = 2.0;
        c.decay = 0.8;
    }
    else if (kit == "machine-gun")
    {
        c.decay = 0.6;
        c.drive = 1.5;
        c.bright = 1.15;
    }
    else if (kit == "brink")
    {
        c.pitch = 0.92;
        c.drive = 1.0;
        c.bright = 0.9;
    }
    else if (kit == "fatale")
    {
        c.pitch = 0.85;
        c.drive = 1.8;
        c.decay = 1.2;
        c.bright = 0.8;
    }
    return c;
}

int drumRate(const std::string& instrument, const KitCharacter& kit)
{
    // Bit-crushing kits render every instrument at 22050 Hz.
    if (kit.crushBits > 0)
        return 22050;
    // Cymbal-like words are tested first, so a name also containing a drum word gets 44100.
    // Substring matching also gives metal-56, which renders as a cowbell, 44100.
    if (has(instrument, "crash") || has(instrument, "ride") || has(instrument, "cymbal") || has(instrument, "hat")
        || has(instrument, "triangle") || has(instrument, "tambourine") || has(instrument, "cabasa")
        || has(instrument, "shaker") || has(instrument, "maracas") || has(instrument, "metal"))
        return 44100;
    // Here sub matches as a substring, unlike the exact test in renderDrum.
    if (has(instrument, "kick") || has(instrument, "bassdrum") || has(instrument, "sub") || has(instrument, "tom")
        || has(instrument, "conga") || has(instrument, "bongo") || has(instrument, "hand"))
        return 22050;
    // Everything else, such as snares, claps and small percussion, renders at 32000 Hz.
    return 32000;
}

std::optional<Buffer> renderDrum(const std::string& instrument, const KitCharacter& kit, int rate, Random& random)
{
    const std::string& in = instrument;
    Buffer out;
    // Tests run in order and the first match wins: hat comes before crash, ride-bell before ride,
    // and rim after both. A name that no test matches returns nullopt so the caller can report it.
    if (has(in, "kick") || has(in, "bassdrum") || in == "sub")
        out = renderKick(in, kit, rate, random);
    else if (has(in, "snare"))
        out = renderSnare(in, kit, rate, random);
    else if (has(in, "tom"))
        out = renderTom(in, kit, rate, random);
    else if (has(in, "clap"))
        out = renderClap(in, kit, rate, random);
    else if (has(in, "hat"))
        out = renderHiHat(in, kit, rate, random);
    else if (has(in, "crash") || has(in, "cymbal"))
        out = renderCrash(in, kit, rate, random);
    else if (has(in, "ride-bell") || in == "bell")
        out = renderRideBell(in, kit, rate, random);
    else if (has(in, "ride"))
        out = renderRide(in, kit, rate, random);
    else if (has(in, "cowbell") || in == "metal-56" || in == "metal")
        out = renderCowbell(in, kit, rate, random);
    else if (has(in, "triangle") || in == "metal-80")
        out = renderTriangle(in, kit, rate, random);
    else if (has(in, "agogo"))
        out = renderAgogo(in, kit, rate, random);
    else if (has(in, "clave"))
        out = renderClave(in, kit, rate, random);
    else if (has(in, "woodblock"))
        out = renderWoodblock(in, kit, rate, random);
    else if (has(in, "rim") || has(in, "side-stick"))
        out = renderRim(in, kit, rate, random);
    else if (has(in, "conga") || has(in, "bongo") || has(in, "hand"))
        out = renderHandDrum(in, kit, rate, random);
    else if (has(in, "maracas") || has(in, "cabasa") || has(in, "shaker"))
        out = renderShaker(in, kit, rate, random);
    else if (has(in, "tambourine"))
        out = renderTambourine(in, kit, rate, random);
    else if (has(in, "zap"))
        out = renderZap(in, kit, rate, random);
    else if (in == "noise")
        out = renderNoise(in, kit, rate, random);
    else
        return std::nullopt;

    // Saturation runs before crushing. The 15 Hz DC block then runs last on every kit, removing
    // any offset the earlier stages left.
    if (kit.drive > 0)
        saturate(out, kit.drive);
    if (kit.crushBits > 0)
        crush(out, kit.crushBits, kit.crushHold);
    blockDc(out, rate, 15);
    return out;
}

} // namespace bankgen
