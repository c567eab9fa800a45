#include "mascot/MascotRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace mascot
{
namespace
{
// A texel coordinate: wrapped for a power-of-two side, clamped otherwise. The float is held
// well inside int range before it is truncated toward zero.
int texel (float coordinate, int size)
{
    const float scaled = std::clamp (coordinate * (float) size, -1.0e9f, 1.0e9f);
    const int i = std::isnan (scaled) ? 0 : (int) scaled;
    if ((size & (size - 1)) == 0)
        return i & (size - 1);
    return std::clamp (i, 0, size - 1);
}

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
} // namespace

void Renderer::render (const Model& model, const Texture& texture, const std::vector<Vec3>& positions, const Camera& camera,
                       const ViewArea& area, juce::Image& target, Options options)
{
    if (! target.isValid() || target.getFormat() != juce::Image::ARGB || ! (area.width() > 0.0f) || ! (area.height() > 0.0f)
        || positions.size() != model.vertices.size() || texture.isEmpty()
        || texture.pixels.size() != (size_t) texture.width * (size_t) texture.height)
        return;

    const int s = std::clamp (options.supersample, 1, 3);
    const int colourBits = std::clamp (options.colourBits, 1, 8);
    const int W = target.getWidth() * s;
    const int H = target.getHeight() * s;
    colour.assign ((size_t) W * (size_t) H, 0u);
    depth.assign ((size_t) W * (size_t) H, std::numeric_limits<float>::max());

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

    // Rasterisation: every pixel centre inside all three edges is covered.
    int boxX0 = W, boxY0 = H, boxX1 = -1, boxY1 = -1;
    const auto& tex = texture.pixels;
    const int tw = texture.width, th = texture.height;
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
        boxX0 = std::min (boxX0, x0);
        boxY0 = std::min (boxY0, y0);
        boxX1 = std::max (boxX1, x1);
        boxY1 = std::max (boxY1, y1);

        // Edge function of edge a→b at p; the one opposite vertex k is weight k times D.
        const auto edgeAt = [] (const Projected& a, const Projected& b, float px, float py) {
            return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        };
        const float invD = 1.0f / D;
        // Per-pixel steps of the three edge functions along a row.
        const float dx0 = v[1]->y - v[2]->y, dx1 = v[2]->y - v[0]->y, dx2 = v[0]->y - v[1]->y;
        const float startX = (float) x0 + 0.5f;
        for (int y = y0; y <= y1; ++y)
        {
            // Each row starts from the edge functions themselves, so rounding does not build up.
            const float centreY = (float) y + 0.5f;
            const float row0 = edgeAt (*v[1], *v[2], startX, centreY);
            const float row1 = edgeAt (*v[2], *v[0], startX, centreY);
            const float row2 = edgeAt (*v[0], *v[1], startX, centreY);
            const size_t line = (size_t) y * (size_t) W;
            for (int x = x0; x <= x1; ++x)
            {
                const float step = (float) (x - x0);
                const float e0 = row0 + dx0 * step, e1 = row1 + dx1 * step, e2 = row2 + dx2 * step;
                if (e0 < 0.0f || e1 < 0.0f || e2 < 0.0f)
                    continue;
                const size_t at = line + (size_t) x;
                if (options.silhouette)
                {
                    colour[at] = 0xFFFFFFFFu;
                    continue;
                }
                const float w0 = e0 * invD, w1 = e1 * invD, w2 = e2 * invD;
                const float z = w0 * v[0]->depth + w1 * v[1]->depth + w2 * v[2]->depth;
                if (! (z < depth[at]))
                    continue;
                depth[at] = z;
                const float u = w0 * uv[0]->u + w1 * uv[1]->u + w2 * uv[2]->u;
                const float vv = w0 * uv[0]->v + w1 * uv[1]->v + w2 * uv[2]->v;
                colour[at] = tex[(size_t) texel (u, tw) + (size_t) texel (vv, th) * (size_t) tw] | 0xFF000000u;
            }
        }
    }

    // Copy to the target: each target pixel is the average of its s×s internal block.
    clearTarget();
    if (boxX1 < boxX0 || boxY1 < boxY0)
        return;
    const int tx0 = boxX0 / s, ty0 = boxY0 / s;
    const int tx1 = std::min (target.getWidth() - 1, boxX1 / s), ty1 = std::min (target.getHeight() - 1, boxY1 / s);
    const std::uint32_t scale = (std::uint32_t) ((s * s + 65535) / (s * s));
    const std::uint32_t levels = (1u << colourBits) - 1u;
    for (int ty = ty0; ty <= ty1; ++ty)
    {
        auto* dest = out.getLinePointer (ty);
        for (int tx = tx0; tx <= tx1; ++tx)
        {
            std::uint32_t a = 0, r = 0, g = 0, b = 0;
            for (int sy = 0; sy < s; ++sy)
            {
                const auto* src = &colour[(size_t) (ty * s + sy) * (size_t) W + (size_t) (tx * s)];
                for (int sx = 0; sx < s; ++sx)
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
                const auto reduce = [levels] (std::uint32_t c) { return ((c * levels + 127) / 255) * 255 / levels; };
                r = reduce (r);
                g = reduce (g);
                b = reduce (b);
            }
            auto* p = dest + (size_t) tx * (size_t) out.pixelStride;
            p[0] = (std::uint8_t) b;
            p[1] = (std::uint8_t) g;
            p[2] = (std::uint8_t) r;
            p[3] = (std::uint8_t) a;
        }
    }
}
} // namespace mascot
