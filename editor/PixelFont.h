// PixelFont: blocky bitmap lettering for captions, labels, read-outs and the logo, drawn as
// filled rectangles at a chosen pixel scale.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace PixelFont
{
// One bitmap character. Row r, column j (0 = leftmost) is set when bit (width - 1 - j) of
// rows[r] is 1. Rows 0 ... 6 are the body of a text glyph, rows 7 and 8 its descenders.
struct Glyph
{
    int width = 0;
    std::array<std::uint16_t, 16> rows {};
};

using GlyphLookup = const Glyph& (*) (wchar_t);

// The text glyph set: upper case is drawn with the lower-case glyphs, en and em dashes with the
// hyphen, anything else missing with "?".
const Glyph& glyphFor (wchar_t character);
// The logo glyph set (12 rows, two-pixel strokes): exactly the letters of the product names;
// anything missing is a blank of width 3.
const Glyph& logoGlyphFor (wchar_t character);

// Drawn width of one line: glyph widths plus one pixel between neighbours, times the scale.
float measure (const juce::String& text, float scale, GlyphLookup lookup = glyphFor);

// One line of text glyphs placed in the area by the justification (no clipping, no wrapping).
void draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
           juce::Justification justification, float scale);

// One line with its top-left corner at the origin.
void drawGlyphs (juce::Graphics& g, const juce::String& text, juce::Point<float> origin, float scale,
                 GlyphLookup lookup = glyphFor);

// Draws the text at the largest of the scales 2, 1.5 and 1 (not above maxScale) at which it fits
// the area, on one line or broken at the space nearest the middle into two (never leaving a
// single character alone on a line). Returns false and
// draws nothing when it fits at none of them.
bool drawFitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                 juce::Justification justification, float maxScale);
} // namespace PixelFont
