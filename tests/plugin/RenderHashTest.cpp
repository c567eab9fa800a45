// A fixed render of each module, hashed: a few factory presets play a fixed phrase (the
// instrument) or process a fixed signal (the effect) through the real processor, at the engine's
// own rate and at 48 kHz through the resamplers. Any change to what the plug-ins output changes
// the hash. A change that is meant to alter the sound updates the constant to the value the
// failure prints.
#include "plugin/PlexaProcessorBase.h"
#include "tests/dsp/SampleHash.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
constexpr int hashBlockSize = 480;

// FNV-1a over the bit patterns of the output samples, channel by channel.
struct SampleHash
{
    std::uint64_t value = samplehash::start;

    void add (const float* samples, int count) { value = samplehash::fnv1a (value, samples, count); }
};

std::unique_ptr<PlexaProcessorBase> createModuleProcessor()
{
    return std::unique_ptr<PlexaProcessorBase> (dynamic_cast<PlexaProcessorBase*> (createPluginFilter()));
}

const Preset* findPreset (const PlexaProcessorBase& processor, const juce::String& id)
{
    for (const auto& preset : processor.getPresetLibrary().getPresets())
        if (preset.id == id)
            return &preset;
    return nullptr;
}

// The instrument's input: a held chord, then a line over it, all in fixed sample positions.
juce::MidiBuffer phraseEvents (double rate, int start, int length)
{
    struct Note { double start, length; int key, velocity; };
    static const Note notes[] = {
        { 0.0, 1.5, 48, 100 }, { 0.0, 1.5, 60, 100 }, { 0.0, 1.5, 64, 90 }, { 0.0, 1.5, 67, 80 },
        { 1.6, 0.2, 72, 110 }, { 1.8, 0.2, 74, 70 }, { 2.0, 0.2, 76, 100 }, { 2.2, 0.4, 79, 127 },
    };
    juce::MidiBuffer midi;
    auto add = [&] (double seconds, const juce::MidiMessage& message)
    {
        const int t = (int) std::lround (seconds * rate);
        if (t >= start && t < start + length)
            midi.addEvent (message, t - start);
    };
    for (const auto& note : notes)
    {
        add (note.start, juce::MidiMessage::noteOn (1, note.key, (juce::uint8) note.velocity));
        add (note.start + note.length, juce::MidiMessage::noteOff (1, note.key));
    }
    add (1.0, juce::MidiMessage::controllerEvent (1, 1, 90)); // the mod wheel
    add (2.0, juce::MidiMessage::pitchWheel (1, 12000));
    return midi;
}

// The effect's input: a decaying saw bass with a noise burst on every beat.
float signalAt (int channel, double t)
{
    const double beat = t * 2.0;
    const double inBeat = beat - std::floor (beat);
    const double phase = t * (channel == 0 ? 55.0 : 55.5);
    const double saw = 2.0 * (phase - std::floor (phase)) - 1.0;
    // A fixed pseudo-random sequence from the sample time.
    const auto n = (std::uint32_t) std::lround (t * 96000.0) * 2654435761u + (std::uint32_t) channel * 40503u;
    const double noise = ((double) (n >> 8) / 8388608.0 - 1.0) * std::exp (-inBeat * 40.0);
    return (float) (0.4 * saw * std::exp (-inBeat * 3.0) + 0.3 * noise);
}

// The hash of the render, and its peak so that a silent render cannot pass unnoticed.
std::uint64_t renderHash (const juce::String& presetId, double rate, double seconds, float& peak)
{
    auto processor = createModuleProcessor();
    const auto* preset = findPreset (*processor, presetId);
    if (preset == nullptr)
    {
        ADD_FAILURE() << "no preset " << presetId;
        return 0;
    }
    const int inputs = processor->isInstrument() ? 0 : 2;
    processor->setPlayConfigDetails (inputs, 2, rate, hashBlockSize);
    processor->choosePreset (*preset);
    processor->prepareToPlay (rate, hashBlockSize);

    SampleHash hashLeft, hashRight;
    const int length = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> block (2, hashBlockSize);
    for (int pos = 0; pos < length; pos += hashBlockSize)
    {
        const int n = std::min (hashBlockSize, length - pos);
        block.setSize (2, n, false, false, true);
        juce::MidiBuffer midi;
        if (processor->isInstrument())
        {
            block.clear();
            midi = phraseEvents (rate, pos, n);
        }
        else
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, signalAt (ch, (pos + i) / rate));
        processor->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            peak = std::max (peak, block.getMagnitude (ch, 0, n));
        hashLeft.add (block.getReadPointer (0), n);
        hashRight.add (block.getReadPointer (1), n);
    }
    return hashLeft.value ^ (hashRight.value * 31u);
}

struct HashCase
{
    const char* preset;
    double rate;
    std::uint64_t expected;
};

#if KORVEL_INSTRUMENT
const HashCase hashCases[] = {
    { "pads.glass-halo", 44100.0, 0xd570f8e84173558aull },
    { "strings.ensemble", 48000.0, 0x417171aab0863d9aull },
    { "drums.standard-kit", 48000.0, 0x5dc732bc37630881ull },
    { "basses.fm", 44100.0, 0xfc60c29c29c399bcull },
};
#else
const HashCase hashCases[] = {
    { "fx.console-room", 44100.0, 0x68c83888392dd403ull },
    { "fx.two-bit-destroyer", 48000.0, 0x87f78b481bda5bf2ull },
    { "fx.long-play-stream", 48000.0, 0x724a2a230229c1f8ull },
    { "fx.disc-stream", 44100.0, 0xce836b2943a27d5full },
};
#endif

TEST (RenderHash, FixedRendersOfFactoryPresetsAreUnchanged)
{
    for (const auto& c : hashCases)
    {
        float peak = 0.0f;
        const auto hash = renderHash (c.preset, c.rate, 3.0, peak);
        EXPECT_GT (peak, 0.01f) << c.preset << " renders (nearly) silence";
        char text[32];
        std::snprintf (text, sizeof text, "0x%016llxull", (unsigned long long) hash);
        EXPECT_EQ (hash, c.expected) << c.preset << " at " << c.rate << " Hz now hashes to " << text;
    }
}
} // namespace
