/*
 * Converts a JUCE image into a Texture of straight-alpha pixels packed as alpha, red, green and
 * blue bytes, row by row.
 */
#include "mascot/MascotTexture.h"

#include <algorithm>

namespace mascot
{
Texture Texture::fromImage (const juce::Image& image)
{
    Texture texture;
    // An invalid image gives an empty texture with zero width and height.
    if (! image.isValid())
        return texture;

    const auto argb = image.convertedToFormat (juce::Image::ARGB);
    const juce::Image::BitmapData data (argb, juce::Image::BitmapData::readOnly);
    texture.width = argb.getWidth();
    texture.height = argb.getHeight();
    texture.pixels.resize ((size_t) texture.width * (size_t) texture.height);

    // JUCE keeps ARGB premultiplied; this divides the alpha back out, capped at 255: c = 64, a =
    // 128 gives 127. Fully transparent pixels become 0.
    const auto unpremultiply = [] (std::uint32_t c, std::uint32_t a) -> std::uint32_t {
        if (a == 0)
            return 0;
        return a == 255 ? c : std::min<std::uint32_t> (255, c * 255 / a);
    };
    for (int y = 0; y < texture.height; ++y)
        for (int x = 0; x < texture.width; ++x)
        {
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
            const std::uint32_t a = p->getAlpha();
            // Row-major index, x + y × width.
            texture.pixels[(size_t) (x + y * texture.width)] = (a << 24) | (unpremultiply (p->getRed(), a) << 16)
                                                               | (unpremultiply (p->getGreen(), a) << 8)
                                                               | unpremultiply (p->getBlue(), a);
        }
    return texture;
}
} // namespace mascot
