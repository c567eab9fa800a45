// The factory presets through the real processor: the library loads whole; every instrument
// preset plays a phrase that is audible, never clips, sits at the level of its neighbours and dies
// away, and plays eight-note chords below the clamp of the voice mix; every effect preset audibly
// changes a drum-and-bass signal without jumping in level; and every sample the bank carries for
// the presets is played by at least one of them.
#include "plugin/PlexaProcessorBase.h"
#include "presets/PresetFormat.h"
#include "presets/PresetLibrary.h"
#if KORVEL_INSTRUMENT
 #include "plugin/PlexaInstrumentProcessor.h"
#else
 #include "plugin/PlexaFxProcessor.h"
#endif

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <set>

namespace
{
// Every sample count below is derived from this rate: the 400 ms loudness window is 17640 samples,
// the 100 ms hop and silence window 4410, and a 4 s buffer 176400. The K-weighting coefficients
// are also designed for it.
constexpr double rate = 44100.0;
// renderPhrase and processThrough shorten only the final block, so a length that is not a multiple
// of 512 still ends exactly.
constexpr int blockSize = 512;

// Both module builds define createPluginFilter, so the same tests drive the instrument or the
// effect through their common base. If the created object is not a PlexaProcessorBase, the cast
// gives a null pointer and the unique_ptr is empty.
std::unique_ptr<PlexaProcessorBase> createModuleProcessor()
{
    return std::unique_ptr<PlexaProcessorBase> (dynamic_cast<PlexaProcessorBase*> (createPluginFilter()));
}

// The 1e-12 floor turns a zero gain into -240 dB instead of minus infinity, so printed tables and
// failure messages stay finite. For example, 0.5 gives -6.02 dB.
double decibels (double gain)
{
    return 20.0 * std::log10 (std::max (gain, 1.0e-12));
}

// Loudness as ITU-R BS.1770 measures it: both channels through the K-weighting filter (a +4 dB
// shelf above about 1.5 kHz and a high-pass at 38 Hz, designed for the rate by the bilinear
// transform), mean square over 400 ms blocks every 100 ms, then the blocks above -70 LUFS and
// within 10 LU of their mean are averaged. The result is in LUFS; differences are LU.
struct Biquad
{
    // The coefficients are already divided by a0, so a0 is implicitly 1. z1 and z2 are the two
    // state words. The defaults (b0 = 1, all else 0) make a filter that passes its input through
    // unchanged.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    // This is transposed direct form II. The output uses the old z1, then each state is rebuilt
    // from the input and the new output. z1 must read z2 before z2 is overwritten, which is why
    // the three lines run in this order.
    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Each call returns new filters with zeroed state, so loudness can give every channel its own
// filter chain without carrying state over from the previous channel.
std::array<Biquad, 2> kWeighting()
{
    const double pi = juce::MathConstants<double>::pi;
    Biquad shelf, highPass;
    {
        // a is the square root of the shelf's linear gain: 10^(4/40) ≈ 1.122, and 1.122² ≈ 1.585
        // is +4 dB. The shelf sits at w = 2π·1500/44100 ≈ 0.2137 rad, and Q = √0.5 sets alpha.
        const double a = std::pow (10.0, 4.0 / 40.0), w = 2.0 * pi * 1500.0 / rate;
        const double alpha = std::sin (w) / (2.0 * std::sqrt (0.5)), c = std::cos (w), s = 2.0 * std::sqrt (a) * alpha;
        const double a0 = (a + 1) - (a - 1) * c + s;
        shelf.b0 = a * ((a + 1) + (a - 1) * c + s) / a0;
        shelf.b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
        shelf.b2 = a * ((a + 1) + (a - 1) * c - s) / a0;
        shelf.a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
        shelf.a2 = ((a + 1) - (a - 1) * c - s) / a0;
    }
    {
        // With Q = 0.5, alpha reduces to sin w. At 38 Hz, w ≈ 0.00541 rad, so alpha is about
        // 0.00541.
        const double w = 2.0 * pi * 38.0 / rate, alpha = std::sin (w) / (2.0 * 0.5), c = std::cos (w);
        const double a0 = 1 + alpha;
        // b0 = b2 = (1+c)/2 and b1 = -(1+c), so the numerator sums to zero at DC. A constant
        // offset is therefore removed completely.
        highPass.b0 = (1 + c) / 2 / a0;
        highPass.b1 = -(1 + c) / a0;
        highPass.b2 = (1 + c) / 2 / a0;
        highPass.a1 = -2 * c / a0;
        highPass.a2 = (1 - alpha) / a0;
    }
    return { shelf, highPass };
}

// Measures [start, end), with end clipped to the buffer. A range shorter than one 400 ms block
// produces no blocks, so the absolute gate finds nothing and the result is the -200 sentinel.
double loudness (const juce::AudioBuffer<float>& audio, int start, int end)
{
    end = std::min (end, audio.getNumSamples());
    // A start past the end gives length 0 rather than a negative vector size.
    const int length = std::max (0, end - start);
    // Per-sample power is summed over the channels with equal weight, so a stereo pair reads
    // louder than either channel alone.
    std::vector<double> power ((size_t) length, 0.0);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        // Every channel's filters start from zero at `start`, so the filters' start-up transient
        // at the range start is included in the first blocks.
        auto filters = kWeighting();
        for (int i = 0; i < length; ++i)
        {
            const double y = filters[1].process (filters[0].process (audio.getSample (ch, start + i)));
            power[(size_t) i] += y * y;
        }
    }

