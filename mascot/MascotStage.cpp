/*
 * Loads the mascot model, its blink texture and a fixed camera once for every stage, and measures
 * the part of the camera plane that any pose can reach. Each timer tick reads the clock and
 * updates the clip, energy, beat phase and blink. It then renders the next frame ahead of paint
 * through prepare, which draws again only when the CacheKey changes, while composeTrails lays out
 * the trails again only when the TrailKey changes. A Shown record is compared with the last one,
 * so a tick repaints just the union of the old and new covered areas, and nothing when they match.
 * Poses layer the idle loop, a faded one-shot clip and a beat nod onto the rest pose.
 */
#include "mascot/MascotStage.h"

#include "editor/PixelFont.h"
#include "editor/PlexaTheme.h"
#include "plugin/PlexaProcessorBase.h"

#include <PlexaBinaryData.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using mascot::Clip;

// Seconds from JUCE's high-resolution millisecond counter.
double defaultClock()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// 1000 / 41 gives about 24.4 ticks a second, just above framesPerSecond, so every 24 fps frame
// gets a tick.
constexpr int timerMs = 41;
constexpr double framesPerSecond = 24.0;
// Seconds with no clip playing and low energy before Listen plays again.
constexpr double idleTimeout = 20.0;
// How many frames each reverb trail lags behind the figure.
constexpr std::array<long long, 3> trailLags { 3, 7, 10 };

// A clip's length in seconds, taken from the model's clip data.
float clipDuration (const mascot::Model& model, Clip clip)
{
    return model.clipData (clip).duration();
}
} // namespace

// The camera is set before anything can fail, so it stays usable even when the model does not
// load.
MascotAssets::MascotAssets()
{
    // A fixed view turned about 21° from −z towards +x and tilted about 9° down.
    camera.right = { 0.93200469f, -0.0f, 0.362446249f };
    camera.up = { 0.0545458719f, 0.988610923f, -0.140260816f };
    camera.forward = { 0.358318329f, -0.150493681f, -0.921389997f };

    int size = 0;
    const char* data = PlexaBinaryData::getNamedResource ("brannicMascot_glb", size);
    juce::String error;
    // On failure the constructor returns with model null and area at its default, and the stage
    // then draws only its panel.
    if (data == nullptr || size <= 0 || (model = mascot::Model::load (data, (size_t) size, error)) == nullptr)
        return;

    const char* blink = PlexaBinaryData::getNamedResource ("brannicMascotBlink_png", size);
    if (blink != nullptr && size > 0)
        blinkTexture = mascot::Texture::fromImage (juce::ImageFileFormat::loadFrom (blink, (size_t) size));
    // A blink image that failed to load (width 0) or has another size is replaced by the base
    // texture, so the renderer always gets a texture of the model's size.
    if (blinkTexture.width != model->texture.width || blinkTexture.height != model->texture.height)
        blinkTexture = model->texture;

    // The part of the camera plane the figure can ever cover: the rest pose and every clip at
    // twelve steps a second, widened by 3 % on each side.
    float minX = std::numeric_limits<float>::max(), minY = minX, maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    std::vector<mascot::Vec3> positions;
    // Skins a pose and grows the bounds by each vertex projected onto the camera's right and up
    // axes.
    const auto extend = [&] (const std::vector<mascot::NodeTransform>& pose) {
        model->skin (pose, positions);
        for (const auto& p : positions)
        {
            const float x = camera.right.dot (p), y = camera.up.dot (p);
            minX = std::min (minX, x);
            maxX = std::max (maxX, x);
            minY = std::min (minY, y);
            maxY = std::max (maxY, y);
        }
    };
    extend (model->getRestPose());
    for (const auto c : { Clip::Idle, Clip::Listen, Clip::Wave })
        if (model->clipData (c).present)
            for (float t = 0.0f; t <= clipDuration (*model, c) + 0.01f; t += 1.0f / 12.0f)
            {
                // Each sample starts from the rest pose and blends the clip at full weight.
                auto pose = model->getRestPose();
                model->blendClip (c, t, 1.0f, pose);
                extend (pose);
            }
    // With no vertices, minX is still the float maximum and maxX the lowest float.
    if (minX > maxX)
        return; // no vertices: an empty area, nothing is drawn
    // For example, a span of 2.0 across gives 0.06 of padding on each side.
    const float padX = (maxX - minX) * 0.03f, padY = (maxY - minY) * 0.03f;
    area = { minX - padX, minY - padY, maxX + padX, maxY + padY };
}

