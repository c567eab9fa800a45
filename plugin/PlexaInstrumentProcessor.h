// The instrument's processor: MIDI in, stereo out.
#pragma once

#include "plugin/PlexaProcessorBase.h"

class PlexaInstrumentProcessor : public PlexaProcessorBase
{
public:
    PlexaInstrumentProcessor();

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

private:
    static BusesProperties makeBuses();
};