    // Blocks overlap by 75%. A 176400-sample buffer gives (176400 − 17640) / 4410 + 1 = 37 blocks.
    const int window = (int) (0.4 * rate), hop = (int) (0.1 * rate);
    std::vector<double> blocks;
    for (int i = 0; i + window <= length; i += hop)
    {
        double sum = 0.0;
        for (int j = i; j < i + window; ++j)
            sum += power[(size_t) j];
        blocks.push_back (sum / window);
    }
    // The -0.691 offset is added to every block. The 1e-20 floor maps a silent block to about
    // -200.7 LUFS, so it can never pass the -70 gate.
    auto toLufs = [] (double z) { return -0.691 + 10.0 * std::log10 (std::max (z, 1.0e-20)); };
    // Averages the mean-square values, not the LUFS values, of the blocks above the threshold, and
    // returns 0 when no block passes.
    auto gatedMean = [&] (double threshold)
    {
        double sum = 0.0;
        int count = 0;
        for (double z : blocks)
            if (toLufs (z) > threshold)
            {
                sum += z;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double absolute = gatedMean (-70.0);
    // No block above -70 LUFS means the range is effectively silent; -200 keeps such presets far
    // from every tolerance in the tests.
    if (absolute <= 0.0)
        return -200.0;
    // The relative gate sits 10 LU below the absolute-gated loudness. If that loudness is -20
    // LUFS, only blocks above -30 LUFS are averaged. The loudest block always passes, because it
    // is at least the mean, so this mean is never empty.
    return toLufs (gatedMean (toLufs (absolute) - 10.0));
}

// Returns the largest absolute sample over all channels in [start, min(end, length)), or 0 for an
// empty range.
float peakOf (const juce::AudioBuffer<float>& audio, int start, int end)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = start; i < std::min (end, audio.getNumSamples()); ++i)
            peak = std::max (peak, std::abs (audio.getSample (ch, i)));
    return peak;
}

// One printed row per preset: the label, the gated loudness in LUFS, and the linear peak.
struct Measured
{
    juce::String name;
    double lufs;
    float peak;
};

// Prints only and asserts nothing. Each row shows its LUFS, its offset from the reference in LU,
// and its peak in dBFS.
void printLoudnessTable (const char* title, const std::vector<Measured>& table, double reference)
{
    std::printf ("%s (reference %.1f LUFS)\n", title, reference);
    for (const auto& m : table)
        std::printf ("  %-36s %7.1f LUFS  %+5.1f LU  peak %6.1f dBFS\n", m.name.toRawUTF8(), m.lufs, m.lufs - reference, decibels (m.peak));
}

// Looks the parameter up by ID, converts the plain value through its own range to 0..1, and sets
// it with host notification. An ID that matches no parameter changes nothing and raises no error.
void setPlainValue (juce::AudioProcessor& processor, const juce::String& id, float value)
{
    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param); ranged != nullptr && ranged->paramID == id)
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
}

