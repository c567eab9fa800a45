// The editor's controls, each bound to one parameter of the processor by its ID and kept in sync
// both ways: user gestures become host-notified changes wrapped in begin/end gesture, host
// automation moves the control. An ID the processor does not have leaves the control drawn but
// inert, without a value.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class PlexaProcessorBase;

// A slider whose drags move a tenth as far while shift is held. The drag is fed to juce::Slider
// as a virtual mouse position that follows the real one at the chosen rate, so switching shift
// during a drag never makes the value jump.
class FineDragSlider : public juce::Slider
{
public:
    static constexpr float fineRate = 0.1f;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    juce::Point<float> lastPosition, virtualPosition;
};

// A rotary knob with a pixel-font label above it and the value below. Drag up/right to raise,
// shift-drag for fine steps, mouse wheel, double-click for the default.
class PlexaKnob : public juce::Component
{
public:
    enum Size
    {
        large = 0,
        compact = 1,
        small = 2
    };

    PlexaKnob (PlexaProcessorBase& processor, const juce::String& parameterID, const juce::String& label, Size size);
    ~PlexaKnob() override;

    // The output level (0 ... 1) the lit ticks grow with and the phase (seconds) of their wobble.
    void setMeter (float level, float phase);

    void paint (juce::Graphics& g) override;
    void resized() override;

    FineDragSlider slider;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    juce::RangedAudioParameter* parameter = nullptr;
    const juce::String label;
    const Size size;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlexaKnob)
};

// A horizontal bar of blocks with a label and the value above it. With count set, the
// parameter's integer value is the number of filled blocks.
class PlexaBar : public juce::Component
{
public:
    PlexaBar (PlexaProcessorBase& processor, const juce::String& parameterID, const juce::String& label, int blocks,
              bool count);
    ~PlexaBar() override;

    // How many of the filled blocks are drawn in the "active" colours; repaints only on change.
    void setActive (int active);

    void paint (juce::Graphics& g) override;
    void resized() override;

    FineDragSlider slider;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    juce::RangedAudioParameter* parameter = nullptr;
    const juce::String label;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlexaBar)
};

// A panel with a grid of chip keys, one per choice of a choice parameter, and an optional LCD
// read-out "caption value" above them. Only the parameter sets which key is on.
class ChoiceButtons : public juce::Component
{
public:
    ChoiceButtons (PlexaProcessorBase& processor, const juce::String& parameterID, const juce::StringArray& choiceNames,
                   int columns, const juce::String& caption);
    ~ChoiceButtons() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::RangedAudioParameter* parameter = nullptr;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    const int columns;
    const juce::String caption;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceButtons)
};

// One chip key for an on/off parameter.
class ToggleChip : public juce::Component
{
public:
    ToggleChip (PlexaProcessorBase& processor, const juce::String& parameterID, const juce::String& caption);
    ~ToggleChip() override;

    void resized() override;

    juce::TextButton button;
    std::unique_ptr<juce::ParameterAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleChip)
};
