#include "plugin/PlexaProcessorBase.h"

#include "editor/PlexaEditor.h"
#include "plugin/PlexaParams.h"

PlexaProcessorBase::PlexaProcessorBase (bool instrument, const juce::AudioProcessor::BusesProperties& buses)
    : juce::AudioProcessor (buses),
      parameters (*this, nullptr, "Brannic", PlexaParams::createLayout (instrument)),
      isInstrument (instrument)
{
}

juce::AudioProcessorEditor* PlexaProcessorBase::createEditor()
{
    return new PlexaEditor (*this);
}

const juce::String PlexaProcessorBase::getProgramName (int)
{
    return currentPresetName.isNotEmpty() ? currentPresetName : juce::String (fallbackProgramName);
}

void PlexaProcessorBase::getStateInformation (juce::MemoryBlock& destination)
{
    const auto state = parameters.copyState();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
}

void PlexaProcessorBase::setStateInformation (const void* data, int sizeInBytes)
{
    // Host bytes: anything short, foreign or malformed is ignored and leaves the state as it was.
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
