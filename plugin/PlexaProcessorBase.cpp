#include "plugin/PlexaProcessorBase.h"

#include "editor/PlexaEditor.h"
#include "plugin/PlexaParams.h"

#include <cmath>

PlexaProcessorBase::PlexaProcessorBase (bool instrument, const juce::AudioProcessor::BusesProperties& buses)
    : juce::AudioProcessor (buses),
      parameters (*this, nullptr, "Brannic", PlexaParams::createLayout (instrument)),
      isInstrument (instrument)
{
}

const juce::String PlexaProcessorBase::getName() const
{
    return JucePlugin_Name;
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

    auto state = juce::ValueTree::fromXml (*xml);
    clampSavedValues (state);
    parameters.replaceState (state);
}

void PlexaProcessorBase::clampSavedValues (juce::ValueTree& state) const
{
    // A saved value outside its parameter's range (or not a number at all) would reach the
    // audio thread as it is: bring it into range, and take the default for one that is NaN.
    for (auto child : state)
    {
        if (! child.hasType ("PARAM"))
            continue;
        auto* param = parameters.getParameter (child.getProperty ("id").toString());
        if (param == nullptr)
            continue;
        const auto range = param->getNormalisableRange();
        const double value = child.getProperty ("value");
        const double safe = std::isnan (value) ? (double) range.convertFrom0to1 (param->getDefaultValue())
                                               : juce::jlimit ((double) range.start, (double) range.end, value);
        if (safe != value)
            child.setProperty ("value", safe, nullptr);
    }
}
