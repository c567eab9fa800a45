// Note handling of the factory presets through the instrument's processor: mono presets stay
// monophonic under the sustain pedal.
#include "plugin/PlexaProcessorBase.h"
#include "presets/PresetLibrary.h"
#if KORVEL_INSTRUMENT
 #include "plugin/PlexaInstrumentProcessor.h"
#endif

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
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
    return library->presetLibrary.presets;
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
        for (const auto& voice : processor->engine.getVoices())
            if (voice.isSounding())
                voices.push_back (&voice);
        return voices;
    }

    std::unique_ptr<PlexaInstrumentProcessor> processor;
    juce::MidiBuffer midi;
};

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

} // namespace
#endif
