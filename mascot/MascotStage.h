// MascotStage: the editor component that shows the animated mascot. It greets when shown,
// listens when the preset changes or after a long quiet spell, nods to the host's beat while
// sound plays, blinks, turns into a coarse pixel figure at high crush settings and leaves
// motion trails at high reverb mixes, and shows a preset's name in a speech bubble.
#pragma once

#include "mascot/MascotModel.h"
#include "mascot/MascotRenderer.h"
#include "mascot/MascotTrails.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class PlexaProcessorBase;

// What every stage of the process shares: the character, its blink texture and the view.
struct MascotAssets
{
    MascotAssets();

    std::unique_ptr<mascot::Model> model; // null when the embedded model does not load
    mascot::Texture blinkTexture;
    mascot::Camera camera;
    mascot::ViewArea area;
};

class MascotStage : public juce::Component, public juce::Timer
{
public:
    // Seconds on a monotonic clock; by default juce::Time's high-resolution millisecond counter.
    using Clock = std::function<double()>;

    explicit MascotStage (PlexaProcessorBase& processor, Clock clock = {});
    ~MascotStage() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    // One animation step, as the timer takes it, for a component showing or not.
    void tick (bool showing);

    // Plays a one-shot clip over the idle loop from now.
    void startClip (mascot::Clip clip);

    // Where the figure is drawn, in component coordinates.
    juce::Rectangle<float> figureBounds() const;
    // The pose at a time on the stage's clock.
    std::vector<mascot::NodeTransform> poseAt (double time) const;

    // Pixel size of the crush look (0 = smooth, 1 … 3) and strength of the reverb trails (0 … 1),
    // from the parameters now.
    int pixelLevel() const;
    float trailAmount() const;

    // State shown for tests and pictures.
    mascot::Clip currentClip() const { return clip; }
    bool isClipPlaying() const { return playing; }
    juce::String visibleBubble() const { return now < bubbleUntil ? bubbleText : juce::String(); }
    double getBeatPhase() const { return beatPhase; }
    float getEnergy() const { return energy; }
    int getRenderCount() const { return renderCount; }
    const juce::Image& getFrameImage() const { return frameImage; }
    // What the last tick repainted (empty when nothing on the stage changed).
    juce::Rectangle<int> getRepaintedArea() const { return repaintedArea; }
    const MascotAssets& getAssets() const { return *assets; }

    // Written by the editor every 33 ms: the smoothed output level, 0 … 1.
    float meter = 0.0f;
    // Draw the crush pixelation and the reverb trails; the settings page turns it off.
    bool reactsToParameters = true;

private:
    // What the next picture shows, at a physical pixel scale.
    struct CacheKey
    {
        double frameTime = -1.0;
        float scale = 0.0f;
        int pixelLevel = -1;
        bool trails = false, blink = false;
        juce::Rectangle<float> figure;

        bool operator== (const CacheKey&) const = default;
    };

    float parameter (const char* id) const;
    // The pose at a time into pose, reusing its storage.
    void pose (double time, std::vector<mascot::NodeTransform>& pose) const;
    CacheKey keyFor (float scale) const;
    // Renders the figure and lays out the trails for key where they are out of date.
    void prepare (const CacheKey& key, float rho);
    void render (double frameTime, int level, bool trails, bool blink, float scale, juce::Rectangle<float> fig);
    void composeTrails (float rho);
    // Where frameImage is drawn: the figure rectangle, on whole physical pixels where the image
    // has the figure's physical size.
    juce::Rectangle<float> frameArea (juce::Rectangle<float> fig) const;
    // Whether frameImage has one pixel per physical pixel and is drawn on whole ones (a smooth
    // frame at scales 1 to 2).
    bool onWholePixels() const;
    // From frameImage's pixels to the component's coordinates.
    juce::AffineTransform frameTransform (juce::Rectangle<float> fig) const;
    juce::Rectangle<float> trailArea (juce::Rectangle<float> fig) const;
    // The part of the component the prepared figure, trails and speech bubble cover.
    juce::Rectangle<int> coveredArea() const;
    void paintTrails (juce::Graphics& g, juce::Rectangle<float> fig);
    void paintFigure (juce::Graphics& g, juce::Rectangle<float> fig);
    juce::Path bubbleShape (juce::Rectangle<float> fig, float& textScale, juce::Rectangle<float>& bubble) const;
    void paintBubble (juce::Graphics& g, juce::Rectangle<float> fig) const;

    PlexaProcessorBase& processor;
    Clock clock;
    juce::SharedResourcePointer<MascotAssets> assets;
    // One renderer per image, so that each keeps buffers of its own image's size.
    mascot::Renderer renderer;
    mascot::Renderer trailRenderer;
    int headNode = -1, chestNode = -1;
    std::vector<mascot::NodeTransform> framePose;
    std::vector<mascot::Vec3> skinned;
    juce::Image frameImage;
    // The silhouettes of the last frames drawn with trails, by frame number (frame time × 24), at
    // half the frame's resolution; the trails are taken from here where they can be.
    struct PastSilhouette
    {
        long long frame = std::numeric_limits<long long>::min();
        int level = -1;
        juce::Point<int> frameSize;
        juce::Image image;
    };
    std::array<PastSilhouette, 11> pastSilhouettes;
    std::array<juce::Image, 3> trailImages;          // trails drawn from their poses
    std::array<const juce::Image*, 3> trailSources {}; // the silhouette each trail shows
    juce::Random random;
    double startTime = 0, now = 0, lastTick = 0;
    mascot::Clip clip = mascot::Clip::Wave;
    bool playing = true;
    double clipStart = 0, lastActivity = 0;
    bool wasShowing = false;
    float energy = 0.0f;
    double beatPhase = 0.0;
    double nextBlink = 0, blinkUntil = 0;
    juce::String bubbleText = "hi!";
    double bubbleUntil = 0;
    juce::String lastPresetId;

    // The parameters of the images held in frameImage and trailImages.
    CacheKey cacheKey;
    int renderCount = 0;

    // The trails laid into one image, and what it was composed from.
    mascot::TrailComposer trailComposer;
    struct TrailKey
    {
        int renderCount = -1;
        float rho = -1.0f;
        juce::uint32 colour = 0;
        bool doubled = false;

        bool operator== (const TrailKey&) const = default;
    } trailKey;

    // The physical pixel scale of the last paint, which the timer renders the next frame at.
    float lastScale = 1.0f;
    // What the screen may show of the figure, trails and bubble, and what changed it last: a tick
    // repaints only the part that changes, and only when something did.
    juce::Rectangle<int> shownArea, repaintedArea;
    struct Shown
    {
        int renderCount = -1;
        TrailKey trails;
        bool bubble = false;
        juce::Rectangle<int> area;

        bool operator== (const Shown&) const = default;
    } shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MascotStage)
};
