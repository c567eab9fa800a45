/*
 * Supplies the editor's shared look: a settings record read once from a small JSON file and
 * written back on each change, two fixed palettes chosen by that record's scheme, body and display
 * fonts, and the routines that paint panels, keys, screens and octagonal knob bodies. Each
 * painting routine reads palette() as it runs, so a change to settings().scheme shows on the next
 * repaint without rebuilding anything. The display typeface and the settings record are created on
 * first use and kept for the process.
 */
#include "editor/PlexaTheme.h"

#include "presets/BoundedJson.h"
#include "presets/ConfigFolder.h"

#include <PlexaBinaryData.h>

#include <cmath>

namespace PlexaTheme
{
namespace
{
// ui_settings.json holds two short members; anything larger is not ours and is not parsed.
constexpr juce::int64 maxSettingsFileSize = 4096;

// Loads the embedded font resource once, on the first call, and keeps the result; when the
// resource is missing or empty the pointer is null and stays null, which displayFont takes as the
// cue to fall back.
juce::Typeface::Ptr displayTypeface()
{
    static const juce::Typeface::Ptr typeface = []() -> juce::Typeface::Ptr
    {
        int size = 0;
        const char* data = PlexaBinaryData::getNamedResource ("RubikMonoOneRegular_ttf", size);
        if (data == nullptr || size <= 0)
            return nullptr;
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }();
    return typeface;
}

// Paths reused between paints so that drawing a knob does not allocate them again.
juce::Path& scratchPath()
{
    // Every call clears and returns the same per-thread path, so a reference taken earlier is
    // emptied by the next call: a caller must finish with one shape before asking for the next, as
    // drawFacetedOctagon does with each triangle and then the outline.
    thread_local juce::Path path;
    path.clear();
    return path;
}
} // namespace

juce::File Settings::getFile()
{
    return korvelConfigFolder().getChildFile ("ui_settings.json");
}

Settings Settings::load()
{
    Settings loaded;
    const auto json = BoundedJson::readFile (getFile(), nullptr, maxSettingsFileSize);
    if (json.isObject())
    {
        loaded.scheme = json.getProperty ("scheme", "console").toString() == "daylight" ? 1 : 0;
        const auto scale = json.getProperty ("scale", 1.0);
        // Only numeric values count: a string such as "1.25" or a boolean becomes 1.0. NaN is
        // caught next because jlimit's comparisons would pass it through unchanged; an
        // out-of-range number is clamped, so 2.0 becomes 1.5 and 0.5 becomes 0.75.
        const auto value = scale.isDouble() || scale.isInt() || scale.isInt64() ? (double) scale : 1.0;
        loaded.scale = std::isnan (value) ? 1.0f : juce::jlimit (minScale, maxScale, (float) value);
    }
    return loaded;
}

void Settings::save() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("scheme", scheme == 1 ? "daylight" : "console");
    object->setProperty ("scale", scale);
    const auto file = getFile();
    // Writes only when the folder exists or could be made; the result of the write is not checked.
    if (file.getParentDirectory().createDirectory().wasOk())
        file.replaceWithText (juce::JSON::toString (juce::var (object)), false, false, "\n");
}

Settings& settings()
{
    // Loaded on the first call from any caller; later edits go to this record and reach disk
    // through save(), and the file is not read again.
    static Settings record = Settings::load();
    return record;
}

const Palette& Palette::console()
{
    static const Palette palette {
        juce::Colour (0xff231e2b), juce::Colour (0xff2f2839), juce::Colour (0xff3d3449), juce::Colour (0xff14111a),
        juce::Colours::white.withAlpha (0.08f), juce::Colour (0xffeee0bf), juce::Colour (0xffbcb09a),
        juce::Colour (0xffed7952), juce::Colour (0xffb95535), juce::Colour (0xfff7a483), juce::Colour (0xff292432),
        juce::Colour (0xff477c80), juce::Colour (0xff2f5a5d), juce::Colour (0xff7fb9ba), juce::Colour (0xff473444),
        juce::Colour (0xffeee0bf), juce::Colour (0xfffff7e2), juce::Colour (0xffa8977a), juce::Colour (0xff292432),
        juce::Colour (0xff453b4f), juce::Colour (0xff1f3b3e), juce::Colour (0xffbfeee6), juce::Colour (0xff282231)
    };
    return palette;
}

const Palette& Palette::daylight()
{
    static const Palette palette {
        juce::Colour (0xffeee0bf), juce::Colour (0xfff8efd9), juce::Colour (0xffe6d5ad), juce::Colour (0xff292432),
        juce::Colour (0xff292432).withAlpha (0.14f), juce::Colour (0xff292432), juce::Colour (0xff5c5260),
        juce::Colour (0xffe8704a), juce::Colour (0xffb0502d), juce::Colour (0xfff7a483), juce::Colour (0xff292432),
        juce::Colour (0xff477c80), juce::Colour (0xff2f5a5d), juce::Colour (0xff6aa3a6), juce::Colour (0xff473444),
        juce::Colour (0xfffff4d8), juce::Colour (0xffffffff), juce::Colour (0xffc9b48c), juce::Colour (0xff292432),
        juce::Colour (0xffdccaa2), juce::Colour (0xff2f5a5d), juce::Colour (0xffd8fff8), juce::Colour (0xffe9d7ae)
    };
    return palette;
}

const Palette& palette()
{
    return settings().scheme == 1 ? Palette::daylight() : Palette::console();
}

