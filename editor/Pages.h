// The editor's pages: the instrument's play page, the crush panel (the instrument's crush page
// and the right-hand part of the effect's page), the effect's fx page, and drawSection, the
// raised section panel with its caption ribbon they are all built from.
#pragma once

#include "editor/PlexaControls.h"
#include "editor/PresetBrowser.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <memory>

class PlexaProcessorBase;

// A raised panel with a teal ribbon carrying the title in pixel letters.
void drawSection (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title);

// Where a section's controls go: its inner area below the ribbon's header rows.
juce::Rectangle<int> sectionBody (juce::Rectangle<int> area);

// Every control of the effect chain in four sections: crush, console, signal and reverb.
class CrushPanel : public juce::Component
{
public:
    CrushPanel (PlexaProcessorBase& processor, bool isEffect);
    ~CrushPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The knobs the editor's meter reaches: crush, bits, rate, tone, drive and space.
    std::array<PlexaKnob*, 6> meterKnobs();

    PlexaKnob crushKnob, bitsKnob, rateKnob;
    ToggleChip snapChip;
    ChoiceButtons adpcmChoices;
    PlexaKnob toneKnob, driveKnob;
    ChoiceButtons antiAliasChoices, orderChoices, discStreamChoices;
    PlexaBar crushMixBar;
    ChoiceButtons reverbModeChoices;
    PlexaKnob spaceKnob;
    PlexaBar outputBar;
    std::unique_ptr<PlexaBar> inputBar;  // the effect only

    juce::Rectangle<int> crushSection, consoleSection, signalSection, reverbSection;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrushPanel)
};

// The instrument's first page: preset browser, mascot, the performance knobs and bars, and the
// on-screen keyboard, which plays through the processor's keyboard state.
class PlayPage : public juce::Component
{
public:
    explicit PlayPage (PlexaProcessorBase& processor);
    ~PlayPage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The six knobs the editor's meter reaches.
    std::array<PlexaKnob*, 6> meterKnobs();

    PlexaProcessorBase& processor;
    PresetBrowser browser;
    std::unique_ptr<juce::Component> mascot;
    PlexaKnob crushKnob, spaceKnob, attackKnob, releaseKnob, detuneKnob, volumeKnob;
    PlexaBar voicesBar, bendBar;
    juce::MidiKeyboardComponent keyboard;
    juce::Rectangle<int> performanceSection;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayPage)
};

// The effect's first page: mascot and preset browser on the left, the crush panel on the right.
class FxPage : public juce::Component
{
public:
    explicit FxPage (PlexaProcessorBase& processor);
    ~FxPage() override;

    void resized() override;

    std::unique_ptr<juce::Component> mascot;
    PresetBrowser browser;
    CrushPanel crushPanel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxPage)
};
