#include "mascot/MascotRenderer.h"
#include "mascot/MascotSpan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define KORVEL_MASCOT_SSE2 1
#endif

namespace mascot
{
namespace
{
// A coordinate's pixel limit: floor or ceil of min(size, c), kept within 0 ... size - 1.
int pixelLow (float c, int size)
{
    return (int) std::max (0.0f, std::floor (std::min ((float) size, c)));
}

int pixelHigh (float c, int size)
{
    // Held at -1 from below too (an empty span either way): a far-off vertex must not be
    // converted to int beyond its range.
    return (int) std::clamp (std::ceil (std::min ((float) size, c)), -1.0f, (float) size - 1.0f);
}

// One edge function along a pixel row: its value at column x0 + step is start + perPixel · step,
// evaluated in exactly this float form wherever coverage is decided.
struct EdgeRow
{
    float start, perPixel;
    double inversePerPixel; // 1 / perPixel, 0 when perPixel is 0

    float at (int step) const { return start + perPixel * (float) step; }

    // Narrows the steps first ... last to those where the edge function is ≥ 0. Rounding keeps
    // start + perPixel · step monotonic in step, so the covered steps are one run. The ends are
    // tried first (most edges leave a row whole or cover none of it); otherwise the crossing is
    // estimated and settled by evaluating the function itself. False when no step is left.
    bool narrow (int& first, int& last) const
    {
        if (first > last)
            return false;
        if (perPixel > 0.0f)
        {
            if (at (first) >= 0.0f)
                return true;
            if (! (at (last) >= 0.0f))
                return false;
            // at (first) < 0 ≤ at (last): the run starts within first + 1 … last.
            int s = ceilWithin (-(double) start * inversePerPixel, first + 1, last);
            while (at (s - 1) >= 0.0f)
                --s;
            while (at (s) < 0.0f)
                ++s;
            first = s;
            return true;
        }
        if (perPixel < 0.0f)
        {
            if (at (last) >= 0.0f)
                return true;
            if (! (at (first) >= 0.0f))
                return false;
            // at (first) ≥ 0 > at (last): the run ends within first … last − 1.
            int s = floorWithin (-(double) start * inversePerPixel, first, last - 1);
            while (at (s + 1) >= 0.0f)
                ++s;
            while (at (s) < 0.0f)
                --s;
            last = s;
            return true;
        }
        return start >= 0.0f;
    }

    // The ceiling or floor of c held within low … high (both ≥ 0).
    static int ceilWithin (double c, int low, int high)
    {
        c = std::clamp (c, (double) low, (double) high);
        const int i = (int) c;
        return (double) i < c ? i + 1 : i;
    }

    static int floorWithin (double c, int low, int high) { return (int) std::clamp (c, (double) low, (double) high); }
};

#if KORVEL_MASCOT_SSE2
// Averages 2×2 blocks of the internal rows at top and top + W into dest, four target pixels at a
// time from column tx0 on, without colour reduction: each channel's sum of four shifted right by
// two, which is what (sum × 16384) >> 16 comes to. A transparent block writes 0, as the cleared
// target holds. Returns the first column left for one-by-one averaging.
int averageTwoByTwo (const std::uint32_t* top, int W, std::uint32_t* dest, int tx0, int tx1)
{
    const std::uint32_t* bottom = top + W;
    const __m128i zero = _mm_setzero_si128();
    // Four internal pixels of both rows summed in 16-bit channels, then each neighbouring pair.
    const auto pairs = [zero] (__m128i upper, __m128i lower) {
        const __m128i left = _mm_add_epi16 (_mm_unpacklo_epi8 (upper, zero), _mm_unpacklo_epi8 (lower, zero));
        const __m128i right = _mm_add_epi16 (_mm_unpackhi_epi8 (upper, zero), _mm_unpackhi_epi8 (lower, zero));
        return _mm_srli_epi16 (_mm_unpacklo_epi64 (_mm_add_epi16 (left, _mm_srli_si128 (left, 8)),
                                                   _mm_add_epi16 (right, _mm_srli_si128 (right, 8))),
                               2);
    };
    int tx = tx0;
    for (; tx + 3 <= tx1; tx += 4)
    {
        const auto* t = reinterpret_cast<const __m128i*> (top + 2 * tx);
        const auto* b = reinterpret_cast<const __m128i*> (bottom + 2 * tx);
        const __m128i t0 = _mm_loadu_si128 (t), t1 = _mm_loadu_si128 (t + 1);
        const __m128i b0 = _mm_loadu_si128 (b), b1 = _mm_loadu_si128 (b + 1);
        const __m128i any = _mm_or_si128 (_mm_or_si128 (t0, t1), _mm_or_si128 (b0, b1));
        if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (any, zero)) == 0xFFFF)
            continue;
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + tx), _mm_packus_epi16 (pairs (t0, b0), pairs (t1, b1)));
    }
    return tx;
}
#endif

