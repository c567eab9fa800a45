// The plug-in window. For now it shows the logo and one control for each of the module's
// parameters, drawn with the editor's look-and-feel.
#pragma once

#include "editor/PlexaControls.h"
#include "editor/PlexaLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

class PlexaProcessorBase;

class PlexaEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlexaEditor (PlexaProcessorBase& processorToEdit);
    ~PlexaEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int logicalWidth = 920;
    static constexpr int logicalHeight = 640;

private:
    PlexaProcessorBase& owner;
    PlexaLookAndFeel lookAndFeel;  // destroyed after the controls that use it
    std::vector<std::unique_ptr<PlexaKnob>> knobs;
    std::vector<std::unique_ptr<PlexaBar>> bars;
    std::vector<std::unique_ptr<ChoiceButtons>> choices;
    std::unique_ptr<ToggleChip> snapChip;
};
