// The mascot stage against the instrument's real processor and the embedded character, on a
// clock the test moves by hand.
#include "mascot/MascotStage.h"
#include "plugin/PlexaProcessorBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using mascot::Clip;

namespace
{
class MascotStageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.reset (dynamic_cast<PlexaProcessorBase*> (createPluginFilter()));
        ASSERT_NE (processor, nullptr);
        stage = std::make_unique<MascotStage> (*processor, [this] { return clock; });
        stage->setSize (300, 400);
    }

    void set (const char* id, float plain)
    {
        auto* p = processor->getValueTreeState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // Moves the clock in timer steps, ticking the stage as a shown component.
    void run (double seconds, bool showing = true)
    {
        const double end = clock + seconds;
        while (clock < end - 1e-9)
        {
            clock = std::min (end, clock + 0.041);
            stage->tick (showing);
        }
    }

    // The whole stage painted at a physical pixel scale.
    juce::Image paint (float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) stage->getWidth() * scale),
                           (int) std::ceil ((float) stage->getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        stage->paint (g);
        return image;
    }

    double clock = 1000.0;
    std::unique_ptr<PlexaProcessorBase> processor;
    std::unique_ptr<MascotStage> stage;
};
} // namespace

TEST_F (MascotStageTest, EmbeddedCharacterLoadsWithItsJointsClipsAndBothKindsOfPiece)
{
    const auto& assets = stage->getAssets();
    ASSERT_NE (assets.model, nullptr);
    const auto& model = *assets.model;
    EXPECT_GE (model.findNode ("head"), 0);
    EXPECT_GE (model.findNode ("chest"), 0);
    for (const auto c : { Clip::Idle, Clip::Listen, Clip::Wave })
        EXPECT_GT (model.clipData (c).duration(), 1.0f);
    const auto triangles = model.indices.size() / 3;
    EXPECT_GE (triangles, 300u);
    EXPECT_LE (triangles, 5000u);
    const auto open = (size_t) std::count (model.openTriangles.begin(), model.openTriangles.end(), true);
    EXPECT_GT (open, 0u) << "a single-sided piece";
    EXPECT_LT (open, triangles / 10) << "everything else closed";
    EXPECT_EQ (assets.blinkTexture.width, model.texture.width);
    EXPECT_NE (assets.blinkTexture.pixels, model.texture.pixels) << "the eyes close";
    EXPECT_GT (assets.area.width(), 0.0f);

    // The idle loop is seamless: its end pose is its start pose.
    const auto d = model.clipData (Clip::Idle).duration();
    auto start = model.getRestPose(), end = model.getRestPose();
    model.blendClip (Clip::Idle, 0.0f, 1.0f, start);
    model.blendClip (Clip::Idle, d, 1.0f, end);
    for (size_t n = 0; n < start.size(); ++n)
        EXPECT_NEAR (std::abs (start[n].rotation.dot (end[n].rotation)), 1.0f, 1e-5f) << n;
}

TEST_F (MascotStageTest, WavesOnConstructionAndWhenShownAgain)
{
    EXPECT_EQ (stage->currentClip(), Clip::Wave);
    EXPECT_TRUE (stage->isClipPlaying());
    EXPECT_EQ (stage->visibleBubble(), "hi!");
    run (2.1);
    EXPECT_EQ (stage->visibleBubble(), "") << "the greeting lasts 2 s";
    run (3.0);
    EXPECT_FALSE (stage->isClipPlaying());

    stage->startClip (Clip::Listen);
    run (0.5, false); // hidden
    run (0.05);       // shown again less than 1 s after a clip started: no greeting
    EXPECT_EQ (stage->currentClip(), Clip::Listen);
    run (5.0);
    run (2.0, false);
    run (0.05);
    EXPECT_EQ (stage->currentClip(), Clip::Wave);
    EXPECT_TRUE (stage->isClipPlaying());
}

TEST_F (MascotStageTest, ListensWithTheNameOnAPresetChangeButNotForTheSamePreset)
{
    run (5.0);
    const auto& presets = processor->getPresetLibrary().getPresets();
    ASSERT_GE (presets.size(), 2u);
    processor->choosePreset (presets[1]);
    run (0.05);
    EXPECT_EQ (stage->currentClip(), Clip::Listen);
    EXPECT_EQ (stage->visibleBubble(), presets[1].name);
    run (2.5);
    EXPECT_EQ (stage->visibleBubble(), presets[1].name);
    run (0.2);
    EXPECT_EQ (stage->visibleBubble(), "") << "the name shows for 2.6 s";

    run (5.0);
    processor->choosePreset (presets[1]); // same id again
    run (0.05);
    EXPECT_FALSE (stage->isClipPlaying());
    EXPECT_EQ (stage->visibleBubble(), "");
}