TEST (FactoryPresets, TheLibraryLoadsEveryPresetWithoutErrors)
{
    // SharedResourcePointer shares one library instance among the tests while any pointer to it is
    // alive.
    juce::SharedResourcePointer<PlexaLibrary> library;
    const auto& presets = library->presetLibrary.getPresets();
    // All load errors are joined into one string, so a failure prints every message at once
    // instead of just a count.
    EXPECT_EQ (library->presetLibrary.getErrors().joinIntoString ("\n"), "");
#if KORVEL_INSTRUMENT
    EXPECT_NE (library->presetLibrary.getBank(), nullptr);
    // ASSERT stops the test before front() and back() run on a list of the wrong size. The counts
    // and the first and last names pin both the set and its order.
    ASSERT_EQ (presets.size(), 109u);
    EXPECT_EQ (presets.front().name, "Glass Halo");
    EXPECT_EQ (presets.back().name, "Lost Signal");
#else
    ASSERT_EQ (presets.size(), 18u);
    EXPECT_EQ (presets.front().name, "Crushed Room Reverb");
    EXPECT_EQ (presets.back().name, "Disc Audio 18.9k");
#endif
    // insert returns false in .second for a value already present, so any repeated id or name
    // fails at the preset that repeats it.
    std::set<juce::String> ids, names;
    for (const auto& preset : presets)
    {
        EXPECT_TRUE (ids.insert (preset.id).second) << "duplicate id " << preset.id;
        EXPECT_TRUE (names.insert (preset.name).second) << "duplicate name " << preset.name;
        // Every factory preset states its crush amount and its reverb.
        for (const char* id : { "crushMacro", "reverbMode", "reverbMix" })
            EXPECT_EQ (preset.parameters.count (id), 1u) << preset.id << " sets no " << id;
    }
}

#if KORVEL_INSTRUMENT
// Takes a copy so the caller's order is kept. An even count averages the middle two, so {1, 3, 2,
// 4} gives 2.5; an empty list gives 0.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

// start and length are in seconds; key is a MIDI note number.
struct Note
{
    double start, length;
    int key, velocity;
};

// A C major chord held for 2 s, then a short line; basses an octave lower; all moved by octaves
// into the keys the preset plays. Drum kits get a two-bar groove that also visits every mapped key.
std::vector<Note> phraseFor (const Preset& preset)
{
    const auto& tones = preset.program.tones;
    std::vector<Note> notes;
    // The reader requires at least one tone with low ≤ high, so keys always ends up with at least
    // one entry. It holds every key any tone covers, sorted and without repeats.
    if (preset.category == "Drums")
    {
        std::vector<int> keys;
        for (const auto& tone : tones)
            for (int key = tone.keyLow; key <= tone.keyHigh; ++key)
                keys.push_back (key);
        std::sort (keys.begin(), keys.end());
        keys.erase (std::unique (keys.begin(), keys.end()), keys.end());
        // Uses the conventional drum key when the kit maps it, and otherwise the given key of the
        // kit.
        auto mapped = [&] (int key, int fallback) { return std::binary_search (keys.begin(), keys.end(), key) ? key : fallback; };
        // Kick is 36 or the lowest key, snare 38 or the middle key, hat 42 or the highest key.
        const int kick = mapped (36, keys.front()), snare = mapped (38, keys[keys.size() / 2]), hat = mapped (42, keys.back());
        // 32 steps of 125 ms cover 4 s. Each eight-step group gets kicks on steps 0 and 5 and a
        // snare on step 4.
        for (int step = 0; step < 32; ++step)
        {
            const double t = step * 0.125;
            // The set drops a key struck twice on one step. keys[step % size] walks through the
            // kit, so a kit of up to 32 keys has each key hit at least once, while keys past the
            // 32nd are never reached.
            std::set<int> hits { hat, keys[(size_t) step % keys.size()] };
            if (step % 8 == 0 || step % 8 == 5)
                hits.insert (kick);
            if (step % 8 == 4)
                hits.insert (snare);
            for (int key : hits)
                notes.push_back ({ t, 0.1, key, 100 });
        }
        return notes;
    }

    // The phrase is fitted to the span from the lowest key of any tone to the highest key of any
    // tone.
    int low = 127, high = 0;
    for (const auto& tone : tones)
    {
        low = std::min (low, tone.keyLow);
        high = std::max (high, tone.keyHigh);
    }
    // The phrase covers keys 48 to 79 before shifting. Basses start an octave down.
    int shift = preset.category == "Basses" ? -12 : 0;
    // The first loop raises by octaves only while the bottom is below the span and the raised top
    // still fits. The second loop lowers only while the top is above the span and the lowered
    // bottom still fits. For keys 24..60 with a bass start of -12, the top 67 is over 60 and 36 −
    // 12 ≥ 24, so the shift becomes -24. A span narrower than 31 keys cannot satisfy either
    // condition.
    while (48 + shift < low && 79 + shift + 12 <= high)
        shift += 12;
    while (79 + shift > high && 48 + shift - 12 >= low)
        shift -= 12;
    // Four chord notes start together at 0 s and are all held for 2 s.
    for (int key : { 48, 60, 64, 67 })
        notes.push_back ({ 0.0, 2.0, key + shift, 100 });
    // The line starts at 2.25 s with notes every 0.25 s, each 0.22 s long. The last note ends at
    // 2.25 + 1.75 + 0.22 = 4.22 s.
    const int line[] = { 72, 74, 76, 79, 77, 76, 74, 72 };
    for (int i = 0; i < 8; ++i)
        notes.push_back ({ 2.25 + 0.25 * i, 0.22, line[i] + shift, 100 });
    return notes;
}

