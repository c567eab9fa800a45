/*
 * Builds two bitmap glyph sets from text tables on first use, then measures and draws strings with
 * them as filled rectangles at a pixel scale. Lookup functions map a character to a glyph. The
 * range functions walk a UTF-8 string between two pointers, so trimmed or split parts of a text
 * need no copies. drawFitted picks a scale and a one- or two-line layout. It hands each line to
 * drawRangeIn, which places it by the justification and calls drawRange to batch every run of set
 * pixels into one fill.
 */
#include "editor/PixelFont.h"

#include <cmath>
#include <cwctype>
#include <map>

namespace PixelFont
{
namespace
{
// One table entry: a character and its bitmap as text, one row per "|"-separated token.
struct Source
{
    wchar_t character;
    const char* rows;  // "#" set, "." clear, rows separated by "|"
};

const Source sources[] = {
    { L'a', ".....|.....|.###.|....#|.####|#...#|.####" },
    { L'b', "#....|#....|####.|#...#|#...#|#...#|####." },
    { L'c', ".....|.....|.####|#....|#....|#....|.####" },
    { L'd', "....#|....#|.####|#...#|#...#|#...#|.####" },
    { L'e', ".....|.....|.###.|#...#|#####|#....|.####" },
    { L'f', "..##|.#..|####|.#..|.#..|.#..|.#.." },
    { L'g', ".....|.....|.####|#...#|#...#|#...#|.####|....#|.###." },
    { L'h', "#....|#....|####.|#...#|#...#|#...#|#...#" },
    { L'i', "#|.|#|#|#|#|#" },
    { L'j', "..#|...|..#|..#|..#|..#|..#|..#|##." },
    { L'k', "#...|#...|#..#|#.#.|##..|#.#.|#..#" },
    { L'l', "#.|#.|#.|#.|#.|#.|.#" },
    { L'm', ".....|.....|##.#.|#.#.#|#.#.#|#.#.#|#.#.#" },
    { L'n', ".....|.....|####.|#...#|#...#|#...#|#...#" },
    { L'o', ".....|.....|.###.|#...#|#...#|#...#|.###." },
    { L'p', ".....|.....|####.|#...#|#...#|#...#|####.|#....|#...." },
    { L'q', ".....|.....|.####|#...#|#...#|#...#|.####|....#|....#" },
    { L'r', "....|....|#.##|##..|#...|#...|#..." },
    { L's', ".....|.....|.####|#....|.###.|....#|####." },
    { L't', ".#..|.#..|####|.#..|.#..|.#..|..##" },
    { L'u', ".....|.....|#...#|#...#|#...#|#...#|.####" },
    { L'v', ".....|.....|#...#|#...#|#...#|.#.#.|..#.." },
    { L'w', ".....|.....|#...#|#...#|#.#.#|#.#.#|.#.#." },
    { L'x', ".....|.....|#...#|.#.#.|..#..|.#.#.|#...#" },
    { L'y', ".....|.....|#...#|#...#|#...#|#...#|.####|....#|.###." },
    { L'z', ".....|.....|#####|...#.|..#..|.#...|#####" },
    { L'0', ".###.|#...#|#..##|#.#.#|##..#|#...#|.###." },
    { L'1', ".#.|##.|.#.|.#.|.#.|.#.|###" },
    { L'2', ".###.|#...#|....#|..##.|.#...|#....|#####" },
    { L'3', "####.|....#|....#|.###.|....#|....#|####." },
    { L'4', "...#.|..##.|.#.#.|#..#.|#####|...#.|...#." },
    { L'5', "#####|#....|####.|....#|....#|#...#|.###." },
    { L'6', "..##.|.#...|#....|####.|#...#|#...#|.###." },
    { L'7', "#####|....#|...#.|..#..|.#...|.#...|.#..." },
    { L'8', ".###.|#...#|#...#|.###.|#...#|#...#|.###." },
    { L'9', ".###.|#...#|#...#|.####|....#|...#.|.##.." },
    { L' ', "..." },
    { L'.', ".|.|.|.|.|.|#" },
    { L',', "..|..|..|..|..|..|.#|#." },
    { L':', ".|.|.|#|.|.|#" },
    { L'\'', "#|#" },
    { L'!', "#|#|#|#|#|.|#" },
    { L'?', ".###.|#...#|....#|..##.|..#..|.....|..#.." },
    { L'-', "....|....|....|....|####" },
    { L'+', ".....|.....|..#..|..#..|#####|..#..|..#.." },
    { L'=', "....|....|....|####|....|####" },
    { L'/', "...|..#|..#|.#.|.#.|#..|#.." },
    { L'%', "##..#|##.#.|...#.|..#..|.#...|.#.##|#..##" },
    { L'(', ".#|#.|#.|#.|#.|#.|.#" },
    { L')', "#.|.#|.#|.#|.#|.#|#." },
    { L'<', "...#|..#.|.#..|#...|.#..|..#.|...#" },
    { L'>', "#...|.#..|..#.|...#|..#.|.#..|#..." },
    { L'&', ".##..|#..#.|#.#..|.#...|#.#.#|#..#.|.##.#" },
    { L'_', "....|....|....|....|....|....|....|####" },
    { L'\u00a3', "..##.|.#..#|.#...|###..|.#...|.#...|#####" },
    { L'\u2665', ".##.##.|#######|#######|#######|.#####.|..###..|...#..." },
};

// The logotype: 12 rows, two-pixel strokes; x-height letters use rows 3 ... 11.
const Source logoSources[] = {
    { L'K', "##.....###|##....###.|##...###..|##..###...|##.###....|######....|#######...|###..###..|##....###.|##.....###|##......##|##......##" },
    { L'o', "..........|..........|..........|..######..|.########.|###....###|##......##|##......##|##......##|###....###|.########.|..######.." },
    { L'r', ".......|.......|.......|##.####|#######|###....|##.....|##.....|##.....|##.....|##.....|##....." },
    { L'v', "..........|..........|..........|##......##|##......##|###....###|.##....##.|.###..###.|..##..##..|..######..|...####...|....##...." },
    { L'e', ".........|.........|.........|..#####..|.#######.|##.....##|#########|#########|##.......|##.......|.#######.|..######." },
    { L'l', "##|##|##|##|##|##|##|##|##|##|##|##" },
    { L'F', "#########|#########|##.......|##.......|##.......|########.|########.|##.......|##.......|##.......|##.......|##......." },
    { L'X', "##......##|###....###|.###..###.|..######..|...####...|....##....|....##....|...####...|..######..|.###..###.|###....###|##......##" },
    { L' ', "..." },
};

// Turns each table entry into row bit masks. A later entry for the same character replaces an
// earlier one in the map.
template <size_t count>
std::map<wchar_t, Glyph> buildGlyphs (const Source (&table)[count])
{
    std::map<wchar_t, Glyph> glyphs;
    for (const auto& source : table)
    {
        Glyph glyph;
        const auto rows = juce::StringArray::fromTokens (source.rows, "|", {});
        // The width comes from the first row alone and is clamped to 16. Only the first 15 rows
        // are read.
        glyph.width = juce::jlimit (0, 16, rows[0].length());
        for (int r = 0; r < juce::jmin (rows.size(), 15); ++r)
            for (int j = 1; j <= glyph.width; ++j)
                if (rows[r][j - 1] == '#')
                    glyph.rows[(size_t) r] |= (std::uint16_t) (1u << (glyph.width - j));
        glyphs[source.character] = glyph;
    }
    return glyphs;
}

const std::map<wchar_t, Glyph>& textGlyphs()
{
    // A function-local static: built once on the first call, with initialisation made thread-safe
    // by the language.
    static const auto glyphs = buildGlyphs (sources);
    return glyphs;
}

const std::map<wchar_t, Glyph>& logoGlyphs()
{
    static const auto glyphs = buildGlyphs (logoSources);
    return glyphs;
}

using Ptr = juce::CharPointer_UTF8;

// Both pointers walk the same string, so comparing byte addresses orders them.
bool before (Ptr a, Ptr b) { return a.getAddress() < b.getAddress(); }

// Sums each glyph's width plus one gap pixel, then drops the trailing gap. Widths 5 and 3 give
// 5+1+3+1−1 = 9 pixels, times the scale. An empty range gives 0 through the jmax.
float measureRange (Ptr begin, Ptr end, float scale, GlyphLookup lookup)
{
    int pixels = 0;
    for (auto p = begin; before (p, end);)
        pixels += lookup ((wchar_t) p.getAndAdvance()).width + 1;
    return (float) juce::jmax (0, pixels - 1) * scale;
}

// Narrows [begin, end) past leading and trailing whitespace. An all-whitespace range ends with
// begin == end.
void trim (Ptr& begin, Ptr& end)
{
    while (before (begin, end) && juce::CharacterFunctions::isWhitespace (*begin))
        ++begin;
    while (before (begin, end))
    {
        // Steps back one whole UTF-8 character, which may span several bytes. The character at the
        // end position itself is never read.
        auto last = end;
        --last;
        if (! juce::CharacterFunctions::isWhitespace (*last))
            break;
        end = last;
    }
}

// Fills every run of set pixels of the range's glyphs with one rectangle-list fill.
void drawRange (juce::Graphics& g, Ptr begin, Ptr end, juce::Point<float> origin, float scale, GlyphLookup lookup)
{
    // Kept between calls so that drawing a caption does not allocate.
    thread_local juce::RectangleList<float> rectangles;
    // The list survives between calls on this thread, so it must be emptied first.
    rectangles.clear();

    // Rounding the origin to whole pixels keeps every rectangle edge on the same grid as the glyph
    // pixels.
    auto x = std::round (origin.x);
    const auto y = std::round (origin.y);
    for (auto p = begin; before (p, end);)
    {
        const auto& glyph = lookup ((wchar_t) p.getAndAdvance());
        const int width = glyph.width;
        // A width-0 glyph adds no rectangles but still advances x by one gap.
        for (int r = 0; r < 15 && width > 0; ++r)
        {
            const auto mask = glyph.rows[(size_t) r];
            for (int j = 0; j < width;)
            {
                // Column j is bit (width − 1 − j). Clear columns are skipped one at a time.
                if (((mask >> (width - 1 - j)) & 1) == 0)
                {
                    ++j;
                    continue;
                }
                // Extends the run over consecutive set columns so one rectangle covers them: the
                // row "##.##" gives two rectangles, each 2 pixels wide.
                int n = 1;
                while (j + n < width && ((mask >> (width - 1 - j - n)) & 1) != 0)
                    ++n;
                rectangles.addWithoutMerging ({ x + (float) j * scale, y + (float) r * scale, (float) n * scale, scale });
                j += n;
            }
        }
        // Glyph width plus one gap column, the same advance measureRange counts.
        x += (float) (width + 1) * scale;
    }
    if (! rectangles.isEmpty())
        g.fillRectList (rectangles);
}

void drawRangeIn (juce::Graphics& g, Ptr begin, Ptr end, juce::Rectangle<float> area,
                  juce::Justification justification, float scale)
{
    const auto width = measureRange (begin, end, scale, glyphFor);
    auto x = area.getX();
    // Horizontal centring is tested before right. With neither flag set, the line stays
    // left-aligned.
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        x = area.getX() + area.getWidth() / 2 - width / 2;
    else if (justification.testFlags (juce::Justification::right))
        x = area.getRight() - width;

    // Default vertical centring uses the 7-row body only, with its top 3.5 rows above the middle.
    // Descenders are not counted.
    auto y = area.getY() + area.getHeight() / 2 - 3.5f * scale;
    if (justification.testFlags (juce::Justification::top))
        y = area.getY();
    else if (justification.testFlags (juce::Justification::bottom))
        y = area.getBottom() - 7 * scale;

    drawRange (g, begin, end, { x, y }, scale, glyphFor);
}

// The terminating null is the exclusive end used by all the range functions.
Ptr endOf (const juce::String& text)
{
    return text.getCharPointer().findTerminatingNull();
}
} // namespace

const Glyph& glyphFor (wchar_t character)
{
    // En and em dashes reuse the hyphen glyph.
    if (character == 0x2013 || character == 0x2014)
        character = L'-';
    const auto& glyphs = textGlyphs();
    // Lower-casing lets capitals find the lower-case glyphs. Anything else missing falls back to
    // the "?" entry, which at() requires to exist.
    const auto found = glyphs.find ((wchar_t) std::towlower ((wint_t) character));
    return found != glyphs.end() ? found->second : glyphs.at (L'?');
}

const Glyph& logoGlyphFor (wchar_t character)
{
    const auto& glyphs = logoGlyphs();
    const auto found = glyphs.find (character);
    // Missing logo characters fall back to the space entry.
    return found != glyphs.end() ? found->second : glyphs.at (L' ');
}

float measure (const juce::String& text, float scale, GlyphLookup lookup)
{
    return measureRange (text.getCharPointer(), endOf (text), scale, lookup);
}

void draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
           juce::Justification justification, float scale)
{
    drawRangeIn (g, text.getCharPointer(), endOf (text), area, justification, scale);
}

