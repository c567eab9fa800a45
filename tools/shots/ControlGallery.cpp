// The control gallery: one sheet per palette and zoom holding every control kind bound to a
// real instrument processor, the painted primitives and the pixel lettering.
#include "editor/PixelFont.h"
#include "editor/PlexaControls.h"
#include "editor/PlexaLookAndFeel.h"
#include "editor/PlexaTheme.h"
#include "plugin/PlexaProcessorBase.h"
#include "tools/shots/Shots.h"

#include <iostream>

bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to a file that already exists, so the old file is deleted first to
    // keep a stale image from sitting in front of the new PNG data.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out))
        return true;
    std::cerr << "cannot write " << file.getFullPathName() << "\n";
    return false;
}

namespace
{
// Converts a plain value through the parameter's own range before notifying the host, so callers
// pass values such as 24 voices rather than 0..1. An id the value tree state does not know is
// silently skipped.
void setPlain (PlexaProcessorBase& processor, const char* id, float value)
{
    if (auto* parameter = processor.getValueTreeState().getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Passes the value straight through, so callers must already supply the 0..1 form.
void setNormalised (PlexaProcessorBase& processor, const char* id, float value)
{
    if (auto* parameter = processor.getValueTreeState().getParameter (id))
        parameter->setValueNotifyingHost (value);
}

// A fixed 920 by 640 sheet whose controls are all bound to one processor at construction. Two of
// them use the id "noSuchParameter", which the gallery never sets, so they show controls without a
// real parameter behind them.
class Sheet : public juce::Component
{
public:
    explicit Sheet (PlexaProcessorBase& processor)
        : large (processor, "crushMacro", "Crush", PlexaKnob::large),
          compact (processor, "crushBits", "Bits", PlexaKnob::compact),
          small (processor, "crushRate", "Rate", PlexaKnob::small),
          idle (processor, "crushTone", "Low pass", PlexaKnob::compact),
          unbound (processor, "noSuchParameter", "Unbound", PlexaKnob::small),
          voices (processor, "voices", "Voices", 64, true),
          bend (processor, "bendRange", "Bend", 24, true),
          mix (processor, "crushMix", "Crush mix", 20, false),
          reverb (processor, "reverbMode", { "Room", "Studio S", "Studio M", "Studio L", "Hall", "Space", "Echo", "Delay", "Half Echo" }, 3, "reverb"),
          adpcm (processor, "crushAdpcm", { "Off", "8-bit", "4-bit", "2-bit" }, 4, "adpcm"),
          order (processor, "crushPlacement", { "Crush first", "Reverb first" }, 2, ""),
          snapOn (processor, "crushRateSnap", "Snap to console rates"),
          snapOff (processor, "noSuchParameter", "Chip off")
    {
        large.setMeter (0.8f, 0.3f);
        compact.setMeter (0.4f, 0.7f);
        voices.setActive (9);
        for (auto* c : std::initializer_list<juce::Component*> { &large, &compact, &small, &idle, &unbound, &voices, &bend, &mix,
                                                                  &reverb, &adpcm, &order, &snapOn, &snapOff })
            addAndMakeVisible (c);

        // Styles and captions are parallel arrays, and the loop's count of seven must match both
        // of them.
        const char* styles[] = { "secondary", "primary", "ghost", "tab", "tab", "chip", "chip" };
        const char* captions[] = { "Save", "Load", "Cancel", "Play", "Crush", "Pads", "A very long chip caption" };
        for (int i = 0; i < 7; ++i)
        {
            auto& button = buttons.emplace_back (std::make_unique<juce::TextButton> (captions[i]));
            button->getProperties().set ("style", styles[i]);
            // Only index 3 ("Play", a tab) and index 5 ("Pads", a chip) start toggled on, so each
            // button family shows one on and one off state.
            button->setToggleState (i == 3 || i == 5, juce::dontSendNotification);
            addAndMakeVisible (*button);
        }
        disabled.setEnabled (false);
        addAndMakeVisible (disabled);

        combo.addItemList ({ "Pads", "Strings", "Choirs" }, 1);
        combo.setSelectedId (2, juce::dontSendNotification);
        addAndMakeVisible (combo);
        text.setText ("My preset");
        addAndMakeVisible (text);
        setSize (920, 640);
    }

    void resized() override
    {
        large.setBounds (14, 80, 140, 180);
        compact.setBounds (164, 80, 100, 130);
        small.setBounds (274, 80, 80, 100);
        idle.setBounds (364, 80, 100, 130);
        unbound.setBounds (474, 80, 80, 100);
        voices.setBounds (14, 280, 420, 42);
        bend.setBounds (14, 330, 420, 42);
        mix.setBounds (14, 380, 260, 44);
        reverb.setBounds (570, 80, 336, 200);
        adpcm.setBounds (570, 290, 336, 82);
        order.setBounds (444, 290, 120, 100);
        snapOn.setBounds (14, 440, 260, 34);
        snapOff.setBounds (284, 440, 150, 34);
        int x = 14;
        for (auto& button : buttons)
        {
            // Only "A very long chip caption" (24 characters) passes the 10-character test.
            // Traced: six 96-wide buttons take x from 14 to 638, the long chip fills 638 to 788,
            // and the disabled button lands at 796, ending at 892, inside the 920 width.
            const int width = button->getButtonText().length() > 10 ? 150 : 96;
            button->setBounds (x, 490, width, 36);
            x += width + 8;
        }
        disabled.setBounds (x, 490, 96, 36);
        combo.setBounds (14, 540, 200, 32);
        text.setBounds (224, 540, 200, 32);
    }

    void paint (juce::Graphics& g) override
    {
        const auto& p = PlexaTheme::palette();
        g.fillAll (p.background);
        g.setColour (p.outline);
        // The logo is drawn twice in two colours. The outline pass sits 2 px right and down from
        // the text pass, so it reads as a drop shadow.
        PixelFont::drawGlyphs (g, "Korvel FX", { 16, 14 }, 2, PixelFont::logoGlyphFor);
        g.setColour (p.text);
        PixelFont::drawGlyphs (g, "Korvel FX", { 14, 12 }, 2, PixelFont::logoGlyphFor);
        g.setColour (p.textDim);
        PixelFont::drawGlyphs (g, "90s console pads and synths", { 14, 48.75f }, 1.5f);

        PlexaTheme::drawPanel (g, { 440, 540, 466, 96 }, 10, p.panel);
        PlexaTheme::drawScreen (g, { 454, 552, 200, 36 });
        g.setColour (p.screenText);
        // drawFitted keeps the text inside a 188 by 32 box, set 6 px in from the screen's left
        // edge and 2 px below its top.
        PixelFont::drawFitted (g, juce::String::fromUTF8 ("LOW PASS 12.5 kHz \xe2\x80\x93 \xc3\x9c" "ber"), { 460, 554, 188, 32 },
                               juce::Justification::centredLeft, 1.5f);
        g.setColour (p.text);
        PixelFont::drawGlyphs (g, "abc 123 .,:'!?-+=/%()<>&_", { 454, 596 }, 1);
        PixelFont::drawGlyphs (g, juce::String::fromUTF8 ("\xc2\xa3 \xe2\x99\xa5 hello"), { 454, 608 }, 2);
        PlexaTheme::drawFacetedOctagon (g, { 712, 586 }, 34, 0.4f, p.knobBase, p.knobLight, p.outline, 2);
        PlexaTheme::drawKey (g, { 774, 560, 56, 40 }, p.key, false);
        PlexaTheme::drawKey (g, { 838, 560, 56, 40 }, p.key, true);
    }

private:
    PlexaKnob large, compact, small, idle, unbound;
    PlexaBar voices, bend, mix;
    ChoiceButtons reverb, adpcm, order;
    ToggleChip snapOn, snapOff;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    juce::TextButton disabled { "Disabled" };
    juce::ComboBox combo;
    juce::TextEditor text;
};
} // namespace

bool writeControlGallery (const juce::File& outDir)
{
    // The processor comes from the plug-in's own factory, so the sheet shows the real parameter
    // layout. Anything that is not a PlexaProcessorBase ends the run with false.
    std::unique_ptr<PlexaProcessorBase> processor (dynamic_cast<PlexaProcessorBase*> (createPluginFilter()));
    if (processor == nullptr)
        return false;
    // These values are set before the sheet exists, so every snapshot shows the same non-default
    // settings.
    setNormalised (*processor, "crushMacro", 0.62f);
    setNormalised (*processor, "crushBits", 0.0f);
    setNormalised (*processor, "crushRate", 1.0f);
    setNormalised (*processor, "crushMix", 0.55f);
    setPlain (*processor, "voices", 24);
    setPlain (*processor, "bendRange", 2);
    setPlain (*processor, "reverbMode", 4);
    setPlain (*processor, "crushAdpcm", 2);
    setPlain (*processor, "crushRateSnap", 1);

    auto& settings = PlexaTheme::settings();
    // The scheme lives in shared theme settings, so its value is kept here and put back at the
    // end.
    const auto savedScheme = settings.scheme;
    bool ok = true;
    {
        // The inner scope makes the sheet (declared second) die before the look-and-feel, and both
        // die before the scheme is restored.
        PlexaLookAndFeel lookAndFeel;
        Sheet sheet (*processor);
        sheet.setLookAndFeel (&lookAndFeel);
        for (const int scheme : { 0, 1 })
        {
            settings.scheme = scheme;
            // Colours are refreshed before the change is broadcast, so the sheet and its children
            // repaint with the new palette.
            lookAndFeel.refreshColours();
            sheet.sendLookAndFeelChange();
            for (const float scale : { 0.75f, 1.0f, 1.5f })
            {
                // The scale multiplies the snapshot size, so 1.5 gives a 1380 by 960 image. A name
                // such as controls-console-0_75.png comes from swapping the dot for an underscore.
                const auto image = sheet.createComponentSnapshot (sheet.getLocalBounds(), true, scale);
                const auto name = juce::String ("controls-") + (scheme == 1 ? "daylight" : "console") + "-"
                                  + juce::String (scale).replaceCharacter ('.', '_') + ".png";
                // The write comes before "&& ok", so every one of the six files (two schemes times
                // three scales) is still attempted after a failure.
                ok = writePng (image, outDir.getChildFile (name)) && ok;
            }
        }
        // The look-and-feel is detached before its destructor runs, because JUCE expects no
        // component to still use a LookAndFeel that is being deleted.
        sheet.setLookAndFeel (nullptr);
    }
    settings.scheme = savedScheme;
    return ok;
}