// Each target pixel of columns tx0 … tx1 and rows ty0 … ty1 becomes the average of its S×S block
// of internal pixels (width W); fully covered pixels have their colour reduced through reduced[]
// when colourBits is below 8. Blocks that are wholly transparent leave the target as it is.
template <int S>
void averageBlocks (const std::uint32_t* colours, int W, const juce::Image::BitmapData& out, int tx0, int ty0, int tx1, int ty1,
                    int colourBits, const std::array<std::uint8_t, 256>& reduced)
{
    constexpr std::uint32_t scale = (std::uint32_t) ((S * S + 65535) / (S * S));
    for (int ty = ty0; ty <= ty1; ++ty)
    {
        auto* dest = out.getLinePointer (ty);
        int tx = tx0;
#if KORVEL_MASCOT_SSE2
        if constexpr (S == 2)
            if (colourBits == 8 && out.pixelStride == 4)
                tx = averageTwoByTwo (colours + (size_t) (2 * ty) * (size_t) W, W, reinterpret_cast<std::uint32_t*> (dest), tx0, tx1);
#endif
        for (; tx <= tx1; ++tx)
        {
            std::uint32_t a = 0, r = 0, g = 0, b = 0;
            for (int sy = 0; sy < S; ++sy)
            {
                const auto* src = &colours[(size_t) (ty * S + sy) * (size_t) W + (size_t) (tx * S)];
                for (int sx = 0; sx < S; ++sx)
                {
                    const auto c = src[sx];
                    a += c >> 24;
                    r += (c >> 16) & 0xFF;
                    g += (c >> 8) & 0xFF;
                    b += c & 0xFF;
                }
            }
            if (a == 0)
                continue;
            a = (a * scale) >> 16;
            r = (r * scale) >> 16;
            g = (g * scale) >> 16;
            b = (b * scale) >> 16;
            if (a == 255 && colourBits < 8)
            {
                r = reduced[r];
                g = reduced[g];
                b = reduced[b];
            }
            auto* p = dest + (size_t) tx * (size_t) out.pixelStride;
            p[0] = (std::uint8_t) b;
            p[1] = (std::uint8_t) g;
            p[2] = (std::uint8_t) r;
            p[3] = (std::uint8_t) a;
        }
    }
}
} // namespace

void Renderer::clearBuffers (int width, int height)
{
    const size_t size = (size_t) width * (size_t) height;
    if (width != bufferWidth || height != bufferHeight || colour.size() != size + span::spareElements || depth.size() != size + span::spareElements)
    {
        // More elements than pixels: the row shader's last group may reach past the end of the
        // last row.
        colour.assign (size + span::spareElements, 0u);
        depth.assign (size + span::spareElements, std::numeric_limits<float>::max());
        bufferWidth = width;
        bufferHeight = height;
    }
    else
    {
        // Only the box the previous call drew into holds anything.
        for (int y = drawn.y0; y <= drawn.y1; ++y)
        {
            const size_t line = (size_t) y * (size_t) width;
            std::fill (colour.begin() + (std::ptrdiff_t) (line + (size_t) drawn.x0),
                       colour.begin() + (std::ptrdiff_t) (line + (size_t) drawn.x1 + 1), 0u);
            std::fill (depth.begin() + (std::ptrdiff_t) (line + (size_t) drawn.x0),
                       depth.begin() + (std::ptrdiff_t) (line + (size_t) drawn.x1 + 1), std::numeric_limits<float>::max());
        }
    }
    drawn = {};
}

