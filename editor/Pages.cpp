/*
 * Draws the raised, ribbon-captioned sections and lays out the editor's pages inside them. Each
 * resized() first splits the bounds into section rectangles and keeps them in members. It then
 * carves every control's bounds out of sectionBody() of its section with successive removeFrom
 * calls, so the order of those calls decides the placement. paint() draws only the section panels
 * and the small labels from the stored rectangles and the controls' current bounds, so it relies
 * on resized() having run. The controls are bound to parameters by ID when they are constructed;
 * the pages only add and place them.
 */
#include "editor/Pages.h"

#include "editor/MascotSlot.h"
#include "editor/PixelFont.h"
#include "editor/PlexaTheme.h"
#include "plugin/PlexaProcessorBase.h"

namespace
{
// Section titles and the selected category are drawn in this cream in both schemes.
const juce::Colour ribbonText (0xffeee0bf);

// A small dim label in the 13-unit strip that starts 16 above a control, as wide as the control.
void drawLabelAbove (juce::Graphics& g, const juce::Component& control, const juce::String& text)
{
    // A control with no size yet has nothing to label. The strip runs from 16 to 3 units above the
    // control's top, leaving a 3-unit gap.
    if (control.getHeight() <= 0 || control.getWidth() <= 0)
        return;
    g.setColour (PlexaTheme::palette().textDim);
    PixelFont::drawFitted (g, text, juce::Rectangle<int> (control.getX(), control.getY() - 16, control.getWidth(), 13).toFloat(),
                           juce::Justification::centredLeft, 1.5f);
}
} // namespace

void drawSection (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    const auto& colours = PlexaTheme::palette();
    PlexaTheme::drawPanel (g, area.toFloat(), 10, colours.panel);

    const auto tw = PixelFont::measure (title, 2);
    // The ribbon starts 12 in and 10 down, is 9 units wider than the title on each side, and rm is
    // its vertical middle for a 22-high ribbon. For example, a title measuring 60 gives a ribbon
    // 78 wide ending at area.x + 90.
    const auto rl = (float) area.getX() + 12, rt = (float) area.getY() + 10, rw = tw + 18, rm = rt + 11, re = rl + rw;

    // Swallow tail behind the ribbon's right end.
    juce::Path tail;
    // The upper and lower triangles meet at the middle line and start 2 units inside the ribbon's
    // right end. They are filled before the ribbon, so the ribbon covers their join.
    tail.addTriangle (re - 2, rt + 4, re + 9, rt + 1, re + 6, rm);
    tail.addTriangle (re - 2, rt + 18, re + 9, rt + 23, re + 5, rm);
    g.setColour (colours.tealDark);
    g.fillPath (tail);
    g.setColour (colours.outline);
    g.strokePath (tail, juce::PathStrokeType (1.5f));

    g.setColour (colours.teal);
    g.fillRoundedRectangle (rl, rt, rw, 22, 4);
    g.setColour (colours.outline);
    // The outline is inset by half its 1.5 stroke so it stays on the fill, and jmax keeps the
    // width from going negative.
    g.drawRoundedRectangle (rl + 0.75f, rt + 0.75f, juce::jmax (0.0f, rw - 1.5f), 20.5f, 4, 1.5f);

    g.setColour (ribbonText);
    // The title is centred horizontally in the ribbon, with its top 7 above the middle line.
    PixelFont::drawGlyphs (g, title, { rl + rw / 2 - tw / 2, rm - 7 }, 2);
}

juce::Rectangle<int> sectionBody (juce::Rectangle<int> area)
{
    // The inset is 14 left, 10 top, 17 right and 14 bottom, and the 32-unit header is then
    // removed. For example, a 300 x 200 area at the origin gives (14, 42, 269, 144). The clamps
    // turn tiny areas into empty rectangles, not negative ones.
    juce::Rectangle<int> inner (area.getX() + 14, area.getY() + 10, juce::jmax (0, area.getWidth() - 31),
                                juce::jmax (0, area.getHeight() - 24));
    inner.removeFromTop (juce::jmin (inner.getHeight(), 32));
    return inner;
}

