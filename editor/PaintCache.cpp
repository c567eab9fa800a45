/*
 * Keeps an off-screen picture of slow-changing drawing and copies it to the screen on each paint.
 * The caller's callback repaints the picture only when the area, physical pixel scale, colour
 * scheme or key differ from the last render. `of` keeps one cache per component and name in the
 * component's property set, and `keyOf` turns float values into that key.
 */
#include "editor/PaintCache.h"

#include "editor/PlexaTheme.h"

#include <cstring>

void PaintCache::draw (juce::Graphics& g, juce::Rectangle<int> where, const std::function<void (juce::Graphics&)>& paint,
                       juce::int64 newKey)
{
    // An empty or fully clipped area draws nothing and leaves the stored picture as it was.
    if (where.isEmpty() || ! g.clipRegionIntersects (where))
        return;

    const auto newScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto newScheme = PlexaTheme::settings().scheme;
    if (image.isNull() || where != area || newScale != scale || newScheme != scheme || newKey != key)
    {
        area = where;
        scale = newScale;
        scheme = newScheme;
        key = newKey;
        // Sized in physical pixels, at least 1×1: an area of 100×20 at scale 1.5 gives a 150×30
        // image.
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) area.getWidth() * scale)),
                             juce::jmax (1, juce::roundToInt ((float) area.getHeight() * scale)), true,
                             juce::SoftwareImageType());
        juce::Graphics picture (image);
        // Moves the area's corner to the image origin and scales up, so `paint` draws in g's own
        // coordinates.
        picture.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
        paint (picture);
        ++renderCount;
    }

    // Pixel for pixel onto the screen: with the physical scale undone the copy is a plain blit
    // (rounded to whole pixels where a zoomed origin falls between two).
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale).translated ((float) area.getX(), (float) area.getY()));
}

PaintCache& PaintCache::of (juce::Component& component, const juce::Identifier& name)
{
    struct Holder : juce::ReferenceCountedObject
    {
        PaintCache cache;
    };
    auto& properties = component.getProperties();
    // A property of any other type under this name fails the cast and is overwritten below.
    if (auto* holder = dynamic_cast<Holder*> (properties[name].getObject()))
        return holder->cache;
    auto* holder = new Holder();
    properties.set (name, juce::var (holder));
    return holder->cache;
}

juce::int64 PaintCache::keyOf (std::initializer_list<float> values)
{
    // FNV-1a over the values' bit patterns.
    auto hash = (juce::uint64) 14695981039346656037ull;
    for (const auto value : values)
    {
        juce::uint32 bits = 0;
        // Hashes the float's raw bits, so 0.0 and -0.0 give different keys.
        std::memcpy (&bits, &value, sizeof (bits));
        for (int b = 0; b < 4; ++b)
        {
            hash ^= (bits >> (8 * b)) & 0xff;
            hash *= 1099511628211ull;
        }
    }
    return (juce::int64) hash;
}
