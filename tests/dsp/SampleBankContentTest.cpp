// Checks the content of the bank that korvel-bankgen synthesises at build time: every name in
// file order, tuning against root key and tune, seamless loops, levels and clean endings.
#include "dsp/Adpcm.h"
#include "dsp/SampleBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#ifdef KORVEL_GENERATED_BANK

using namespace plexa;

namespace
{

// Must match bank.samples index by index, so a new sample goes in at the position it has in the
// file. Only names ending in a lower-case pitch and one octave digit get a root key. Endings such
// as "-36", "-r1", "-region5" or "-high" give -1 and skip the pitch tests.
const std::vector<std::string> expectedNames = {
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

// The raw file and the SampleBank parsed from it. present records only that the file could be
// opened. loaded is what SampleBank::load returned for those bytes.
struct LoadedBank
{
    std::vector<std::uint8_t> bytes;
    SampleBank bank;
    bool loaded = false;
    bool present = false;
};

// Function-local static, so the file is read and loaded once on the first call and every test
// after that shares the same LoadedBank. If the file cannot be opened, the default LoadedBank is
// returned with present and loaded both false.
const LoadedBank& generatedBank()
{
    static const LoadedBank instance = [] {
        LoadedBank b;
        std::ifstream file(KORVEL_GENERATED_BANK, std::ios::binary);
        if (!file)
            return b;
        b.present = true;
        // istreambuf_iterator copies every byte unformatted, so no whitespace bytes are skipped
        // the way operator>> would skip them.
        b.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        b.loaded = b.bank.load(b.bytes.data(), b.bytes.size());
        return b;
    }();
    return instance;
}

// Skips the test when the file is absent and fails it fatally when the file exists but load
// rejects it. Otherwise it declares `bank` in the calling test's scope. It must be the first
// statement of a TEST body, since GTEST_SKIP and ASSERT_TRUE return from the test function. The
// caller's semicolon closes the final declaration.
#define REQUIRE_BANK()                                                                                                 \
    const LoadedBank& generated = generatedBank();                                                                     \
    if (!generated.present)                                                                                            \
        GTEST_SKIP() << "no generated bank at " KORVEL_GENERATED_BANK;                                                 \
    ASSERT_TRUE(generated.loaded) << "SampleBank::load rejected the generated bank";                                   \
    const SampleBank& bank = generated.bank

// The whole sample as PCM. The loop, tune and tail checks index this vector by block, as loopBlock
// × samplesPerBlock.
std::vector<std::int16_t> decoded(const Sample& s)
{
    return adpcm::decodeSample(s.data, s.blockCount);
}

// The MIDI key of a name ending in a note ("-c4", "-gs5"; C4 = 60, "s" = sharp), or -1.
int keyOfNoteName(const std::string& name)
{
    // Lower-case pitch classes with "s" for sharp. There are no flats, so a name spelled with a
    // flat is not treated as a note.
    static const std::map<std::string, int> pitchClass = { { "c", 0 },  { "cs", 1 }, { "d", 2 },   { "ds", 3 },
                                                           { "e", 4 },  { "f", 5 },  { "fs", 6 },  { "g", 7 },
                                                           { "gs", 8 }, { "a", 9 },  { "as", 10 }, { "b", 11 } };
    // There must be at least a pitch letter and an octave digit after the last dash, so "-c" alone
    // gives -1.
    const std::size_t dash = name.rfind('-');
    if (dash == std::string::npos || name.size() - dash < 3)
        return -1;
    const char octave = name.back();
    if (octave < '0' || octave > '9')
        return -1;
    // The text between the dash and the final digit must be a pitch class. "-36" yields "3" and
    // "-r104" yields "r10", so both give -1.
    const auto found = pitchClass.find(name.substr(dash + 1, name.size() - dash - 2));
    // Example: "gs5" gives (5 + 1) × 12 + 8 = 80, and "c1" gives 24.
    return found == pitchClass.end() ? -1 : (octave - '0' + 1) * 12 + found->second;
}

// Samples recorded at their labelled note but keyed one semitone higher.
bool keyedAboveLabel(const std::string& name)
{
    // For these three names only, NoteNamesGiveTheRootKey expects rootKey to be the labelled key
    // plus one.
    return name == "hometown-choir-gs4" || name == "oboe-reed-a4" || name == "timpani-b3";
}

// Struck bells, chimes and kettle drums have inharmonic partials: the note they are named
// after is the ear's strike tone, not the period of the waveform, so no period measure
// applies to them.
bool inharmonic(const std::string& name)
{
    // Plain substring match, so "fm-bell-c4", "deformed-bells-cs7", "moonlit-chime-high-d8",
    // "tubular-c3" and "timpani-b3" are all left out of the tune test.
    for (const char* word : { "bell", "chime", "tubular", "timpani" })
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

// Sum of squared differences between x[start + i] and x[start + i + lag] for i in [0, window).
// With circular set, the offset wraps modulo length, so the end of a loop is compared with its
// beginning as a looping voice plays it. Without it, the caller must keep start + window + lag
// inside x.
double differenceAt(const std::vector<std::int16_t>& x, int start, int length, int window, int lag, bool circular)
{
    double sum = 0;
    for (int i = 0; i < window; ++i)
    {
        int j = i + lag;
        if (circular)
            j %= length;
        const double d = double(x[static_cast<std::size_t>(start + i)]) - x[static_cast<std::size_t>(start + j)];
        sum += d * d;
    }
    return sum;
}

// Looks at integer lags from lag − 2 to lag + 2 (never below 2) for the smallest difference. It
// then fits a parabola through best − 1, best and best + 1 to get a fractional lag, with the shift
// clamped to ±0.5. A flat or upward-bent fit returns the integer lag.
double refinedLag(const std::vector<std::int16_t>& x, int start, int length, int window, int lag, bool circular)
{
    int best = lag;
    double bestValue = differenceAt(x, start, length, window, lag, circular);
    for (int l = std::max(2, lag - 2); l <= lag + 2; ++l)
    {
        const double v = differenceAt(x, start, length, window, l, circular);
        if (v < bestValue)
        {
            bestValue = v;
            best = l;
        }
    }
    const double a = differenceAt(x, start, length, window, best - 1, circular);
    const double c = differenceAt(x, start, length, window, best + 1, circular);
    const double curvature = a - 2 * bestValue + c;
    // Example: a = 10, bestValue = 4, c = 6 gives curvature 8 and shift 0.5 × 4 / 8 = 0.25, so the
    // result is best + 0.25.
    return best + (curvature > 0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0);
}

// Fundamental of x[start, start + length) by the YIN difference function: the first dip of
// the normalised difference under 0.2 between 0.4 and 2.2 expected periods (so an octave
// error shows), then refined over several periods. A loop is compared circularly.
double measuredHz(const std::vector<std::int16_t>& x, int start, int length, int rate, double expectedHz,
                  bool circular)
{
    // The expected period in samples. At 44100 Hz and 440 Hz it is about 100.2, so maxLag =
    // ceil(220.5) + 2 = 223.
    const double period = rate / expectedHz;
    const int maxLag = static_cast<int>(std::ceil(2.2 * period)) + 2;
    // A loop's indices wrap, so up to 16384 samples of it can be compared. A one-shot is capped at
    // 4096 and leaves maxLag plus a margin at the end, so every lag stays inside the measured
    // range.
    const int window = circular ? std::min(length, 16384) : std::min(4096, length - maxLag - 4);
    // Fewer than 256 compared samples gives 0, which the tune test reports as too short to
    // measure.
    if (window < 256)
        return 0.0;
    // Index 0 stays 1.0, the value the cumulative-mean normalisation assigns to lag 0.
    std::vector<double> normalised(static_cast<std::size_t>(maxLag + 1), 1.0);
    double running = 0;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const double d = differenceAt(x, start, length, window, lag, circular);
        running += d;
        // Each difference is divided by the mean of all differences up to that lag, so values near
        // 0 mark lags where the signal repeats. While every difference so far is zero, as in
        // silence, the value is 1.0.
        normalised[static_cast<std::size_t>(lag)] = running > 0 ? d * lag / running : 1.0;
    }
    // At a period of 100.2 samples the search starts at lag 40.
    const int minLag = std::max(2, static_cast<int>(0.4 * period));
    int chosen = -1, best = minLag;
    // chosen keeps the first local minimum under 0.2. best tracks the lowest value in range and is
    // the fallback when no dip qualifies. The loop stops before maxLag, so lag + 1 stays in the
    // vector.
    for (int lag = minLag; lag < maxLag; ++lag)
    {
        const double v = normalised[static_cast<std::size_t>(lag)];
        if (v < normalised[static_cast<std::size_t>(best)])
            best = lag;
        if (chosen < 0 && v < 0.2 && v <= normalised[static_cast<std::size_t>(lag - 1)]
            && v <= normalised[static_cast<std::size_t>(lag + 1)])
            chosen = lag;
    }
    if (chosen < 0)
        chosen = best;
    // The longest lag used for refinement is 30 ms of audio or a third of the range, whichever is
    // shorter. At 44100 Hz that is 1323 samples.
    const int longest = static_cast<int>(std::min(0.03 * rate, length / 3.0));
    // A one-shot leaves the longest lag plus a margin at its end. A loop compares all of itself
    // circularly.
    const int fineWindow = circular ? length : length - longest - 4;
    double estimate = refinedLag(x, start, length, fineWindow, chosen, circular);
    // Each pass refines the lag of 2, 4, 8 … periods and divides by the multiple, which shrinks
    // the fractional error by that factor. With a period of 100.2 and longest 1323, multiples 2, 4
    // and 8 run, and 16 stops because 16 × 100.2 + 3 > 1323.
    for (int multiple = 2; multiple * estimate + 3 <= longest; multiple *= 2)
        estimate = refinedLag(x, start, length, fineWindow, static_cast<int>(std::lround(estimate * multiple)), circular)
                   / multiple;
    return rate / estimate;
}

TEST(SampleBankContent, HoldsEveryNameInFileOrder)
{
    REQUIRE_BANK();
    // Asserting the size first keeps the index loop inside bank.samples. The message then names
    // the first position that differs.
    ASSERT_EQ(bank.samples.size(), expectedNames.size());
    for (std::size_t i = 0; i < expectedNames.size(); ++i)
        EXPECT_EQ(bank.samples[i].name, expectedNames[i]) << "sample " << i;
}

TEST(SampleBankContent, NoteNamesGiveTheRootKey)
{
    REQUIRE_BANK();
    for (const Sample& s : bank.samples)
    {
        // Names without a note ending are skipped. All others must carry that key as rootKey, plus
        // one for the three listed exceptions.
        const int labelled = keyOfNoteName(s.name);
        if (labelled < 0)
            continue;
        EXPECT_EQ(s.rootKey, labelled + (keyedAboveLabel(s.name) ? 1 : 0)) << s.name;
    }
}

// At the root key the voice steps through the sample 2^(tune / 1200) x sampleRate / 44100
// source samples per output sample, so a recorded fundamental f0 is heard at
// f0 x 2^(tune / 1200). For that to be the root key's note the recording must hold
// f0 = 440 x 2^((rootKey - 69) / 12) x 2^(-tune / 1200).
TEST(SampleBankContent, PitchedSamplesAreInTuneWithRootKeyAndTune)
{
    REQUIRE_BANK();
    for (const Sample& s : bank.samples)
    {
        // Only note-named, harmonic samples are measured.
        if (keyOfNoteName(s.name) < 0 || inharmonic(s.name))
            continue;
        const std::vector<std::int16_t> pcm = decoded(s);
        // Example: rootKey 60 and tune 0 give 440 × 2^(−9/12) ≈ 261.63 Hz. A tune of +10 cents
        // lowers the expected recording by 10 cents.
        const double expected = 440.0 * std::pow(2.0, (s.rootKey - 69) / 12.0) * std::pow(2.0, -s.tune / 1200.0);
        const int total = static_cast<int>(pcm.size());
        // A loop is the steady part; a one-shot is measured after its attack.
        const bool looping = s.loopBlock >= 0;
        // Example for a 2 s one-shot at 44100 Hz: total 88200, start is min(22050, 6615) = 6615,
        // and length is min(81585, 26460) = 26460.
        const int start = looping ? s.loopBlock * adpcm::samplesPerBlock
                                  : std::min(total / 4, static_cast<int>(0.15 * s.sampleRate));
        const int length = looping ? total - start : std::min(total - start, static_cast<int>(0.6 * s.sampleRate));
        const double hz = measuredHz(pcm, start, length, s.sampleRate, expected, looping);
        ASSERT_GT(hz, 0.0) << s.name << ": too short to measure";
        // The deviation in cents must stay within 5. Measuring 263 Hz against 261.63 Hz gives
        // about 9 cents and fails.
        EXPECT_NEAR(1200.0 * std::log2(hz / expected), 0.0, 5.0)
            << s.name << ": measured " << hz << " Hz, root key " << s.rootKey << " and tune " << s.tune
            << " imply " << expected << " Hz";
    }
}

// A player decodes on through the jump with its history intact. Checked: the first jump and
// a later one step no further than the loop's last block does, and from the second time round
// every repeat is the same (a loop the coder settled). Loops whose first block is coded with
// filter 0 are counted: that is where the coder's fallback for an unsettled loop shows, though
// the coder may also pick it freely.
TEST(SampleBankContent, LoopsJoinWithoutAClick)
{
    REQUIRE_BANK();
    int filterZeroStarts = 0;
    for (const Sample& s : bank.samples)
    {
        if (s.loopBlock < 0)
            continue;
        const std::vector<std::int16_t> pcm = decoded(s);
        const std::size_t loopStart = static_cast<std::size_t>(s.loopBlock) * adpcm::samplesPerBlock;
        const std::size_t loopLength = pcm.size() - loopStart;
        // The largest sample-to-sample step in the last block. It starts no earlier than loopStart
        // + 1, so a loop shorter than a block is judged only on its own samples. Every seam check
        // allows a jump no larger than this.
        int largestStep = 0;
        for (std::size_t i = std::max(loopStart + 1, pcm.size() - adpcm::samplesPerBlock); i < pcm.size(); ++i)
            largestStep = std::max(largestStep, std::abs(pcm[i] - pcm[i - 1]));

        // Three passes of the loop after the first play.
        adpcm::History history;
        std::vector<std::int16_t> block(adpcm::samplesPerBlock);
        // Plays the whole sample once, discarding the output, so history holds the state at the
        // sample's end when the first jump happens.
        for (int i = 0; i < s.blockCount; ++i)
            adpcm::decodeBlock(s.data + i * adpcm::bytesPerBlock, block.data(), history);
        std::vector<std::int16_t> passes;
        // Three plays of the loop blocks, concatenated. second, third and fourth point at the
        // start of each play, loopLength samples apart.
        for (int pass = 0; pass < 3; ++pass)
            for (int i = s.loopBlock; i < s.blockCount; ++i)
            {
                adpcm::decodeBlock(s.data + i * adpcm::bytesPerBlock, block.data(), history);
                passes.insert(passes.end(), block.begin(), block.end());
            }
        const std::int16_t* second = passes.data();
        const std::int16_t* third = passes.data() + loopLength;
        const std::int16_t* fourth = passes.data() + 2 * loopLength;

        // The seam as stored: the loop's first sample against the sample's last.
        EXPECT_LE(std::abs(pcm[loopStart] - pcm.back()), largestStep) << s.name << ": seam of the decoded sample";
        // The first jump decodes with the history left by the one-shot part, so it may differ from
        // the decoded sample's own seam.
        EXPECT_LE(std::abs(second[0] - pcm.back()), largestStep) << s.name << ": first jump back to the loop start";
        EXPECT_LE(std::abs(fourth[0] - third[loopLength - 1]), largestStep) << s.name << ": a later jump";
        // Only the third and fourth plays must match. The second play still carries the history
        // from before the loop.
        EXPECT_TRUE(std::equal(third, third + loopLength, fourth)) << s.name << ": the loop does not repeat exactly";
        // The test reads the filter number from bits 4 to 6 of the loop block's first byte.
        if (((s.data[static_cast<std::size_t>(s.loopBlock) * adpcm::bytesPerBlock] >> 4) & 7) == 0)
            ++filterZeroStarts;
    }
    // The count is printed and stored as a test property in the report. No assertion depends on
    // it.
    std::printf("loops starting with a filter-0 block: %d\n", filterZeroStarts);
    RecordProperty("loopsStartingWithFilterZero", filterZeroStarts);
}

TEST(SampleBankContent, LevelsAreHealthyAndOneShotsEndInSilence)
{
    REQUIRE_BANK();
    // maxPeak is −0.3 dBFS, about 31657, and minPeak is −6 dBFS, about 16423.
    const double maxPeak = 32768.0 * std::pow(10.0, -0.3 / 20.0), minPeak = 32768.0 * std::pow(10.0, -6.0 / 20.0);
    // −60 dBFS is about 32.8, so a one-shot's last block may peak at 32 at most.
    const double silence = 32768.0 * std::pow(10.0, -60.0 / 20.0);
    for (const Sample& s : bank.samples)
    {
        const std::vector<std::int16_t> pcm = decoded(s);
        int peak = 0, run = 0, longestRun = 0;
        double sum = 0;
        for (std::int16_t x : pcm)
        {
            // The sample is taken as int before abs, so −32768 gives 32768.
            peak = std::max(peak, std::abs(int(x)));
            // Counts consecutive samples at the exact int16 extremes. Three or more in a row fails
            // as clipping.
            run = (x == 32767 || x == -32768) ? run + 1 : 0;
            longestRun = std::max(longestRun, run);
            sum += x;
        }
        EXPECT_LE(peak, maxPeak) << s.name << ": peak " << 20 * std::log10(peak / 32768.0) << " dBFS";
        EXPECT_GE(peak, minPeak) << s.name << ": peak " << 20 * std::log10(peak / 32768.0) << " dBFS";
        EXPECT_LT(longestRun, 3) << s.name << ": " << longestRun << " samples in a row at full scale";
        // The mean must stay under 0.5% of full scale, about 163.8.
        EXPECT_LT(std::abs(sum / double(pcm.size())), 0.005 * 32768.0) << s.name << ": DC " << sum / double(pcm.size());
        // Only one-shots are checked for a silent ending, since a looping voice never plays past
        // its loop into the end.
        if (s.loopBlock < 0)
        {
            int tail = 0;
            for (std::size_t i = pcm.size() - adpcm::samplesPerBlock; i < pcm.size(); ++i)
                tail = std::max(tail, std::abs(int(pcm[i])));
            EXPECT_LE(tail, silence) << s.name << ": last block peaks at " << tail;
        }
    }
}

} // namespace

#endif // KORVEL_GENERATED_BANK
