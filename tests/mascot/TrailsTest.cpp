// The stage's trails laid into one image: placement of each shifted silhouette, the opacity of
// each layer and of overlaps, the transparent margin, and the smoothly doubled form.
#include "mascot/MascotTrails.h"

#include <gtest/gtest.h>

namespace
{
juce::Image silhouette (std::initializer_list<juce::Point<int>> covered)
{
    juce::Image image (juce::Image::ARGB, 8, 8, true);
    for (auto p : covered)
        image.setPixelAt (p.x, p.y, juce::Colours::white);
    return image;
}

int alphaAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha();
}
} // namespace

TEST (MascotTrails, LayersLandAtTheirShiftsAndOverlapAsIfDrawnInTurn)
{
    const auto newest = silhouette ({ { 2, 3 } });
    const auto middle = silhouette ({ { 2, 3 }, { 3, 3 } });
    const auto oldest = silhouette ({ { 5, 6 } });
    mascot::TrailComposer composer;
    composer.compose ({ { { &newest, { 0, 0 }, 0.5f }, { &middle, { -1, 0 }, 0.25f }, { &oldest, { -5, -5 }, 1.0f / 6.0f } } },
                      juce::Colours::white);

    // Covered: (2, 3) by the newest and the middle one, (1, 3) by the middle one, (0, 1) by the
    // oldest; the image spans them with one transparent pixel all round.
    const auto& image = composer.getImage();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (composer.getOrigin(), juce::Point<int> (-1, 0));
    EXPECT_EQ (image.getWidth(), 5);
    EXPECT_EQ (image.getHeight(), 5);
    const auto at = [&] (int x, int y) { return alphaAt (image, x - composer.getOrigin().x, y - composer.getOrigin().y); };
    const struct
    {
        int x, y, alpha;
    } cases[] = {
        { 0, 1, 43 },  // the oldest alone, 1/6
        { 1, 3, 64 },  // the middle one alone, 1/4
        { 2, 3, 159 }, // both: 1 - (1 - 1/2)(1 - 1/4) = 5/8
        { 3, 3, 0 },   { 0, 3, 0 }, { -1, 0, 0 }, { 3, 4, 0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (at (c.x, c.y), c.alpha, 1) << c.x << ", " << c.y;
    const auto colour = image.getPixelAt (2 - composer.getOrigin().x, 3 - composer.getOrigin().y);
    EXPECT_NEAR (colour.getRed(), 255, 3) << "white, unpremultiplied";
}

TEST (MascotTrails, DoubledImageIsTheSameTrailsSmoothlyAtTwiceTheSize)
{
    const auto shape = silhouette ({ { 3, 3 }, { 4, 3 }, { 3, 4 }, { 4, 4 } });
    const auto none = juce::Image();
    mascot::TrailComposer plain, doubled;
    const std::array<mascot::TrailComposer::Layer, 3> layers { { { &shape, { 0, 0 }, 1.0f }, { &none, {}, 1.0f }, {} } };
    plain.compose (layers, juce::Colours::teal);
    doubled.compose (layers, juce::Colours::teal, true);

    const auto& small = plain.getImage();
    const auto& large = doubled.getImage();
    ASSERT_EQ (plain.getOrigin(), doubled.getOrigin());
    ASSERT_EQ (large.getWidth(), 2 * small.getWidth());
    ASSERT_EQ (large.getHeight(), 2 * small.getHeight());
    // Each pixel's four quarters mix it (9/16) with its neighbours: the covered square keeps its
    // total coverage, its inner quarters stay fully covered, and the border stays transparent.
    int smallTotal = 0, largeTotal = 0;
    for (int y = 0; y < large.getHeight(); ++y)
        for (int x = 0; x < large.getWidth(); ++x)
        {
            largeTotal += alphaAt (large, x, y);
            if (x % 2 == 0 && y % 2 == 0)
                smallTotal += alphaAt (small, x / 2, y / 2);
        }
    EXPECT_NEAR (largeTotal, 4 * smallTotal, 32);
    EXPECT_EQ (alphaAt (large, 0, 0), 0);
    EXPECT_EQ (alphaAt (large, large.getWidth() - 1, large.getHeight() - 1), 0);
    EXPECT_EQ (alphaAt (large, 3, 3), 255) << "a corner pixel's inner quarter";
    EXPECT_EQ (alphaAt (large, 2, 2), 143) << "its outer quarter: 9/16";
}

TEST (MascotTrails, NothingCoveredGivesNoImage)
{
    const auto empty = silhouette ({});
    mascot::TrailComposer composer;
    composer.compose ({ { { &empty, { 0, 0 }, 0.5f }, { nullptr, {}, 0.5f }, { &empty, { -3, -3 }, 0.5f } } }, juce::Colours::white,
                      true);
    EXPECT_FALSE (composer.getImage().isValid());
}

TEST (MascotTrails, HalvedFrameIsCoveredWhereItsBlocksAreHalfOpaque)
{
    // Blocks of a 6×4 frame with 4, 2, 1 and 0 opaque pixels, and one of half-covered edge pixels.
    juce::Image frame (juce::Image::ARGB, 6, 4, true);
    for (auto p : { juce::Point<int> { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 }, { 2, 0 }, { 3, 1 }, { 4, 0 }, { 0, 2 } })
        frame.setPixelAt (p.x, p.y, juce::Colours::orange);
    for (auto p : { juce::Point<int> { 2, 2 }, { 3, 2 }, { 2, 3 }, { 3, 3 } })
        frame.setPixelAt (p.x, p.y, juce::Colours::orange.withAlpha ((juce::uint8) 128));
    juce::Image silhouette;
    mascot::TrailComposer::halveToSilhouette (frame, silhouette);
    ASSERT_EQ (silhouette.getWidth(), 3);
    ASSERT_EQ (silhouette.getHeight(), 2);
    const int expected[2][3] = { { 255, 255, 0 }, { 0, 255, 0 } };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ (alphaAt (silhouette, x, y), expected[y][x]) << x << ", " << y;
    EXPECT_EQ (silhouette.getPixelAt (0, 0).getARGB(), 0xFFFFFFFFu) << "covered pixels are opaque white";
}
