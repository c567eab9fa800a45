// The instrument's processor: MIDI drives the voice engine; its output runs through the effect
// chain at 44100 Hz and is resampled to the host's rate.
#pragma once

#include "dsp/PlexaChain.h"
#include "dsp/SpuVoiceEngine.h"
#include "dsp/StreamingResampler.h"
#include "plugin/GainRamp.h"
#include "plugin/PlexaProcessorBase.h"

class PlexaInstrumentProcessor : public PlexaProcessorBase
{
public:
    PlexaInstrumentProcessor();

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    // Plays from `bank` in place of the library's (null: silence). Message thread, while no block runs.
    void useBank (const plexa::SampleBank* bank) { engine.setBank (bank); }
    // Read-only views of audio-thread state: read them only while no block runs.
    const plexa::SpuVoiceEngine& getEngine() const { return engine; }
    float getModWheel() const { return modWheelValue; }

private:
    static BusesProperties makeBuses();
    void handleMidi (const juce::uint8* data, int size);
    plexa::Performance performanceFromParameters() const;

    plexa::SpuVoiceEngine engine;
    plexa::PlexaChain chain;
    const PresetRuntime* runtimeInUse = nullptr;
    float modWheelValue = 0.0f;
    bool modWheelChanged = false;
    plexa::StreamingResampler resampler;
    std::vector<float> engineLeft, engineRight;
    int maxChunk = 512;
    GainRamp outputRamp;
};
