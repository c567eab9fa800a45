// mascot::Renderer: draws the skinned mascot into a JUCE ARGB image the way the 1990s console
// drew: orthographic projection, optional whole-pixel vertices, affine nearest-neighbour
// texturing, a depth buffer, no lighting, optional supersampling and colour reduction; or a flat
// white silhouette.
#pragma once

#include "mascot/MascotModel.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace mascot
{
// Axes of the camera in model space: screen x follows right, screen y follows up (upwards),
// depth follows forward (smaller is nearer).
struct Camera
{
    Vec3 right { 1.0f, 0.0f, 0.0f };
    Vec3 up { 0.0f, 1.0f, 0.0f };
    Vec3 forward { 0.0f, 0.0f, -1.0f };
};

// The rectangle of the camera plane that fills the whole image, maxY at the top.
struct ViewArea
{
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;

    float width() const { return maxX - minX; }
    float height() const { return maxY - minY; }
};

class Renderer
{
public:
    struct Options
    {
        int supersample = 1;       // 1 ... 3 internal pixels per target pixel in each direction
        bool snapToPixels = false; // round projected vertices to whole pixels
        int colourBits = 8;        // 1 ... 8 bits per channel of fully covered pixels
        bool silhouette = false;   // covered pixels opaque white, no texture, no depth
        bool cullBackFaces = true; // skip back faces of closed pieces
    };

    // Draws the model at the skinned positions into target (an ARGB image). Leaves the target
    // untouched when an argument is invalid.
    void render (const Model& model, const Texture& texture, const std::vector<Vec3>& positions, const Camera& camera,
                 const ViewArea& area, juce::Image& target, Options options);

    // The target pixels the last render drew into (every pixel outside is transparent); empty
    // when it drew nothing or left the target untouched.
    juce::Rectangle<int> getDrawnArea() const { return drawnArea; }

private:
    struct Projected
    {
        float x = 0.0f, y = 0.0f, depth = 0.0f;
    };

    // Internal pixels, inclusive; empty when x1 < x0.
    struct Box
    {
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    };

    // Sizes the buffers to width × height and clears them: wholly when the size changed, else
    // only the box the previous call drew into.
    void clearBuffers (int width, int height);

    std::vector<std::uint32_t> colour;
    std::vector<float> depth;
    std::vector<Projected> projected;
    int bufferWidth = 0, bufferHeight = 0;
    Box drawn;
    juce::Rectangle<int> drawnArea;
};
} // namespace mascot
