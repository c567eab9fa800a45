#include "plugin/PlexaFxProcessor.h"

PlexaFxProcessor::PlexaFxProcessor()
    : PlexaProcessorBase (false, makeBuses())
{
}

juce::AudioProcessor::BusesProperties PlexaFxProcessor::makeBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

bool PlexaFxProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}

void PlexaFxProcessor::prepareToPlay (double, int)
{
}

void PlexaFxProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // The effect chain is not connected yet: audio passes through unchanged (in place).
}
