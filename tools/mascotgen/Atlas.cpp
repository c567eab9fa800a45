#include "tools/mascotgen/Atlas.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mascotgen
{
namespace
{
using Tones = std::array<std::uint32_t, 4>; // deep shadow, shadow, base, light

constexpr Tones furTones { 0xff8c3f24, 0xffb95a2c, 0xffe07b3a, 0xfff7a55c };
constexpr Tones creamTones { 0xffb89a74, 0xffd9bc92, 0xfff3ddb8, 0xfffff3de };
constexpr Tones pawTones { 0xff2e1b1a, 0xff3f2622, 0xff54332c, 0xff6f4a3c };
constexpr Tones scarfTones { 0xff254f57, 0xff2f6a70, 0xff3f8b8c, 0xff6cc0b4 };
constexpr Tones darkTones { 0xff1c1420, 0xff241a28, 0xff2d2131, 0xff4a3a4c };
constexpr Tones earTipTones { 0xff3a2320, 0xff4a2c26, 0xff5e3a30, 0xff7a5040 };

constexpr std::uint32_t eyeColour = 0xff2b1d2e;
constexpr std::uint32_t white = 0xffffffff;
constexpr std::uint32_t blush = 0xfff2907e;
constexpr std::uint32_t earInner = 0xfff4aaa0;
constexpr std::uint32_t earInnerShade = 0xffd98478;

const Tones& tonesOf (Material m)
{
    static const Tones* all[] = { &furTones, &creamTones, &pawTones, &scarfTones, &darkTones, &earTipTones };
    return *all[(int) m];
}

// A repeatable pseudo-random value in 0 … 1 for a texel: the painter's uneven hand.
float noise (int x, int y, int salt = 0)
{
    // Unsigned arithmetic: the products wrap by design.
    std::uint32_t h = (std::uint32_t) x * 374761393u + (std::uint32_t) y * 668265263u + (std::uint32_t) salt * 982451653u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return (float) ((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

// One of four tones for a light value 0 … 1, with boundaries that wander a little like brush strokes.
std::uint32_t toneFor (const Tones& tones, float light, int x, int y)
{
    const float wobble = (noise (x / 2, y / 2, 7) - 0.5f) * 0.06f;
    const float l = light + wobble;
    return tones[l < 0.28f ? 0 : l < 0.52f ? 1 : l < 0.8f ? 2 : 3];
}

// A slight grain on a colour so that flat areas do not look machine-filled.
std::uint32_t grain (std::uint32_t c, int x, int y)
{
    const int d = (int) std::lround ((noise (x, y, 3) - 0.5f) * 8.0f);
    const auto channel = [d] (std::uint32_t v) { return (std::uint32_t) std::clamp ((int) v + d, 0, 255); };
    return (c & 0xff000000u) | (channel ((c >> 16) & 0xff) << 16) | (channel ((c >> 8) & 0xff) << 8) | channel (c & 0xff);
}

struct Sheet
{
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t> ((size_t) atlasSize * atlasSize, 0xff000000u);

    void set (int x, int y, std::uint32_t c)
    {
        if (x >= 0 && y >= 0 && x < atlasSize && y < atlasSize)
            pixels[(size_t) (x + y * atlasSize)] = c;
    }

    // Every texel of the region whose centre lies in the ellipse.
    template <typename Paint>
    void ellipse (const Region& r, float cx, float cy, float rx, float ry, Paint&& paint)
    {
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x)
            {
                const float dx = ((float) x + 0.5f - cx) / rx, dy = ((float) y + 0.5f - cy) / ry;
                if (dx * dx + dy * dy <= 1.0f)
                    set (r.x + x, r.y + y, paint (r.x + x, r.y + y));
            }
    }

    void fillEllipse (const Region& r, float cx, float cy, float rx, float ry, std::uint32_t c)
    {
        ellipse (r, cx, cy, rx, ry, [c] (int, int) { return c; });
    }

    // An arc of an ellipse's lower (down = true) or upper half, thick pixels.
    void arc (const Region& r, float cx, float cy, float rx, float ry, float thickness, bool down, std::uint32_t c)
    {
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x)
            {
                const float px = (float) x + 0.5f - cx, py = (float) y + 0.5f - cy;
                if ((down && py < 0.0f) || (! down && py > 0.0f))
                    continue;
                const float d = std::sqrt ((px / rx) * (px / rx) + (py / ry) * (py / ry));
                if (std::abs (d - 1.0f) * std::min (rx, ry) <= thickness * 0.5f)
                    set (r.x + x, r.y + y, c);
            }
    }
};

// Light on a sphere seen from the front, texel (x, y) of a region of size w × h; outside the
// circle the rim's darkness (the sides the front projection stretches over).
float sphereLight (float x, float y, float w, float h)
{
    const float nx = (x + 0.5f) / w * 2.0f - 1.0f, ny = (y + 0.5f) / h * 2.0f - 1.0f;
    const float r2 = nx * nx + ny * ny;
    const float nz = r2 < 1.0f ? std::sqrt (1.0f - r2) : 0.0f;
    // Light from the upper left, in front.
    const float lx = -0.45f, ly = -0.55f, lz = 0.70f;
    const float l = (nx * lx + ny * ly + nz * lz) / std::sqrt (lx * lx + ly * ly + lz * lz);
    return std::clamp (0.5f + 0.5f * l, 0.0f, 1.0f);
}

void paintShadedRegion (Sheet& s, const Region& r, const Tones& tones)
{
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
        {
            const int ax = r.x + x, ay = r.y + y;
            s.set (ax, ay, grain (toneFor (tones, sphereLight ((float) x, (float) y, (float) r.w, (float) r.h), ax, ay), ax, ay));
        }
}

// Paints an area in a second set of tones, shaded like the sphere underneath.
void paintShadedEllipse (Sheet& s, const Region& r, float cx, float cy, float rx, float ry, const Tones& tones)
{
    s.ellipse (r, cx, cy, rx, ry, [&] (int ax, int ay) {
        return grain (toneFor (tones, sphereLight ((float) (ax - r.x), (float) (ay - r.y), (float) r.w, (float) r.h) + 0.08f, ax, ay), ax, ay);
    });
}

void paintFace (Sheet& s, bool eyesOpen)
{
    const auto& r = faceRegion;
    paintShadedRegion (s, r, furTones);
    // Cream cheeks and muzzle.
    paintShadedEllipse (s, r, 44, 90, 27, 19, creamTones);
    paintShadedEllipse (s, r, 84, 90, 27, 19, creamTones);
    paintShadedEllipse (s, r, 64, 86, 22, 18, creamTones);
    // Blush.
    s.ellipse (r, 27, 80, 8, 5, [] (int x, int y) { return (x + y) % 2 == 0 ? blush : 0xffef9f86; });
    s.ellipse (r, 101, 80, 8, 5, [] (int x, int y) { return (x + y) % 2 == 0 ? blush : 0xffef9f86; });

    for (const float ex : { 44.0f, 84.0f })
    {
        if (eyesOpen)
        {
            s.fillEllipse (r, ex, 60, 9.5f, 13, eyeColour);
            s.fillEllipse (r, ex - 3.0f, 55, 3.8f, 4.2f, white);
            s.fillEllipse (r, ex + 3.5f, 66, 1.8f, 1.8f, white);
        }
        else
        {
            s.arc (r, ex, 62, 9, 6, 3.2f, true, eyeColour);
        }
    }
    // Nose and mouth.
    s.fillEllipse (r, 64, 77, 7, 5, eyeColour);
    s.fillEllipse (r, 62, 75.5f, 2.2f, 1.4f, 0xff6a5566);
    s.arc (r, 58.5f, 82, 5.5f, 4.5f, 2.2f, true, eyeColour);
    s.arc (r, 69.5f, 82, 5.5f, 4.5f, 2.2f, true, eyeColour);
}

void paintBody (Sheet& s)
{
    const auto& r = bodyRegion;
    paintShadedRegion (s, r, furTones);
    paintShadedEllipse (s, r, 64, 76, 34, 40, creamTones);
}

void paintEar (Sheet& s)
{
    const auto& r = earRegion;
    // The ear's outline in region coordinates: base corners and tip (see the ear's mapping).
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
        {
            const int ax = r.x + x, ay = r.y + y;
            const float fy = ((float) y + 0.5f) / (float) r.h; // 0 at the tip, 1 at the base
            const float fx = std::abs (((float) x + 0.5f) / (float) r.w - 0.5f) * 2.0f;
            std::uint32_t c = grain (toneFor (furTones, 0.75f - 0.25f * fx, ax, ay), ax, ay);
            if (fy < 0.3f)
                c = grain (toneFor (earTipTones, 0.6f, ax, ay), ax, ay);
            else if (fx < (fy - 0.3f) * 0.85f && fy < 0.93f)
                c = grain (fx > (fy - 0.3f) * 0.55f ? earInnerShade : earInner, ax, ay);
            s.set (ax, ay, c);
        }
}

void paintRamps (Sheet& s)
{
    for (int m = 0; m < (int) Material::count; ++m)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < rampRegion.w; ++x)
            {
                const int ax = rampRegion.x + x, ay = rampRegion.y + m * 16 + y;
                s.set (ax, ay, grain (toneFor (tonesOf ((Material) m), ((float) x + 0.5f) / (float) rampRegion.w, ax, ay), ax, ay));
            }
}
} // namespace

float rampU (float shade)
{
    return ((float) rampRegion.x + 3.0f + std::clamp (shade, 0.0f, 1.0f) * ((float) rampRegion.w - 6.0f)) / (float) atlasSize;
}

float rampV (Material material)
{
    return ((float) rampRegion.y + (float) material * 16.0f + 8.0f) / (float) atlasSize;
}

std::vector<std::uint32_t> paintAtlas (bool eyesOpen)
{
    Sheet s;
    // The unused corner takes the fur's base tone, so a stray coordinate still looks like fur.
    for (int y = 0; y < atlasSize; ++y)
        for (int x = 0; x < atlasSize; ++x)
            s.set (x, y, furTones[2]);
    paintFace (s, eyesOpen);
    paintBody (s);
    paintEar (s);
    paintRamps (s);
    return s.pixels;
}
} // namespace mascotgen