//==============================================================================
CrushPanel::CrushPanel (PlexaProcessorBase& processor, bool isEffect)
    : crushKnob (processor, "crushMacro", "Crush", PlexaKnob::large),
      bitsKnob (processor, "crushBits", "Bits", PlexaKnob::compact),
      rateKnob (processor, "crushRate", "Rate", PlexaKnob::compact),
      snapChip (processor, "crushRateSnap", "Snap to console rates"),
      adpcmChoices (processor, "crushAdpcm", { "Off", "8-bit", "4-bit", "2-bit" }, 4, "adpcm"),
      toneKnob (processor, "crushTone", "Tone", PlexaKnob::compact),
      driveKnob (processor, "crushDrive", "Drive", PlexaKnob::compact),
      antiAliasChoices (processor, "crushAntiAlias", { "Dirty", "Clean" }, 2, {}),
      orderChoices (processor, "crushPlacement", { "Crush first", "Reverb first" }, 2, {}),
      discStreamChoices (processor, "xaStream", { "Off", "37.8/4", "37.8/8", "18.9/4", "18.9/8" }, 3, {}),
      crushMixBar (processor, "crushMix", "Crush mix", 20, false),
      reverbModeChoices (processor, "reverbMode",
                         { "Room", "Studio S", "Studio M", "Studio L", "Hall", "Space", "Echo", "Delay", "Half Echo" }, 3,
                         "reverb"),
      spaceKnob (processor, "reverbMix", "Space", PlexaKnob::compact),
      outputBar (processor, "outputGain", "Output", 20, false)
{
    // Only the effect gets an input gain bar; the layout checks it for null.
    if (isEffect)
        inputBar = std::make_unique<PlexaBar> (processor, "inputGain", "Input", 20, false);

    for (auto* c : std::initializer_list<juce::Component*> { &crushKnob, &bitsKnob, &rateKnob, &snapChip, &adpcmChoices,
                                                              &toneKnob, &driveKnob, &antiAliasChoices, &orderChoices,
                                                              &discStreamChoices, &crushMixBar, &reverbModeChoices,
                                                              &spaceKnob, &outputBar })
        addAndMakeVisible (c);
    if (inputBar != nullptr)
        addAndMakeVisible (*inputBar);
}

CrushPanel::~CrushPanel() = default;

std::array<PlexaKnob*, 6> CrushPanel::meterKnobs()
{
    // These point at members, so they stay valid only while the panel lives.
    return { &crushKnob, &bitsKnob, &rateKnob, &toneKnob, &driveKnob, &spaceKnob };
}

void CrushPanel::resized()
{
    auto area = getLocalBounds();
    // The top and bottom halves share the height after a 10-unit gap. For example, a height of 410
    // gives 200 + 10 + 200.
    const int topHeight = juce::jmin (area.getHeight(), (area.getHeight() - 10) / 2);
    auto top = area.removeFromTop (topHeight);
    area.removeFromTop (10);
    auto bottom = area;

    // The left column holds crush and signal, and the right column holds console and reverb. For
    // example, a width of 610 gives round(600 * 0.42) = 252 on the left.
    const int leftWidth = juce::jmin (getWidth(), juce::roundToInt ((getWidth() - 10) * 0.42));
    crushSection = top.removeFromLeft (leftWidth);
    top.removeFromLeft (10);
    consoleSection = top;
    signalSection = bottom.removeFromLeft (leftWidth);
    bottom.removeFromLeft (10);
    reverbSection = bottom;

    {
        auto body = sectionBody (crushSection);
        const int iw = body.getWidth();
        snapChip.setBounds (body.removeFromBottom (34));
        body.removeFromBottom (6);
        // The crush knob takes 5/11 of the inner width but no more than the remaining height. Bits
        // and rate split what is left evenly.
        crushKnob.setBounds (body.removeFromLeft (juce::jmin (5 * iw / 11, body.getHeight(), iw)));
        bitsKnob.setBounds (body.removeFromLeft (body.getWidth() / 2));
        rateKnob.setBounds (body);
    }
    {
        auto body = sectionBody (consoleSection);
        const int iw = body.getWidth();
        adpcmChoices.setBounds (body.removeFromTop (82));
        body.removeFromTop (4);
        auto knobs = body;
        auto column = knobs.removeFromLeft (juce::jmin (9 * iw / 20, iw));
        // The 22-unit gap above the disc stream choices leaves room for its label, which is drawn
        // 16 above them.
        column.removeFromTop (22);
        discStreamChoices.setBounds (column.removeFromTop (92));
        knobs.removeFromLeft (6);
        toneKnob.setBounds (knobs.removeFromLeft (knobs.getWidth() / 2));
        driveKnob.setBounds (knobs);
    }
    {
        auto body = sectionBody (signalSection);
        // The strip is 44 + 4 + 44 when the input bar exists, otherwise just the 44-high mix bar.
        auto bars = body.removeFromBottom (inputBar != nullptr ? 92 : 44);
        crushMixBar.setBounds (bars.removeFromTop (44));
        if (inputBar != nullptr)
        {
            bars.removeFromTop (4);
            inputBar->setBounds (bars);
        }
        body.removeFromBottom (4);
        // The 16 and 22 gaps hold the anti-alias and order labels, and the rest is shared by the
        // two rows, capped at 54. For example, a body of 200 gives (200 - 38) / 2 = 81, so each
        // row is 54.
        const int rowHeight = juce::jmax (0, juce::jmin (54, (body.getHeight() - 38) / 2));
        body.removeFromTop (16);
        antiAliasChoices.setBounds (body.removeFromTop (rowHeight));
        body.removeFromTop (22);
        orderChoices.setBounds (body.removeFromTop (rowHeight));
    }
    {
        auto body = sectionBody (reverbSection);
        // The right column is a third of the width up to 104, with the output bar at its foot and
        // the space knob above it. The mode choices fill the rest.
        auto column = body.removeFromRight (juce::jmin (body.getWidth() / 3, 104));
        outputBar.setBounds (column.removeFromBottom (44));
        spaceKnob.setBounds (column);
        body.removeFromRight (10);
        reverbModeChoices.setBounds (body);
    }
}

