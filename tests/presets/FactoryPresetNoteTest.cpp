// Note handling of the factory presets through the instrument's processor: every key sounds at
// its own pitch, legato lines of the mono presets land on the right pitch across every key
// split, and mono presets stay monophonic under the sustain pedal.
#include "plugin/PlexaProcessorBase.h"
#include "presets/PresetLibrary.h"
#if KORVEL_INSTRUMENT
 #include "plugin/PlexaInstrumentProcessor.h"
#endif

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#if KORVEL_INSTRUMENT
namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 256;

using Voice = plexa::SpuVoiceEngine::Voice;

const std::vector<Preset>& factoryPresets()
{
    static juce::SharedResourcePointer<PlexaLibrary> library;
    return library->presetLibrary.getPresets();
}

const Preset* presetWithId (const juce::String& id)
{
    for (const auto& preset : factoryPresets())
        if (preset.id == id)
            return &preset;
    return nullptr;
}

// One instrument processor playing a factory preset at 44100 Hz: MIDI goes in at the start of
// the next rendered block, the engine's voices can be looked at between blocks.
class PresetPlayer
{
public:
    explicit PresetPlayer (const Preset& preset)
        : processor (dynamic_cast<PlexaInstrumentProcessor*> (createPluginFilter()))
    {
        processor->setPlayConfigDetails (0, 2, rate, blockSize);
        processor->choosePreset (preset);
        processor->prepareToPlay (rate, blockSize);
    }

    void noteOn (int key, int velocity = 100) { midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), 0); }
    void noteOff (int key) { midi.addEvent (juce::MidiMessage::noteOff (1, key), 0); }
    void pedal (bool down) { midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, down ? 127 : 0), 0); }

    void render (double seconds)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int left = (int) (seconds * rate); left > 0; left -= blockSize)
        {
            block.clear();
            processor->processBlock (block, midi);
            midi.clear();
        }
    }

    std::vector<const Voice*> soundingVoices() const
    {
        std::vector<const Voice*> voices;
        for (const auto& voice : processor->getEngine().getVoices())
            if (voice.isSounding())
                voices.push_back (&voice);
        return voices;
    }

    std::unique_ptr<PlexaInstrumentProcessor> processor;
    juce::MidiBuffer midi;
};

// The tones that answer a key at a velocity.
std::vector<int> tonesAt (const Preset& preset, int key, int velocity)
{
    std::vector<int> tones;
    const auto& all = preset.program.tones;
    for (int i = 0; i < (int) all.size(); ++i)
        if (all[(size_t) i].keyLow <= key && key <= all[(size_t) i].keyHigh && all[(size_t) i].velocityLow <= velocity
            && velocity <= all[(size_t) i].velocityHigh)
            tones.push_back (i);
    return tones;
}

// Where a voice is heard once its glide is over, in keys: its sample's root plus its distance
// from it, as far as the console's pitch step reaches (four source samples per output sample).
double heardKey (const Voice& voice)
{
    const double ceiling = 12.0 * std::log2 (4.0 * 44100.0 / voice.sample->sampleRate);
    return voice.sample->rootKey + std::min (voice.baseSemitones + voice.glideOffset, ceiling) - voice.sample->tune / 100.0;
}

// What the sounding voices play, by sample: the heard keys in voice order.
std::map<const plexa::Sample*, std::vector<double>> heardBySample (const PresetPlayer& player)
{
    std::map<const plexa::Sample*, std::vector<double>> heard;
    for (const Voice* voice : player.soundingVoices())
        heard[voice->sample].push_back (heardKey (*voice));
    return heard;
}

// Legato over every key split of every mono preset, both ways, by a step and by four octaves:
// hold one key, play the other, let the glide end; release it, let the glide back end. Each
// time the line must sound as the key played on its own does: the same samples at the same
// pitch.
TEST (FactoryPresetNotes, LegatoAcrossEveryKeySplitOfTheMonoPresetsLandsOnTheKey)
{
    constexpr int velocity = 100;
    int cases = 0;
    for (const auto& preset : factoryPresets())
    {
        if (! preset.program.mono)
            continue;
        std::vector<int> sounding;
        for (int key = 0; key < 128; ++key)
            if (! tonesAt (preset, key, velocity).empty())
                sounding.push_back (key);
        ASSERT_FALSE (sounding.empty()) << preset.name;
        auto clampToRange = [&] (int key) { return std::clamp (key, sounding.front(), sounding.back()); };
        const double glideSeconds = preset.program.glideMs / 1000.0 + 0.05;

        for (int split = sounding.front() + 1; split <= sounding.back(); ++split)
        {
            if (tonesAt (preset, split, velocity) == tonesAt (preset, split - 1, velocity))
                continue;
            for (const auto& [below, above] : { std::pair { split - 1, split }, std::pair { clampToRange (split - 12), clampToRange (split + 36) } })
            {
                for (const auto& order : { std::pair { below, above }, std::pair { above, below } })
                {
                    // Plain names: the lambdas below capture them (clang cannot capture bindings).
                    const int first = order.first, second = order.second;
                    ++cases;
                    auto alone = [&] (int key)
                    {
                        PresetPlayer fresh (preset);
                        fresh.noteOn (key, velocity);
                        fresh.render (0.01);
                        return heardBySample (fresh);
                    };
                    auto expectHeardAs = [&] (const PresetPlayer& player, int key)
                    {
                        const auto heard = heardBySample (player), expected = alone (key);
                        // The pitch error in cents of the voices of each sample the key plays alone.
                        bool sameSamples = heard.size() == expected.size();
                        double worst = 0.0;
                        for (const auto& [sample, keys] : expected)
                        {
                            const auto it = heard.find (sample);
                            sameSamples = sameSamples && it != heard.end() && it->second.size() == keys.size();
                            if (it != heard.end())
                                for (size_t i = 0; i < std::min (keys.size(), it->second.size()); ++i)
                                    worst = std::max (worst, std::abs (it->second[i] - keys[i]) * 100.0);
                        }
                        // The line's pitch against the key's: the mean heard key of all voices.
                        auto mean = [] (const std::map<const plexa::Sample*, std::vector<double>>& m)
                        {
                            double sum = 0.0;
                            int n = 0;
                            for (const auto& entry : m)
                                for (double k : entry.second)
                                    sum += k, ++n;
                            return n > 0 ? sum / n : 0.0;
                        };
                        worst = std::max (worst, std::abs (mean (heard) - mean (expected)) * 100.0);
                        EXPECT_TRUE (sameSamples) << preset.name << ": " << first << " -> " << second << " does not play what " << key << " plays";
                        EXPECT_LT (worst, 0.01) << preset.name << ": " << first << " -> " << second << " is " << worst << " cents off " << key;
                        std::printf ("  %-20s %3d -> %3d  lands on %3d: %s, %.1f cents off\n", preset.name.toRawUTF8(), first, second,
                                     key, sameSamples ? "its samples" : "OTHER SAMPLES", worst);
                    };

                    PresetPlayer player (preset);
                    player.noteOn (first, velocity);
                    player.render (0.05);
                    player.noteOn (second, velocity);
                    player.render (glideSeconds);
                    expectHeardAs (player, second);
                    player.noteOff (second);
                    player.render (glideSeconds);
                    expectHeardAs (player, first);
                }
            }
        }
    }
    EXPECT_GT (cases, 0);
}