// Renders the phrase through the chosen preset, then up to `tailSeconds` more until a 100 ms
// window stays below `silence`. Returns the sample at which the phrase's last note ended.
int renderPhrase (const Preset& preset, juce::AudioBuffer<float>& out, double tailSeconds, float silence, bool& decayed)
{
    // A new processor for each preset, so no voice or effect tail carries over from the previous
    // one.
    auto processor = createModuleProcessor();
    // No inputs and two outputs, as an instrument plays.
    processor->setPlayConfigDetails (0, 2, rate, blockSize);
    processor->choosePreset (preset);
    processor->prepareToPlay (rate, blockSize);

    const auto notes = phraseFor (preset);
    std::vector<std::pair<int, juce::MidiMessage>> events;
    double end = 0.0;
    for (const auto& note : notes)
    {
        // Times are rounded to whole samples, and each note-off is placed at start + length.
        events.push_back ({ (int) std::lround (note.start * rate), juce::MidiMessage::noteOn (1, note.key, (juce::uint8) note.velocity) });
        events.push_back ({ (int) std::lround ((note.start + note.length) * rate), juce::MidiMessage::noteOff (1, note.key) });
        end = std::max (end, note.start + note.length);
    }
    // The stable sort keeps events that share a sample in insertion order, so each note's on stays
    // before its own off.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    // 4.22 s gives 186102 samples. A drum phrase ends at 3.875 + 0.1 s, which is 175298 samples
    // after rounding.
    const int phraseEnd = (int) std::lround (end * rate);
    const int maxLength = phraseEnd + (int) (tailSeconds * rate);
    out.setSize (2, maxLength);
    out.clear();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    size_t next = 0;
    const int window = (int) (0.1 * rate);
    decayed = false;
    int pos = 0;
    for (; pos < maxLength; pos += blockSize)
    {
        const int n = std::min (blockSize, maxLength - pos);
        // Keeps the allocation when resizing, so the shorter final block does not reallocate.
        block.setSize (2, n, false, false, true);
        block.clear();
        midi.clear();
        // Events are added while their time falls before the block's end, at their offset inside
        // the block. The max(0, …) places any event already overdue at the block's first sample.
        for (; next < events.size() && events[next].first < pos + n; ++next)
            midi.addEvent (events[next].second, std::max (0, events[next].first - pos));
        processor->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, block, ch, 0, n);
        // Silence is judged only once a full 100 ms after the phrase end has been rendered, and
        // only from the last 100 ms of output on both channels. The phrase itself can therefore
        // never end the render early.
        if (pos + n >= phraseEnd + window && peakOf (out, pos + n - window, pos + n) < silence)
        {
            decayed = true;
            // pos is advanced so that it equals the number of samples rendered when the loop is
            // left early. Without the break, pos ends at or beyond maxLength, which is why min is
            // used afterwards.
            pos += n;
            break;
        }
    }
    // keepExistingContent is true, so this only trims the buffer to what was actually rendered.
    out.setSize (2, std::min (pos, maxLength), true);
    // The caller uses this to measure loudness from the start to 0.5 s past the last note.
    return phraseEnd;
}

