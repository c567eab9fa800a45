/*
 * Implements the editor's look-and-feel. Each draw override reads the active palette and the
 * component's "style" property through styleOf, and picks colours, sizes and shapes from them,
 * drawing most shapes through PlexaTheme helpers. refreshColours copies the palette into JUCE's
 * colour identifiers and has to be rerun, followed by a look-and-feel change notification,
 * whenever the palette changes. Paths come from a small thread-local pool, so painting reuses
 * their storage. Knobs split their painting: lit ticks are drawn on every paint, while the rest of
 * the dial is rendered through a PaintCache picture keyed on the values it depends on.
 */
#include "editor/PlexaLookAndFeel.h"

#include "editor/PaintCache.h"
#include "editor/PixelFont.h"

#include <cmath>

using PlexaTheme::palette;
using PlexaTheme::styleOf;

namespace
{
// Paths reused between paints so that drawing a knob or a bar does not allocate them again;
// `slot` tells apart those in use at the same time.
juce::Path& scratchPath (int slot = 0)
{
    // Two paths per thread, so paints on different threads never share one. Each request clears
    // the path, so a caller must be done with a slot before the same slot is requested again.
    thread_local juce::Path paths[2];
    auto& path = paths[slot];
    path.clear();
    return path;
}

bool isToggledStyle (const juce::String& style)
{
    // Tabs and chips are the styles whose toggled state draws as held down and in the accent
    // colour.
    return style == "tab" || style == "chip";
}
} // namespace

PlexaLookAndFeel::PlexaLookAndFeel()
{
    // Fills the colour table at once, so the first paint already uses the palette.
    refreshColours();
}

PlexaLookAndFeel::~PlexaLookAndFeel() = default;

void PlexaLookAndFeel::refreshColours()
{
    const auto& p = palette();
    const auto clear = juce::Colours::transparentBlack;
    // Each pair maps a JUCE colour identifier to a palette entry; the list-box background and the
    // keyboard shadow are set fully transparent.
    const std::pair<int, juce::Colour> mapping[] = {
        { juce::ResizableWindow::backgroundColourId, p.background },
        { juce::Label::textColourId, p.text },
        { juce::TextButton::textColourOffId, p.text },
        { juce::TextButton::textColourOnId, p.textOnAccent },
        { juce::ComboBox::textColourId, p.text },
        { juce::ComboBox::arrowColourId, p.textDim },
        { juce::PopupMenu::backgroundColourId, p.panel },
        { juce::PopupMenu::textColourId, p.text },
        { juce::PopupMenu::highlightedBackgroundColourId, p.accent },
        { juce::PopupMenu::highlightedTextColourId, p.textOnAccent },
        { juce::TextEditor::textColourId, p.screenText },
        { juce::TextEditor::highlightColourId, p.accent.withAlpha (0.45f) },
        { juce::TextEditor::highlightedTextColourId, p.screenText },
        { juce::CaretComponent::caretColourId, p.accent },
        { juce::ListBox::backgroundColourId, clear },
        { juce::ScrollBar::thumbColourId, p.textDim.withAlpha (0.4f) },
        { juce::AlertWindow::backgroundColourId, p.panel },
        { juce::AlertWindow::textColourId, p.text },
        { juce::AlertWindow::outlineColourId, p.outline },
        { juce::Slider::textBoxTextColourId, p.text },
        { juce::MidiKeyboardComponent::whiteNoteColourId, p.whiteKey },
        { juce::MidiKeyboardComponent::blackNoteColourId, p.blackKey },
        { juce::MidiKeyboardComponent::keySeparatorLineColourId, p.outline.withAlpha (0.6f) },
        { juce::MidiKeyboardComponent::keyDownOverlayColourId, p.accent },
        { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, p.tealLight.withAlpha (0.45f) },
        { juce::MidiKeyboardComponent::shadowColourId, clear },
        { juce::MidiKeyboardComponent::textLabelColourId, p.textOnLight.withAlpha (0.6f) },
        { juce::KeyboardComponentBase::upDownButtonBackgroundColourId, p.key },
        { juce::KeyboardComponentBase::upDownButtonArrowColourId, p.textDim },
    };
    for (const auto& [id, colour] : mapping)
        setColour (id, colour);
}

void PlexaLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                      bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool)
{
    g.setColour (palette().textDim.withAlpha (isMouseOver ? 0.6f : 0.35f));
    // In either orientation the thumb is a 4 px bar centred across the track, with 2 px rounded
    // corners.
    const auto thumb = isScrollbarVertical ? juce::Rectangle<int> (x + width / 2 - 2, thumbStartPosition, 4, thumbSize)
                                           : juce::Rectangle<int> (thumbStartPosition, y + height / 2 - 2, thumbSize, 4);
    g.fillRoundedRectangle (thumb.toFloat(), 2);
}

void PlexaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& style = styleOf (button);
    // Ghost buttons have no background; only their text is drawn.
    if (style == "ghost")
        return;

    const auto& p = palette();
    const bool on = button.getToggleState();
    // Secondary and any unknown style keep the plain key colour; tabs and chips switch to the
    // accent colour when toggled on.
    auto colour = p.key;
    if (style == "tab")
        colour = on ? p.accent : p.key;
    else if (style == "chip")
        colour = on ? p.accent : p.whiteKey;
    else if (style == "primary")
        colour = p.accent;

    // Hover brightens the colour only while the button is not pressed, and a disabled button is
    // drawn at half opacity on top of whichever colour was chosen.
    if (shouldDrawButtonAsHighlighted && ! shouldDrawButtonAsDown)
        colour = colour.brighter (0.07f);
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);

    // A toggled tab or chip is drawn pressed even with the mouse up, so the selected tab looks
    // held down.
    const bool pressed = shouldDrawButtonAsDown || (isToggledStyle (style) && on);
    PlexaTheme::drawKey (g, button.getLocalBounds().toFloat(), colour, pressed);
}

juce::Font PlexaLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    const auto& style = styleOf (button);
    const auto height = (float) buttonHeight;
    // Height scales with the given value and is clamped. drawButtonText passes its text area, so a
    // 34 px tab gives 27 px, and 0.36 x 27 = 9.7 is clamped up to 10.
    if (style == "tab")
        return PlexaTheme::displayFont (juce::jlimit (10.0f, 13.0f, 0.36f * height));
    if (style == "chip")
        return PlexaTheme::bodyFont (juce::jlimit (11.0f, 13.0f, 0.42f * height), true);
    return PlexaTheme::bodyFont (juce::jlimit (11.0f, 14.5f, 0.44f * height), true);
}

void PlexaLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool shouldDrawButtonAsDown)
{
    const auto& style = styleOf (button);
    const auto& p = palette();
    const bool on = button.getToggleState();

    auto colour = p.text;
    // Text on an accent face (primary, or a toggled tab or chip) uses textOnAccent; an untoggled
    // chip sits on the light whiteKey face and uses textOnLight.
    if (style == "primary" || (isToggledStyle (style) && on))
        colour = p.textOnAccent;
    else if (style == "chip")
        colour = p.textOnLight;
    else if (style == "ghost")
        colour = p.textDim;
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);

    const auto width = (float) button.getWidth();
    const auto height = (float) button.getHeight();
    juce::Rectangle<float> area;
    if (style == "ghost")
    {
        area = { 4, 2, juce::jmax (0.0f, width - 8), juce::jmax (0.0f, height - 4) };
    }
    else
    {
        // Non-ghost styles leave the bottom 3 px out of the face, and a down or toggled button
        // moves its text 3 px lower.
        const auto faceHeight = juce::jmax (0.0f, height - 3);
        const auto top = shouldDrawButtonAsDown || (isToggledStyle (style) && on) ? 3.0f : 0.0f;
        area = { 4, top + 2, juce::jmax (0.0f, width - 8), juce::jmax (0.0f, faceHeight - 4) };
    }

    g.setColour (colour);
    const auto& text = button.getButtonText();
    // The pixel font is tried first; the regular font is used only when drawFitted returns false.
    if (PixelFont::drawFitted (g, text, area, juce::Justification::centred, 2))
        return;

    g.setFont (getTextButtonFont (button, juce::roundToInt (area.getHeight())));
    // Allows up to two lines and squeezes the text horizontally to no less than 80% before
    // truncating it.
    g.drawFittedText (text, area.toNearestInt(), juce::Justification::centred, 2, 0.8f);
}

void PlexaLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& window, const juce::Rectangle<int>& textArea,
                                     juce::TextLayout& layout)
{
    const auto& p = palette();
    g.fillAll (p.panel);
    g.setColour (p.teal);
    // A 6 px teal strip across the top and a 2 px outline frame the panel before the message
    // layout is drawn.
    g.fillRect (0, 0, window.getWidth(), 6);
    g.setColour (p.outline);
    g.drawRect (window.getLocalBounds(), 2);
    g.setColour (p.text);
    layout.draw (g, textArea.toFloat());
}

juce::Font PlexaLookAndFeel::getAlertWindowTitleFont()
{
    return PlexaTheme::displayFont (15);
}

juce::Font PlexaLookAndFeel::getAlertWindowMessageFont()
{
    return PlexaTheme::bodyFont (15);
}

juce::Font PlexaLookAndFeel::getAlertWindowFont()
{
    return PlexaTheme::bodyFont (14);
}

void PlexaLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    // Text fields are drawn as screens over their whole area.
    PlexaTheme::drawScreen (g, { 0, 0, (float) width, (float) height });
}

void PlexaLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The accent outline appears only while the text editor or one of its children has the
    // keyboard focus.
    if (! editor.hasKeyboardFocus (true))
        return;
    g.setColour (palette().accent);
    g.drawRoundedRectangle (1, 1, (float) juce::jmax (0, width - 2), (float) juce::jmax (0, height - 2), 4, 2);
}

void PlexaLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto& p = palette();
    g.fillAll (p.panel);
    g.setColour (p.outline);
    g.drawRect (0, 0, width, height, 2);
}

juce::Font PlexaLookAndFeel::getPopupMenuFont()
{
    return PlexaTheme::bodyFont (14);
}

void PlexaLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                     juce::ComboBox& box)
{
    const auto& p = palette();
    auto colour = p.key;
    if (! box.isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);
    // The arrow is placed relative to the face area that drawKey returns, not to the full bounds.
    const auto face = PlexaTheme::drawKey (g, { 0, 0, (float) width, (float) height }, colour, isButtonDown);

    const auto ax = face.getRight() - 16;
    const auto my = face.getY() + face.getHeight() / 2;
    auto& arrow = scratchPath();
    // A downward triangle 10 px wide and 6 px tall, centred 16 px in from the face's right edge.
    arrow.addTriangle (ax - 5, my - 2.5f, ax + 5, my - 2.5f, ax, my + 3.5f);
    g.setColour (p.accent);
    g.fillPath (arrow);
}

juce::Font PlexaLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return PlexaTheme::bodyFont (14);
}

void PlexaLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Leaves 30 px on the right for the arrow and 5 px at the bottom. The font is set only when it
    // differs, so repeated layouts leave a matching label alone.
    label.setBounds (1, 1, box.getWidth() - 30, box.getHeight() - 5);
    const auto font = PlexaTheme::bodyFont (14);
    if (label.getFont() != font)
        label.setFont (font);
}

juce::Font PlexaLookAndFeel::getLabelFont (juce::Label& label)
{
    // A label whose font has no height falls back to 14 px body text.
    return label.getFont().getHeight() > 0 ? label.getFont() : PlexaTheme::bodyFont (14);
}

void PlexaLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    // Only the "hp" style is custom; other linear sliders use LookAndFeel_V4.
    if (styleOf (slider) != "hp")
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto& p = palette();
    const auto& properties = slider.getProperties();
    // Uses at least one block, 16 by default.
    const int blocks = juce::jmax (1, (int) properties.getWithDefault ("blocks", 16));
    const bool count = (bool) properties.getWithDefault ("count", false);
    const int active = (int) properties.getWithDefault ("active", 0);
    const auto value = slider.getValue();
    // With "count" set, the value is the number of lit blocks, so 5.4 lights 5. Otherwise the
    // proportion along the range is scaled, so 0.5 of 16 blocks lights 8. The loop below stops at
    // the block count, so a larger value lights all blocks.
    const int filled = count ? juce::roundToInt (value)
                             : juce::roundToInt ((double) blocks * slider.valueToProportionOfLength (value));

    g.setColour (p.outline);
    g.fillRoundedRectangle ((float) x, (float) y, (float) width, (float) height, 5);

    const auto x0 = (float) x + 3;
    const auto y0 = (float) y + 3;
    const auto innerHeight = (float) juce::jmax (0, height - 6);
    // Gaps are narrower above 20 blocks. With a 206 px width, 16 blocks and 2 px gaps, each block
    // is (200 - 30) / 16 = 10.625 px wide.
    const auto gap = blocks > 20 ? 1.5f : 2.0f;
    const auto blockWidth = ((float) juce::jmax (0, width - 6) - (float) (blocks - 1) * gap) / (float) blocks;
    // The highlight strip at the top is a quarter of the block height, at most 3 px.
    const auto strip = juce::jlimit (0.0f, 3.0f, 0.25f * innerHeight);
    // Active blocks are the leading part of the filled ones and are drawn teal instead of accent;
    // an "active" value beyond the filled count adds nothing.
    const int activeBlocks = juce::jmin (active, filled, blocks);

    for (int i = 0; i < blocks; ++i)
    {
        const juce::Rectangle<float> block (x0 + (float) i * (blockWidth + gap), y0, blockWidth, innerHeight);
        if (i < activeBlocks || i < filled)
        {
            const bool isActive = i < activeBlocks;
            g.setColour (isActive ? p.tealLight : p.accent);
            g.fillRect (block);
            g.setColour (isActive ? p.knobLight : p.accentLight);
            g.fillRect (block.withHeight (strip));
        }
        else
        {
            g.setColour (p.unlit);
            g.fillRect (block);
        }
    }
}

void PlexaLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                         float startAngle, float endAngle, juce::Slider& slider)
{
    const auto& p = palette();
    const auto pi = juce::MathConstants<float>::pi;
    // Sizes derive from s, the shorter side, and the centre sits 2% of s above the middle.
    const auto s = (float) juce::jmin (width, height);
    const juce::Point<float> c ((float) x + (float) width / 2, (float) y + (float) height / 2 - 0.02f * s);

    // For s = 80: tick 8, tickGap 11.2, inset 3.2, radius 40 - 11.2 - 3.2 = 25.6, innerRadius
    // 28.8. The tick holds its 4 px minimum up to s = 40, and the inset its 2 px minimum up to s =
    // 50.
    const auto tick = 0.1f * s <= 4 ? 4.0f : 0.1f * s;
    const auto tickGap = 1.4f * tick;
    const auto inset = 0.04f * s <= 2 ? 2.0f : 0.04f * s;
    auto radius = 0.5f * s - tickGap - inset;
    const auto angle = startAngle + proportion * (endAngle - startAngle);

    const auto& properties = slider.getProperties();
    // level and phase default to 0, which leaves the lit ticks at their base length.
    const auto level = (float) (double) properties.getWithDefault ("level", 0.0);
    const auto phase = (float) (double) properties.getWithDefault ("phase", 0.0);

    // Up to s = 50 the tick width holds at 2.5 px with a fixed 0.75 corner.
    const bool small = 0.05f * s <= 2.5f;
    const auto tickWidth = small ? 2.5f : 0.05f * s;
    const auto tickCorner = small ? 0.75f : 0.3f * tickWidth;
    const auto innerRadius = radius + inset;

    // Eleven ticks around the dial. The unlit ones and the body (shadow, two faceted octagons,
    // pointer) change only when the knob turns or is pressed, so they come from a cached picture;
    // the lit ones, which the meter makes wobble, are drawn every time, in one path, beneath it.
    const auto tickTransform = [&] (int i)
    { return juce::AffineTransform::rotation (startAngle + (float) i / 10 * (endAngle - startAngle)).translated (c); };
    const auto isLit = [&] (int i) { return proportion >= (float) i / 10 - 0.001f; };
    // Each tick is built pointing up from the origin in slot 1, because the caller is filling slot
    // 0. It is rotated to i / 10 of the way from the start to the end angle and moved to the
    // centre.
    const auto addTick = [&] (juce::Path& ticks, int i, float length)
    {
        auto& shape = scratchPath (1);
        shape.addRoundedRectangle (-tickWidth / 2, -(innerRadius + length), tickWidth, length, tickCorner);
        ticks.addPath (shape, tickTransform (i));
    };

    auto& litTicks = scratchPath();
    // The factor 0.5 + 0.5 sin(...) lies in 0..1, so a lit tick ranges from tick to (1 + 0.4 x
    // level) x tick; the 1.7 step per index gives each tick its own phase.
    for (int i = 0; i <= 10; ++i)
        if (isLit (i))
            addTick (litTicks, i, tick * (1 + 0.4f * level * (0.5f + 0.5f * std::sin (1.7f * (float) i + 9 * phase))));
    g.setColour (p.accent);
    g.fillPath (litTicks);

    // A pressed knob shrinks by 5%; radius is part of the cache key, so the dial picture is
    // redrawn for it.
    if (slider.isMouseButtonDown())
        radius *= 0.95f;

    const auto outlineWidth = juce::jmax (1.5f, 0.025f * s);
    const auto shadowCentre = c + juce::Point<float> (0.025f * s, 0.04f * s);
    // The cached area covers the ticks with 1.4 tick lengths of margin past innerRadius, plus one
    // pixel once it is made into integer bounds.
    const auto dialArea = juce::Rectangle<float> (c, c).expanded (innerRadius + 1.4f * tick);
    // The picture is keyed on angle, radius, centre and size (the keyOf argument), so turning,
    // pressing, moving or resizing the knob gives a new key and a redrawn dial.
    PaintCache::of (slider, "knobDial")
        .draw (g, dialArea.getSmallestIntegerContainer().expanded (1),
               [&] (juce::Graphics& dial)
               {
                   // Slot 0 can be reused here because the lit ticks have already been filled.
                   auto& unlitTicks = scratchPath();
                   for (int i = 0; i <= 10; ++i)
                       if (! isLit (i))
                           addTick (unlitTicks, i, tick);
                   dial.setColour (p.unlit);
                   dial.fillPath (unlitTicks);

                   auto& shadow = scratchPath();
                   for (int k = 0; k < 8; ++k)
                   {
                       // Vertices at angle + pi/8 + k x pi/4 put the pointer direction at the
                       // middle of an edge. The shadow octagon is offset down and right to the
                       // shadow centre and enlarged by half the outline width.
                       const auto theta = angle + pi / 8 + (float) k * pi / 4;
                       const auto vertex = shadowCentre + juce::Point<float> (std::sin (theta), -std::cos (theta)) * (radius + outlineWidth / 2);
                       if (k == 0)
                           shadow.startNewSubPath (vertex);
                       else
                           shadow.lineTo (vertex);
                   }
                   shadow.closeSubPath();
                   dial.setColour (p.outline);
                   dial.fillPath (shadow);

                   PlexaTheme::drawFacetedOctagon (dial, c, radius, angle, p.knobBase, p.knobLight, p.outline, outlineWidth);
                   PlexaTheme::drawFacetedOctagon (dial, c, 0.52f * radius, angle, p.accentDark, p.accentLight, p.outline,
                                                   0.8f * outlineWidth);

                   // The direction (sin, -cos) makes angle 0 point straight up; the pointer line
                   // runs from 66% to 90% of the radius.
                   const juce::Point<float> direction (std::sin (angle), -std::cos (angle));
                   dial.setColour (p.outline);
                   dial.drawLine ({ c + direction * (0.66f * radius), c + direction * (0.9f * radius) }, tickWidth);
               },
               PaintCache::keyOf ({ angle, radius, c.x, c.y, s }));
}

int PlexaLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    // "hp" bars have no thumb, so 0. Other sliders get half their cross-axis size capped at 12,
    // e.g. 10 for a 20 px high horizontal slider.
    if (styleOf (slider) == "hp")
        return 0;
    const bool horizontal = slider.isHorizontal();
    const auto extent = horizontal ? slider.getHeight() : slider.getWidth();
    return juce::jmin (12, (int) (0.5 * extent));
}