MascotStage::MascotStage (PlexaProcessorBase& owner, Clock clockToUse)
    : processor (owner), clock (clockToUse ? std::move (clockToUse) : Clock (defaultClock))
{
    const double t = clock();
    // Every time starts at the same instant, so the first dt is near zero and the idle countdown
    // starts now.
    startTime = now = lastTick = clipStart = lastActivity = t;
    nextBlink = t + 2.0;
    // Stores the current preset so that building the stage does not count as a preset change.
    lastPresetId = processor.getCurrentPreset().id;
    if (const auto* model = assets->model.get())
    {
        // A node index below zero is skipped by the nod in pose.
        headNode = model->findNode ("head");
        chestNode = model->findNode ("chest");
    }
    // Neither this component nor its children take clicks, which pass to whatever lies behind.
    setInterceptsMouseClicks (false, false);
    // Greets with the Wave clip and a "hi!" bubble shown for 2 s.
    startClip (Clip::Wave);
    bubbleText = "hi!";
    bubbleUntil = now + 2.0;
    repaint();
    startTimer (timerMs);
}

MascotStage::~MascotStage()
{
    // Stops the timer before the members that the callback uses are destroyed.
    stopTimer();
}

void MascotStage::startClip (Clip c)
{
    clip = c;
    playing = true;
    // Resetting lastActivity here restarts the idle countdown with each clip.
    clipStart = lastActivity = now;
}

void MascotStage::timerCallback()
{
    tick (isShowing());
}

void MascotStage::tick (bool showing)
{
    // While hidden, lastTick keeps moving so the next showing tick gets a small dt; clearing
    // wasShowing sets up the greeting.
    if (! showing)
    {
        lastTick = clock();
        wasShowing = false;
        return;
    }
    const double t = clock();
    // Clamped to 0.25 s, so a 2 s stall moves the smoothing only a quarter second.
    const double dt = juce::jlimit (0.0, 0.25, t - lastTick);
    lastTick = t;

    if (const auto* model = assets->model.get())
    {
        now = t;

        // A preset change plays Listen and shows the preset's name for 2.6 s.
        if (processor.getCurrentPreset().id != lastPresetId)
        {
            lastPresetId = processor.getCurrentPreset().id;
            startClip (Clip::Listen);
            bubbleText = processor.getCurrentPreset().name;
            bubbleUntil = now + 2.6;
        }

        // The one-shot ends after its duration; the idle loop in pose keeps going.
        if (playing && now - clipStart > clipDuration (*model, clip))
            playing = false;
        // Listen resets lastActivity, so a quiet stage repeats it about every 20 s plus the clip
        // length.
        if (! playing && now - lastActivity > idleTimeout)
            startClip (Clip::Listen);

        // Energy follows the meter: quickly up, slowly down.
        const float target = meter > 0.04f ? std::min (1.0f, meter + 0.5f) : 0.0f;
        // Rises at rate 5 and falls at rate 1.2 per second: at dt 0.041 a rise covers 20.5 % of
        // the gap; k of 1 or more snaps to the target. A meter of 0.3 targets 0.8.
        const float k = (float) dt * (target > energy ? 5.0f : 1.2f);
        energy = k < 1.0f ? energy + (target - energy) * k : target;
        // Energy above 0.05 holds off the idle timeout.
        if (energy > 0.05f)
            lastActivity = now;

        const auto host = processor.getPublishedValues().getHostPosition();
        const double bpm = host.bpm;
        // When the host is stopped or has no tempo, the phase runs freely at the host's bpm or at
        // 112.
        if (host.playing && bpm > 0.0)
        {
            // Moves the published ppq forward by the milliseconds since host.ppqTimeMs, with t ×
            // 1000 read as milliseconds: at 120 bpm, 250 ms later adds half a beat. A negative gap
            // counts as zero.
            const double elapsed = std::max (0.0, t * 1000.0 - host.ppqTimeMs);
            const double position = host.ppq + elapsed / 60000.0 * bpm;
            // The fractional part of the beat position, in [0, 1).
            beatPhase = position - std::floor (position);
        }
        else
            beatPhase = std::fmod (beatPhase + (bpm > 0.0 ? bpm : 112.0) * dt / 60.0, 1.0);

        // The next blink falls 2.2 to 5.7 s away, and each blink lasts 0.13 s.
        if (now >= nextBlink)
        {
            nextBlink = now + 2.2 + 3.5 * random.nextDouble();
            blinkUntil = now + 0.13;
        }

        // The next frame is drawn now, so that only the part of the stage it changes is repainted
        // (the figure covers about half of it), and nothing when the picture is the one shown.
        if (! figureBounds().isEmpty())
            prepare (keyFor (lastScale), trailAmount());
        // Everything that decides the pixels inside the covered area; an equal record means the
        // screen is already right.
        const Shown next { renderCount, trailKey, visibleBubble().isNotEmpty(), coveredArea() };
        // Cleared each tick, so it reads empty when nothing changed.
        repaintedArea = {};
        if (! (next == shown))
        {
            // The union also covers the figure's old place, so its old pixels are erased.
            repaintedArea = shownArea.getUnion (next.area);
            repaint (repaintedArea);
            shownArea = next.area;
            shown = next;
        }
    }

    // Greets whenever its page is shown again.
    if (! wasShowing && now - clipStart > 1.0)
        startClip (Clip::Wave);
    // Set after the greeting check, so only the first showing tick greets; the 1 s condition keeps
    // a just-started clip from restarting.
    wasShowing = true;
}

