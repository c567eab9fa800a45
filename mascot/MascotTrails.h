// The stage's motion trails as one image: up to three silhouettes of the figure, each shifted by
// its own offset and laid over one another in one colour at its own opacity, oldest first. Drawing
// this one image costs what drawing one silhouette as a mask would, a third of drawing all three.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace mascot
{
class TrailComposer
{
public:
    struct Layer
    {
        const juce::Image* silhouette = nullptr; // covered pixels opaque, the rest transparent
        juce::Point<int> shift;                  // in silhouette pixels
        float opacity = 0.0f;                    // 0 … 1
    };

    // Lays the layers (all silhouettes of one size; null or invalid ones are skipped) into one
    // premultiplied ARGB image just large enough for what they cover, plus one transparent pixel
    // all round so that a smoothly scaled drawing of it fades out at its edges. A pixel covered by
    // several layers looks as if each had been drawn over the other in turn.
    // With doubled, the image has twice the silhouettes' resolution, smoothly (bilinearly) scaled,
    // so that it can be drawn without scaling where a silhouette pixel is two screen pixels.
    void compose (const std::array<Layer, 3>& layers, juce::Colour colour, bool doubled = false);

    // A silhouette of a drawn figure at half its resolution: a pixel is covered (opaque white)
    // where its 2×2 block of the frame is at least half opaque on average, else transparent.
    static void halveToSilhouette (const juce::Image& frame, juce::Image& silhouette);

    // The composed image (null when nothing is covered) and where its top-left pixel lies, in the
    // silhouettes' pixels relative to an unshifted silhouette's top-left corner.
    const juce::Image& getImage() const { return doubled ? doubledImage : image; }
    juce::Point<int> getOrigin() const { return origin; }

private:
    juce::Image image, doubledImage;
    bool doubled = false;
    juce::Point<int> origin;
    std::vector<std::uint8_t> coverage, grid; // per pixel, bit k set where layer k covers it
    std::array<std::uint32_t, 8> mixedFrom {}; // the colours of the layer combinations mixed below
    std::vector<std::uint32_t> mixed;          // every 9-3-3-1 mix of four combinations
};
} // namespace mascot
