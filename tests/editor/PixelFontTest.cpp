// The bitmap lettering: lookups, measuring, pixel-exact drawing and fitting into a box.
#include "editor/PixelFont.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

using editortest::render;
using editortest::sameImages;

namespace
{
const auto white = juce::Colours::white;

// Draws in white on a transparent image, so any pixel with non-zero alpha was touched by the text.
juce::Image drawn (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    return render (width, height, [&] (juce::Graphics& g) { g.setColour (white); paint (g); });
}

bool isSet (const juce::Image& image, int x, int y)
{
    // Any non-zero alpha counts, so a faintly blended edge pixel is reported as set too.
    return image.getPixelAt (x, y).getAlpha() != 0;
}
} // namespace

// The checks compare addresses, so two characters pass only if they share one glyph object, not
// merely equal bitmaps.
TEST (PixelFont, LooksCharactersUpInTheTextSet)
{
    using PixelFont::glyphFor;
    const auto& question = glyphFor (L'?');
    // Upper case is drawn with lower-case glyphs; missing characters with "?"; dashes with "-".
    EXPECT_EQ (&glyphFor (L'H'), &glyphFor (L'h'));
    EXPECT_EQ (&glyphFor (L'\u00dc'), &question);
    EXPECT_EQ (&glyphFor (L'\u00fc'), &question);
    EXPECT_EQ (&glyphFor (L'\u2013'), &glyphFor (L'-'));
    EXPECT_EQ (&glyphFor (L'\u2014'), &glyphFor (L'-'));
    // These two characters have glyphs of their own rather than the fallback.
    EXPECT_NE (&glyphFor (L'\u00a3'), &question);
    EXPECT_NE (&glyphFor (L'\u2665'), &question);
    EXPECT_EQ (glyphFor (L'g').rows[8], 0b01110);  // descender
    EXPECT_EQ (glyphFor (L' ').width, 3);
}

// Each letter of the name must have its own glyph (not the one returned for a space), a width from
// 2 to 12, ink on row 11 and none on row 12.
TEST (PixelFont, LogoSetHoldsTheProductNamesInTwelveHeavyRows)
{
    for (auto c : juce::String ("KorvelFX"))
    {
        const auto& glyph = PixelFont::logoGlyphFor ((wchar_t) c);
        EXPECT_NE (&glyph, &PixelFont::logoGlyphFor (L' ')) << (char) c;
        EXPECT_GE (glyph.width, 2);
        EXPECT_LE (glyph.width, 12);
        EXPECT_NE (glyph.rows[11], 0) << (char) c << " stands on row 11";
        EXPECT_EQ (glyph.rows[12], 0);
    }
    // Lookup is by exact character, so a lower-case 'k' gets the same glyph as a space.
    EXPECT_EQ (&PixelFont::logoGlyphFor (L'k'), &PixelFont::logoGlyphFor (L' ')) << "case-sensitive";
    EXPECT_EQ (PixelFont::logoGlyphFor (L'Z').width, 3);
    EXPECT_NE (PixelFont::logoGlyphFor (L'K').rows[0], 0) << "capitals start at row 0";
    EXPECT_EQ (PixelFont::logoGlyphFor (L'o').rows[2], 0) << "x-height letters start at row 3";
}

