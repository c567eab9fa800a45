/*
 * Turns a bank sample name into rendered audio by choosing a synthesis recipe from the name alone.
 * renderSample seeds a Random from a hash of the name. For kit names it hands the text after
 * "-kit-" to the drum renderer, with a key from the trailing number or drumKey. Otherwise it finds
 * a root key (keyOfNoteName, then rootOfUnnamedPitch, else 60) and runs the first families() entry
 * whose prefix starts the name. Builders fill Spectrum, EnsembleRecipe, StringRecipe or FmRecipe
 * values and pass them through looped, oneShot, plucked, struck or fm. These pick a rate with
 * rateFor and record key, tune and pitch in a RenderedSample.
 */
#include "tools/bankgen/Recipes.h"

#include "tools/bankgen/Drums.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace bankgen
{

const std::vector<std::string>& bankNames()
{
    // Built once on the first call; every call returns a reference to the same vector.
    static const std::vector<std::string> names = {
    "saw-ensemble-c2", "saw-ensemble-c4", "saw-ensemble-c6", "pwm-ensemble-c3", "pwm-ensemble-c5",
    "strings-c2", "strings-c4", "strings-c6", "brass-c3", "brass-c5", "choir-ah-c3", "choir-ah-c5",
    "choir-oo-c3", "choir-oo-c5", "vox-pad-c4", "glass-c4", "digital-c4", "organ-c3", "organ-c5", "square-c4",
    "square-c6", "saw-c4", "saw-c6", "triangle-c4", "triangle-c6", "sine-c5", "flute-c5", "shimmer-c5",
    "drone-c2", "air-c4", "breath-c4", "epiano-c2", "epiano-c4", "epiano-c6", "fm-bass-c1", "fm-bass-c3",
    "piano-c2", "piano-c4", "piano-c6", "clav-c3", "clav-c5", "synth-bass-c1", "synth-bass-c3", "sub-bass-c1",
    "harp-c3", "harp-c5", "pizzicato-c3", "pizzicato-c5", "pluck-bass-c1", "pluck-bass-c3", "marimba-c3",
    "marimba-c5", "vibes-c3", "vibes-c5", "glock-c5", "glock-c7", "tubular-c3", "tubular-c5", "music-box-c5",
    "music-box-c7", "kalimba-c4", "fm-bell-c4", "fm-bell-c6", "aah-section-e5", "aah-section-e6",
    "aah-section-f3", "aah-section-gs4", "airy-glide-pad-c2", "airy-glide-pad-c3", "airy-glide-pad-c4",
    "airy-glide-pad-c5", "airy-glide-pad-c6", "airy-glide-pad-c7", "analog-machine-kit-clap",
    "analog-machine-kit-clave", "analog-machine-kit-conga-high", "analog-machine-kit-conga-low",
    "analog-machine-kit-conga-mid", "analog-machine-kit-cowbell", "analog-machine-kit-cymbal",
    "analog-machine-kit-hat-closed", "analog-machine-kit-hat-open", "analog-machine-kit-hat-pedal",
    "analog-machine-kit-kick-long", "analog-machine-kit-kick-short", "analog-machine-kit-maracas",
    "analog-machine-kit-ride", "analog-machine-kit-rim", "analog-machine-kit-snare-tight",
    "analog-machine-kit-snare", "analog-machine-kit-tom-high", "analog-machine-kit-tom-low",
    "analog-machine-kit-tom-mid", "ancient-dragon-pad-c4", "ancient-dragon-pad-f4", "ancient-dragon-pad-f8",
    "antidote-lead-as5", "antidote-lead-as7", "apoplexy-lead-g3", "apoplexy-lead-g8", "blue-chord-pad-c2",
    "blue-chord-pad-c3", "blue-chord-pad-c4", "blue-chord-pad-c5", "blue-chord-pad-c6", "bowed-strings-a4",
    "brink-kit-bassdrum-36", "brink-kit-crash-49", "brink-kit-hand-60", "brink-kit-hand-61",
    "brink-kit-hand-62", "brink-kit-hand-63", "brink-kit-hat-closed-42", "brink-kit-hat-closed-44",
    "brink-kit-hat-closed-46", "brink-kit-metal-56", "brink-kit-metal-80", "brink-kit-snare-38",
    "brink-kit-tom-35", "brink-kit-triangle-81", "cello-section-c2", "cello-section-d3", "cello-section-e4",
    "cello-section-f5", "cello-section-f8", "cold-fire-keys-b4", "cold-fire-keys-f4", "cold-fire-keys-f5",
    "cold-fire-keys-f8", "crunch-box-kit-clap", "crunch-box-kit-cowbell", "crunch-box-kit-crash",
    "crunch-box-kit-hat-closed", "crunch-box-kit-hat-open", "crunch-box-kit-kick", "crunch-box-kit-rim",
    "crunch-box-kit-snare", "crunch-box-kit-tom", "crunch-box-kit-zap", "deformed-bells-cs7",
    "deformed-bells-cs8", "digital-machine-kit-clap", "digital-machine-kit-crash",
    "digital-machine-kit-hat-closed", "digital-machine-kit-hat-open", "digital-machine-kit-hat-pedal",
    "digital-machine-kit-kick-hard", "digital-machine-kit-kick", "digital-machine-kit-noise",
    "digital-machine-kit-ride", "digital-machine-kit-rim", "digital-machine-kit-snare-hard",
    "digital-machine-kit-snare", "digital-machine-kit-tom-high", "digital-machine-kit-tom-low",
    "digital-machine-kit-tom-mid", "digital-machine-kit-zap", "driving-bass-ds3", "driving-bass-high-g7",
    "driving-bass-upper-g5", "earth-painting-bass-d2", "earth-painting-bass-d8", "earth-painting-bass-g1",
    "ember-bass-a2", "extreme-lead-c6", "extreme-lead-c8", "fanfare-lead-g6", "fanfare-lead-g7",
    "faraway-promise-g3", "faraway-promise-g7", "fatale-kit-crash-46", "fatale-kit-hat-closed-44",
    "fatale-kit-kick-35", "fatale-kit-shaker-42", "fatale-kit-snare-38", "fatale-kit-snare-39",
    "fatale-kit-snare-40", "fatale-kit-sub-36", "fatale-pad-a4", "fatale-pad-a7", "fm-tine-ep-fs1",
    "fm-tine-ep-fs2", "fm-tine-ep-fs3", "fm-tine-ep-fs4", "fm-tine-ep-fs5", "fm-tine-ep-fs6",
    "fm-tine-ep-fs8", "forceful-brass-c5", "forceful-brass-c8", "frontier-village-lead-c4",
    "frontier-village-lead-c5", "frontier-village-lead-c6", "frontier-village-lead-c8",
    "frontier-village-lead-d4", "full-scale-pad-fs4", "full-scale-pad-fs8", "funk-guitar-b3",
    "funk-guitar-d3", "funk-guitar-d5", "funk-guitar-e2", "funk-guitar-g4", "funk-guitar-gs5",
    "funk-guitar-gs7", "funk-scratch-high", "funk-scratch-low", "funk-scratch-mid", "gathering-stars-bass-c3",
    "gathering-stars-bass-c8", "glass-pad-c5", "harp-pluck-g6", "hometown-choir-g7", "hometown-choir-gs4",
    "homeward-sine-g5", "horn-section-f4", "into-the-light-ds5", "into-the-light-fs5", "into-the-light-fs8",
    "last-horizon-c4", "leftover-dreams-gs4", "leftover-dreams-gs7", "lion-pad-d3", "lion-pad-ds8",
    "lost-village-g4", "lost-village-g7", "machine-gun-kit-bell-53", "machine-gun-kit-crash-49",
    "machine-gun-kit-hat-closed-42", "machine-gun-kit-hat-open-46", "machine-gun-kit-kick-36",
    "machine-gun-kit-shaker-70", "machine-gun-kit-shaker-82", "machine-gun-kit-snare-38",
    "machine-gun-kit-snare-40", "merged-god-pad-g4", "merged-god-pad-g7", "moonlit-chime-c6",
    "moonlit-chime-high-d8", "mountain-haze-as5", "mountain-haze-as7", "night-sky-strings-a4",
    "night-sky-strings-a7", "nylon-guitar-high-110", "nylon-guitar-high-88", "nylon-guitar-r1",
    "nylon-guitar-r2", "nylon-guitar-r3", "nylon-guitar-r4", "nylon-guitar-r5", "oboe-reed-a4",
    "open-plains-pad-b3", "open-plains-pad-d4", "open-plains-pad-d5", "open-plains-pad-d8",
    "open-plains-pad-e3", "outing-bells-g6", "outing-bells-g7", "pipe-organ-f4", "plucked-velvet-r104",
    "plucked-velvet-r56", "plucked-velvet-r62", "plucked-velvet-r68", "plucked-velvet-r74",
    "plucked-velvet-r80", "plucked-velvet-r86", "plucked-velvet-r92", "quiet-village-lead-b4",
    "quiet-village-lead-b7", "recorder-soft-high", "recorder-soft-region5", "recorder-soft-region6",
    "recorder-soft-region7", "recorder-soft-region8", "reed-bass-g5", "reed-bass-g7", "remembrance-oboe-b5",
    "remembrance-oboe-c4", "remembrance-oboe-c5", "remembrance-oboe-f4", "remembrance-oboe-f5",
    "remembrance-oboe-fs5", "remembrance-oboe-fs6", "remembrance-oboe-fs8", "shadow-circuit-g4",
    "shadowy-gods-pad-g4", "shadowy-gods-pad-g7", "shaking-wind-lead-b4", "shaking-wind-lead-b7",
    "skyward-trumpet-g5", "skyward-trumpet-high", "standard-kit-agogo", "standard-kit-bongo-high",
    "standard-kit-bongo-low", "standard-kit-cabasa", "standard-kit-clap", "standard-kit-conga-high",
    "standard-kit-conga-low", "standard-kit-conga-mute", "standard-kit-cowbell", "standard-kit-crash",
    "standard-kit-hat-closed", "standard-kit-hat-open", "standard-kit-hat-pedal", "standard-kit-kick",
    "standard-kit-maracas", "standard-kit-ride-bell", "standard-kit-ride", "standard-kit-rimshot",
    "standard-kit-side-stick", "standard-kit-snare", "standard-kit-tambourine", "standard-kit-tom-high",
    "standard-kit-tom-low", "standard-kit-woodblock", "tears-of-stars-a2", "tears-of-stars-a7", "timpani-b3",
    "triangle-steps-g6", "upright-piano-c6", "victory-ramp-g6", "village-reed-high-sine", "village-reed-low",
    "village-reed-upper", "wah-funk-guitar-b3", "wah-funk-guitar-cs6", "wah-funk-guitar-cs8",
    "wah-funk-guitar-d3", "wah-funk-guitar-e2", "wah-funk-guitar-g4", "wah-funk-guitar-gs5",
    "warm-hour-pad-c2", "warm-hour-pad-c3", "warm-hour-pad-c4", "warm-hour-pad-c5", "warm-hour-pad-c6",
    "warm-hour-pad-c7", "wind-valley-pad-gs4", "wind-valley-pad-gs7", "wood-flute-c5",
    "wooden-mallet-high-sine", "wooden-mallet-region1", "wooden-mallet-region2", "wooden-mallet-region3",
    };
    return names;
}
int keyOfNoteName(const std::string& name)
{
    const std::size_t dash = name.rfind('-');
    if (dash == std::string::npos)
        return -1;
    // Only the text after the last dash is parsed. It must be pitch-class letters followed by a
    // single octave digit.
    const std::string tail = name.substr(dash + 1);
    static const std::map<std::string, int> pitchClass = { { "c", 0 },  { "cs", 1 }, { "d", 2 },  { "ds", 3 },
                                                           { "e", 4 },  { "f", 5 },  { "fs", 6 }, { "g", 7 },
                                                           { "gs", 8 }, { "a", 9 },  { "as", 10 }, { "b", 11 } };
    std::size_t digits = 0;
    while (digits < tail.size() && !std::isdigit(static_cast<unsigned char>(tail[digits])))
        ++digits;
    // Returns -1 for a tail with no letters ("88"), no digit ("high") or more than one character
    // after the letters ("c10").
    if (digits == 0 || digits == tail.size() || tail.size() - digits != 1)
        return -1;
    // Letters outside the twelve listed classes also give -1, which covers tails such as "r1" and
    // "region5".
    const auto found = pitchClass.find(tail.substr(0, digits));
    if (found == pitchClass.end())
        return -1;
    // Octaves are numbered so that C4 is key 60. "c4" gives (4 + 1) * 12 + 0 = 60, and "cs7" gives
    // 8 * 12 + 1 = 97.
    return (tail[digits] - '0' + 1) * 12 + found->second;
}

std::string familyOf(const std::string& name)
{
    const std::size_t kit = name.find("-kit-");
    // Kit names keep everything up to "-kit" and drop the dash after it, so "standard-kit-snare"
    // becomes "standard-kit".
    if (kit != std::string::npos)
        return name.substr(0, kit + 4);
    std::string family = name;
    const std::size_t dash = family.rfind('-');
    if (dash == std::string::npos)
        return family;
    const std::string tail = family.substr(dash + 1);
    const bool numbered = std::isdigit(static_cast<unsigned char>(tail.back())) != 0;
    // Drops the last segment when it is a note, ends in a digit, or is one of the listed register
    // words. The loop below then strips one trailing "-high", "-upper" and "-low", in that order.
    // So "nylon-guitar-high-88" becomes "nylon-guitar-high" and then "nylon-guitar", and
    // "driving-bass-high-g7" becomes "driving-bass".
    if (keyOfNoteName(name) >= 0 || numbered || tail == "high" || tail == "low" || tail == "mid" || tail == "upper"
        || tail == "sine")
        family = family.substr(0, dash);
    for (const char* word : { "-high", "-upper", "-low" })
    {
        const std::size_t at = family.rfind(word);
        if (at != std::string::npos && at + std::string(word).size() == family.size())
            family = family.substr(0, at);
    }
    return family;
}

namespace
{

std::uint64_t seedOf(const std::string& name)
{
    // This is 64-bit FNV-1a over the name's bytes. The seed depends only on the name, not on which
    // samples were rendered before it.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// What a recipe gets: the sample's name, the key it is recorded at and a seeded generator.
struct Context
{
    std::string name;
    int rootKey = 60;
    double baseTune = 0; // cents the sample's pitch sits below the root key's pitch
    // renderSample replaces this with a generator seeded from the name before any recipe runs.
    Random random { 1 };

    // The pitch actually rendered: the root key's frequency lowered by baseTune cents. A baseTune
    // of 100 gives one equal-tempered semitone below the root key.
    double hz() const { return noteHz(rootKey) * std::pow(2.0, -baseTune / 1200.0); }
    // 0 at C4, +1 per octave up.
    double octave() const { return (rootKey - 60) / 12.0; }
};

// The lowest of the usual console rates that leaves room for the first harmonics.
int rateFor(int preferred, double hz, int harmonics = 3)
{
    // Takes the first rate that is at least preferred and whose 0.45 * rate (just under Nyquist)
    // clears hz * harmonics. For example, 1000 Hz with 12 harmonics needs more than 12000, which
    // skips 22050 (9922.5) and 24000 (10800) and settles on 32000. If nothing fits, the result is
    // 44100.
    static const int rates[] = { 11025, 16000, 22050, 24000, 32000, 44100 };
    for (int r : rates)
        if (r >= preferred && hz * harmonics < 0.45 * r)
            return r;
    return 44100;
}

RenderedSample looped(Context& c, int preferredRate, EnsembleRecipe r)
{
    RenderedSample s;
    // Looped sounds reserve room for three harmonics when choosing the rate.
    s.sampleRate = rateFor(preferredRate, c.hz());
    // High notes need no long loop to place whole cycles; shorter loops keep the bank small.
    if (c.rootKey >= 96)
        r.loopSeconds = std::min(r.loopSeconds, 0.9);
    LoopedSound sound = renderEnsemble(r, c.hz(), s.sampleRate, c.random);
    s.pcm = std::move(sound.pcm);
    s.loopStart = sound.loopStart;
    s.rootKey = c.rootKey;
    s.recordedHz = sound.recordedHz;
    // The tune comes from sound.recordedHz, not c.baseTune: it is the cents from that pitch up to
    // the root key's pitch, positive when recordedHz lies below it. A recordedHz 1% low gives
    // about +17.2 cents.
    s.tune = 1200.0 * std::log2(noteHz(c.rootKey) / sound.recordedHz);
    s.pitched = true;
    return s;
}

RenderedSample oneShot(Context& c, int rate, Buffer pcm, bool pitched = true)
{
    // Leaves loopStart at its default. The tune is taken straight from baseTune, and recordedHz is
    // the intended pitch c.hz() rather than a measurement. Drums, bells, tubular, chimes, timpani
    // and scratches pass pitched as false.
    RenderedSample s;
    s.sampleRate = rate;
    s.pcm = std::move(pcm);
    s.rootKey = c.rootKey;
    s.tune = c.baseTune;
    s.pitched = pitched;
    s.recordedHz = c.hz();
    return s;
}

RenderedSample plucked(Context& c, int preferredRate, StringRecipe r)
{
    // Plucked strings reserve room for four harmonics, one more than looped sounds.
    const int rate = rateFor(preferredRate, c.hz(), 4);
    return oneShot(c, rate, renderString(r, c.hz(), rate, c.random));
}

struct Partial
{
    // Each partial is a frequency ratio to the note, a relative amplitude and a t60 decay time for
    // one mode of the struck body.
    double ratio, amp, t60;
};

RenderedSample struck(Context& c, int preferredRate, const std::vector<Partial>& partials, double seconds,
                      double strikeNoise, double strikeHz, bool pitched = true)
{
    const int rate = rateFor(preferredRate, c.hz(), 3);
    std::vector<Mode> modes;
    for (const Partial& p : partials)
        modes.push_back({ c.hz() * p.ratio, p.amp, p.t60, 0 });
    // The body rings for the given seconds at the chosen rate; for example, 2.5 s at 44100 Hz is
    // 110250 samples.
    const int length = static_cast<int>(seconds * rate);
    Buffer pcm = renderModes(modes, rate, length, 0.0008);
    if (strikeNoise > 0)
    {
        // The strike-noise centre is capped at 0.4 * rate to stay below Nyquist. Its level scales
        // with the peak of the modal sum, so strikeNoise is measured relative to the tone.
        Biquad band = Biquad::bandpass(std::min(strikeHz, 0.4 * rate), 1.0, rate);
        const double level = strikeNoise * peakOf(pcm);
        // The burst lasts at most 1/20 s and decays with a 3 ms time constant. At 32000 Hz that is
        // at most 1600 samples, with a constant of 96 samples.
        for (int n = 0; n < std::min(length, rate / 20); ++n)
            pcm[static_cast<std::size_t>(n)] +=
                static_cast<float>(level * std::exp(-n / (0.003 * rate)) * band.process(c.random.bipolar()));
    }
    return oneShot(c, rate, std::move(pcm), pitched);
}

RenderedSample fm(Context& c, int preferredRate, const FmRecipe& r, bool pitched = true)
{
    // FM sounds reserve room for four harmonics, like plucked strings.
    const int rate = rateFor(preferredRate, c.hz(), 4);
    return oneShot(c, rate, renderFm(r, c.hz(), rate), pitched);
}

// ---- Spectra -----------------------------------------------------------------------------

std::vector<Formant> vowel(const std::string& v, double scale = 1.0)
{
    // Each entry's first value is a centre frequency multiplied by scale; the other two values
    // stay fixed. An unknown vowel gives no formants.
    if (v == "ah")
        return { { 750 * scale, 1.0, 160 }, { 1150 * scale, 0.55, 180 }, { 2600 * scale, 0.25, 260 },
                 { 3400 * scale, 0.12, 300 } };
    if (v == "oo")
        return { { 330 * scale, 1.0, 90 }, { 750 * scale, 0.35, 120 }, { 2400 * scale, 0.06, 250 } };
    if (v == "oh")
        return { { 480 * scale, 1.0, 120 }, { 850 * scale, 0.5, 140 }, { 2600 * scale, 0.12, 260 } };
    if (v == "eh")
        return { { 550 * scale, 1.0, 120 }, { 1800 * scale, 0.45, 200 }, { 2600 * scale, 0.25, 260 } };
    return {};
}

Spectrum saw(double brightHz, double order = 1)
{
    // Several callers then switch the wave to pulse, square or reed, keeping brightHz and
    // tiltOrder from here.
    Spectrum s;
    s.wave = Wave::Saw;
    s.brightHz = brightHz;
    s.tiltOrder = order;
    return s;
}

Spectrum custom(std::vector<double> harmonics, double brightHz = 20000)
{
    Spectrum s;
    s.wave = Wave::Custom;
    s.harmonics = std::move(harmonics);
    s.brightHz = brightHz;
    return s;
}

// Saw waves on harmonics of the root (a chord that shares the root's period).
std::vector<double> harmonicChord(const std::vector<std::pair<int, double>>& tones, int count)
{
    // Each (m, gain) pair adds a saw whose fundamental is harmonic m: every multiple k of m gains
    // gain * m / k. For example, {3, 0.45} adds 0.45 to harmonic 3, 0.225 to harmonic 6 and 0.15
    // to harmonic 9. Harmonics above count are left out.
    std::vector<double> h(static_cast<std::size_t>(count), 0.0);
    for (const auto& [multiple, gain] : tones)
        for (int k = multiple; k <= count; k += multiple)
            h[static_cast<std::size_t>(k - 1)] += gain * multiple / k;
    return h;
}

EnsembleRecipe ensemble(Spectrum spectrum, int voices, double detuneCents, double attackSeconds,
                        double loopSeconds)
{
    EnsembleRecipe r;
    r.spectrum = std::move(spectrum);
    r.voices = voices;
    r.detuneCents = detuneCents;
    r.attackSeconds = attackSeconds;
    r.loopSeconds = loopSeconds;
    // Only multi-voice ensembles get drift by default, and many callers set their own drift
    // afterwards.
    r.drift = voices > 1 ? 0.03 : 0.0;
    return r;
}

void layers(EnsembleRecipe& r, std::vector<double> semitones, std::vector<double> gains)
{
    r.layerSemitones = std::move(semitones);
    r.layerGains = std::move(gains);
}

// ---- Families ----------------------------------------------------------------------------

RenderedSample sawEnsemble(Context& c)
{
    // Brightness drops 600 Hz per octave: 6400 Hz at C2, 5200 Hz at C4 and 4000 Hz at C6.
    EnsembleRecipe r = ensemble(saw(5200 - 600 * c.octave()), 7, 16, 0.08, 1.5);
    r.drift = 0.04;
    return looped(c, 22050, r);
}

RenderedSample pwmEnsemble(Context& c)
{
    Spectrum s = saw(4500);
    s.wave = Wave::Pulse;
    s.pulseWidth = 0.32;
    EnsembleRecipe r = ensemble(s, 6, 11, 0.08, 1.5);
    r.drift = 0.12; // wandering phase between detuned pulses is the width modulation
    return looped(c, 22050, r);
}

std::vector<Formant> violinBody(double scale = 1.0)
{
    return { { 290 * scale, 0.8, 120 }, { 480 * scale, 0.7, 200 }, { 1050 * scale, 0.5, 400 },
             { 2700 * scale, 0.9, 900 } };
}

RenderedSample strings(Context& c, double bright, double bodyScale, int voices, double detune, double attack)
{
    Spectrum s = saw(bright, 1.4);
    s.formants = violinBody(bodyScale);
    s.formantFloor = 0.4;
    // The body formants and the low cut scale together. For example, cello-section with bodyScale
    // 0.55 cuts at 60.5 Hz.
    s.lowCutHz = 110 * bodyScale;
    EnsembleRecipe r = ensemble(s, voices, detune, attack, 1.6);
    r.drift = 0.05;
    r.noise = 0.035;
    r.noiseHz = 3200;
    r.chiff = 0.15;
    r.chiffHz = 2500;
    r.attackBrightness = 0.6;
    return looped(c, 22050, r);
}

RenderedSample brass(Context& c, double bright, int voices, double detune, double openness)
{
    Spectrum s = saw(bright, 1.6);
    s.formants = { { 1200, 0.7, 700 }, { 2600, 0.3, 900 } };
    s.formantFloor = 0.6;
    s.lowCutHz = 90;
    EnsembleRecipe r = ensemble(s, voices, detune, 0.07, 1.4);
    // openness becomes attackBrightness: 0.6 for horn-section, 0.35 for forceful-brass.
    r.attackBrightness = openness;
    r.chiff = 0.08;
    r.chiffHz = 1500;
    return looped(c, 22050, r);
}

RenderedSample choir(Context& c, const std::string& v, int voices, double detune, double airy, double bright = 4000)
{
    Spectrum s = saw(bright, 1.2);
    // Formants rise 4% per octave of the root: the scale is 1.04 at C5 and 0.96 at C3.
    s.formants = vowel(v, 1.0 + 0.04 * c.octave());
    s.formantFloor = 0.12;
    s.lowCutHz = 90;
    EnsembleRecipe r = ensemble(s, voices, detune, 0.2, 1.6);
    r.drift = 0.05;
    r.vibratoCents = 0;
    r.noise = airy;
    r.noiseHz = 2800;
    r.noiseQ = 0.8;
    return looped(c, 22050, r);
}

RenderedSample classic(Context& c, Wave wave, int preferredRate)
{
    Spectrum s;
    s.wave = wave;
    EnsembleRecipe r = ensemble(s, 1, 0, 0.004, 0.25);
    // Single raw waveforms are rated for twelve harmonics, so high notes move to a higher rate
    // sooner than other looped sounds. They also use a 4 ms attack and a short 0.25 s loop.
    return looped(c, rateFor(preferredRate, c.hz(), 12), r);
}

RenderedSample flute(Context& c, std::vector<double> harmonics, double breath, double chiff, double breathHz = 1800)
{
    EnsembleRecipe r = ensemble(custom(std::move(harmonics), 5000), 1, 0, 0.06, 0.8);
    r.drift = 0.015;
    r.noise = breath;
    r.noiseHz = breathHz;
    r.noiseQ = 1.2;
    r.chiff = chiff;
    r.chiffHz = 2500;
    return looped(c, 22050, r);
}

RenderedSample reed(Context& c, double bright, bool doubleReed, int voices, double detune)
{
    Spectrum s = saw(bright, 1.3);
    // A double reed gets a saw with fixed formants and a 350 Hz low cut. Otherwise the wave
    // becomes Wave::Reed with no formants.
    if (doubleReed)
    {
        s.formants = { { 1150, 1.0, 450 }, { 2800, 0.45, 700 } };
        s.formantFloor = 0.2;
        s.lowCutHz = 350;
    }
    else
        s.wave = Wave::Reed;
    EnsembleRecipe r = ensemble(s, voices, detune, 0.05, 1.0);
    r.drift = 0.012;
    r.noise = 0.03;
    r.noiseHz = 2500;
    r.chiff = 0.12;
    return looped(c, 22050, r);
}

RenderedSample organ(Context& c, bool pipe)
{
    EnsembleRecipe r;
    if (pipe)
    {
        // principal 8', octave 4', twelfth, fifteenth and a mixture.
        r = ensemble(custom({ 1.0, 0.7, 0.45, 0.4, 0.12, 0.3, 0.05, 0.22, 0.05, 0.08, 0.03, 0.12, 0, 0.04, 0, 0.08 }, 6000),
                     2, 2.5, 0.06, 2.0);
        r.noise = 0.02;
        r.noiseHz = 2000;
        r.chiff = 0.45;
        r.chiffHz = 1800;
        // Both organ variants add a layer 12 semitones off the first: at 0.3 for pipes and 0.25
        // for drawbars.
        layers(r, { 0, 12 }, { 1.0, 0.3 });
    }
    else
    {
        // drawbars 8', 4', 2 2/3', 2', 1 3/5', 1' with the 16' as a lower layer.
        r = ensemble(custom({ 1.0, 0.75, 0.55, 0.5, 0, 0.35, 0, 0.3 }), 1, 0, 0.008, 0.6);
        r.chiff = 0.35;
        r.chiffHz = 3500;
        layers(r, { 0, 12 }, { 1.0, 0.25 });
    }
    return looped(c, 22050, r);
}

RenderedSample pad(Context& c, Spectrum s, int voices, double detune, double attack, double tremolo, double noise,
                   std::vector<double> layerSemitones = { 0 }, std::vector<double> layerGains = { 1 })
{
    // The slow swell of a pad belongs to the preset's envelope; the sample only eases in.
    EnsembleRecipe r = ensemble(std::move(s), voices, detune, std::min(attack, 0.2), 1.5);
    r.tremolo = tremolo;
    r.noise = noise;
    r.noiseHz = 3000;
    r.noiseQ = 0.6;
    r.drift = 0.04;
    layers(r, std::move(layerSemitones), std::move(layerGains));
    // Dark pads need no more than 16 kHz.
    return looped(c, r.spectrum.brightHz <= 1600 ? 16000 : 22050, r);
}

Spectrum triangleSaw(double bright, double sawShare)
{
    // Builds 64 harmonics that blend a saw (1/k) with a triangle (odd k only, 1/k² with
    // alternating sign: + at 1, - at 3, + at 5). With sawShare 0.3, harmonic 2 is 0.15 and
    // harmonic 3 is 0.1 - 0.0778 ≈ 0.022.
    std::vector<double> h(64);
    for (int k = 1; k <= 64; ++k)
        h[static_cast<std::size_t>(k - 1)] =
            sawShare / k + (1 - sawShare) * ((k % 2 == 1) ? ((k / 2) % 2 == 0 ? 1.0 : -1.0) / (double(k) * k) : 0.0);
    return custom(h, bright);
}

RenderedSample lead(Context& c, Spectrum s, int voices, double detune, std::vector<double> layerSemitones = { 0 },
                    std::vector<double> layerGains = { 1 }, double attackBrightness = 1.0)
{
    // All leads use a 10 ms attack. Multi-voice leads get a 1.2 s loop and single voices 0.4 s.
    EnsembleRecipe r = ensemble(std::move(s), voices, detune, 0.01, voices > 1 ? 1.2 : 0.4);
    r.attackBrightness = attackBrightness;
    layers(r, std::move(layerSemitones), std::move(layerGains));
    return looped(c, 22050, r);
}

// Basses stay single-voiced: detuned copies would cancel the fundamental as they beat.
RenderedSample bass(Context& c, Spectrum s, double attackBrightness,
                    std::vector<double> layerSemitones = { 0 }, std::vector<double> layerGains = { 1 })
{
    EnsembleRecipe r = ensemble(std::move(s), 1, 0, 0.006, 0.5);
    r.attackBrightness = attackBrightness;
    layers(r, std::move(layerSemitones), std::move(layerGains));
    return looped(c, 22050, r);
}

StringRecipe guitar(Context& c, double t60, double position, double damp)
{
    StringRecipe r;
    r.position = position;
    r.rolloff = 1.0;
    // Strings die faster higher up: t60 scales by 0.7 per octave, and the length is 0.9 * t60 kept
    // between 0.6 and 3 s. At C3, a t60 of 3.0 becomes about 4.29 s, and the 3.86 s length is
    // clamped to 3 s.
    r.t60 = t60 * std::pow(0.7, c.octave());
    r.dampHz = damp;
    r.body = { { 110, 0.6, 40 }, { 220, 0.4, 80 }, { 480, 0.3, 250 }, { 2500, 0.2, 1500 } };
    r.bodyFloor = 0.6;
    r.seconds = std::clamp(r.t60 * 0.9, 0.6, 3.0);
    r.pickNoise = 0.3;
    r.pickNoiseHz = 3500;
    return r;
}

RenderedSample piano(Context& c, double seconds)
{
    StringRecipe r;
    r.position = 1.0 / 7.3;
    r.rolloff = 0.85;
    // Sustain shortens by a factor of 0.55 per octave: 7 s at C4, about 23.1 s at C2 and about 2.1
    // s at C6. Damping, inharmonicity and brightness rise per octave instead. Notes below key 40
    // use two strings, the rest three.
    r.t60 = 7.0 * std::pow(0.55, c.octave());
    r.dampHz = 2200 * std::pow(1.4, c.octave());
    r.inharmonicity = 0.00004 * std::pow(2.0, c.octave());
    r.strings = c.rootKey < 40 ? 2 : 3;
    r.stringDetuneCents = 0.9;
    r.promptFraction = 0.55;
    r.brightHz = 3000 * std::pow(1.5, c.octave());
    r.seconds = seconds;
    r.onsetSeconds = 0.0015;
    r.pickNoise = 0.15;
    r.pickNoiseHz = 1500;
    return plucked(c, 32000, r);
}

RenderedSample fmKeys(Context& c, double tine, double bellRatio, double seconds)
{
    FmRecipe r;
    r.carrierRatio = 1;
    r.modulatorRatio = 1;
    r.indexStart = 2.2;
    r.indexSustain = 0.4;
    r.indexDecaySeconds = 0.5;
    r.carrier2Ratio = 1;
    r.modulator2Ratio = bellRatio;
    r.index2 = 2.5;
    r.index2DecaySeconds = 0.06;
    r.gain2 = tine;
    r.decay2Seconds = 0.35;
    r.decaySeconds = 1.4 * std::pow(0.7, c.octave());
    // Length is decay * 2.5 + 0.3 s unless seconds is shorter. At C4 the decay is 1.4 s and the
    // 3.0 s limit wins. At C6 the decay is 0.686 s and the note lasts 2.015 s.
    r.seconds = std::min(seconds, r.decaySeconds * 2.5 + 0.3);
    return fm(c, 32000, r);
}

RenderedSample bell(Context& c, double ratio, double index, double decay, int rate)
{
    FmRecipe r;
    r.carrierRatio = 1;
    r.modulatorRatio = ratio;
    r.indexStart = index;
    r.indexSustain = index * 0.25;
    // The modulation index falls to a quarter of its start over 0.4 of the decay time. The note
    // lasts 2.2 decay times and is marked unpitched.
    r.indexDecaySeconds = decay * 0.4;
    r.decaySeconds = decay;
    r.seconds = decay * 2.2;
    return fm(c, rate, r, false);
}

RenderedSample marimba(Context& c, double brightness, double decay)
{
    // Uses three modes at 1, 3.99 and 10.65 times the note. brightness scales the upper two
    // amplitudes, and their t60s are a quarter and 0.08 of decay. For example, a marimba at C5 has
    // a decay of 0.7 s and renders 0.98 s.
    return struck(c, 32000,
                  { { 1.0, 1.0, decay }, { 3.99, 0.4 * brightness, decay * 0.25 }, { 10.65, 0.15 * brightness, decay * 0.08 } },
                  decay * 1.4, 0.3, 2500);
}

// A wah pedal swept once: a resonant band-pass moving from heel to toe.
void wah(Buffer& pcm, int rate, double fromHz, double toHz, double sweepSeconds)
{
    Biquad f;
    for (std::size_t n = 0; n < pcm.size(); ++n)
    {
        // Coefficients are recomputed every 32 samples and copied into f field by field, so the
        // filter's running state is kept instead of being reset at each change.
        if (n % 32 == 0)
        {
            const double t = std::min(1.0, double(n) / (sweepSeconds * rate));
            // A raised-cosine curve moves the centre geometrically from fromHz to toHz, and the
            // centre stays at toHz after sweepSeconds. Halfway through, a 450 to 2200 Hz sweep
            // sits at sqrt(450 * 2200) ≈ 995 Hz.
            const double shaped = 0.5 - 0.5 * std::cos(pi * t);
            const Biquad g = Biquad::bandpass(fromHz * std::pow(toHz / fromHz, shaped), 3.0, rate);
            f.b0 = g.b0, f.b1 = g.b1, f.b2 = g.b2, f.a1 = g.a1, f.a2 = g.a2;
        }
        // The output mixes 0.35 of the dry signal with twice the band-pass output.
        pcm[n] = static_cast<float>(0.35 * pcm[n] + 2.0 * f.process(pcm[n]));
    }
}

// Muted strings raked by a pick: noise through combs tuned to an open chord.
Buffer scratch(Context& c, int rate, double brightHz, int strokes)
{
    // Each stroke adds 90 ms, plus a 100 ms tail. Two strokes give 0.28 s, which is 8960 samples
    // at 32000 Hz.
    const int length = static_cast<int>(0.09 * strokes * rate + 0.1 * rate);
    Buffer out(static_cast<std::size_t>(length), 0.0f);
    static const double chord[] = { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6 };
    for (double hz : chord)
    {
        // Each chord note gets its own feedback comb with a whole-sample delay; 82.4 Hz at 32000
        // Hz gives 388 samples. Each comb has its own band-pass, and all combs draw from c.random
        // in turn.
        const int delay = static_cast<int>(std::lround(rate / hz));
        std::vector<double> line(static_cast<std::size_t>(delay), 0.0);
        Biquad tone = Biquad::bandpass(brightHz, 0.8, rate);
        for (int n = 0; n < length; ++n)
        {
            double env = 0;
            for (int s = 0; s < strokes; ++s)
            {
                const double t = double(n) / rate - s * 0.09;
                if (t >= 0)
                    env += std::exp(-t / 0.012) * (s % 2 ? 0.7 : 1.0);
            }
            const std::size_t i = static_cast<std::size_t>(n % delay);
            // A feedback of 0.55 lets each comb keep ringing at its note briefly after its noise
            // has faded.
            const double y = tone.process(c.random.bipolar() * env) + 0.55 * line[i];
            line[i] = y;
            out[static_cast<std::size_t>(n)] += static_cast<float>(y);
        }
    }
    return out;
}

using Builder = std::function<RenderedSample(Context&)>;

struct Family
{
    // A name prefix, with the builder run for names that start with it.
    const char* prefix;
    Builder build;
};

const std::vector<Family>& families()
{
    // Built once. renderSample takes the first entry whose prefix starts the name, so order
    // matters. "saw-ensemble", "glass-pad", "harp-pluck" and "triangle-steps" come before "saw-",
    // "glass-", "harp-" and "triangle-". The trailing dash in "air-" keeps it from catching
    // "airy-glide-pad". Kit names return before this table is searched, so "digital-" never sees
    // the digital-machine-kit drums.
    static const std::vector<Family> table = {
        { "saw-ensemble", sawEnsemble },
        { "pwm-ensemble", pwmEnsemble },
        { "strings-", [](Context& c) { return strings(c, 3200, 1.0, 9, 14, 0.25); } },
        { "bowed-strings", [](Context& c) { return strings(c, 2800, 1.0, 7, 10, 0.35); } },
        { "night-sky-strings", [](Context& c) { return strings(c, 4200, 1.1, 9, 18, 0.5); } },
        { "cello-section", [](Context& c) { return strings(c, 1800, 0.55, 5, 9, 0.2); } },
        { "brass-", [](Context& c) { return brass(c, 1800, 4, 9, 0.45); } },
        { "horn-section", [](Context& c) { return brass(c, 950, 4, 7, 0.6); } },
        { "forceful-brass", [](Context& c) { return brass(c, 3000, 3, 10, 0.35); } },
        { "skyward-trumpet", [](Context& c) { return brass(c, 3500, 1, 0, 0.4); } },
        { "fanfare-lead", [](Context& c) { return brass(c, 2600, 2, 5, 0.5); } },
        { "choir-ah", [](Context& c) { return choir(c, "ah", 8, 16, 0.05); } },
        { "choir-oo", [](Context& c) { return choir(c, "oo", 8, 14, 0.04, 2500); } },
        { "aah-section", [](Context& c) { return choir(c, "ah", 6, 12, 0.04); } },
        { "vox-pad", [](Context& c) { return choir(c, "eh", 5, 10, 0.03); } },
        { "hometown-choir", [](Context& c) { return choir(c, "oh", 7, 12, 0.06); } },
        { "into-the-light",
          [](Context& c) {
              Spectrum s = saw(4500, 1.2);
              s.formants = vowel("ah", 1.05);
              s.formantFloor = 0.1;
              // Arguments to pad are 6 voices, 12 cents of detune, a 0.6 s attack (which pad caps
              // at 0.2 s), tremolo 0.1 and noise 0.06, plus an octave layer at 0.35.
              return pad(c, s, 6, 12, 0.6, 0.1, 0.06, { 0, 12 }, { 1.0, 0.35 });
          } },
        { "merged-god-pad",
          [](Context& c) {
              Spectrum s = saw(3000, 1.3);
              s.formants = vowel("ah", 0.95);
              s.formantFloor = 0.25;
              return pad(c, s, 8, 20, 0.7, 0.05, 0.04, { 0, 12 }, { 1.0, 0.3 });
          } },
        { "shadowy-gods-pad",
          [](Context& c) {
              Spectrum s = saw(1600, 1.5);
              s.formants = vowel("oo", 0.9);
              s.formantFloor = 0.15;
              // brightHz 1600 meets pad's dark-pad test, so this family asks for 16000 Hz, as do
              // mountain-haze, fatale-pad and warm-hour-pad.
              return pad(c, s, 8, 18, 0.8, 0.08, 0.05);
          } },
        { "glass-pad",
          [](Context& c) {
              return pad(c, custom({ 1.0, 0.12, 0.35, 0.05, 0.18, 0.02, 0.12, 0.0, 0.06 }, 7000), 5, 7, 0.5, 0.18, 0.03,
                         { 0, 12, 19 }, { 1.0, 0.45, 0.2 });
          } },
        { "glass-",
          [](Context& c) {
              return pad(c, custom({ 1.0, 0.1, 0.3, 0.0, 0.15, 0.0, 0.1 }, 7000), 3, 6, 0.2, 0.15, 0.0, { 0, 12 },
                         { 1.0, 0.4 });
          } },
        { "digital-",
          [](Context& c) {
              // Zero tremolo and zero noise leave a plain three-voice tone with the fmHarmonics
              // spectrum below 9 kHz.
              return pad(c, custom(fmHarmonics(1, 3, 1.8, 40), 9000), 3, 6, 0.05, 0.0, 0.0);
          } },
        { "organ-", [](Context& c) { return organ(c, false); } },
        { "pipe-organ", [](Context& c) { return organ(c, true); } },
        { "square-", [](Context& c) { return classic(c, Wave::Square, 22050); } },
        { "saw-", [](Context& c) { return classic(c, Wave::Saw, 22050); } },
        { "triangle-steps", [](Context& c) { return classic(c, Wave::Triangle, 22050); } },
        { "triangle-", [](Context& c) { return classic(c, Wave::Triangle, 22050); } },
        { "sine-", [](Context& c) { return classic(c, Wave::Sine, 22050); } },
        { "homeward-sine",
          [](Context& c) { return lead(c, custom({ 1.0, 0.06, 0.02 }), 1, 0); } },
        { "flute-", [](Context& c) { return flute(c, { 1.0, 0.22, 0.08, 0.04 }, 0.1, 0.35); } },
        { "wood-flute", [](Context& c) { return flute(c, { 1.0, 0.35, 0.16, 0.08, 0.04 }, 0.16, 0.5, 1400); } },
        { "recorder-soft", [](Context& c) { return flute(c, { 1.0, 0.12, 0.14, 0.03, 0.03 }, 0.06, 0.35, 2200); } },
        { "frontier-village-lead",
          [](Context& c) { return flute(c, { 1.0, 0.08, 0.28, 0.04, 0.1, 0.02, 0.04 }, 0.07, 0.3, 2000); } },
        { "shimmer-",
          [](Context& c) {
              // Layers sit at 0, 12, 19 and 24 semitones, with gains falling from 1.0 to 0.3.
              return pad(c, custom({ 1.0, 0.0, 0.1 }), 3, 8, 0.3, 0.35, 0.02, { 0, 12, 19, 24 },
                         { 1.0, 0.6, 0.35, 0.3 });
          } },
        { "drone-",
          [](Context& c) {
              // Builds its ensemble directly rather than through pad, so its 0.4 s attack is not
              // cut to 0.2 s.
              EnsembleRecipe r = ensemble(saw(700, 1.5), 5, 10, 0.4, 2.0);
              r.drift = 0.06;
              layers(r, { 0, 12, 19 }, { 1.0, 0.25, 0.12 });
              return looped(c, 22050, r);
          } },
        { "air-",
          [](Context& c) {
              // Also built directly, keeping a 0.4 s attack and a 2 s loop with strong noise
              // around 4 kHz.
              EnsembleRecipe r = ensemble(custom({ 1.0, 0.1 }), 3, 6, 0.4, 2.0);
              r.noise = 0.25;
              r.noiseHz = 4000;
              r.noiseQ = 0.5;
              r.tremolo = 0.2;
              return looped(c, 22050, r);
          } },
        { "breath-",
          [](Context& c) {
              // A single voice with noise at 0.4 around 1500 Hz, so the breath outweighs the
              // tone's upper harmonics.
              EnsembleRecipe r = ensemble(custom({ 1.0, 0.2, 0.05 }), 1, 0, 0.2, 1.5);
              r.drift = 0.02;
              r.noise = 0.4;
              r.noiseHz = 1500;
              r.noiseQ = 1.0;
              return looped(c, 22050, r);
          } },
        { "epiano-", [](Context& c) { return fmKeys(c, 0.25, 14, 3.0); } },
        { "fm-tine-ep", [](Context& c) { return fmKeys(c, 0.35, 14, 3.0); } },
        { "cold-fire-keys", [](Context& c) { return fmKeys(c, 0.5, 7, 2.5); } },
        { "fm-bass",
          [](Context& c) { return bass(c, custom(fmHarmonics(1, 1, 1.4, 60), 1500), 3.0); } },
        { "piano-", [](Context& c) { return piano(c, 3.2); } },
        { "upright-piano", [](Context& c) { return piano(c, 2.2); } },
        { "clav-",
          [](Context& c) {
              StringRecipe r;
              r.position = 0.06;
              r.rolloff = 0.8;
              // t60 is 1.2 s at C4 and shrinks by a factor of 0.8 per octave. The body is a single
              // resonance near 1400 Hz.
              r.t60 = 1.2 * std::pow(0.8, c.octave());
              r.dampHz = 4000;
              r.body = { { 1400, 1.2, 900 } };
              r.bodyFloor = 0.4;
              r.seconds = 1.3;
              r.pickNoise = 0.2;
              return plucked(c, 32000, r);
          } },
        { "synth-bass",
          [](Context& c) { return bass(c, saw(700, 2), 4.0); } },
        { "sub-bass", [](Context& c) { return bass(c, custom({ 1.0, 0.08, 0.03 }), 1.0); } },
        { "driving-bass",
          [](Context& c) { return bass(c, saw(1200, 2), 3.0); } },
        { "earth-painting-bass",
          [](Context& c) { return bass(c, triangleSaw(900, 0.3), 1.5); } },
        { "ember-bass",
          [](Context& c) {
              Spectrum s = saw(600, 1.5);
              s.wave = Wave::Reed;
              // saw() supplies the 600 Hz brightness and the tilt; the wave is then switched to
              // Wave::Reed.
              return bass(c, s, 2.5);
          } },
        { "last-horizon", [](Context& c) { return bass(c, saw(1500, 1.5), 2.0); } },
        { "reed-bass",
          [](Context& c) {
              Spectrum s = saw(1800, 1.3);
              s.wave = Wave::Reed;
              return bass(c, s, 1.6);
          } },
        { "gathering-stars-bass",
          [](Context& c) {
              // Adds a layer 12 semitones off the first at 0.25 on top of the fmHarmonics
              // spectrum.
              return bass(c, custom(fmHarmonics(1, 2, 1.2, 60), 2200), 2.0, { 0, 12 }, { 1.0, 0.25 });
          } },
        { "harp-pluck",
          [](Context& c) {
              // Same string as "harp-" but with a shorter t60 of 2.5 instead of 3.0.
              StringRecipe r = guitar(c, 2.5, 0.3, 2500);
              r.rolloff = 1.3;
              r.pickNoise = 0.1;
              return plucked(c, 32000, r);
          } },
        { "harp-",
          [](Context& c) {
              StringRecipe r = guitar(c, 3.0, 0.3, 2500);
              r.rolloff = 1.3;
              r.pickNoise = 0.1;
              return plucked(c, 32000, r);
          } },
        { "pizzicato-",
          [](Context& c) {
              StringRecipe r;
              r.position = 0.22;
              r.t60 = 0.7 * std::pow(0.8, c.octave());
              r.dampHz = 1600;
              r.body = violinBody();
              r.bodyFloor = 0.3;
              // Rings for at least 0.5 s. At C5, t60 is 0.56 s and the length 0.616 s.
              r.seconds = std::max(0.5, r.t60 * 1.1);
              r.pickNoise = 0.1;
              return plucked(c, 22050, r);
          } },
        { "plucked-velvet",
          [](Context& c) {
              StringRecipe r = guitar(c, 2.2, 0.27, 1400);
              r.rolloff = 1.35;
              r.pickNoise = 0.05;
              return plucked(c, 22050, r);
          } },
        { "pluck-bass",
          [](Context& c) {
              StringRecipe r;
              r.position = 0.16;
              r.t60 = 2.4;
              r.dampHz = 700;
              r.seconds = 2.0;
              r.pickNoise = 0.15;
              r.pickNoiseHz = 1200;
              // Uses a fixed t60 and prefers 16000 Hz; plucked still raises the rate when four
              // harmonics do not fit.
              return plucked(c, 16000, r);
          } },
        { "nylon-guitar", [](Context& c) { return plucked(c, 32000, guitar(c, 3.0, 0.18, 2200)); } },
        { "funk-guitar",
          [](Context& c) {
              StringRecipe r = guitar(c, 0.7, 0.1, 3800);
              r.pickNoise = 0.45;
              r.seconds = 0.9;
              return plucked(c, 32000, r);
          } },
        { "wah-funk-guitar",
          [](Context& c) {
              StringRecipe r = guitar(c, 0.9, 0.1, 4500);
              r.pickNoise = 0.4;
              r.seconds = 1.0;
              RenderedSample s = plucked(c, 32000, r);
              // The wah runs after rendering and sweeps 450 to 2200 Hz over the first 120 ms.
              wah(s.pcm, s.sampleRate, 450, 2200, 0.12);
              return s;
          } },
        { "funk-scratch",
          [](Context& c) {
              // Brightness comes from the last word of the name: "high" gives 3500 Hz, "low" 1200
              // Hz and anything else 2200 Hz.
              const double bright = c.name.ends_with("high") ? 3500 : c.name.ends_with("low") ? 1200 : 2200;
              return oneShot(c, 32000, scratch(c, 32000, bright, 2), false);
          } },
        { "marimba", [](Context& c) { return marimba(c, 1.0, 1.0 * std::pow(0.7, c.octave())); } },
        { "wooden-mallet", [](Context& c) { return marimba(c, 0.7, 0.7 * std::pow(0.7, c.octave())); } },
        { "vibes",
          [](Context& c) {
              // Two overtones at 4 and 10 times the note decay faster than the 3.5 s fundamental.
              return struck(c, 32000, { { 1.0, 1.0, 3.5 }, { 4.0, 0.25, 1.0 }, { 10.0, 0.06, 0.3 } }, 3.5, 0.15, 3000);
          } },
        { "glock",
          [](Context& c) {
              return struck(c, 44100, { { 1.0, 1.0, 2.2 }, { 2.71, 0.35, 0.9 }, { 5.15, 0.15, 0.4 } }, 2.5, 0.2, 6000);
          } },
        { "music-box",
          [](Context& c) {
              return struck(c, 44100, { { 1.0, 1.0, 1.6 }, { 2.0, 0.1, 0.8 }, { 5.4, 0.22, 0.25 } }, 2.0, 0.15, 7000);
          } },
        { "kalimba",
          [](Context& c) {
              return struck(c, 32000, { { 1.0, 1.0, 1.3 }, { 5.95, 0.25, 0.2 }, { 3.02, 0.05, 0.3 } }, 1.8, 0.25, 2000);
          } },
        { "tubular",
          [](Context& c) {
              // Five inharmonic modes with the fundamental quieter than the second; marked
              // unpitched.
              return struck(c, 32000,
                            { { 1.0, 0.6, 4.0 }, { 2.76, 0.5, 3.0 }, { 5.40, 0.45, 2.2 }, { 8.93, 0.3, 1.5 },
                              { 13.34, 0.15, 1.0 } },
                            4.0, 0.1, 3000, false);
          } },
        { "moonlit-chime",
          [](Context& c) {
              return struck(c, 44100, { { 1.0, 1.0, 2.5 }, { 2.76, 0.4, 1.5 }, { 5.40, 0.2, 0.8 } }, 2.8, 0.1, 8000,
                            false);
          } },
        { "timpani",
          [](Context& c) {
              // Includes a mode at 0.7 times the note, below the fundamental. Strike noise centres
              // near 600 Hz, and the sample is marked unpitched.
              return struck(c, 22050,
                            { { 1.0, 1.0, 2.2 }, { 1.504, 0.55, 1.6 }, { 1.742, 0.3, 1.2 }, { 2.0, 0.3, 1.0 },
                              { 2.245, 0.15, 0.8 }, { 0.7, 0.2, 0.4 } },
                            2.8, 0.3, 600, false);
          } },
        { "fm-bell", [](Context& c) { return bell(c, 3.5, 3.0, 1.6, 32000); } },
        { "outing-bells", [](Context& c) { return bell(c, 2.0 * 1.4142, 2.5, 1.2, 44100); } },
        { "deformed-bells", [](Context& c) { return bell(c, 1.41, 4.0, 1.0, 44100); } },
        { "airy-glide-pad",
          [](Context& c) { return pad(c, triangleSaw(2600, 0.5), 6, 10, 0.4, 0.12, 0.08); } },
        { "blue-chord-pad",
          [](Context& c) {
              // a dominant-ninth colour built on the root's own harmonics: 1, 2, 3, 5, 7, 9
              return pad(c, custom(harmonicChord({ { 1, 1.0 }, { 2, 0.5 }, { 3, 0.45 }, { 5, 0.4 }, { 7, 0.3 }, { 9, 0.25 } }, 120),
                                   2600),
                         5, 9, 0.35, 0.1, 0.03);
          } },
        { "ancient-dragon-pad",
          [](Context& c) {
              Spectrum s = saw(1000, 1.4);
              s.formants = vowel("oh", 0.8);
              s.formantFloor = 0.3;
              return pad(c, s, 7, 24, 0.6, 0.1, 0.05);
          } },
        { "faraway-promise",
          [](Context& c) { return pad(c, triangleSaw(1800, 0.4), 5, 12, 0.6, 0.15, 0.05, { 0, 12 }, { 1.0, 0.4 }); } },
        { "fatale-pad",
          [](Context& c) { return pad(c, saw(1200, 1.5), 6, 20, 0.5, 0.1, 0.03); } },
        { "full-scale-pad",
          [](Context& c) { return pad(c, saw(3500, 1.2), 7, 18, 0.4, 0.05, 0.02, { 0, 12 }, { 1.0, 0.4 }); } },
        { "leftover-dreams",
          [](Context& c) {
              return pad(c, triangleSaw(2000, 0.2), 5, 10, 0.7, 0.25, 0.04, { 0, 12 }, { 1.0, 0.3 });
          } },
        { "lion-pad",
          [](Context& c) {
              Spectrum s = saw(2000, 1.3);
              s.formants = vowel("ah", 0.9);
              s.formantFloor = 0.25;
              return pad(c, s, 6, 15, 0.3, 0.06, 0.03);
          } },
        { "lost-village",
          [](Context& c) {
              Spectrum s = saw(1500, 1.3);
              s.wave = Wave::Reed;
              return pad(c, s, 4, 8, 0.4, 0.1, 0.05);
          } },
        { "mountain-haze",
          [](Context& c) { return pad(c, custom({ 1.0, 0.2, 0.1, 0.05 }, 1500), 5, 15, 0.8, 0.15, 0.35); } },
        { "open-plains-pad",
          [](Context& c) { return pad(c, triangleSaw(2200, 0.6), 6, 9, 0.5, 0.08, 0.03, { 0, 12, 19 }, { 1.0, 0.35, 0.15 }); } },
        { "tears-of-stars",
          [](Context& c) {
              return pad(c, triangleSaw(3000, 0.2), 5, 9, 0.5, 0.25, 0.03, { 0, 24 }, { 1.0, 0.3 });
          } },
        { "warm-hour-pad",
          [](Context& c) { return pad(c, saw(1500, 2), 6, 10, 0.5, 0.06, 0.02); } },
        { "wind-valley-pad",
          [](Context& c) {
              // Built directly so its own 0.2 s attack, 1.2 kHz noise and tremolo set the sound
              // without pad's defaults.
              EnsembleRecipe r = ensemble(triangleSaw(1500, 0.2), 4, 10, 0.2, 1.5);
              r.noise = 0.3;
              r.noiseHz = 1200;
              r.noiseQ = 1.5;
              r.tremolo = 0.15;
              r.drift = 0.05;
              return looped(c, 22050, r);
          } },
        { "antidote-lead",
          [](Context& c) {
              Spectrum s = saw(5000);
              s.wave = Wave::Square;
              return lead(c, s, 2, 6);
          } },
        { "apoplexy-lead",
          [](Context& c) {
              Spectrum s = saw(8000);
              s.wave = Wave::Pulse;
              s.pulseWidth = 0.2;
              // A 20% pulse with three voices detuned 20 cents, plus a second layer 12 semitones
              // off at half level.
              return lead(c, s, 3, 20, { 0, 12 }, { 1.0, 0.5 });
          } },
        { "extreme-lead", [](Context& c) { return lead(c, saw(9000), 5, 28, { 0, 12 }, { 1.0, 0.4 }); } },
        { "quiet-village-lead", [](Context& c) { return lead(c, triangleSaw(1800, 0.15), 1, 0); } },
        { "shadow-circuit",
          [](Context& c) { return lead(c, custom(fmHarmonics(1, 2, 2.2, 60), 3000), 2, 8); } },
        { "shaking-wind-lead",
          [](Context& c) {
              EnsembleRecipe r = ensemble(custom({ 1.0, 0.15, 0.05 }), 2, 6, 0.1, 1.2);
              r.noise = 0.35;
              r.noiseHz = 2000;
              r.noiseQ = 1.0;
              r.tremolo = 0.3;
              // Two voices with noise at 0.35 and tremolo 0.3, built without lead's fixed attack.
              return looped(c, 22050, r);
          } },
        { "victory-ramp",
          [](Context& c) {
              Spectrum s = saw(6000);
              s.wave = Wave::Pulse;
              s.pulseWidth = 0.25;
              return lead(c, s, 1, 0);
          } },
        { "village-reed", [](Context& c) { return reed(c, 3000, false, 2, 9); } },
        { "oboe-reed", [](Context& c) { return reed(c, 4000, true, 1, 0); } },
        { "remembrance-oboe", [](Context& c) { return reed(c, 3500, true, 1, 0); } },
    };
    return table;
}

// Keys of the samples whose names carry no note.
int rootOfUnnamedPitch(const std::string& name)
{
    // Fixed root keys for names that carry no note.
    static const std::map<std::string, int> roots = {
        { "nylon-guitar-r1", 40 },          { "nylon-guitar-r2", 47 },        { "nylon-guitar-r3", 52 },
        { "nylon-guitar-r4", 59 },          { "nylon-guitar-r5", 64 },        { "nylon-guitar-high-88", 76 },
        { "nylon-guitar-high-110", 88 },    { "recorder-soft-region5", 74 },  { "recorder-soft-region6", 79 },
        { "recorder-soft-region7", 84 },    { "recorder-soft-region8", 89 },  { "recorder-soft-high", 94 },
        { "skyward-trumpet-high", 84 },     { "village-reed-low", 60 },       { "village-reed-upper", 72 },
        { "village-reed-high-sine", 84 },   { "wooden-mallet-region1", 60 },  { "wooden-mallet-region2", 72 },
        { "wooden-mallet-region3", 84 },    { "wooden-mallet-high-sine", 96 },
    };
    const auto found = roots.find(name);
    if (found != roots.end())
        return found->second;
    const std::string velvet = "plucked-velvet-r";
    // Any "plucked-velvet-r" name carries its key after the r, so "plucked-velvet-r56" is key 56.
    // std::stoi throws if no digits follow. Other names give -1.
    if (name.rfind(velvet, 0) == 0)
        return std::stoi(name.substr(velvet.size()));
    return -1;
}

// General MIDI drum keys for kit pieces whose names carry no number.
int drumKey(const std::string& instrument)
{
    // Prefixes are tried in list order and the first match wins, so "tom-low", "ride-bell" and
    // "rimshot" come before "tom", "ride" and "rim". "snare-tight" gets 38 and "kick-long" 36.
    // Anything unmatched gets 60.
    static const std::vector<std::pair<const char*, int>> keys = {
        { "kick", 36 },       { "bassdrum", 36 },  { "rimshot", 40 },    { "side-stick", 37 }, { "rim", 37 },
        { "snare", 38 },      { "clap", 39 },      { "hat-closed", 42 }, { "hat-pedal", 44 },  { "hat-open", 46 },
        { "tom-low", 45 },    { "tom-mid", 47 },   { "tom-high", 50 },   { "tom", 47 },        { "crash", 49 },
        { "cymbal", 49 },     { "ride-bell", 53 }, { "ride", 51 },       { "tambourine", 54 }, { "cowbell", 56 },
        { "bongo-high", 60 }, { "bongo-low", 61 }, { "conga-mute", 62 }, { "conga-high", 63 }, { "conga-mid", 63 },
        { "conga-low", 64 },  { "agogo", 67 },     { "cabasa", 69 },     { "maracas", 70 },    { "clave", 75 },
        { "woodblock", 76 },  { "zap", 60 },       { "noise", 60 },
    };
    for (const auto& [word, key] : keys)
        if (instrument.rfind(word, 0) == 0)
            return key;
    return 60;
}

} // namespace

std::optional<RenderedSample> renderSample(const std::string& name)
{
    Context c;
    c.name = name;
    // Seeded before either path draws from it, so kit and melodic renders both start from the
    // name's own sequence.
    c.random = Random(seedOf(name));

    const std::size_t kit = name.find("-kit-");
    if (kit != std::string::npos)
    {
        // The instrument is everything after "-kit-", so "brink-kit-snare-38" gives "snare-38".
        std::string instrument = name.substr(kit + 5);
        int key = -1;
        const std::size_t dash = instrument.rfind('-');
        // A number after the last dash is the key. It is cut from the instrument unless the
        // instrument starts with "hand" or "metal". So "snare-38" becomes "snare" with key 38,
        // while "hand-60" keeps its full name with key 60.
        if (dash != std::string::npos && std::isdigit(static_cast<unsigned char>(instrument[dash + 1])))
        {
            key = std::stoi(instrument.substr(dash + 1));
            if (instrument.rfind("hand", 0) != 0 && instrument.rfind("metal", 0) != 0)
                instrument = instrument.substr(0, dash);
        }
        // The kit character comes from the part of the name before "-kit-".
        const KitCharacter character = kitCharacter(name.substr(0, kit));
        // Names such as "tom-high" have no number after their last dash, so drumKey supplies the
        // key.
        if (key < 0)
            key = drumKey(instrument);
        c.rootKey = key;
        const int rate = drumRate(instrument, character);
        std::optional<Buffer> drum = renderDrum(instrument, character, rate, c.random);
        if (!drum)
            return std::nullopt;
        // Drums go out unpitched, with baseTune 0 and recordedHz at the key's pitch.
        return oneShot(c, rate, std::move(*drum), false);
    }

    const int labelled = keyOfNoteName(name);
    // The key comes from the note in the name first, then from the fixed table, and falls back to
    // 60.
    c.rootKey = labelled >= 0 ? labelled : rootOfUnnamedPitch(name);
    if (c.rootKey < 0)
        c.rootKey = 60;
    // These three are recorded at their labelled note but keyed a semitone higher, with the
    // tune making up the difference.
    if (name == "hometown-choir-gs4" || name == "oboe-reed-a4" || name == "timpani-b3")
    {
        // labelled is non-negative for these three names. Raising the key by one and lowering hz()
        // by 100 cents lands back on the labelled pitch: timpani-b3 is keyed 60 but rendered at
        // key 59's pitch.
        c.rootKey = labelled + 1;
        c.baseTune = 100;
    }
    for (const Family& family : families())
        if (name.rfind(family.prefix, 0) == 0)
        {
            RenderedSample s = family.build(c);
            // When loopStart is negative and baseTune is set, tune is reset to baseTune. Other
            // samples keep the tune their builder chose, which for looped() is the one derived
            // from recordedHz.
            if (s.loopStart < 0 && c.baseTune != 0)
                s.tune = c.baseTune;
            return s;
        }
    // No family prefix starts this name, so no sample is produced.
    return std::nullopt;
}

} // namespace bankgen
