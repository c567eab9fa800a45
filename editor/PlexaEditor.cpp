#include "editor/PlexaEditor.h"

#include "plugin/PlexaProcessorBase.h"

PlexaEditor::PlexaEditor (PlexaProcessorBase& processor)
    : juce::AudioProcessorEditor (processor), owner (processor)
{
    setSize (logicalWidth, logicalHeight);
}

void PlexaEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1830));
    g.setColour (juce::Colour (0xffe8e0ff));
    g.setFont (juce::Font (28.0f, juce::Font::bold));
    g.drawText (owner.getName(), getLocalBounds().removeFromTop (getHeight() / 2), juce::Justification::centredBottom);
    g.setFont (juce::Font (15.0f));
    g.drawText ("Version " JucePlugin_VersionString, getLocalBounds().removeFromBottom (getHeight() / 2).removeFromTop (40),
                juce::Justification::centred);
}
