// The mascot's texture atlas, painted by program: a 256×256 sheet holding the face (front view
// of the head, eyes open or closed), the body's front with its belly, the ear, and one shading
// ramp per material. The model's texture coordinates come from the same layout.
#pragma once

#include <cstdint>
#include <vector>

namespace mascotgen
{
constexpr int atlasSize = 256;

// A rectangle of the atlas in texels.
struct Region
{
    int x, y, w, h;
};

constexpr Region faceRegion { 0, 0, 128, 128 };
constexpr Region bodyRegion { 128, 0, 128, 128 };
constexpr Region earRegion { 128, 128, 64, 64 };

// Ramps: one row of 16 texels per material, shade from dark (left) to light (right) over 128 texels.
enum class Material : int
{
    Fur = 0,
    Cream,
    Paw,
    Scarf,
    Dark,
    EarTip,
    count
};
constexpr Region rampRegion { 0, 128, 128, 16 * (int) Material::count };

// Texture coordinates (0 … 1) of a material's ramp at shade 0 (dark) … 1 (light).
float rampU (float shade);
float rampV (Material material);

// The whole sheet, 0xAARRGGBB row-major; eyesOpen false paints the eyes closed.
std::vector<std::uint32_t> paintAtlas (bool eyesOpen);
} // namespace mascotgen