void CrushPanel::paint (juce::Graphics& g)
{
    // Only the section chrome and labels go through the picture; the child controls paint
    // themselves on top.
    sections.draw (g, getLocalBounds(), [this] (juce::Graphics& picture) { paintSections (picture); });
}

void CrushPanel::paintSections (juce::Graphics& g)
{
    drawSection (g, crushSection, "crush");
    drawSection (g, consoleSection, "console");
    drawSection (g, signalSection, "signal");
    drawSection (g, reverbSection, "reverb");
    // These labels are drawn after the panels so they sit over them. They take their positions
    // from the controls' bounds, so they follow resized().
    drawLabelAbove (g, antiAliasChoices, "anti-alias");
    drawLabelAbove (g, orderChoices, "order");
    drawLabelAbove (g, discStreamChoices, "disc stream");
}

//==============================================================================
PlayPage::PlayPage (PlexaProcessorBase& p)
    : processor (p),
      browser (p, true),
      mascot (MascotSlot::create (p)),
      crushKnob (p, "crushMacro", "Crush", PlexaKnob::large),
      spaceKnob (p, "reverbMix", "Space", PlexaKnob::large),
      attackKnob (p, "attack", "Attack", PlexaKnob::large),
      releaseKnob (p, "release", "Release", PlexaKnob::large),
      detuneKnob (p, "detune", "Detune", PlexaKnob::large),
      volumeKnob (p, "volume", "Volume", PlexaKnob::large),
      voicesBar (p, "voices", "Voices", 64, true),
      bendBar (p, "bendRange", "Bend", 24, true),
      keyboard (p.getKeyboardState(), juce::MidiKeyboardComponent::horizontalKeyboard)
{
    // Notes 36 to 96 span five octaves with 36 white keys, and resized() divides the width by that
    // count. Focus is not taken, so clicking the keyboard does not capture computer-key input.
    keyboard.setAvailableRange (36, 96);
    keyboard.setOctaveForMiddleC (4);
    keyboard.setScrollButtonsVisible (false);
    keyboard.setWantsKeyboardFocus (false);
    keyboard.setMouseClickGrabsKeyboardFocus (false);

    for (auto* c : std::initializer_list<juce::Component*> { &browser, mascot.get(), &crushKnob, &spaceKnob, &attackKnob,
                                                              &releaseKnob, &detuneKnob, &volumeKnob, &voicesBar, &bendBar,
                                                              &keyboard })
        addAndMakeVisible (c);
}

