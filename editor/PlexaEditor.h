// The plug-in window.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class PlexaProcessorBase;

class PlexaEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlexaEditor (PlexaProcessorBase& processor);

    void paint (juce::Graphics& g) override;

    static constexpr int logicalWidth = 920;
    static constexpr int logicalHeight = 640;

private:
    PlexaProcessorBase& owner;
};