TEST (FactoryPresets, EveryInstrumentPresetPlaysAudiblyUnclippedBalancedAndDiesAway)
{
    juce::SharedResourcePointer<PlexaLibrary> library;
    const auto& presets = library->presetLibrary.getPresets();
    ASSERT_FALSE (presets.empty());

    // -60 dBFS; modes whose feedback rings on for long are left out of the release check.
    const float silence = 0.001f;
    // These reverb mode names are matched against the mode the preset selects.
    const juce::StringArray endlessModes { "Echo", "Space" };
    const auto modeNames = PresetFormat::reverbModeNames();

    std::vector<Measured> table;
    for (const auto& preset : presets)
    {
        const auto modeIt = preset.parameters.find ("reverbMode");
        // reverbMode is stored as a float index into the mode names. A preset without it is
        // treated as index 0.
        const auto mode = modeNames[modeIt != preset.parameters.end() ? (int) modeIt->second : 0];
        const bool checkRelease = ! endlessModes.contains (mode);

        juce::AudioBuffer<float> out;
        bool decayed = false;
        // A 15 s tail is allowed for release-checked presets; the endless modes render only 0.5 s
        // past the phrase.
        const int phraseEnd = renderPhrase (preset, out, checkRelease ? 15.0 : 0.5, silence, decayed);

        const float peak = peakOf (out, 0, out.getNumSamples());
        // 0.01 is -40 dBFS.
        EXPECT_GT (peak, 0.01f) << preset.name << " is (nearly) silent";
        EXPECT_LT (peak, 1.0f) << preset.name << " clips: peak " << decibels (peak) << " dBFS";
        if (checkRelease)
        {
            EXPECT_TRUE (decayed) << preset.name << " (" << mode << ") is still above -60 dBFS 15 s after its last note";
        }
        // Loudness stops 0.5 s after the last note, so a long release or reverb tail does not pull
        // a preset's level away from its neighbours.
        table.push_back ({ preset.name, loudness (out, 0, phraseEnd + (int) (0.5 * rate)), peak });
    }

    std::vector<double> levels;
    for (const auto& m : table)
        levels.push_back (m.lufs);
    // The median is the reference, so a single very loud or very quiet preset cannot shift the
    // target the others are compared with.
    const double reference = median (levels);
    printLoudnessTable ("Instrument presets, K-weighted gated loudness of the test phrase", table, reference);
    for (const auto& m : table)
        EXPECT_NEAR (m.lufs, reference, 4.0) << m.name << " is " << m.lufs - reference << " LU from the median";
}