TEST_F (MascotStageTest, ListensAfterTwentySecondsOfQuietUnlessSoundKeepsItBusy)
{
    run (19.5);
    EXPECT_FALSE (stage->isClipPlaying());
    run (0.6);
    EXPECT_EQ (stage->currentClip(), Clip::Listen);
    EXPECT_TRUE (stage->isClipPlaying());

    run (5.0);
    stage->meter = 0.3f;
    run (0.5);
    EXPECT_GT (stage->getEnergy(), 0.5f);
    run (30.0);
    EXPECT_FALSE (stage->isClipPlaying()) << "sound counts as activity";
    stage->meter = 0.0f;
    run (3.0);
    EXPECT_LT (stage->getEnergy(), 0.05f);
    run (20.0);
    EXPECT_TRUE (stage->isClipPlaying());
}

TEST_F (MascotStageTest, NodFollowsTheHostBeatOrRunsAt112WhenStopped)
{
    // Stopped, no tempo ever reported: 112 beats a minute from wherever the phase is.
    run (0.5);
    const double before = stage->getBeatPhase();
    run (0.123);
    const double advance = std::fmod (stage->getBeatPhase() - before + 1.0, 1.0);
    EXPECT_NEAR (advance, 0.123 * 112.0 / 60.0, 1e-9);

    // Playing at 120: the phase comes from the host's position and the time since it was taken.
    auto& published = processor->getPublishedValues();
    published.setTempo (120.0);
    published.setPlayingPosition (7.25, clock * 1000.0 - 250.0 + 41.0);
    published.setPlaying (true);
    run (0.041);
    EXPECT_NEAR (stage->getBeatPhase(), 0.75, 1e-6); // 7.25 + 0.25 s × 2 beats/s

    // The nod turns the head only while there is energy: the same moment posed before and after.
    const int head = stage->getAssets().model->findNode ("head");
    const double moment = clock;
    const auto quiet = stage->poseAt (moment)[(size_t) head].rotation;
    stage->meter = 0.8f;
    run (1.0);
    published.setPlayingPosition (8.3, (clock + 0.041) * 1000.0); // a third of the way into a beat, where the nod is deep
    run (0.041);
    ASSERT_NEAR (stage->getBeatPhase(), 0.3, 1e-6);
    const auto nodding = stage->poseAt (moment)[(size_t) head].rotation;
    EXPECT_LT (std::abs (quiet.dot (nodding)), 0.9995f);
}

