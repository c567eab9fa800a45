// The software renderer on small models built in memory. The default camera looks down −z, so
// with the view area (0, 0) … (10, 10) on a 10×10 target one model unit is one pixel, y upwards.
#include "mascot/MascotRenderer.h"
#include "mascot/MascotSpan.h"
#include "tests/mascot/MascotFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>

using namespace mascottest;
using mascot::Renderer;
using mascot::Vec2;
using mascot::Vec3;

namespace
{
// Shared by every test here. The target size passed to draw decides how many pixels one model unit
// covers: 1 at the default size of 10 and 4 at 40.
const mascot::Camera camera;
const mascot::ViewArea area { 0, 0, 10, 10 };

// An axis-aligned rectangle facing the camera, at depth −z, with one uv at every corner.
void addRect (std::vector<Vec3>& p, std::vector<Vec2>& uv, std::vector<std::uint32_t>& indices, float x0, float y0, float x1,
              float y1, float z, Vec2 texCoord, bool facingAway = false)
{
    // Corners go counter-clockwise as seen from +z, the side the camera views from, so the default
    // winding faces it; facingAway reverses each triangle. All four corners share one uv, so the
    // whole rectangle samples a single texel.
    const auto base = (std::uint32_t) p.size();
    p.insert (p.end(), { { x0, y0, z }, { x1, y0, z }, { x1, y1, z }, { x0, y1, z } });
    uv.insert (uv.end(), 4, texCoord);
    if (facingAway)
        indices.insert (indices.end(), { base, base + 2, base + 1, base, base + 3, base + 2 });
    else
        indices.insert (indices.end(), { base, base + 1, base + 2, base, base + 2, base + 3 });
}

// The model's bind positions are passed as the already-skinned positions, so the picture shows the
// mesh as built. The target starts cleared to transparent, and uncovered pixels are compared
// against that.
juce::Image draw (const mascot::Model& model, const mascot::Texture& texture, Renderer::Options options, int size = 10)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    std::vector<Vec3> positions;
    for (const auto& v : model.vertices)
        positions.push_back (v.position);
    Renderer().render (model, texture, positions, camera, area, image, options);
    return image;
}

// A single texel, so every uv samples the same colour.
mascot::Texture plainTexture (std::uint32_t argb)
{
    mascot::Texture t;
    t.width = t.height = 1;
    t.pixels = { argb };
    return t;
}

// The packed ARGB word, so pixels compare exactly with texture words and with hexadecimal
// constants.
std::uint32_t pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}
} // namespace

TEST (MascotRenderer, PowerOfTwoTexturesWrapOthersClamp)
{
    struct Case
    {
        int width, height;
        Vec2 uv;
        int column, row;
    };
    // Traced for the 256×256 texture: u 1.25 wraps to 0.25, column 64; u −0.25 wraps to 0.75,
    // column 192; v 1.5 wraps to row 128. 100×60 is not a power of two and clamps: u 1.25 gives
    // the last column 99, v 7 the last row 59, and negatives give column and row 0. u 0.999 gives
    // 255.7 and reads column 255, so coordinates are floored, not rounded.
    const Case cases[] = {
        { 256, 256, { 1.25f, 0.5f }, 64, 128 },   { 256, 256, { -0.25f, 1.5f }, 192, 128 },
        { 100, 60, { 1.25f, 0.5f }, 99, 30 },     { 100, 60, { -0.25f, -2.0f }, 0, 0 },
        { 100, 60, { 0.5f, 7.0f }, 50, 59 },      { 256, 256, { 0.999f, 0.0f }, 255, 0 },
    };
    for (const auto& c : cases)
    {
        std::vector<Vec3> p;
        std::vector<Vec2> uv;
        std::vector<std::uint32_t> indices;
        // The rectangle fills the whole target with one uv, so pixel (3, 3) shows exactly the
        // texel that uv samples.
        addRect (p, uv, indices, 0, 0, 10, 10, 0, c.uv);
        const auto image = draw (flatModel (p, uv, indices), coordinateTexture (c.width, c.height), {});
        // coordinateTexture stores each texel's column and row in its colour, so a mismatch shows
        // which texel was actually read.
        EXPECT_EQ (pixel (image, 3, 3), coordinateTexture (c.width, c.height).pixels[(size_t) (c.column + c.row * c.width)])
            << c.width << " " << c.uv.u << " " << c.uv.v;
    }
}