// Room for real playing: two-hand chords of eight notes at velocity 110 (C G C E G C E G from C2
// and from C3, moved by octaves into the keys the preset plays; drum kits hit eight neighbouring
// keys of the kit at once) stay below the 16-bit clamp of the voice mix. Crush, reverb and the
// disc stream are off and the output trims at 0 dB, so the output is the mix itself. The table
// holds the headroom the loudest preset of each category leaves, as measured; a preset made
// louder or quieter than that shows up here.
TEST (FactoryPresets, EveryInstrumentPresetPlaysEightNoteChordsBelowTheClamp)
{
    juce::SharedResourcePointer<PlexaLibrary> library;
    const auto& presets = library->presetLibrary.getPresets();
    ASSERT_FALSE (presets.empty());
    // The largest positive 16-bit value as a float: 32767/32768 ≈ 0.99997.
    const float clamp = 32767.0f / 32768.0f;
    // Headroom in dB left by the loudest preset of each category. It is compared within 0.25 dB,
    // so a gain change of about that size in the loudest preset shows up here.
    const std::map<juce::String, double> measuredHeadroomDb {
        { "Pads", 1.7 }, { "Strings", 1.5 }, { "Choirs", 2.4 }, { "Bells/Mallets", 1.6 }, { "Keys", 1.5 },
        { "Leads", 1.8 }, { "Basses", 1.7 }, { "Drums", 1.5 }, { "Atmos", 1.5 },
    };
    // For each category, the name and peak of its loudest preset so far. operator[] creates an
    // empty name with peak 0 the first time a category appears.
    std::map<juce::String, std::pair<juce::String, float>> loudestPerCategory;

    for (const auto& preset : presets)
    {
        // A std::set, so the keys come out sorted and unique.
        std::set<int> keys;
        for (const auto& tone : preset.program.tones)
            for (int key = tone.keyLow; key <= tone.keyHigh; ++key)
                keys.insert (key);
        std::vector<std::vector<int>> chords;
        if (preset.category == "Drums")
        {
            // The kit's lowest eight keys from 35 upward. Keys below 35 are skipped, and a smaller
            // kit yields a smaller chord.
            std::vector<int> kit (keys.lower_bound (35), keys.end());
            kit.resize (std::min<size_t> (kit.size(), 8));
            chords.push_back (kit);
        }
        else
        {
            // Each chord spans root to root + 31, with eight notes.
            for (int root : { 36, 48 })
            {
                // Lower the root while the top is above the highest key and the lower root still
                // fits; then raise it while it is below the lowest key. For keys 36..72, root 48
                // has top 79 > 72 and 36 ≥ 36, so it becomes 36. Raising runs last, so the root is
                // never below the span, but the top may still pass above it.
                while (root + 31 > *keys.rbegin() && root - 12 >= *keys.begin())
                    root -= 12;
                while (root < *keys.begin())
                    root += 12;
                std::vector<int> chord;
                for (int interval : { 0, 7, 12, 16, 19, 24, 28, 31 })
                    chord.push_back (root + interval);
                chords.push_back (chord);
            }
        }

        // The peak is taken over both chords (or the one drum chord) of the preset.
        float peak = 0.0f;
        for (const auto& chord : chords)
        {
            // A new processor for each chord, so the voices of the first chord cannot ring into
            // the second.
            auto processor = createModuleProcessor();
            processor->setPlayConfigDetails (0, 2, rate, blockSize);
            processor->choosePreset (preset);
            // These are plain values: outputGain and volume of 0 mean 0 dB.
            for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                     { "crushMix", 0.0f }, { "reverbMix", 0.0f }, { "xaStream", 0.0f }, { "outputGain", 0.0f }, { "volume", 0.0f } })
                setPlainValue (*processor, id, value);
            processor->prepareToPlay (rate, blockSize);
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            // All eight notes start at sample 0 of the first block. The buffer is then cleared, so
            // no note-off follows and the chord is held for the whole 1.5 s.
            for (int key : chord)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 110), 0);
            // pos stays below 66150, so this runs 130 full blocks, 66560 samples.
            for (int pos = 0; pos < (int) (1.5 * rate); pos += blockSize)
            {
                block.clear();
                processor->processBlock (block, midi);
                midi.clear();
                peak = std::max (peak, peakOf (block, 0, blockSize));
            }
        }
        EXPECT_LT (peak, clamp) << preset.name << " reaches the clamp with an eight-note chord";
        auto& loudest = loudestPerCategory[preset.category];
        // With >=, a later preset of equal peak takes the place of the earlier one.
        if (peak >= loudest.second)
            loudest = { preset.name, peak };
    }

    // Every category that played must have a recorded headroom, and every recorded headroom must
    // have a category that played.
    EXPECT_EQ (loudestPerCategory.size(), measuredHeadroomDb.size());
    std::printf ("Headroom of eight-note chords at velocity 110, loudest preset per category\n");
    for (const auto& [category, loudest] : loudestPerCategory)
    {
        // Headroom is the peak's distance below 0 dBFS. A peak of 0.822 gives about 1.70 dB.
        const double headroom = -decibels (loudest.second);
        std::printf ("  %-14s %5.2f dB  (%s)\n", category.toRawUTF8(), headroom, loudest.first.toRawUTF8());
        const auto expected = measuredHeadroomDb.find (category);
        // ASSERT stops at the first unrecorded category instead of dereferencing end().
        ASSERT_NE (expected, measuredHeadroomDb.end()) << "no headroom recorded for " << category;
        EXPECT_NEAR (headroom, expected->second, 0.25) << category << " (loudest: " << loudest.first << ")";
    }
}

TEST (FactoryPresets, EverySampleMeantForThePresetsIsPlayedByOne)
{
    juce::SharedResourcePointer<PlexaLibrary> library;
    const auto& lib = library->presetLibrary;
    ASSERT_NE (lib.getBank(), nullptr);

    // Samples the bank carries beyond the factory presets' needs.
    const std::set<std::string> spare { "clav-c3", "clav-c5", "drone-c2", "epiano-c2", "epiano-c4", "epiano-c6", "harp-c3",
                                        "harp-c5", "kalimba-c4", "organ-c3", "piano-c2", "piano-c4", "piano-c6" };
    std::set<std::string> used;
    for (const auto& preset : lib.getPresets())
        for (const auto& tone : preset.program.tones)
        {
            // tone.sample is an index into the bank; get gives null when the index names no
            // sample.
            const auto* sample = lib.getBank()->get (tone.sample);
            ASSERT_NE (sample, nullptr) << preset.id;
            used.insert (sample->name);
        }

    // `used` is a set, so each name counts 0 or 1. meant counts the bank's samples outside
    // `spare`, and 329 pins that number so a new sample cannot be added unnoticed.
    int meant = 0;
    for (const auto& sample : lib.getBank()->samples)
    {
        if (spare.count (sample.name) != 0)
            continue;
        ++meant;
        EXPECT_EQ (used.count (sample.name), 1u) << sample.name << " is played by no factory preset";
    }
    EXPECT_EQ (meant, 329);
}

#else