// Three keys pressed and released one after another while the pedal is down: a mono preset
// ends with one note sounding, carried by the voices of the first key (they glide, they do not
// restart), which release when the pedal goes up; a poly preset keeps all three notes.
TEST (FactoryPresetNotes, TheSustainPedalLeavesMonoPresetsMonophonic)
{
    std::vector<const Preset*> presets;
    for (const auto& preset : factoryPresets())
        if (preset.program.mono)
            presets.push_back (&preset);
    ASSERT_GE (presets.size(), 2u);
    presets.push_back (presetWithId ("basses.synth")); // the poly twin of Glide Bass
    ASSERT_NE (presets.back(), nullptr);

    for (const Preset* preset : presets)
    {
        SCOPED_TRACE (preset->name);
        PresetPlayer player (*preset);
        player.pedal (true);
        player.render (0.05);
        player.noteOn (48);
        player.render (0.2);
        std::set<std::uint64_t> firstVoices;
        for (const Voice* voice : player.soundingVoices())
            firstVoices.insert (voice->startOrder);
        ASSERT_FALSE (firstVoices.empty());
        player.noteOff (48);
        player.render (0.2);
        for (int key : { 55, 60 })
        {
            player.noteOn (key);
            player.render (0.2);
            player.noteOff (key);
            player.render (0.2);
        }

        std::multiset<int> notes;
        std::set<std::uint64_t> voices;
        for (const Voice* voice : player.soundingVoices())
        {
            notes.insert (voice->note);
            voices.insert (voice->startOrder);
            EXPECT_TRUE (voice->sustained);
        }
        if (preset->program.mono)
        {
            EXPECT_EQ (std::set<int> (notes.begin(), notes.end()), std::set<int> { 60 });
            EXPECT_EQ (voices, firstVoices) << "the first key's voices carry the line";
        }
        else
        {
            EXPECT_EQ (std::set<int> (notes.begin(), notes.end()), (std::set<int> { 48, 55, 60 }));
        }

        player.pedal (false);
        player.render (0.01);
        for (const Voice* voice : player.soundingVoices())
            EXPECT_EQ (voice->adsr.stage, plexa::ConsoleAdsr::Stage::Release);
    }
}

// Every key of every factory preset that sounds plays at its own pitch: each voice a key starts
// steps through its sample at the rate the key asks for (its tone's tuning and unison detune
// included), and the console's pitch step still reaches that pitch with the wheel bent to the
// top of the default bend range and full vibrato from the mod wheel and the LFO.
TEST (FactoryPresetNotes, EveryKeyOfEveryPresetSoundsAtItsOwnPitch)
{
    constexpr double bendRange = 2.0; // the Bend Range parameter's default, in semitones
    int soundingKeys = 0;
    for (const auto& preset : factoryPresets())
    {
        const auto& program = preset.program;
        const double vibratoCents = program.lfo.pitchCents
                                  + (program.modWheel == plexa::ModWheelTarget::Vibrato ? program.lfo.modWheelPitchCents : 0.0f);
        PresetPlayer player (preset);
        for (int key = 0; key < 128; ++key)
        {
            player.midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
            player.noteOn (key, 100);
            player.render (0.002);
            const auto voices = player.soundingVoices();
            soundingKeys += voices.empty() ? 0 : 1;
            for (const Voice* voice : voices)
            {
                ASSERT_EQ (voice->note, key);
                auto stepFor = [&] (double semitones)
                { return std::exp2 (semitones / 12.0) * voice->sample->sampleRate / 44100.0 * 4096.0; };
                const double wanted = stepFor (voice->baseSemitones);
                EXPECT_LE (std::abs (voice->pitchStep - wanted), 0.5 + 0.001 * wanted)
                    << preset.name << " key " << key << " plays " << 1200.0 * std::log2 (voice->pitchStep / wanted) << " cents off";
                EXPECT_LE (stepFor (voice->baseSemitones + bendRange + vibratoCents / 100.0), 16384.5)
                    << preset.name << " key " << key << " (" << voice->sample->name << ") stalls when bent up";
            }
        }
    }
    EXPECT_GT (soundingKeys, 0);
}

} // namespace
#endif