TEST (MascotRenderer, SingleSampleCopiesCoveredPixelCentresExactly)
{
    // Screen corners (0, 10), (8, 10), (0, 2): the centre of (c, r) is covered when c ≤ r − 2.
    const auto model = flatModel ({ { 0, 0, 0 }, { 8, 0, 0 }, { 0, 8, 0 } }, {}, { 0, 1, 2 });
    // Model y 0 lands on screen row 10 and y 8 on row 2. Centre (c + 0.5, r + 0.5) lies inside
    // when c + 0.5 + (9.5 − r) ≤ 8. At c = r − 2 the centre sits exactly on the hypotenuse and
    // still counts. The texel's alpha is 0x80, yet covered pixels are expected at alpha 0xff with
    // the texel's colour channels.
    const auto image = draw (model, plainTexture (0x80336699), {});
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ (pixel (image, c, r), c <= r - 2 ? 0xff336699u : 0u) << c << "," << r;
}

TEST (MascotRenderer, SupersampledEdgesAreAveragedAndNotColourReduced)
{
    // A long, shallow edge over a 40×40 target: the pixels it crosses are covered by every
    // fraction about equally, so on average half.
    const auto model = flatModel ({ { 0, 0, 0 }, { 10, 0, 0 }, { 10, 2.37f, 0 } }, {}, { 0, 1, 2 });
    // colourBits 1 leaves each fully covered channel at 0 or 255. The test checks that partly
    // covered pixels escape this.
    Renderer::Options options;
    options.supersample = 3;
    options.colourBits = 1;
    // At size 40 one unit is four pixels. The edge rises 2.37 units over 10, about 9.5 pixels over
    // 40, so successive columns are crossed at many different fractions.
    const auto image = draw (model, plainTexture (0xff646464), options, 40);
    int edgeCount = 0, alphaSum = 0;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 40; ++c)
        {
            const auto p = image.getPixelAt (c, r); // unpremultiplied by JUCE
            // Full coverage: 100 per channel reduces to 0 at one bit. Partly covered pixels are
            // expected to keep 100 within rounding, so reduction applies only to pixels that are
            // entirely covered.
            if (p.getAlpha() == 255)
                EXPECT_EQ (p.getRed(), 0) << "interior reduced to one bit";
            else if (p.getAlpha() > 0)
            {
                ++edgeCount;
                alphaSum += p.getAlpha();
                EXPECT_NEAR (p.getRed(), 100, 4) << "edge keeps its averaged colour";
            }
        }
    ASSERT_GE (edgeCount, 30);
    // Across all edge pixels, coverage averages about one half: alpha 128 ± 16.
    EXPECT_NEAR ((double) alphaSum / edgeCount, 128.0, 16.0);
}

TEST (MascotRenderer, OneBitColourGivesOnlyFullChannels)
{
    std::vector<Vec3> p;
    std::vector<Vec2> uv;
    std::vector<std::uint32_t> indices;
    addRect (p, uv, indices, 0, 0, 10, 10, 0, {});
    auto model = flatModel (p, uv, indices);
    // uv = position / 10, so u runs from 0 to 1 across the target. The red channel, which holds
    // the texel column, therefore spans 0 to 255 before reduction.
    for (size_t i = 0; i < 4; ++i) // uvs across the whole texture
        model.vertices[i].uv = { model.vertices[i].position.x / 10, model.vertices[i].position.y / 10 };
    Renderer::Options options;
    options.colourBits = 1;
    options.supersample = 2;
    // Every pixel is fully covered, so every pixel is reduced even though it is supersampled.
    const auto image = draw (model, coordinateTexture (256, 256), options);
    std::set<int> reds;
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
        {
            const auto px = image.getPixelAt (c, r);
            ASSERT_EQ (px.getAlpha(), 255);
            for (int channel : { (int) px.getRed(), (int) px.getGreen(), (int) px.getBlue() })
                EXPECT_TRUE (channel == 0 || channel == 255) << channel;
            reds.insert (px.getRed());
        }
    // Exactly two reds: the reduction leaves only 0 and 255, and the range of u reaches both.
    EXPECT_EQ (reds.size(), 2u);
}

