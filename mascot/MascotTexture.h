// The mascot's decoded base-colour texture: straight-alpha 0xAARRGGBB pixels, row-major.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace mascot
{
struct Texture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // index x + y·width

    bool isEmpty() const { return width < 1 || height < 1; }

    // The image's pixels with JUCE's premultiplied alpha undone; a null image gives an empty texture.
    static Texture fromImage (const juce::Image& image);
};
} // namespace mascot