// The width is the sum of the glyph widths plus one pixel between neighbours, times the scale,
// with no rounding and 0 for an empty string.
TEST (PixelFont, MeasuresGlyphWidthsPlusOnePixelBetweenThem)
{
    struct Case
    {
        const char* text;
        float scale;
        float width;
    };
    // "LOW PASS" at scale 1 is low 14 + 1 + space 3 + 1 + pass 23 = 42, measured with lower-case
    // glyphs, and doubles to 84; "i" at 2 is one pixel wide with no gaps; 11 × 1.5 gives 16.5.
    const Case cases[] = {
        { "ab", 1, 11 }, { "ab", 1.5f, 16.5f }, { "", 1, 0 }, { "", 2, 0 }, { "i", 2, 2 },
        { "LOW PASS", 1, 42 }, { "LOW PASS", 2, 84 }, { "low", 2, 28 }, { "pass", 2, 46 },
        { "1\xe2\x80\x93" "2", 1, 14 },  // 3 + 1 + 4 + 1 + 5: the en dash measures as "-"
        { "\xc3\x9c" "ber", 1, 22 },     // ? b e r
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (PixelFont::measure (juce::String::fromUTF8 (c.text), c.scale), c.width) << c.text << " @ " << c.scale;
    // The lookup function is a parameter, and the logo set is measured by the same rule: twice K's
    // width plus one plus o's width.
    EXPECT_FLOAT_EQ (PixelFont::measure ("Ko", 2, PixelFont::logoGlyphFor),
                     2.0f * (float) (PixelFont::logoGlyphFor (L'K').width + 1 + PixelFont::logoGlyphFor (L'o').width));
}

TEST (PixelFont, AGlyphAtScaleOneIsItsBitmap)
{
    // Lower case, digits, punctuation and two non-ASCII characters given as UTF-8, each drawn
    // alone at (2, 3) in a 20 × 20 image.
    const juce::String characters = juce::String::fromUTF8 ("abcdefghijklmnopqrstuvwxyz0123456789 .,:'!?-+=/%()<>&_\xc2\xa3\xe2\x99\xa5");
    for (auto c : characters)
    {
        const auto& glyph = PixelFont::glyphFor ((wchar_t) c);
        const auto image = drawn (20, 20, [&] (juce::Graphics& g) { PixelFont::drawGlyphs (g, juce::String::charToString (c), { 2, 3 }, 1); });
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
            {
                // r and j are the row and column inside the glyph; column j is bit width − 1 − j
                // of the row, so the highest used bit is the leftmost pixel: in a 5-wide glyph,
                // column 0 reads bit 4.
                const int r = y - 3, j = x - 2;
                const bool expected = r >= 0 && r < 16 && j >= 0 && j < glyph.width && ((glyph.rows[(size_t) r] >> (glyph.width - 1 - j)) & 1);
                ASSERT_EQ (isSet (image, x, y), expected) << "glyph " << (int) c << " at " << x << "," << y;
                if (expected)
                {
                    // Set pixels must be exactly the drawing colour, which rules out anti-aliased
                    // edges.
                    ASSERT_EQ (image.getPixelAt (x, y), white) << "crisp, not blended";
                }
            }
    }
}

TEST (PixelFont, DrawsAtWholePixelsWhateverTheOrigin)
{
    // A fractional origin is rounded, so an integer scale stays crisp.
    const auto a = drawn (40, 20, [] (juce::Graphics& g) { PixelFont::drawGlyphs (g, "ab", { 3.4f, 2.5f }, 2); });
    // 3.4 rounds to 3 and 2.5 to 3, so both origins draw the same pixels.
    const auto b = drawn (40, 20, [] (juce::Graphics& g) { PixelFont::drawGlyphs (g, "ab", { 3, 3 }, 2); });
    EXPECT_TRUE (sameImages (a, b));
}

TEST (PixelFont, DrawPlacesTheLineByJustification)
{
    // "ab" is 11 wide and 7 high at scale 1; area (10, 10, 40, 20).
    struct Case
    {
        juce::Justification justification;
        int x, y;
    };
    // bottomRight gives 50 − 11 = 39 and 30 − 7 = 23; centredLeft keeps x at 10 and takes y from
    // the centred case.
    const Case cases[] = {
        { juce::Justification::topLeft, 10, 10 },
        { juce::Justification::centred, 25, 17 },        // 10 + 20 - 5.5 = 24.5 → 25; 10 + 10 - 3.5 = 16.5 → 17
        { juce::Justification::bottomRight, 39, 23 },
        { juce::Justification::centredLeft, 10, 17 },
    };
    for (const auto& c : cases)
    {
        const auto viaDraw = drawn (60, 40, [&] (juce::Graphics& g) { PixelFont::draw (g, "ab", { 10, 10, 40, 20 }, c.justification, 1); });
        // The reference draws the glyphs directly at the expected whole-pixel origin.
        const auto expected = drawn (60, 40, [&] (juce::Graphics& g) { PixelFont::drawGlyphs (g, "ab", { (float) c.x, (float) c.y }, 1); });
        EXPECT_TRUE (sameImages (viaDraw, expected)) << c.justification.getFlags();
    }
}

TEST (PixelFont, FittingPrefersTheLargestScaleThenOneLine)
{
    using J = juce::Justification;
    struct Line
    {
        const char* text;
        juce::Rectangle<float> area;
        float scale;
    };
    struct Case
    {
        const char* text;
        juce::Rectangle<float> area;
        float maxScale;
        std::vector<Line> lines;
    };
    // Lines are 7 × scale high with a 2 × scale gap and are centred as a block. Two lines at scale
    // 2 take 14 + 4 + 14 = 32 of 40, so they start at 4 and 22; at scale 1, 7 + 2 + 7 = 16 of 40
    // puts them at 12 and 21.
    const std::vector<Case> cases = {
        // Too wide on one line at every scale: "low" / "pass" at scale 2, 4 and 22 below the top.
        { "LOW PASS", { 0, 0, 60, 40 }, 2, { { "low", { 0, 4, 60, 14 }, 2 }, { "pass", { 0, 22, 60, 14 }, 2 } } },
        // Position 4 and 3 hold letters, 5 the space.
        { "ab cd ef", { 0, 0, 30, 40 }, 1, { { "ab cd", { 0, 12, 30, 7 }, 1 }, { "ef", { 0, 21, 30, 7 }, 1 } } },
        // One line fits at scale 2.
        { "LOW PASS", { 0, 0, 90, 20 }, 2, { { "LOW PASS", { 0, 0, 90, 20 }, 2 } } },
        // maxScale 1.5 rules out 2: one line at 1.5 (63 wide).
        { "LOW PASS", { 0, 0, 90, 40 }, 1.5f, { { "LOW PASS", { 0, 0, 90, 40 }, 1.5f } } },
        // Two lines at 2 beat one line at 1.5.
        { "LOW PASS", { 0, 0, 70, 40 }, 2, { { "low", { 0, 4, 70, 14 }, 2 }, { "pass", { 0, 22, 70, 14 }, 2 } } },
        // A break would leave "s" alone: one line at 1.5 (60 wide) instead of two lines at 2.
        { "STUDIO S", { 0, 0, 60, 40 }, 2, { { "STUDIO S", { 0, 0, 60, 40 }, 1.5f } } },
        // Lines are trimmed of the spaces around the break.
        { "ab  cd", { 0, 0, 14, 40 }, 1, { { "ab", { 0, 12, 14, 7 }, 1 }, { "cd", { 0, 21, 14, 7 }, 1 } } },
    };
    for (const auto& c : cases)
    {
        bool fitted = false;
        const auto image = drawn (100, 50, [&] (juce::Graphics& g) { fitted = PixelFont::drawFitted (g, c.text, c.area, J::centred, c.maxScale); });
        // Each expected line is drawn centred in a full-width rectangle of its own height, at its
        // given scale.
        const auto expected = drawn (100, 50, [&] (juce::Graphics& g)
                                     {
                                         for (const auto& line : c.lines)
                                             PixelFont::draw (g, line.text, line.area, J::centred, line.scale);
                                     });
        EXPECT_TRUE (fitted) << c.text;
        EXPECT_TRUE (sameImages (image, expected)) << c.text << " in " << c.area.toString();
    }
}

TEST (PixelFont, TextThatFitsNowhereIsNotDrawn)
{
    struct Case
    {
        const char* text;
        juce::Rectangle<float> area;
        float maxScale;
    };
    // "ab" at 0.5 would be 5.5 × 3.5 and would fit, so a maxScale below 1 leaves no scale to try.
    const Case cases[] = {
        { "LOW PASS", { 0, 0, 20, 40 }, 2 },      // "pass" alone is 23 wide at scale 1
        { "nospaceshere", { 0, 0, 30, 40 }, 2 },  // no break point, 59 wide at 1
        { "ab", { 0, 0, 40, 6 }, 2 },             // lower than 7 pixels
        { "abcdefgh i", { 0, 0, 40, 40 }, 2 },    // no break beside a lone letter, 52 wide at 1
        { "ab", { 0, 0, 40, 20 }, 0.5f },         // no allowed scale
    };
    for (const auto& c : cases)
    {
        bool fitted = true;
        const auto image = drawn (60, 50, [&] (juce::Graphics& g) { fitted = PixelFont::drawFitted (g, c.text, c.area, juce::Justification::centred, c.maxScale); });
        EXPECT_FALSE (fitted) << c.text;
        // Nothing drawn means the result equals a blank image of the same size.
        EXPECT_TRUE (sameImages (image, drawn (60, 50, [] (juce::Graphics&) {}))) << c.text;
    }
}
