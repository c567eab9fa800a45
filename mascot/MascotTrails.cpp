#include "mascot/MascotTrails.h"

#include <algorithm>
#include <limits>

namespace mascot
{
namespace
{
bool usable (const TrailComposer::Layer& layer, int width, int height)
{
    return layer.silhouette != nullptr && layer.silhouette->isValid() && layer.silhouette->getFormat() == juce::Image::ARGB
           && layer.silhouette->getWidth() == width && layer.silhouette->getHeight() == height;
}

// The four channels of premultiplied pixels a, b, c and d mixed with weights 9, 3, 3 and 1
// sixteenths, rounded: two channels at a time in 16-bit lanes, which hold the sums with room.
std::uint32_t mix (std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    constexpr std::uint32_t lanes = 0x00FF00FFu, half = 0x00080008u;
    const auto even = [] (std::uint32_t p) { return p & lanes; };
    const auto odd = [] (std::uint32_t p) { return (p >> 8) & lanes; };
    const std::uint32_t low = (9 * even (a) + 3 * even (b) + 3 * even (c) + even (d) + half) >> 4;
    const std::uint32_t high = (9 * odd (a) + 3 * odd (b) + 3 * odd (c) + odd (d) + half) >> 4;
    return (low & lanes) | ((high & lanes) << 8);
}
} // namespace

void TrailComposer::halveToSilhouette (const juce::Image& frame, juce::Image& silhouette)
{
    const int w = std::max (1, frame.getWidth() / 2), h = std::max (1, frame.getHeight() / 2);
    if (! silhouette.isValid() || silhouette.getWidth() != w || silhouette.getHeight() != h)
        silhouette = juce::Image (juce::Image::ARGB, w, h, false);
    const juce::Image::BitmapData out (silhouette, juce::Image::BitmapData::writeOnly);
    if (! frame.isValid() || frame.getFormat() != juce::Image::ARGB || frame.getWidth() < 2 || frame.getHeight() < 2)
    {
        for (int y = 0; y < h; ++y)
            std::fill_n (reinterpret_cast<std::uint32_t*> (out.getLinePointer (y)), w, 0u);
        return;
    }
    const juce::Image::BitmapData in (frame, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
    {
        const auto* top = reinterpret_cast<const juce::PixelARGB*> (in.getLinePointer (2 * y));
        const auto* bottom = reinterpret_cast<const juce::PixelARGB*> (in.getLinePointer (2 * y + 1));
        auto* line = reinterpret_cast<std::uint32_t*> (out.getLinePointer (y));
        for (int x = 0; x < w; ++x)
        {
            const int alpha = top[2 * x].getAlpha() + top[2 * x + 1].getAlpha() + bottom[2 * x].getAlpha() + bottom[2 * x + 1].getAlpha();
            line[x] = alpha >= 2 * 255 ? 0xFFFFFFFFu : 0u;
        }
    }
}

void TrailComposer::compose (const std::array<Layer, 3>& layers, juce::Colour colour, bool doubledSize)
{
    doubled = doubledSize;

    // The union of the shifted silhouettes' rectangles, in silhouette pixels.
    juce::Rectangle<int> area;
    int width = 0, height = 0;
    for (const auto& layer : layers)
        if (layer.silhouette != nullptr && layer.silhouette->isValid() && layer.silhouette->getFormat() == juce::Image::ARGB)
        {
            width = layer.silhouette->getWidth();
            height = layer.silhouette->getHeight();
            break;
        }
    bool any = false;
    for (const auto& layer : layers)
    {
        if (! usable (layer, width, height))
            continue;
        const juce::Rectangle<int> shifted { layer.shift.x, layer.shift.y, width, height };
        area = any ? area.getUnion (shifted) : shifted;
        any = true;
    }

    // Which layers cover each pixel of the area, one bit per layer.
    coverage.assign ((size_t) area.getWidth() * (size_t) area.getHeight(), 0);
    int x0 = std::numeric_limits<int>::max(), y0 = x0, x1 = -1, y1 = -1; // covered, in area pixels
    for (size_t k = 0; k < layers.size() && any; ++k)
    {
        const auto& layer = layers[k];
        if (! usable (layer, width, height))
            continue;
        const juce::Image::BitmapData mask (*layer.silhouette, juce::Image::BitmapData::readOnly);
        const int dx = layer.shift.x - area.getX(), dy = layer.shift.y - area.getY();
        const auto bit = (std::uint8_t) (1u << k);
        for (int y = 0; y < height; ++y)
        {
            auto* row = coverage.data() + (size_t) (y + dy) * (size_t) area.getWidth() + (size_t) dx;
            const auto* pixels = reinterpret_cast<const juce::PixelARGB*> (mask.getLinePointer (y));
            for (int x = 0; x < width; ++x)
                if (pixels[x].getAlpha() >= 128)
                {
                    row[x] |= bit;
                    x0 = std::min (x0, x + dx);
                    x1 = std::max (x1, x + dx);
                    y0 = std::min (y0, y + dy);
                    y1 = std::max (y1, y + dy);
                }
        }
    }
    if (x1 < x0)
    {
        image = doubledImage = {};
        return;
    }

    // Every combination of layers has one colour: each layer over the ones beneath it.
    std::array<std::uint32_t, 8> combined;
    for (std::uint32_t bits = 0; bits < 8; ++bits)
    {
        float through = 1.0f;
        for (size_t k = 0; k < 3; ++k)
            if ((bits >> k) & 1u)
                through *= 1.0f - juce::jlimit (0.0f, 1.0f, layers[k].opacity);
        combined[bits] = colour.withAlpha (1.0f - through).getPixelARGB().getNativeARGB();
    }

    // The image covers the covered pixels and one transparent pixel all round; the grid of layer
    // bits has one more all round, so that every pixel's neighbours can be read without a test.
    const int w = x1 - x0 + 3, h = y1 - y0 + 3, gridWidth = w + 2;
    grid.assign ((size_t) gridWidth * (size_t) (h + 2), 0);
    for (int y = y0; y <= y1; ++y)
        std::copy_n (coverage.data() + (size_t) y * (size_t) area.getWidth() + (size_t) x0, x1 - x0 + 1,
                     grid.data() + (size_t) (y - y0 + 2) * (size_t) gridWidth + 2);
    origin = { area.getX() + x0 - 1, area.getY() + y0 - 1 };

    const auto remake = [] (juce::Image& target, int targetWidth, int targetHeight) {
        if (! target.isValid() || target.getWidth() != targetWidth || target.getHeight() != targetHeight)
            target = juce::Image (juce::Image::ARGB, targetWidth, targetHeight, false);
    };
    if (! doubled)
    {
        remake (image, w, h);
        const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
        {
            const auto* bits = grid.data() + (size_t) (y + 1) * (size_t) gridWidth + 1;
            auto* line = reinterpret_cast<std::uint32_t*> (out.getLinePointer (y));
            for (int x = 0; x < w; ++x)
                line[x] = combined[bits[x]];
        }
        return;
    }

    // Twice the size, smoothly: each new pixel mixes the four pixels around its centre, the nearest
    // at 9/16, the two beside it at 3/16 each and the diagonal one at 1/16. Every such mix of layer
    // combinations is worked out once (only the colours and opacities change it).
    if (mixed.empty() || combined != mixedFrom)
    {
        mixedFrom = combined;
        mixed.resize (8 * 8 * 8 * 8);
        for (std::uint32_t index = 0; index < mixed.size(); ++index)
            mixed[index] = mix (combined[index & 7], combined[(index >> 3) & 7], combined[(index >> 6) & 7], combined[(index >> 9) & 7]);
    }
    remake (doubledImage, 2 * w, 2 * h);
    const juce::Image::BitmapData out (doubledImage, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < 2 * h; ++y)
    {
        const auto* nearRow = grid.data() + (size_t) ((y >> 1) + 1) * (size_t) gridWidth + 1;
        const auto* otherRow = (y & 1) != 0 ? nearRow + gridWidth : nearRow - gridWidth;
        auto* line = reinterpret_cast<std::uint32_t*> (out.getLinePointer (y));
        for (int x = 0; x < 2 * w; ++x)
        {
            const int near = x >> 1, other = (x & 1) != 0 ? near + 1 : near - 1;
            line[x] = mixed[(std::uint32_t) nearRow[near] | (std::uint32_t) nearRow[other] << 3 | (std::uint32_t) otherRow[near] << 6
                            | (std::uint32_t) otherRow[other] << 9];
        }
    }
}
} // namespace mascot