TEST_F (MascotStageTest, CrushPixelatesAndReverbLeavesTrails)
{
    struct Case
    {
        float crush, reverb;
        int level;
        float trails;
    };
    const Case cases[] = {
        { 50, 15, 0, 0.0f }, { 60, 20, 1, 0.05f / 0.85f }, { 75, 50, 2, 0.35f / 0.85f }, { 100, 100, 3, 1.0f }, { 0, 0, 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        set ("crushMacro", c.crush);
        set ("reverbMix", c.reverb);
        EXPECT_EQ (stage->pixelLevel(), c.level) << c.crush;
        EXPECT_NEAR (stage->trailAmount(), c.trails, 1e-4f) << c.reverb;
    }

    // Full crush: a third of the figure's size.
    set ("crushMacro", 100.0f);
    const auto fig = stage->figureBounds();
    paint();
    EXPECT_EQ (stage->getFrameImage().getWidth(), juce::roundToInt (fig.getWidth() / 3));

    // The settings page's stage never pixelates nor trails.
    stage->reactsToParameters = false;
    EXPECT_EQ (stage->pixelLevel(), 0);
    EXPECT_EQ (stage->trailAmount(), 0.0f);
    run (0.05);
    paint();
    EXPECT_EQ (stage->getFrameImage().getWidth(), juce::roundToInt (fig.getWidth())) << "smooth: full size, supersampled";
}

TEST_F (MascotStageTest, FigureStandsOnTheBaselineAndMakesRoomForTheHeaderAbove400)
{
    const auto& area = stage->getAssets().area;
    const float aspect = area.width() / area.height();
    for (const int height : { 400, 401, 600 })
    {
        stage->setSize (300, height);
        const auto fig = stage->figureBounds();
        const float top = height > 400 ? 56.0f : 12.0f;
        const float available = (float) height - 28.0f - top;
        EXPECT_FLOAT_EQ (fig.getBottom(), (float) height - 28.0f) << height;
        EXPECT_FLOAT_EQ (fig.getHeight(), std::min (available, 273.0f / aspect)) << height;
        EXPECT_NEAR (fig.getWidth() / fig.getHeight(), aspect, 1e-4f);
        EXPECT_FLOAT_EQ (fig.getCentreX(), 12.0f + 273.0f / 2.0f);
    }
    stage->setSize (20, 20);
    EXPECT_TRUE (stage->figureBounds().isEmpty());
}

TEST_F (MascotStageTest, FramesAreRenderedOnlyWhenSomethingVisibleChanged)
{
    // Trails off to begin with; let the greeting and any blink pass first.
    set ("reverbMix", 0.0f);
    run (6.0);
    paint();
    const int first = stage->getRenderCount();
    paint();
    EXPECT_EQ (stage->getRenderCount(), first) << "same frame time, nothing changed";

    const int before = stage->getRenderCount();
    run (1.0 / 24.0 + 0.001);
    paint();
    EXPECT_EQ (stage->getRenderCount(), before + 1) << "a new frame time";
    paint (2.0f);
    EXPECT_EQ (stage->getRenderCount(), before + 2) << "a new physical scale";
    set ("reverbMix", 100.0f);
    paint (2.0f);
    EXPECT_EQ (stage->getRenderCount(), before + 3) << "trails switched on";
    stage->setSize (320, 400);
    paint (2.0f);
    EXPECT_EQ (stage->getRenderCount(), before + 4) << "a new figure rectangle";
    paint (2.0f);
    EXPECT_EQ (stage->getRenderCount(), before + 4);
}

TEST_F (MascotStageTest, TicksRepaintEverythingThatChangesAndNothingElse)
{
    // Each tick's repainted area holds every pixel that differs from the picture before it: the
    // figure, the trails (at 100 % as far from it as they go), the pixel figure, the bubble coming
    // and going; a tick that changes nothing repaints nothing.
    struct Case
    {
        float crush, reverb, scale;
        bool choosePreset;
    };
    const Case cases[] = {
        { 50, 0, 1.0f, false }, { 50, 100, 1.0f, false }, { 50, 40, 1.5f, true }, { 100, 100, 1.0f, false }, { 60, 0, 0.75f, true },
    };
    const auto& presets = processor->getPresetLibrary().getPresets();
    ASSERT_GE (presets.size(), 2u);
    int preset = 0;
    for (const auto& c : cases)
    {
        set ("crushMacro", c.crush);
        set ("reverbMix", c.reverb);
        run (0.5);
        auto before = paint (c.scale);
        if (c.choosePreset)
            processor->choosePreset (presets[(size_t) (++preset % 2)]);
        int repaints = 0;
        // Long enough for a bubble to come and go.
        for (int step = 0; step < 80; ++step)
        {
            const int renders = stage->getRenderCount();
            const bool bubble = stage->visibleBubble().isNotEmpty();
            run (step % 4 == 3 ? 0.001 : 0.041);
            const auto area = stage->getRepaintedArea();
            const auto after = paint (c.scale);
            if (stage->getRenderCount() == renders && stage->visibleBubble().isNotEmpty() == bubble)
                EXPECT_TRUE (area.isEmpty()) << "nothing changed, step " << step;
            repaints += area.isEmpty() ? 0 : 1;
            const auto physical = (area.toFloat() * c.scale).getSmallestIntegerContainer();
            int outside = 0;
            for (int y = 0; y < after.getHeight(); ++y)
                for (int x = 0; x < after.getWidth(); ++x)
                    if (before.getPixelAt (x, y) != after.getPixelAt (x, y) && ! physical.contains (x, y))
                        ++outside;
            ASSERT_EQ (outside, 0) << "crush " << c.crush << ", reverb " << c.reverb << ", scale " << c.scale << ", step " << step;
            before = after;
        }
        EXPECT_GT (repaints, 40) << "the figure moves";
    }
}