// Trims 3 px on the right, 4 at the bottom and a 12 px margin, 44 more at the top on stages taller
// than 400, and 12 at the bottom. It then fits the area's aspect, bottom-aligned and centred: for
// a 200 × 300 space and aspect 0.5, fh = min (400, 300) = 300, fw = 150, offset 25.
juce::Rectangle<float> MascotStage::figureBounds() const
{
    const auto& area = assets->area;
    auto r = getLocalBounds().toFloat();
    r = r.withTrimmedRight (std::min (3.0f, r.getWidth())).withTrimmedBottom (std::min (4.0f, r.getHeight()));
    r = r.reduced (std::min (12.0f, r.getWidth() / 2), std::min (12.0f, r.getHeight() / 2));
    if (getHeight() > 400)
        r.removeFromTop (std::min (44.0f, r.getHeight()));
    r.removeFromBottom (std::min (12.0f, r.getHeight()));
    // The negated test also rejects a NaN height.
    if (! (area.height() > 0.0f) || r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
        return {};
    const float aspect = area.width() / area.height();
    const float fh = std::min (r.getWidth() / aspect, r.getHeight());
    const float fw = aspect * fh;
    return { r.getX() + (r.getWidth() - fw) / 2.0f, r.getBottom() - fh, fw, fh };
}

std::vector<mascot::NodeTransform> MascotStage::poseAt (double time) const
{
    std::vector<mascot::NodeTransform> result;
    pose (time, result);
    return result;
}

void MascotStage::pose (double time, std::vector<mascot::NodeTransform>& result) const
{
    const auto* model = assets->model.get();
    if (model == nullptr)
    {
        result.clear();
        return;
    }
    // Starts from each node's rest transform.
    result.resize (model->nodes.size());
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = model->nodes[i].rest;

    // The idle loop runs from startTime; times before it clamp to the loop's start.
    if (const float d = clipDuration (*model, Clip::Idle); d > 0.0f)
        model->blendClip (Clip::Idle, (float) std::fmod (std::max (time - startTime, 0.0), (double) d), 1.0f, result);

    if (playing)
    {
        const double x = time - clipStart;
        const double d = clipDuration (*model, clip);
        // Fades in over 0.3 s and out over the last 0.45 s: with d = 2, at x = 0.15 the weight is
        // 0.5, and at x = 1.8 it is about 0.44.
        const double weight = juce::jlimit (0.0, 1.0, std::min ((d - x) / 0.45, x / 0.3));
        model->blendClip (clip, (float) x, (float) weight, result);
    }

    if (energy > 0.001f)
    {
        // The head dips sharply at the beat and comes back over the rest of it.
        const double p = beatPhase;
        // At p = 0.1 and full energy, a = 1 × 0.81 × 0.24 ≈ 0.19 rad; a is 0 at p = 0 and falls
        // back towards 0 as p nears 1.
        const float a = (float) (std::min (10.0 * p, 1.0) * (1.0 - p) * (1.0 - p) * 0.24 * energy);
        const auto nod = [&result] (int n, float angle) {
            if (n >= 0)
                result[(size_t) n].rotation = result[(size_t) n].rotation * mascot::Quat { std::sin (angle / 2), 0, 0, std::cos (angle / 2) };
        };
        nod (headNode, a);
        nod (chestNode, 0.35f * a);
    }
}

float MascotStage::parameter (const char* id) const
{
    const auto* value = processor.getValueTreeState().getRawParameterValue (id);
    // A missing parameter reads as 0.
    return value != nullptr ? value->load() : 0.0f;
}

int MascotStage::pixelLevel() const
{
    if (! reactsToParameters)
        return 0;
    // Crush values up to 50 give level 0; 75 gives m = 0.5 and level 2; 100 gives level 3; just
    // above 50 gives level 1.
    const float m = juce::jlimit (0.0f, 1.0f, 2.0f * parameter ("crushMacro") / 100.0f - 1.0f);
    return m == 0.0f ? 0 : juce::roundToInt (2.0f * m) + 1;
}

float MascotStage::trailAmount() const
{
    if (! reactsToParameters)
        return 0.0f;
    // A reverb mix of 15 % or less gives 0, and 100 % gives 1; 57.5 % gives 0.5.
    return juce::jlimit (0.0f, 1.0f, (parameter ("reverbMix") / 100.0f - 0.15f) / 0.85f);
}

void MascotStage::render (double frameTime, int level, bool trails, bool blink, float scale, juce::Rectangle<float> fig)
{
    const auto& a = *assets;
    mascot::Renderer::Options options;
    int width = 0, height = 0;
    if (level > 0)
    {
        const float m = juce::jlimit (0.0f, 1.0f, 2.0f * parameter ("crushMacro") / 100.0f - 1.0f);
        // The pixel look renders the figure at 1 / level of its size, at least 8 px: a 200 × 300
        // figure at level 2 becomes 100 × 150.
        width = std::max (8, juce::roundToInt (fig.getWidth() / (float) level));
        height = std::max (8, juce::roundToInt (fig.getHeight() / (float) level));
        options.supersample = 1;
        options.snapToPixels = true;
        // Colour depth drops from 8 bits to 6 as m goes to 1; m = 0.5 gives 7.
        options.colourBits = 8 - juce::roundToInt (2.0f * m);
    }
    else
    {
        float w = fig.getWidth(), h = fig.getHeight();
        // Below scale 1 the figure renders at logical size with 2× supersampling; up to 2 at
        // physical size, supersampled below 1.5; above 2 it is capped at twice the logical size.
        if (scale < 1.0f)
            options.supersample = 2;
        else if (scale <= 2.0f)
        {
            w *= scale;
            h *= scale;
            options.supersample = scale < 1.5f ? 2 : 1;
        }
        else
        {
            w *= 2.0f;
            h *= 2.0f;
            options.supersample = 1;
        }
        width = juce::roundToInt (w);
        height = juce::roundToInt (h);
    }
    width = std::max (1, width);
    height = std::max (1, height);
    // A new image is made only when the size changes.
    if (frameImage.getWidth() != width || frameImage.getHeight() != height)
        frameImage = juce::Image (juce::Image::ARGB, width, height, true);

    pose (frameTime, framePose);
    a.model->skin (framePose, skinned);
    // The blink texture replaces the base one while a blink lasts.
    renderer.render (*a.model, blink ? a.blinkTexture : a.model->texture, skinned, a.camera, a.area, frameImage, options);

    if (trails)
    {
        // Trails k = 1, 2, 3 show the figure 3, 7 and 10 frames back (0.125, 0.29 and 0.42 s). Each
        // frame's silhouette is kept as the frame is drawn, so in a running animation the trails
        // cost no drawing; one that is missing (just shown, just switched on, frames skipped) is
        // drawn from its pose.
        const auto number = (long long) std::llround (frameTime * framesPerSecond);
        // A ring of 11 slots by frame number. The double modulo maps negative frames too (−3 goes
        // to slot 8), and since 10 is not a multiple of 11, the current frame never takes the slot
        // of the frame 10 back.
        const auto slotOf = [this] (long long frame) -> PastSilhouette& {
            const auto count = (long long) pastSilhouettes.size();
            return pastSilhouettes[(size_t) (((frame % count) + count) % count)];
        };
        auto& current = slotOf (number);
        // Keeps this frame's silhouette in its slot for later trails.
        mascot::TrailComposer::halveToSilhouette (frameImage, current.image);
        current.frame = number;
        current.level = level;
        current.frameSize = { width, height };

        mascot::Renderer::Options silhouette;
        silhouette.silhouette = true;
        const int tw = std::max (1, width / 2), th = std::max (1, height / 2);
        for (size_t k = 0; k < trailLags.size(); ++k)
        {
            const auto frame = number - trailLags[k];
            const auto& past = slotOf (frame);
            // A kept silhouette is reused only if it has the same frame, pixel level and frame
            // size; otherwise that pose is rendered as a silhouette into trailImages.
            if (past.frame == frame && past.level == level && past.frameSize == juce::Point<int> (width, height))
            {
                // Points into the ring; this stays valid until that slot is written again.
                trailSources[k] = &past.image;
                continue;
            }
            auto& image = trailImages[k];
            if (image.getWidth() != tw || image.getHeight() != th)
                image = juce::Image (juce::Image::ARGB, tw, th, true);
            pose ((double) frame / framesPerSecond, framePose);
            a.model->skin (framePose, skinned);
            trailRenderer.render (*a.model, a.model->texture, skinned, a.camera, a.area, image, silhouette);
            trailSources[k] = &image;
        }
    }
    // Shown and TrailKey compare this count to notice a new frame.
    ++renderCount;
}

MascotStage::CacheKey MascotStage::keyFor (float scale) const
{
    // The time is rounded down to a 1/24 s frame: now = 10.05 gives 241 / 24 ≈ 10.042. Ticks
    // within one frame therefore give equal keys and no new render.
    return { std::floor (now * framesPerSecond) / framesPerSecond, scale, pixelLevel(), trailAmount() > 0.02f, now < blinkUntil,
             figureBounds() };
}

void MascotStage::prepare (const CacheKey& key, float rho)
{
    // Renders only on a new key; composeTrails skips itself when its own key is unchanged.
    if (! (key == cacheKey))
    {
        cacheKey = key;
        render (key.frameTime, key.pixelLevel, key.trails, key.blink, key.scale, key.figure);
    }
    if (cacheKey.trails)
        composeTrails (rho);
}

void MascotStage::paint (juce::Graphics& g)
{
    const auto& palette = PlexaTheme::palette();
    const auto bounds = getLocalBounds().toFloat();
    PlexaTheme::drawPanel (g, bounds, 10.0f, palette.stage);
    // With no model, only the panel is drawn.
    if (assets->model == nullptr)
        return;

    const auto fig = figureBounds();
    const float cx = fig.getCentreX();
    if (! fig.isEmpty())
    {
        // Halo: a regular octagon behind the figure.
        const float radius = std::min (0.46f * bounds.getWidth(), 0.48f * fig.getHeight());
        // The halo's centre sits 6 % of the figure's height above its middle.
        const juce::Point<float> centre { cx, fig.getY() + 0.5f * fig.getHeight() - 0.06f * fig.getHeight() };
        juce::Path halo;
        for (int i = 0; i < 8; ++i)
        {
            // Vertices start 22.5° from straight up, which gives the octagon a flat top and
            // bottom.
            const float theta = (float) i * juce::MathConstants<float>::pi / 4.0f + juce::MathConstants<float>::pi / 8.0f;
            const juce::Point<float> p { centre.x + radius * std::sin (theta), centre.y - radius * std::cos (theta) };
            if (i == 0)
                halo.startNewSubPath (p);
            else
                halo.lineTo (p);
        }
        halo.closeSubPath();
        g.setColour (palette.teal.withAlpha (0.22f));
        g.fillPath (halo);

        // Ground shadow.
        g.setColour (palette.outline.withAlpha (0.35f));
        g.fillEllipse (juce::Rectangle<float> (0.62f * fig.getWidth(), 0.05f * fig.getHeight())
                           .withCentre ({ cx + 0.02f * fig.getWidth(), fig.getBottom() - 0.015f * fig.getHeight() }));

        // Saved so the ticks render at the screen's physical scale.
        lastScale = g.getInternalContext().getPhysicalPixelScaleFactor();
        // Usually the tick has already prepared this key, so nothing is rendered here.
        prepare (keyFor (lastScale), trailAmount());

        g.setOpacity (1.0f);
        if (cacheKey.trails)
            paintTrails (g, fig);
        paintFigure (g, fig);
    }
    paintBubble (g, fig);
    // Adds what this paint drew, so the next changing tick erases it.
    shownArea = shownArea.getUnion (coveredArea());
}

void MascotStage::paintFigure (juce::Graphics& g, juce::Rectangle<float> fig)
{
    // Only the drawn part of the image, with a transparent margin so that smooth scaling fades out
    // at its edges as it does for the whole image.
    const auto drawn = renderer.getDrawnArea().expanded (2).getIntersection (frameImage.getBounds());
    if (drawn.isEmpty())
        return;
    // A frame on whole physical pixels is copied as it is: with any other quality, a rounding
    // error just below a whole pixel in the transform would resample the whole image.
    g.setImageResamplingQuality (cacheKey.pixelLevel > 0 || onWholePixels() ? juce::Graphics::lowResamplingQuality
                                                                             : juce::Graphics::highResamplingQuality);
    // The clipped part is moved back to its place inside frameImage before frameTransform maps it.
    g.drawImageTransformed (frameImage.getClippedImage (drawn), juce::AffineTransform::translation ((float) drawn.getX(), (float) drawn.getY())
                                                                    .followedBy (frameTransform (fig)));
}

juce::AffineTransform MascotStage::frameTransform (juce::Rectangle<float> fig) const
{
    const auto area = frameArea (fig);
    // Maps image pixels onto frameArea: an image 300 px wide in a 150-wide area scales by 0.5.
    return juce::AffineTransform::scale (area.getWidth() / (float) frameImage.getWidth(), area.getHeight() / (float) frameImage.getHeight())
        .translated (area.getX(), area.getY());
}

void MascotStage::composeTrails (float rho)
{
    // The three silhouettes lag behind up and to the left, further apart and brighter with more
    // reverb, the oldest at the bottom; they are laid into one image in silhouette pixels, so each
    // offset is rounded to a whole one (two physical pixels at most sizes).
    if (trailSources[0] == nullptr || ! trailSources[0]->isValid())
        return;
    const auto& silhouette = *trailSources[0];
    const auto fig = cacheKey.figure;
    // Logical units per silhouette pixel.
    const float sx = fig.getWidth() / (float) silhouette.getWidth(), sy = fig.getHeight() / (float) silhouette.getHeight();
    const auto colour = PlexaTheme::palette().tealLight;
    // Where the frame is drawn on whole physical pixels, a silhouette pixel is two of them: the
    // trails are then scaled here, and drawn as they are.
    const bool doubled = onWholePixels();
    // Includes renderCount, so each new frame recomposes the trails, as does a change of strength,
    // colour or doubling.
    const TrailKey key { renderCount, rho, colour.getARGB(), doubled };
    if (key == trailKey)
        return;
    trailKey = key;
    std::array<mascot::TrailComposer::Layer, 3> layers;
    for (int k = 1; k <= 3; ++k)
    {
        const float kf = (float) k;
        // Layer k shifts k (9ρ + 5) units left and 3kρ up, in silhouette pixels, with alpha 0.5ρ /
        // k: at ρ = 1 and k = 2, 28 units left, 6 up, alpha 0.25.
        layers[(size_t) (k - 1)] = { trailSources[(size_t) (k - 1)],
                                     { juce::roundToInt (-kf * (9.0f * rho + 5.0f) / sx), juce::roundToInt (-3.0f * kf * rho / sy) },
                                     0.5f * rho / kf };
    }
    trailComposer.compose (layers, colour, doubled);
}

juce::Rectangle<float> MascotStage::trailArea (juce::Rectangle<float> fig) const
{
    const auto& image = trailComposer.getImage();
    // Empty when trails are off or no silhouette or composed image exists.
    if (! cacheKey.trails || trailSources[0] == nullptr || ! trailSources[0]->isValid() || ! image.isValid())
        return {};
    const auto origin = trailComposer.getOrigin().toFloat();
    // Each silhouette pixel spans two physical pixels, so an origin in silhouette pixels becomes 2
    // × origin / scale in logical units.
    if (trailKey.doubled)
    {
        // One image pixel per physical pixel, lined up with the frame's pixels.
        const auto frame = frameArea (fig);
        const float scale = cacheKey.scale;
        return { frame.getX() + 2.0f * origin.x / scale, frame.getY() + 2.0f * origin.y / scale, (float) image.getWidth() / scale,
                 (float) image.getHeight() / scale };
    }
    const auto& silhouette = *trailSources[0];
    const float sx = fig.getWidth() / (float) silhouette.getWidth(), sy = fig.getHeight() / (float) silhouette.getHeight();
    // Otherwise the image is stretched by the silhouette's own logical pixel size.
    return { fig.getX() + origin.x * sx, fig.getY() + origin.y * sy, (float) image.getWidth() * sx, (float) image.getHeight() * sy };
}

void MascotStage::paintTrails (juce::Graphics& g, juce::Rectangle<float> fig)
{
    const auto area = trailArea (fig);
    if (area.isEmpty())
        return;
    g.setImageResamplingQuality (trailKey.doubled ? juce::Graphics::lowResamplingQuality : juce::Graphics::mediumResamplingQuality);
    g.drawImage (trailComposer.getImage(), area, juce::RectanglePlacement::stretchToFit);
}

juce::Rectangle<int> MascotStage::coveredArea() const
{
    // The figure and trails count only while the prepared figure still matches the current bounds;
    // after a resize the old frame is left out.
    const auto fig = cacheKey.figure;
    juce::Rectangle<float> area;
    if (! fig.isEmpty() && fig == figureBounds())
    {
        const auto drawn = renderer.getDrawnArea();
        if (! drawn.isEmpty() && frameImage.isValid())
            area = drawn.toFloat().transformedBy (frameTransform (fig));
        area = area.getUnion (trailArea (fig));
    }
    if (visibleBubble().isNotEmpty())
    {
        // Only the bubble's bounds are used here; textScale and bubble are just the outputs
        // bubbleShape needs.
        float textScale = 1.0f;
        juce::Rectangle<float> bubble;
        // The outline's half width, and the hard shadow's offset.
        area = area.getUnion (bubbleShape (figureBounds(), textScale, bubble).getBounds().expanded (2.0f).withTrimmedRight (-2.0f).withTrimmedBottom (-3.0f));
    }
    // Smooth scaling reaches a pixel further.
    return area.getSmallestIntegerContainer().expanded (2).getIntersection (getLocalBounds());
}

bool MascotStage::onWholePixels() const
{
    // Pixel-level frames and smooth frames outside scales 1 to 2 are scaled when drawn.
    return cacheKey.pixelLevel == 0 && cacheKey.scale >= 1.0f && cacheKey.scale <= 2.0f;
}

juce::Rectangle<float> MascotStage::frameArea (juce::Rectangle<float> fig) const
{
    // A smooth frame between scales 1 and 2 has one image pixel per physical pixel: placed on
    // whole physical pixels it is copied as it is, where a fractional placement would resample
    // every pixel of it (a blur of up to half a pixel, and most of the cost of painting).
    if (! onWholePixels())
        return fig;
    const float scale = cacheKey.scale;
    // For example, at scale 1.5 an x of 10.3 is 15.45 physical pixels, rounded to 15, giving 10.0.
    return { std::round (fig.getX() * scale) / scale, std::round (fig.getY() * scale) / scale,
             (float) frameImage.getWidth() / scale, (float) frameImage.getHeight() / scale };
}

juce::Path MascotStage::bubbleShape (juce::Rectangle<float> fig, float& textScale, juce::Rectangle<float>& bubble) const
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float cx = fig.getCentreX();

    // Room for text: the width less 28, less the bubble's 20 px of padding. The largest text scale
    // of 2, 1.5 or 1 that fits is used.
    const float maxW = std::max (0.0f, W - 28.0f) - 20.0f;
    textScale = 1.0f;
    if (PixelFont::measure (bubbleText, 2.0f) <= maxW)
        textScale = 2.0f;
    else if (PixelFont::measure (bubbleText, 1.5f) <= maxW)
        textScale = 1.5f;
    const float tw = PixelFont::measure (bubbleText, textScale);

    // A text wider than the room is clipped to it, so the bubble never grows past it.
    const float bw = std::min (tw, maxW) + 20.0f;
    // The bubble sits 42 px above the figure, but no higher than 14 px from the top.
    const float x0 = cx - bw / 2.0f, y0 = std::max (14.0f, fig.getY() - 42.0f);
    const float aw = std::max (0.0f, W - 20.0f), ah = std::max (0.0f, H - 20.0f);
    // Kept inside 10 px margins and at most 30 px high; on a tiny component the size shrinks to
    // the space left.
    bubble = { juce::jlimit (10.0f, 10.0f + std::max (0.0f, aw - bw), x0), juce::jlimit (10.0f, 10.0f + std::max (0.0f, ah - 30.0f), y0),
               std::min (bw, aw), std::min (30.0f, ah) };

    // The tail's x: the lower limit wins when the limits cross.
    const float tx = std::max (bubble.getX() + 14.0f, std::min (bubble.getRight() - 14.0f, cx - 6.0f));
    juce::Path shape;
    shape.addRoundedRectangle (bubble, 8.0f);
    shape.addTriangle ({ tx - 6.0f, bubble.getBottom() - 1.0f }, { tx + 6.0f, bubble.getBottom() - 1.0f },
                       { tx + 2.0f, bubble.getBottom() + 9.0f });
    return shape;
}

void MascotStage::paintBubble (juce::Graphics& g, juce::Rectangle<float> fig) const
{
    if (visibleBubble().isEmpty())
        return;
    const auto& palette = PlexaTheme::palette();
    float textScale = 1.0f;
    juce::Rectangle<float> bubble;
    const auto shape = bubbleShape (fig, textScale, bubble);

    g.setColour (palette.outline);
    // A solid copy offset by (2, 3) forms the hard shadow; the 4 px stroke reaches 2 px outside,
    // matching coveredArea's margins.
    g.fillPath (shape, juce::AffineTransform::translation (2.0f, 3.0f));
    g.strokePath (shape, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (palette.knobLight);
    g.fillPath (shape);
    g.setColour (palette.textOnLight);
    // The text is centred in the bubble at the chosen pixel scale.
    PixelFont::draw (g, bubbleText, bubble, juce::Justification::centred, textScale);
}