// Two bars at 120 bpm: a saw bass line under a kick and a hi-hat, the hat wider on the right.
juce::AudioBuffer<float> drumAndBass()
{
    // The signal is 4 s long. The fixed seed makes the hi-hat noise the same on every run.
    const int length = (int) (4.0 * rate);
    juce::AudioBuffer<float> audio (2, length);
    juce::Random random (77);
    const double pi = juce::MathConstants<double>::pi;
    // One bass frequency in Hz per half-second beat, so the eight values last exactly 4 s.
    const double bass[] = { 55.0, 55.0, 65.41, 73.42, 55.0, 82.41, 73.42, 65.41 };
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        // Two beats per second. inBeat is the time in seconds since the beat began (0 to 0.5), and
        // inEighth the time since the last 250 ms mark. At t = 1.3 s: beat 2.6, inBeat 0.3,
        // inEighth 0.05.
        const double beat = t * 2.0, inBeat = (beat - std::floor (beat)) / 2.0, inEighth = std::fmod (t, 0.25);
        // The phase is accumulated rather than computed from t, so the saw stays continuous when
        // the frequency changes. The % 8 keeps the index inside the table at the final sample.
        phase += bass[(int) beat % 8] / rate;
        const double saw = 2.0 * (phase - std::floor (phase)) - 1.0;
        // Each beat's bass note decays by exp(-3 t) from its start.
        const double bassOut = 0.22 * saw * std::exp (-3.0 * inBeat);
        // The phase 50·t + 8(1 − e^(−30t)) cycles has a rate of 50 + 240·e^(−30t) Hz, so each kick
        // sweeps down from 290 Hz toward 50 Hz while decaying by exp(-12 t).
        const double kick = 0.45 * std::sin (2.0 * pi * (50.0 * inBeat + 8.0 * (1.0 - std::exp (-inBeat * 30.0)))) * std::exp (-inBeat * 12.0);
        // White noise decaying fast after every 250 ms mark. The left channel gets 0.7 of it,
        // which makes the right channel wider.
        const double hat = 0.12 * (random.nextDouble() * 2.0 - 1.0) * std::exp (-inEighth * 60.0);
        audio.setSample (0, i, (float) (bassOut + kick + 0.7 * hat));
        audio.setSample (1, i, (float) (bassOut + kick + hat));
    }
    return audio;
}

// Processes the signal plus a 1 s tail and returns the output with the processor's latency removed.
juce::AudioBuffer<float> processThrough (PlexaProcessorBase& processor, const juce::AudioBuffer<float>& input)
{
    // Two inputs and two outputs, as an effect runs.
    processor.setPlayConfigDetails (2, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    // Latency is read after prepareToPlay, once the processor has configured itself for this rate
    // and block size.
    const int latency = processor.getLatencySamples();
    // Feeds the input followed by `latency` samples of silence, so that after the shift the output
    // covers the whole input length.
    const int total = input.getNumSamples() + latency;
    juce::AudioBuffer<float> out (2, input.getNumSamples());
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        block.setSize (2, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
            if (pos < input.getNumSamples())
                block.copyFrom (ch, 0, input, ch, pos, std::min (n, input.getNumSamples() - pos));
        processor.processBlock (block, midi);
        for (int i = 0; i < n; ++i)
        {
            // Block sample i lands at pos + i − latency. With a latency of 100, the first 100
            // output samples are dropped and block sample 100 becomes output sample 0.
            const int at = pos + i - latency;
            if (at >= 0 && at < out.getNumSamples())
                for (int ch = 0; ch < 2; ++ch)
                    out.setSample (ch, at, block.getSample (ch, i));
        }
    }
    return out;
}

// An in-place radix-2 forward transform without scaling. The size must be a power of two; 2048 is
// used here.
void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        // Advances j as a bit-reversed counter: clear set bits from the top down, then set the
        // first clear one.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j swaps each pair once instead of twice.
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        // The twiddle step for butterflies of this length, e^(−2πi/len).
        const auto w = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi / (double) len);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Spectral difference: both signals (mid channel) in 2048-sample Hann frames every 1024 samples,