TEST (MascotRenderer, DepthDecidesAndBackFacesOfClosedPiecesAreCulled)
{
    // Two overlapping open rectangles, the farther one listed last: the nearer one shows.
    std::vector<Vec3> p;
    std::vector<Vec2> uv;
    std::vector<std::uint32_t> indices;
    // The camera looks down −z, so larger z is nearer: this rectangle at z 1 lies in front of the
    // one at −1.
    addRect (p, uv, indices, 0, 0, 6, 6, 1.0f, { 0.1f, 0.1f });
    addRect (p, uv, indices, 4, 4, 10, 10, -1.0f, { 0.6f, 0.6f }, true); // facing away, but open
    const auto texture = coordinateTexture (4, 4);
    const auto image = draw (flatModel (p, uv, indices), texture, {});
    // Pixel (5, 5) has its centre at model (5.5, 4.5), inside both rectangles. uv 0.1 on a 4-wide
    // texture reads texel (0, 0).
    EXPECT_EQ (pixel (image, 5, 5), texture.pixels[0]) << "nearer wins";
    // Pixel (8, 1) maps to model (8.5, 8.5), inside the far rectangle only; uv 0.6 reads texel (2,
    // 2). The two rectangles share no edge, so both are open and neither is culled.
    EXPECT_EQ (pixel (image, 8, 1), texture.pixels[2 + 2 * 4]) << "open piece drawn from behind";

    // An inside-out closed box: with culling its far side shows, without culling the near side.
    p.clear(), uv.clear(), indices.clear();
    // Texel (0, 0) for the near face and texel (2, 2) for the far one, so the expected pixel shows
    // which face won.
    addRect (p, uv, indices, 2, 2, 8, 8, 1.0f, { 0.1f, 0.1f }, true);    // near face, turned away
    addRect (p, uv, indices, 2, 2, 8, 8, -1.0f, { 0.6f, 0.6f });         // far face, turned to us
    const auto side = [&] (float x0, float y0, float z0, float x1, float y1, float z1, bool flip) {
        const auto base = (std::uint32_t) p.size();
        p.insert (p.end(), { { x0, y0, z0 }, { x1, y1, z0 }, { x1, y1, z1 }, { x0, y0, z1 } });
        uv.insert (uv.end(), 4, Vec2 { 0.9f, 0.9f });
        if (flip)
            indices.insert (indices.end(), { base, base + 2, base + 1, base, base + 3, base + 2 });
        else
            indices.insert (indices.end(), { base, base + 1, base + 2, base, base + 2, base + 3 });
    };
    // Four sides join the two faces' edges and close the box. They stand edge-on to the camera,
    // along whole-unit lines, so they cover no pixel centre.
    side (2, 2, 1, 8, 2, -1, false);
    side (8, 2, 1, 8, 8, -1, false);
    side (8, 8, 1, 2, 8, -1, false);
    side (2, 8, 1, 2, 2, -1, false);
    const auto box = flatModel (p, uv, indices);
    // No triangle is open, so back-face culling applies to every one of them.
    ASSERT_EQ (std::count (box.openTriangles.begin(), box.openTriangles.end(), true), 0);
    // Culling drops the turned-away near face, so the far face, texel (2, 2), shows through.
    EXPECT_EQ (pixel (draw (box, texture, {}), 5, 5), texture.pixels[2 + 2 * 4]);
    Renderer::Options noCulling;
    noCulling.cullBackFaces = false;
    // Without culling only depth decides, and the near face, texel (0, 0), covers the pixel.
    EXPECT_EQ (pixel (draw (box, texture, noCulling), 5, 5), texture.pixels[0]);
}

TEST (MascotRenderer, SilhouetteIsAWhiteMaskOfEveryTriangle)
{
    std::vector<Vec3> p;
    std::vector<Vec2> uv;
    std::vector<std::uint32_t> indices;
    addRect (p, uv, indices, 0, 0, 6, 6, 1.0f, {});
    // The same pair as in the depth test, the second facing away; the texture must play no part.
    addRect (p, uv, indices, 4, 4, 10, 10, -1.0f, {}, true);
    Renderer::Options options;
    options.silhouette = true;
    const auto image = draw (flatModel (p, uv, indices), coordinateTexture (4, 4), options);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
        {
            // Row r's centre is at model y 9.5 − r, which lies in [9 − r, 10 − r). The rectangles'
            // edges lie on whole units, so integer bounds decide coverage.
            const int y = 9 - r; // model y of the pixel's row
            const bool covered = (c < 6 && y < 6) || (c >= 4 && y >= 4);
            // Covered pixels are opaque white whatever their depth, facing or texel; all others
            // stay transparent.
            EXPECT_EQ (pixel (image, c, r), covered ? 0xffffffffu : 0u) << c << "," << r;
        }
}

