// The effect's processor: host audio is converted to 44100 Hz, run through the effect chain and
// converted back. Mono runs as dual mono.
#pragma once

#include "dsp/PlexaChain.h"
#include "dsp/StreamingResampler.h"
#include "plugin/GainRamp.h"
#include "plugin/PlexaProcessorBase.h"

class PlexaFxProcessor : public PlexaProcessorBase
{
public:
    PlexaFxProcessor();

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    // A read-only view of the chain: read it only while no block runs.
    const plexa::PlexaChain& getChain() const { return chain; }

private:
    static BusesProperties makeBuses();
    // The gain a decibel parameter asks for now; 1 when the module has no such parameter.
    float gainNow (Param gain) const;

    plexa::PlexaChain chain;
    plexa::StreamingResampler downsampler;
    plexa::StreamingResampler upsampler;
    std::vector<float> chainLeft, chainRight;
    std::vector<float> monoRight;
    int maxBlock = 512;
    GainRamp inputRamp;
    GainRamp outputRamp;
};
