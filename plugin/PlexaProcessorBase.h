// What both plug-in processors share: parameters, presets and their hand-over to the audio
// thread, programs, state, chain settings and the values published for the editor.
#pragma once

#include "dsp/PlexaChain.h"
#include "plugin/PlexaLibrary.h"
#include "plugin/PresetHandover.h"
#include "plugin/PublishedValues.h"
#include "presets/ParameterTable.h"
#include "presets/Preset.h"
#include "update/UpdateCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>

class PlexaProcessorBase : public juce::AudioProcessor,
                           public juce::ChangeBroadcaster,
                           public juce::Timer
{
public:
    PlexaProcessorBase (bool instrument, const juce::AudioProcessor::BusesProperties& buses);
    ~PlexaProcessorBase() override;

    // Parameters read on the audio thread, in the order of `parameterValues`.
    using Param = ParameterTable::Param;
    using enum ParameterTable::Param;

    // Makes a preset current: every parameter a preset controls takes the preset's value or its default.
    void choosePreset (const Preset& preset);
    // Makes a preset's sound current without touching the parameters.
    void applyPresetSound (const Preset& preset);
    // Saves the current sound and parameters as a user preset named `name` and makes it current.
    // Returns an empty string, or the reason it failed.
    juce::String saveUserPreset (const juce::String& name);

    // The effect chain's settings for a block, from the parameters, the preset runtime and the mod wheel.
    plexa::ChainSettings computeChainSettings (const PresetRuntime* runtime, float modWheel) const;

    const juce::String getName() const override;
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    double getTailLengthSeconds() const override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void timerCallback() override;

    // Shown as the program name while no preset is in use; hosts reject an empty name.
    static constexpr const char* fallbackProgramName = "Init";

    // What the editor, the mascot and the tests read. The parameters are changed through their
    // own objects (attachments, setValueNotifyingHost); the tree itself stays the processor's.
    const juce::AudioProcessorValueTreeState& getValueTreeState() const { return parameters; }
    bool isInstrument() const { return instrument; }
    const PresetLibrary& getPresetLibrary() const { return library->presetLibrary; }
    // The preset whose sound plays (message thread).
    const Preset& getCurrentPreset() const { return currentPreset; }
    // The notes of the on-screen keyboard, merged into the host's MIDI at the start of each block.
    juce::MidiKeyboardState& getKeyboardState() { return keyboardState; }
    // The peak, voice count and host position the audio thread publishes after each block.
    PublishedValues& getPublishedValues() { return published; }
    const PresetHandover& getPresetHandover() const { return handover; }
    // The module's update check, shared by every instance in the process.
    UpdateCheck::Service& getUpdateService() { return *updateService; }

protected:
    // The audio thread's side of the hand-over: the runtime to use for this block (may be null).
    const PresetRuntime* claimRuntime();
    // A parameter's raw value, 0 when this module has no such parameter.
    float value (Param param) const;
    bool hasParameter (Param param) const { return parameterValues[(size_t) param] != nullptr; }
    // After a block's output is final: raises the peak meter and records the host's position.
    void captureEndOfBlock (const juce::AudioBuffer<float>& output);

    // Replaces every NaN and infinity in the buffer with silence. A non-finite host sample would
    // otherwise live on in the chain's filters and reverb for thousands of samples, and one that
    // leaves the plug-in poisons everything after it in the host.
    static void silenceNonFinite (juce::AudioBuffer<float>& buffer);

    // What both processors' prepareToPlay derive from the host's settings: the host rate in
    // whole hertz (at least 8000), the engine-rate samples one host block of `hostBlock`
    // samples needs (with room for the resampler's rounding), and the length of a gain glide
    // (20 ms).
    static int hostRateOf (double sampleRate);
    static int engineBlockFor (int hostBlock, int hostRate);
    static int gainGlideSamples (double sampleRate);

private:
    void clampSavedValues (juce::ValueTree& state) const;

    juce::AudioProcessorValueTreeState parameters;
    std::array<std::atomic<float>*, numParams> parameterValues {};
    juce::MidiKeyboardState keyboardState;
    const bool instrument;
    juce::SharedResourcePointer<PlexaLibrary> library;
    juce::SharedResourcePointer<UpdateCheck::Service> updateService;
    PresetHandover handover;
    Preset currentPreset;
    PublishedValues published;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlexaProcessorBase)
};