TEST (MascotRenderer, NothingToDrawClearsTheTarget)
{
    const auto texture = coordinateTexture (4, 4);
    struct Case
    {
        const char* name;
        mascot::Model model;
    };
    // Collinear corners give zero area, two indices make no triangle, and the last triangle lies
    // wholly left of x 0.
    const Case cases[] = {
        { "degenerate triangle", flatModel ({ { 0, 0, 0 }, { 5, 5, 0 }, { 10, 10, 0 } }, {}, { 0, 1, 2 }) },
        { "fewer than three indices", flatModel ({ { 0, 0, 0 }, { 5, 0, 0 } }, {}, { 0, 1 }) },
        { "entirely outside", flatModel ({ { -9, 0, 0 }, { -3, 0, 0 }, { -3, 5, 0 } }, {}, { 0, 1, 2 }) },
    };
    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, 10, 10, true);
        // Filled red first, so the check shows that render cleared the target instead of leaving
        // it alone.
        image.clear (image.getBounds(), juce::Colours::red);
        std::vector<Vec3> positions;
        for (const auto& v : c.model.vertices)
            positions.push_back (v.position);
        Renderer().render (c.model, texture, positions, camera, area, image, {});
        for (int r = 0; r < 10; ++r)
            for (int x = 0; x < 10; ++x)
                ASSERT_EQ (pixel (image, x, r), 0u) << c.name;
    }
}

TEST (MascotRenderer, InvalidArgumentsLeaveTheTargetUntouched)
{
    const auto model = flatModel ({ { 0, 0, 0 }, { 10, 0, 0 }, { 10, 10, 0 } }, {}, { 0, 1, 2 });
    const std::vector<Vec3> positions { { 0, 0, 0 }, { 10, 0, 0 }, { 10, 10, 0 } };
    const auto texture = coordinateTexture (4, 4);
    struct Case
    {
        const char* name;
        juce::Image::PixelFormat format;
        mascot::ViewArea area;
        size_t positionCount;
        bool emptyTexture;
    };
    // Each case breaks exactly one argument: a target without alpha, an empty area, an inverted
    // area, two positions for three vertices, or a texture with no texels.
    const Case cases[] = {
        { "RGB target", juce::Image::RGB, area, 3, false },
        { "empty area", juce::Image::ARGB, { 0, 0, 0, 10 }, 3, false },
        { "inverted area", juce::Image::ARGB, { 0, 10, 10, 0 }, 3, false },
        { "position count", juce::Image::ARGB, area, 2, false },
        { "empty texture", juce::Image::ARGB, area, 3, true },
    };
    for (const auto& c : cases)
    {
        juce::Image image (c.format, 10, 10, true);
        // Filled red first. Unlike a valid draw with nothing in it, invalid arguments must leave
        // the target red, not cleared.
        image.clear (image.getBounds(), juce::Colours::red);
        // The first positionCount positions; 2 is one fewer than the model's vertex count.
        const std::vector<Vec3> some (positions.begin(), positions.begin() + (std::ptrdiff_t) c.positionCount);
        Renderer().render (model, c.emptyTexture ? mascot::Texture {} : texture, some, camera, c.area, image, {});
        for (int r = 0; r < 10; ++r)
            for (int x = 0; x < 10; ++x)
                ASSERT_EQ (image.getPixelAt (x, r).getARGB(), 0xffff0000u) << c.name;
    }
    juce::Image null;
    // Rendering into a null image must return without creating one.
    Renderer().render (model, texture, positions, camera, area, null, {});
    EXPECT_FALSE (null.isValid());
}

TEST (MascotRenderer, TextureFromImageUndoesPremultipliedAlpha)
{
    juce::Image image (juce::Image::ARGB, 3, 1, true);
    image.setPixelAt (0, 0, juce::Colour (0xff102030));
    // JUCE keeps ARGB images premultiplied, so 200, 100, 50 at alpha 128 is stored at about half
    // strength. fromImage divides it back, within 2 for 8-bit rounding.
    image.setPixelAt (1, 0, juce::Colour ((juce::uint8) 200, (juce::uint8) 100, (juce::uint8) 50, (juce::uint8) 128));
    const auto texture = mascot::Texture::fromImage (image);
    ASSERT_EQ (texture.width, 3);
    EXPECT_EQ (texture.pixels[0], 0xff102030u);
    EXPECT_EQ (texture.pixels[1] >> 24, 128u);
    EXPECT_NEAR ((int) ((texture.pixels[1] >> 16) & 0xff), 200, 2);
    EXPECT_NEAR ((int) ((texture.pixels[1] >> 8) & 0xff), 100, 2);
    // The third pixel was never set, so it reads as 0 in every channel.
    EXPECT_EQ (texture.pixels[2], 0u);
    // A null image gives an empty texture, the same kind of texture that render rejects above.
    EXPECT_TRUE (mascot::Texture::fromImage ({}).isEmpty());
}

