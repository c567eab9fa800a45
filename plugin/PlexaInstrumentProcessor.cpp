#include "plugin/PlexaInstrumentProcessor.h"

PlexaInstrumentProcessor::PlexaInstrumentProcessor()
    : PlexaProcessorBase (true, makeBuses())
{
}

juce::AudioProcessor::BusesProperties PlexaInstrumentProcessor::makeBuses()
{
    return BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

bool PlexaInstrumentProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    return layouts.inputBuses.isEmpty() || layouts.getMainInputChannelSet().isDisabled();
}

void PlexaInstrumentProcessor::prepareToPlay (double, int)
{
}

void PlexaInstrumentProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The voice engine is not connected yet: the instrument is silent.
    buffer.clear();
}
