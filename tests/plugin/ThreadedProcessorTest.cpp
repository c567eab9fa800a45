// The processor shared between the message thread and the audio thread, as a host shares it:
// presets chosen, state saved and restored and parameters moved while another thread processes
// audio and notes. Run under the thread sanitizer, these show any unsynchronised hand-over.
#include "plugin/PlexaProcessorBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
std::unique_ptr<PlexaProcessorBase> createBase()
{
    auto* p = dynamic_cast<PlexaProcessorBase*> (createPluginFilter());
    return std::unique_ptr<PlexaProcessorBase> (p);
}

// Processes blocks with a few notes on the calling thread until told to stop; counts blocks
// and any non-finite output.
struct AudioThread
{
    explicit AudioThread (PlexaProcessorBase& p) : processor (p) {}

    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        const int keys[] = { 48, 55, 60, 64, 67 };
        for (int block = 0; ! stop.load(); ++block)
        {
            midi.clear();
            const int key = keys[block % 5];
            if (block % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 17);
            if (block % 8 == 5)
                midi.addEvent (juce::MidiMessage::noteOff (1, key), 3);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (block * 256 + i)));
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
        }
    }

    PlexaProcessorBase& processor;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> nonFinite { 0 };
};

// Runs `messageWork(step)` on this thread while the audio thread processes, until both have
// done `steps` rounds, making sure the audio thread really ran in between.
template <typename Work>
void whileAudioRuns (PlexaProcessorBase& p, int steps, Work&& messageWork)
{
    p.prepareToPlay (48000.0, 256);
    AudioThread audio (p);
    std::thread thread ([&] { audio.run(); });
    for (int step = 0; step < steps; ++step)
    {
        messageWork (step);
        const int seen = audio.blocks.load();
        while (audio.blocks.load() < seen + 2)
            std::this_thread::yield();
    }
    audio.stop = true;
    thread.join();
    p.releaseResources();
    EXPECT_EQ (audio.nonFinite.load(), 0);
}
} // namespace

TEST (ThreadedProcessor, PresetsChosenWhileAudioPlays)
{
    auto p = createBase();
    ASSERT_NE (p, nullptr);
    const auto& presets = p->getPresetLibrary().getPresets();
    ASSERT_FALSE (presets.empty());
    whileAudioRuns (*p, 40, [&] (int step) {
        p->choosePreset (presets[(size_t) step % presets.size()]);
        p->timerCallback(); // retires what the audio thread has let go
    });
}

TEST (ThreadedProcessor, StateSavedAndRestoredWhileAudioPlays)
{
    auto p = createBase();
    ASSERT_NE (p, nullptr);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    whileAudioRuns (*p, 30, [&] (int step) {
        juce::MemoryBlock state;
        p->getStateInformation (state);
        p->setStateInformation ((step % 2) ? state.getData() : saved.getData(),
                                (int) ((step % 2) ? state.getSize() : saved.getSize()));
        p->timerCallback();
    });
}

TEST (ThreadedProcessor, ParametersMovedWhileAudioPlays)
{
    auto p = createBase();
    ASSERT_NE (p, nullptr);
    auto params = p->getParameters();
    whileAudioRuns (*p, 60, [&] (int step) {
        for (int i = 0; i < params.size(); ++i)
        {
            auto* param = params[i];
            param->beginChangeGesture();
            param->setValueNotifyingHost ((float) ((step * 7 + i * 3) % 11) / 10.0f);
            param->endChangeGesture();
        }
    });
}