// The four-at-a-time row shader against the one-pixel one: the same depths and colours, bit for
// bit, for runs of every length and alignment, both texture kinds, depth ties, and coordinates
// far outside the texture or not numbers at all.
TEST (MascotRenderer, VectorRowShaderMatchesThePixelByPixelOne)
{
    // A fixed seed, so a failing round can be rerun exactly.
    juce::Random random (7);
    const auto between = [&] (float low, float high) { return low + (high - low) * random.nextFloat(); };
    for (int round = 0; round < 400; ++round)
    {
        // Even rounds use a 16×8 texture with both axes wrapping; odd rounds use 12×5 with both
        // clamped. The texel words are fully random, alpha included.
        const bool wrapping = round % 2 == 0;
        const int tw = wrapping ? 16 : 12, th = wrapping ? 8 : 5;
        std::vector<std::uint32_t> texels ((size_t) (tw * th));
        for (auto& t : texels)
            t = (std::uint32_t) random.nextInt();

        // perPixel, z, u and v each get three random values. Every 7th round u ranges to ±40, far
        // outside the texture, and every 11th round v is NaN at all three.
        mascot::span::Triangle triangle {};
        for (int k = 0; k < 3; ++k)
        {
            triangle.perPixel[k] = between (-3.0f, 3.0f);
            triangle.z[k] = between (-1.0f, 1.0f);
            triangle.u[k] = round % 7 == 0 ? between (-40.0f, 40.0f) : between (-0.2f, 1.2f);
            triangle.v[k] = round % 11 == 0 ? std::numeric_limits<float>::quiet_NaN() : between (-0.2f, 1.2f);
        }
        // invD is the reciprocal of a random value in 0.5…200.
        triangle.invD = 1.0f / between (0.5f, 200.0f);
        triangle.texels = texels.data();
        triangle.textureWidth = tw;
        triangle.textureHeight = th;
        triangle.wrapsU = triangle.wrapsV = wrapping;
        const float start[3] = { between (0.0f, 50.0f), between (0.0f, 50.0f), between (0.0f, 50.0f) };

        // first is 0 to 4 and last = first − 1 + 0…13, so runs hold 0 to 13 pixels and start at
        // every small offset. The furthest index, 16, stays inside the 24-entry buffers.
        const int first = random.nextInt (5), last = first - 1 + random.nextInt (14);
        std::vector<float> depthOne (24), depthFour;
        // About a quarter of the depths are float max and the rest lie in −0.5…0.5, so within one
        // run some pixels are written and others are kept.
        for (auto& d : depthOne)
            d = random.nextInt (4) == 0 ? std::numeric_limits<float>::max() : between (-0.5f, 0.5f);
        depthFour = depthOne;
        // Pixels that neither shader writes keep this marker, so a pixel written by only one
        // shader shows up as a difference.
        std::vector<std::uint32_t> colourOne (24, 0x12345678u), colourFour = colourOne;

        // Four lanes and, where the processor has them, eight.
        const int lanes = round % 3 == 0 ? 4 : mascot::span::widestLanes();
        // Both shaders start from identical buffers, so any difference comes from the shading
        // alone.
        mascot::span::shadeOneByOne (triangle, start, first, last, colourOne.data(), depthOne.data());
        mascot::span::shade (triangle, start, first, last, colourFour.data(), depthFour.data(), lanes);
        // Again with other texels: every pixel written the first time now ties, and a tie keeps
        // what is there.
        for (auto& t : texels)
            t = ~t;
        mascot::span::shadeOneByOne (triangle, start, first, last, colourOne.data(), depthOne.data());
        mascot::span::shade (triangle, start, first, last, colourFour.data(), depthFour.data(), lanes);
        ASSERT_EQ (colourOne, colourFour) << "round " << round << ", " << lanes << " lanes";
        // Depths are compared byte for byte, because == would call −0 and +0 equal and any NaN
        // unequal.
        ASSERT_EQ (0, std::memcmp (depthOne.data(), depthFour.data(), depthOne.size() * sizeof (float)))
            << "round " << round << ", " << lanes << " lanes";
    }
}
