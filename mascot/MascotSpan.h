// The innermost loop of the mascot renderer: one row's covered run of one triangle, depth-tested
// and textured. The vector forms shade four or eight pixels at a time with exactly the float
// operations of the one-pixel form, so all give the same pixels.
#pragma once

#include <cstdint>

namespace mascot::span
{
// What a triangle holds constant over its rows: the edge functions' steps along a row, the
// reciprocal of twice its area, its vertices' depths and texture coordinates and the texture.
struct Triangle
{
    float perPixel[3];
    float invD;
    float z[3], u[3], v[3];
    const std::uint32_t* texels;
    int textureWidth, textureHeight;
    bool wrapsU, wrapsV;
};

// A texel coordinate: wrapped for a power-of-two side, clamped otherwise. The float is held well
// inside int range before it is truncated toward zero; NaN reads texel 0.
int texel (float coordinate, int size, bool wraps);

// Shades steps first … last (inclusive) of a row whose edge functions are edgeAtStart[k] at step
// 0: where the interpolated depth is nearer than depthRow[step], the depth is stored and
// colourRow[step] becomes the texel at the interpolated coordinates, opaque.
void shadeOneByOne (const Triangle& triangle, const float edgeAtStart[3], int first, int last, std::uint32_t* colourRow,
                    float* depthRow);

// How many pixels at a time this processor shades: 8 (AVX2), 4 (SSE2) or 1.
int widestLanes();

// The same, lanes pixels at a time (4 or 8, where the processor has them; one by one otherwise).
// Both rows must hold spareElements more elements after last (the last group reads them and
// writes them back unchanged).
constexpr int spareElements = 7;
void shade (const Triangle& triangle, const float edgeAtStart[3], int first, int last, std::uint32_t* colourRow, float* depthRow,
            int lanes = widestLanes());

} // namespace mascot::span
