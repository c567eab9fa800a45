#include "editor/PlexaEditor.h"

#include "editor/PixelFont.h"
#include "plugin/PlexaProcessorBase.h"

PlexaEditor::PlexaEditor (PlexaProcessorBase& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), owner (processorToEdit)
{
    setLookAndFeel (&lookAndFeel);

    auto knob = [this] (const char* id, const char* label)
    { knobs.push_back (std::make_unique<PlexaKnob> (owner, id, label, PlexaKnob::compact)); };
    knob ("crushMacro", "Crush");
    knob ("crushBits", "Bits");
    knob ("crushRate", "Rate");
    knob ("crushTone", "Tone");
    knob ("crushDrive", "Drive");
    knob ("reverbMix", "Space");
    if (owner.isInstrument)
    {
        knob ("attack", "Attack");
        knob ("release", "Release");
        knob ("detune", "Detune");
        knob ("volume", "Volume");
    }

    auto bar = [this] (const char* id, const char* label, int blocks, bool count)
    { bars.push_back (std::make_unique<PlexaBar> (owner, id, label, blocks, count)); };
    bar ("crushMix", "Crush mix", 20, false);
    bar ("outputGain", "Output", 20, false);
    if (owner.isInstrument)
    {
        bar ("voices", "Voices", 64, true);
        bar ("bendRange", "Bend", 24, true);
    }
    else
    {
        bar ("inputGain", "Input", 20, false);
    }

    auto choice = [this] (const char* id, juce::StringArray names, int columns, const char* caption)
    { choices.push_back (std::make_unique<ChoiceButtons> (owner, id, names, columns, caption)); };
    choice ("crushAdpcm", { "Off", "8-bit", "4-bit", "2-bit" }, 4, "adpcm");
    choice ("xaStream", { "Off", "37.8/4", "37.8/8", "18.9/4", "18.9/8" }, 3, "disc stream");
    choice ("reverbMode", { "Room", "Studio S", "Studio M", "Studio L", "Hall", "Space", "Echo", "Delay", "Half Echo" }, 3,
            "reverb");
    choice ("crushAntiAlias", { "Dirty", "Clean" }, 2, "");
    choice ("crushPlacement", { "Crush first", "Reverb first" }, 2, "");

    snapChip = std::make_unique<ToggleChip> (owner, "crushRateSnap", "Snap to console rates");

    for (auto& k : knobs)
        addAndMakeVisible (*k);
    for (auto& b : bars)
        addAndMakeVisible (*b);
    for (auto& c : choices)
        addAndMakeVisible (*c);
    addAndMakeVisible (*snapChip);

    setSize (logicalWidth, logicalHeight);
}

PlexaEditor::~PlexaEditor()
{
    setLookAndFeel (nullptr);
}

void PlexaEditor::resized()
{
    auto area = getLocalBounds().reduced (14).withTrimmedTop (60);

    auto knobRow = area.removeFromTop (130);
    const int knobWidth = knobRow.getWidth() / juce::jmax (1, (int) knobs.size());
    for (auto& k : knobs)
        k->setBounds (knobRow.removeFromLeft (knobWidth).reduced (2));

    area.removeFromTop (10);
    auto left = area.removeFromLeft (area.getWidth() / 2 - 5);
    area.removeFromLeft (10);
    for (auto& b : bars)
    {
        b->setBounds (left.removeFromTop (44));
        left.removeFromTop (6);
    }
    snapChip->setBounds (left.removeFromTop (34));
    left.removeFromTop (10);
    choices[3]->setBounds (left.removeFromTop (60));
    left.removeFromTop (6);
    choices[4]->setBounds (left.removeFromTop (60));

    choices[0]->setBounds (area.removeFromTop (82));
    area.removeFromTop (6);
    choices[1]->setBounds (area.removeFromTop (110));
    area.removeFromTop (6);
    choices[2]->setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 170)));
}

void PlexaEditor::paint (juce::Graphics& g)
{
    const auto& colours = PlexaTheme::palette();
    g.fillAll (colours.background);

    const juce::String name = owner.isInstrument ? "Korvel" : "Korvel FX";
    g.setColour (colours.outline);
    PixelFont::drawGlyphs (g, name, { 16, 14 }, 2, PixelFont::logoGlyphFor);
    g.setColour (colours.text);
    PixelFont::drawGlyphs (g, name, { 14, 12 }, 2, PixelFont::logoGlyphFor);

    g.setColour (colours.textDim);
    PixelFont::drawGlyphs (g, "version " JucePlugin_VersionString, { 14, 48 }, 1);
}