void drawGlyphs (juce::Graphics& g, const juce::String& text, juce::Point<float> origin, float scale, GlyphLookup lookup)
{
    drawRange (g, text.getCharPointer(), endOf (text), origin, scale, lookup);
}

bool drawFitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                 juce::Justification justification, float maxScale)
{
    const auto start = text.getCharPointer();
    const auto end = endOf (text);

    // The break point: the space nearest the middle, the left candidate of each pair first.
    const int n = (int) start.length();
    // Searches outward from the middle character index m, trying m−d before m+d, and stops at the
    // first space. For "ab cd ef" (n = 8, m = 4): d=0 checks 'd', d=1 checks 'c' then the space at
    // 5, so breakAt = 5.
    const int m = n / 2;
    int breakAt = -1;
    for (int d = 0; breakAt < 0 && (m - d >= 0 || m + d < n); ++d)
    {
        if (m - d >= 0 && m - d < n && start[m - d] == ' ')
            breakAt = m - d;
        else if (d > 0 && m + d < n && start[m + d] == ' ')
            breakAt = m + d;
    }

    auto begin1 = start, end1 = start, begin2 = start, end2 = end;
    if (breakAt >= 0)
    {
        // Line one ends at the space and line two starts just after it. Both are then trimmed of
        // surrounding whitespace.
        end1 = start + breakAt;
        begin2 = end1 + 1;
        trim (begin1, end1);
        trim (begin2, end2);
        // A lone letter on a line of its own ("studio" over "s") reads as a broken word, not as
        // two lines: such a text is laid out on one line only.
        if (begin1.lengthUpTo (end1) < 2 || begin2.lengthUpTo (end2) < 2)
            breakAt = -1;
    }

    // Largest scale first, and at each scale one line before two, so the first success is the
    // largest fit.
    for (const float scale : { 2.0f, 1.5f, 1.0f })
    {
        if (scale > maxScale)
            continue;
        // One line needs the 7 body rows of height and its full measured width.
        if (area.getHeight() >= 7 * scale && measureRange (start, end, scale, glyphFor) <= area.getWidth())
        {
            drawRangeIn (g, start, end, area, justification, scale);
            return true;
        }
        // Two lines need 16 rows, 7 for each body plus 2 between them, and each half must fit the
        // width on its own.
        if (breakAt >= 0 && area.getHeight() >= 16 * scale
            && juce::jmax (measureRange (begin1, end1, scale, glyphFor), measureRange (begin2, end2, scale, glyphFor))
                   <= area.getWidth())
        {
            // The two-line block is centred vertically: height 40 at scale 2 leaves 8 spare, so
            // top = y + 4. The second line starts 9 rows lower.
            const auto top = area.getY() + (area.getHeight() - 16 * scale) / 2;
            drawRangeIn (g, begin1, end1, { area.getX(), top, area.getWidth(), 7 * scale }, justification, scale);
            drawRangeIn (g, begin2, end2, { area.getX(), top + 9 * scale, area.getWidth(), 7 * scale }, justification, scale);
            return true;
        }
    }
    // Reached when nothing fits at an allowed scale, which includes every call with maxScale below
    // 1.
    return false;
}
} // namespace PixelFont