void Renderer::render (const Model& model, const Texture& texture, const std::vector<Vec3>& positions, const Camera& camera,
                       const ViewArea& area, juce::Image& target, Options options)
{
    if (! target.isValid() || target.getFormat() != juce::Image::ARGB || ! (area.width() > 0.0f) || ! (area.height() > 0.0f)
        || positions.size() != model.vertices.size() || texture.isEmpty()
        || texture.pixels.size() != (size_t) texture.width * (size_t) texture.height)
        return;

    drawnArea = {};
    const int s = std::clamp (options.supersample, 1, 3);
    const int colourBits = std::clamp (options.colourBits, 1, 8);
    const int W = target.getWidth() * s;
    const int H = target.getHeight() * s;
    clearBuffers (W, H);

    const juce::Image::BitmapData out (target, juce::Image::BitmapData::writeOnly);
    const auto clearTarget = [&] {
        for (int y = 0; y < target.getHeight(); ++y)
            std::memset (out.getLinePointer (y), 0, (size_t) target.getWidth() * (size_t) out.pixelStride);
    };

    // Projection onto the internal buffers.
    const float scaleX = (float) W / area.width();
    const float scaleY = (float) H / area.height();
    projected.resize (positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
    {
        const auto& p = positions[i];
        auto& q = projected[i];
        q.x = (camera.right.dot (p) - area.minX) * scaleX;
        q.y = (area.maxY - camera.up.dot (p)) * scaleY;
        q.depth = camera.forward.dot (p);
        if (options.snapToPixels)
        {
            q.x = std::round (q.x);
            q.y = std::round (q.y);
        }
    }
    if (model.indices.size() < 3)
    {
        clearTarget();
        return;
    }

    // Edge function of edge a→b at p; the one opposite vertex k is weight k times D.
    const auto edgeAt = [] (const Projected& a, const Projected& b, float px, float py) {
        return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
    };

    // Rasterisation: every pixel centre inside all three edges is covered.
    auto& box = drawn;
    box = { W, H, -1, -1 };
    const std::uint32_t* const tex = texture.pixels.data();
    const int tw = texture.width, th = texture.height;
    const bool wrapsU = (tw & (tw - 1)) == 0, wrapsV = (th & (th - 1)) == 0;
    std::uint32_t* const colours = colour.data();
    float* const depths = depth.data();
    const size_t triangleCount = model.indices.size() / 3;
    for (size_t t = 0; t < triangleCount; ++t)
    {
        const Projected* v[3] = { &projected[model.indices[3 * t]], &projected[model.indices[3 * t + 1]],
                                  &projected[model.indices[3 * t + 2]] };
        const Vec2* uv[3] = { &model.vertices[model.indices[3 * t]].uv, &model.vertices[model.indices[3 * t + 1]].uv,
                              &model.vertices[model.indices[3 * t + 2]].uv };
        float D = (v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - (v[1]->y - v[0]->y) * (v[2]->x - v[0]->x);
        if (! (std::abs (D) >= 1.0e-6f))
            continue; // degenerate, or not finite
        if (options.cullBackFaces && D > 0.0f && ! (t < model.openTriangles.size() && model.openTriangles[t]))
            continue;
        if (D < 0.0f)
        {
            std::swap (v[1], v[2]);
            std::swap (uv[1], uv[2]);
            D = -D;
        }

        const int x0 = pixelLow (std::min ({ v[0]->x, v[1]->x, v[2]->x }), W);
        const int x1 = pixelHigh (std::max ({ v[0]->x, v[1]->x, v[2]->x }), W);
        const int y0 = pixelLow (std::min ({ v[0]->y, v[1]->y, v[2]->y }), H);
        const int y1 = pixelHigh (std::max ({ v[0]->y, v[1]->y, v[2]->y }), H);
        if (x0 > x1 || y0 > y1)
            continue;
        box.x0 = std::min (box.x0, x0);
        box.y0 = std::min (box.y0, y0);
        box.x1 = std::max (box.x1, x1);
        box.y1 = std::max (box.y1, y1);

        span::Triangle shading;
        shading.invD = 1.0f / D;
        // Per-pixel steps of the three edge functions along a row.
        shading.perPixel[0] = v[1]->y - v[2]->y;
        shading.perPixel[1] = v[2]->y - v[0]->y;
        shading.perPixel[2] = v[0]->y - v[1]->y;
        double inverse[3];
        for (int k = 0; k < 3; ++k)
        {
            shading.z[k] = v[k]->depth;
            shading.u[k] = uv[k]->u;
            shading.v[k] = uv[k]->v;
            inverse[k] = shading.perPixel[k] == 0.0f ? 0.0 : 1.0 / (double) shading.perPixel[k];
        }
        shading.texels = tex;
        shading.textureWidth = tw;
        shading.textureHeight = th;
        shading.wrapsU = wrapsU;
        shading.wrapsV = wrapsV;
        const bool finiteSteps = std::isfinite (shading.perPixel[0]) && std::isfinite (shading.perPixel[1])
                                 && std::isfinite (shading.perPixel[2]);
        const float startX = (float) x0 + 0.5f;
        for (int y = y0; y <= y1; ++y)
        {
            // Each row starts from the edge functions themselves, so rounding does not build up.
            const float centreY = (float) y + 0.5f;
            const float start[3] = { edgeAt (*v[1], *v[2], startX, centreY), edgeAt (*v[2], *v[0], startX, centreY),
                                     edgeAt (*v[0], *v[1], startX, centreY) };
            const EdgeRow e0 { start[0], shading.perPixel[0], inverse[0] };
            const EdgeRow e1 { start[1], shading.perPixel[1], inverse[1] };
            const EdgeRow e2 { start[2], shading.perPixel[2], inverse[2] };
            std::uint32_t* const colourRow = colours + (size_t) y * (size_t) W + (size_t) x0;
            float* const depthRow = depths + (size_t) y * (size_t) W + (size_t) x0;

            int first = 0, last = x1 - x0;
            if (! (finiteSteps && std::isfinite (e0.start) && std::isfinite (e1.start) && std::isfinite (e2.start)))
            {
                // Out of float range the run argument does not hold: every pixel is tested as it
                // stands (a NaN compares as covered).
                for (int step = first; step <= last; ++step)
                    if (! (e0.at (step) < 0.0f || e1.at (step) < 0.0f || e2.at (step) < 0.0f))
                    {
                        if (options.silhouette)
                            colourRow[step] = 0xFFFFFFFFu;
                        else
                            span::shadeOneByOne (shading, start, step, step, colourRow, depthRow);
                    }
                continue;
            }
            if (! (e0.narrow (first, last) && e1.narrow (first, last) && e2.narrow (first, last)))
                continue;
            if (options.silhouette)
                std::fill (colourRow + first, colourRow + last + 1, 0xFFFFFFFFu);
            else
                span::shade (shading, start, first, last, colourRow, depthRow);
        }
    }

    // Copy to the target: each target pixel is the average of its s×s internal block.
    clearTarget();
    if (box.x1 < box.x0 || box.y1 < box.y0)
        return;
    const int tx0 = box.x0 / s, ty0 = box.y0 / s;
    const int tx1 = std::min (target.getWidth() - 1, box.x1 / s), ty1 = std::min (target.getHeight() - 1, box.y1 / s);
    drawnArea = { tx0, ty0, tx1 - tx0 + 1, ty1 - ty0 + 1 };
    const std::uint32_t levels = (1u << colourBits) - 1u;
    // The reduced value of every channel value, for fully covered pixels.
    std::array<std::uint8_t, 256> reduced;
    for (std::uint32_t c = 0; c < 256; ++c)
        reduced[c] = (std::uint8_t) (((c * levels + 127) / 255) * 255 / levels);
    switch (s)
    {
        case 1: averageBlocks<1> (colours, W, out, tx0, ty0, tx1, ty1, colourBits, reduced); break;
        case 2: averageBlocks<2> (colours, W, out, tx0, ty0, tx1, ty1, colourBits, reduced); break;
        default: averageBlocks<3> (colours, W, out, tx0, ty0, tx1, ty1, colourBits, reduced); break;
    }
}
} // namespace mascot