// each frame's power summed into 24 bands of equal width in octaves from 40 Hz to 16 kHz, in dB
// with a floor at -100 dB; the result is the RMS of the band-by-band dB differences over all frames.
double spectralDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    constexpr int size = 2048, bands = 24;
    const double pi = juce::MathConstants<double>::pi;
    auto bandLevels = [&] (const juce::AudioBuffer<float>& x, int start)
    {
        std::vector<std::complex<double>> frame (size);
        for (int i = 0; i < size; ++i)
        {
            // A periodic Hann window (divided by size, not size − 1), applied to the mid signal,
            // the mean of both channels.
            const double hann = 0.5 - 0.5 * std::cos (2.0 * pi * i / size);
            frame[(size_t) i] = hann * 0.5 * (x.getSample (0, start + i) + x.getSample (1, start + i));
        }
        fft (frame);
        std::array<double, bands> power {};
        // Bins 1 to 1023 skip DC and Nyquist. The bin spacing is 44100/2048 ≈ 21.5 Hz.
        for (int bin = 1; bin < size / 2; ++bin)
        {
            const double f = bin * rate / size;
            // 40 Hz to 16 kHz is log2(400) ≈ 8.64 octaves, so each band is about 0.36 octave wide.
            // Bin 100 is about 2153 Hz: log2(53.8) ≈ 5.75, and 24 · 5.75 / 8.64 ≈ 15.97, so it
            // lands in band 15. Bin 1 (21.5 Hz) gives a negative band and is dropped.
            const int band = (int) std::floor (bands * std::log2 (f / 40.0) / std::log2 (16000.0 / 40.0));
            if (band >= 0 && band < bands)
                power[(size_t) band] += std::norm (frame[(size_t) bin]) / (size * size);
        }
        for (auto& p : power)
            p = 10.0 * std::log10 (p + 1.0e-10);
        return power;
    };
    double sum = 0.0;
    int count = 0;
    // Frames every 1024 samples over the shorter buffer. 176400 samples give (176400 − 2048) /
    // 1024 rounded down, plus 1, which is 171 frames of 24 bands each.
    for (int start = 0; start + size <= std::min (a.getNumSamples(), b.getNumSamples()); start += size / 2)
    {
        const auto pa = bandLevels (a, start), pb = bandLevels (b, start);
        for (int k = 0; k < bands; ++k, ++count)
            sum += (pa[(size_t) k] - pb[(size_t) k]) * (pa[(size_t) k] - pb[(size_t) k]);
    }
    // RMS over all band-frame pairs; 0 when neither buffer holds a full frame.
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

TEST (FactoryPresets, EveryEffectPresetAudiblyChangesTheSignalAtASimilarLevel)
{
    juce::SharedResourcePointer<PlexaLibrary> library;
    const auto& presets = library->presetLibrary.getPresets();
    ASSERT_FALSE (presets.empty());

    const auto input = drumAndBass();
    const double inputLoudness = loudness (input, 0, input.getNumSamples());
    // An audible change: at least 1.5 dB RMS across bands and frames. The measure itself is
    // checked on a chain that only delays, which must come out near 0.
    const double audible = 1.5;
    {
        // Defaults with crush, reverb, ADPCM and the stream turned off. The output then differs
        // from the input only by latency, which processThrough removes, so the measure must read
        // nearly 0.
        auto neutral = createModuleProcessor();
        for (const auto& [id, v] : std::initializer_list<std::pair<const char*, float>> {
                 { "crushMacro", 0.0f }, { "reverbMix", 0.0f }, { "crushAdpcm", 0.0f }, { "xaStream", 0.0f } })
            setPlainValue (*neutral, id, v);
        EXPECT_LT (spectralDifference (input, processThrough (*neutral, input)), 0.2);
    }

    std::vector<Measured> table;
    for (const auto& preset : presets)
    {
        // A new processor for each preset, so reverb and crush state cannot leak between presets.
        auto processor = createModuleProcessor();
        processor->choosePreset (preset);
        const auto out = processThrough (*processor, input);

        const double difference = spectralDifference (input, out);
        EXPECT_GT (difference, audible) << preset.name << " barely changes the signal";
        const float peak = peakOf (out, 0, out.getNumSamples());
        EXPECT_LT (peak, 1.0f) << preset.name << " clips: peak " << decibels (peak) << " dBFS";
        const double lufs = loudness (out, 0, out.getNumSamples());
        // The output must stay within 6 LU of the input's own loudness.
        EXPECT_NEAR (lufs, inputLoudness, 6.0) << preset.name << " is " << lufs - inputLoudness << " LU from the input";
        // The label carries the spectral difference to one decimal, so the printed table shows
        // both measures together.
        table.push_back ({ preset.name + " (" + juce::String (difference, 1) + " dB)", lufs, peak });
    }
    printLoudnessTable ("Effect presets on the drum-and-bass signal, K-weighted gated loudness (spectral difference)", table,
                        inputLoudness);
}
#endif
} // namespace
