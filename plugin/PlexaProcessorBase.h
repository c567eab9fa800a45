// What both plug-in processors share: the parameter tree, programs, state and the editor.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class PlexaProcessorBase : public juce::AudioProcessor,
                           public juce::ChangeBroadcaster
{
public:
    PlexaProcessorBase (bool instrument, const juce::AudioProcessor::BusesProperties& buses);
    ~PlexaProcessorBase() override = default;

    const juce::String getName() const override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    double getTailLengthSeconds() const override { return 0.0; }

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Number of voices sounding; the editor polls it. Only the instrument has voices.
    virtual int getSoundingVoices() const { return 0; }

    juce::AudioProcessorValueTreeState parameters;
    const bool isInstrument;

    // Shown as the program name while no preset is in use; hosts reject an empty name.
    static constexpr const char* fallbackProgramName = "Init";

protected:
    juce::String currentPresetName;

private:
    void clampSavedValues (juce::ValueTree& state) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlexaProcessorBase)
};