juce::Font bodyFont (float height, bool bold)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font displayFont (float height)
{
    if (const auto typeface = displayTypeface())
        return juce::Font (typeface).withHeight (height);
    return juce::Font (height);
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerSize, juce::Colour fill)
{
    const auto& colours = palette();
    // The body is the bounds less 3 pixels of width and 4 of height, and the shadow is the same
    // shape moved 3 right and 4 down, so together they fill the bounds exactly: 100 by 50 gives a
    // 97 by 46 body at the origin and a shadow ending at 100, 50.
    const auto body = bounds.withSize (juce::jmax (0.0f, bounds.getWidth() - 3), juce::jmax (0.0f, bounds.getHeight() - 4));
    g.setColour (colours.outline);
    g.fillRoundedRectangle (body.translated (3, 4), cornerSize);
    g.setColour (fill);
    g.fillRoundedRectangle (body, cornerSize);
    g.setColour (colours.outline);
    g.drawRoundedRectangle (body.getX() + 1, body.getY() + 1, juce::jmax (0.0f, body.getWidth() - 2),
                            juce::jmax (0.0f, body.getHeight() - 2), cornerSize, 2);
}

juce::Rectangle<float> drawKey (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour fill, bool pressed)
{
    const auto& colours = palette();
    const auto corner = juce::jmin (0.25f * bounds.getHeight(), 6.0f);
    const auto faceHeight = juce::jmax (0.0f, bounds.getHeight() - 3);
    auto face = bounds.withHeight (faceHeight);
    // A pressed key draws no shadow; its face moves down the 3 pixels onto where the shadow was,
    // so the key sinks while the overall bounds stay the same.
    if (pressed)
    {
        face = face.translated (0, 3);
    }
    else
    {
        g.setColour (colours.outline);
        g.fillRoundedRectangle (bounds.withTrimmedTop (3).withHeight (faceHeight), corner);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (face, corner);

    if (! pressed)
    {
        g.setColour (fill.brighter (0.25f).withAlpha (0.6f));
        g.fillRoundedRectangle (face.getX() + 3, face.getY() + 2, juce::jmax (0.0f, bounds.getWidth() - 6), 2, 1);
    }

    g.setColour (colours.outline);
    g.drawRoundedRectangle (face.getX() + 0.75f, face.getY() + 0.75f, juce::jmax (0.0f, bounds.getWidth() - 1.5f),
                            juce::jmax (0.0f, faceHeight - 1.5f), corner, 1.5f);
    return face;
}

void drawScreen (juce::Graphics& g, juce::Rectangle<float> bounds)
{
    const auto& colours = palette();
    g.setColour (colours.screen);
    g.fillRoundedRectangle (bounds, 4);

    g.setColour (juce::Colours::black.withAlpha (0.12f));
    // Scan lines are 1 pixel high every 3 pixels, 2 pixels in from each edge: a screen 20 high at
    // y 0 gets lines at 2, 5, 8, 11, 14 and 17.
    for (auto y = bounds.getY() + 2; y < bounds.getBottom() - 2; y += 3)
        g.fillRect (bounds.getX() + 2, y, bounds.getWidth() - 4, 1.0f);

    g.setColour (colours.outline);
    g.drawRoundedRectangle (bounds.getX() + 0.75f, bounds.getY() + 0.75f, juce::jmax (0.0f, bounds.getWidth() - 1.5f),
                            juce::jmax (0.0f, bounds.getHeight() - 1.5f), 4, 1.5f);
}

void drawFacetedOctagon (juce::Graphics& g, juce::Point<float> centre, float radius, float angle, juce::Colour first,
                         juce::Colour second, juce::Colour outline, float outlineWidth)
{
    const auto pi = juce::MathConstants<float>::pi;
    juce::Point<float> vertices[8];
    for (int k = 0; k < 8; ++k)
    {
        // The first vertex sits pi/8 clockwise from straight up, so at angle 0 the top edge is
        // flat; (sin, -cos) measures clockwise from up because screen y grows downwards.
        const auto theta = angle + pi / 8 + (float) k * pi / 4;
        vertices[k] = centre + juce::Point<float> (std::sin (theta), -std::cos (theta)) * radius;
    }

    const juce::PathStrokeType seam (0.75f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (int i = 0; i < 8; ++i)
    {
        // Shade by the absolute direction of the facet's middle: upper left lightest.
        const auto q = std::round (2 * (std::cos ((float) (i + 1) * pi / 4 + angle + pi / 4) + 1)) / 4;
        // q takes only the five steps 0, 0.25, 0.5, 0.75 and 1, since 2(cos + 1) lies in 0 to 4
        // and is rounded. At angle 0, facet 6 gives cos(2pi) = 1 and q = 1, the second colour, and
        // spans the vertices at 292.5 and 337.5 degrees, the upper left; facet 2 gives cos(pi) =
        // -1 and q = 0, the first colour, at the lower right.
        auto& triangle = scratchPath();
        triangle.addTriangle (centre, vertices[i], vertices[(i + 1) % 8]);
        g.setColour (first.interpolatedWith (second, q));
        g.fillPath (triangle);
        g.strokePath (triangle, seam);
    }

    auto& octagon = scratchPath();
    octagon.startNewSubPath (vertices[0]);
    for (int k = 1; k < 8; ++k)
        octagon.lineTo (vertices[k]);
    octagon.closeSubPath();
    g.setColour (outline);
    g.strokePath (octagon, juce::PathStrokeType (outlineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::String styleOf (const juce::Component& component)
{
    static const juce::String secondary ("secondary");
    const auto* style = component.getProperties().getVarPointer ("style");
    return style != nullptr ? style->toString() : secondary;
}
} // namespace PlexaTheme