PlayPage::~PlayPage() = default;

std::array<PlexaKnob*, 6> PlayPage::meterKnobs()
{
    return { &crushKnob, &spaceKnob, &attackKnob, &releaseKnob, &detuneKnob, &volumeKnob };
}

void PlayPage::resized()
{
    auto area = getLocalBounds();
    const int W = area.getWidth(), H = area.getHeight();

    const int kh = juce::jmin (H, 58);
    // The keyboard is inset 2 units within its strip of at most 58, matching the 2-unit frame that
    // paint() draws around it.
    keyboard.setBounds (2, H - kh + 2, juce::jmax (0, W - 7), juce::jmax (0, kh - 4));
    // With 36 white keys, this makes the visible range fill the keyboard's width exactly.
    keyboard.setKeyWidth ((float) keyboard.getWidth() / 36.0f);

    auto upper = area.removeFromTop (H - kh);
    upper.removeFromBottom (12);

    // From left to right: the browser up to 256, the mascot up to 290, then the performance
    // section, with 10-unit gaps between them.
    browser.setBounds (upper.removeFromLeft (juce::jmin (W, 256)));
    upper.removeFromLeft (10);
    mascot->setBounds (upper.removeFromLeft (juce::jmin (upper.getWidth(), 290)));
    upper.removeFromLeft (10);
    performanceSection = upper;

    auto body = sectionBody (performanceSection);
    // The 92-unit strip holds a 4 gap and the 42-high voices bar, then a 4 gap and the 42-high
    // bend bar.
    auto bars = body.removeFromBottom (92);
    bars.removeFromTop (4);
    voicesBar.setBounds (bars.removeFromTop (42));
    bars.removeFromTop (4);
    bendBar.setBounds (bars.removeFromTop (42));

    const int iw = body.getWidth();
    auto placeRow = [iw] (juce::Rectangle<int> row, std::initializer_list<PlexaKnob*> knobs)
    {
        int column = 0;
        for (auto* knob : knobs)
        {
            // The first two knobs get a third of the body width each, and the last takes the
            // remainder, so rounding leftovers land there. For example, a width of 301 gives 100,
            // 100 and 101.
            const auto cell = column < 2 ? row.removeFromLeft (iw / 3) : row;
            knob->setBounds (cell.reduced (2, 4));
            ++column;
        }
    };
    // Crush, space and volume go in the upper half; attack, release and detune go in the lower
    // half.
    auto firstRow = body.removeFromTop (body.getHeight() / 2);
    placeRow (firstRow, { &crushKnob, &spaceKnob, &volumeKnob });
    placeRow (body, { &attackKnob, &releaseKnob, &detuneKnob });
}

void PlayPage::paint (juce::Graphics& g)
{
    // The section is cached on its own rectangle, so that the mascot's frames beside it never
    // have to go through the picture.
    performancePicture.draw (g, performanceSection, [this] (juce::Graphics& picture)
                             { drawSection (picture, performanceSection, "performance"); });

    // The outline colour is filled once offset by (3, 4) as a drop shadow, then in place. The
    // keyboard paints over all but the 2-unit rim.
    const auto frame = keyboard.getBounds().toFloat().expanded (2);
    g.setColour (PlexaTheme::palette().outline);
    g.fillRoundedRectangle (frame.translated (3, 4), 5);
    g.fillRoundedRectangle (frame, 5);
}

//==============================================================================
FxPage::FxPage (PlexaProcessorBase& processor)
    : mascot (MascotSlot::create (processor)), browser (processor, false), crushPanel (processor, true)
{
    addAndMakeVisible (*mascot);
    addAndMakeVisible (browser);
    addAndMakeVisible (crushPanel);
}

FxPage::~FxPage() = default;

void FxPage::resized()
{
    auto area = getLocalBounds();
    // The left column is up to 222 wide, with the mascot at most 262 high and the browser below
    // it. The crush panel, built as the effect's with its input bar, takes the rest after a
    // 10-unit gap.
    auto left = area.removeFromLeft (juce::jmin (getWidth(), 222));
    mascot->setBounds (left.removeFromTop (juce::jmin (getHeight(), 262)));
    left.removeFromTop (10);
    browser.setBounds (left);
    area.removeFromLeft (10);
    crushPanel.setBounds (area);
}
