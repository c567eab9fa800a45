// Paint cost of one knob, one 64-block bar, one fitted pixel-font caption and one mascot stage
// frame, at zoom 1 and 2, into a software image as the editor paints them; and the mascot figure
// alone (pose, skinning, rendering).
#include "editor/PixelFont.h"
#include "editor/PlexaControls.h"
#include "editor/PlexaLookAndFeel.h"
#include "mascot/MascotStage.h"
#include "plugin/PlexaProcessorBase.h"

#include <benchmark/benchmark.h>

namespace
{
struct Fixture
{
    std::unique_ptr<PlexaProcessorBase> processor { dynamic_cast<PlexaProcessorBase*> (createPluginFilter()) };
    PlexaLookAndFeel lookAndFeel;
};

std::unique_ptr<Fixture> theFixture;  // made and released while JUCE is initialised

Fixture& fixture()
{
    return *theFixture;
}

void paintComponent (benchmark::State& state, juce::Component& component)
{
    const auto zoom = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * zoom),
                       juce::roundToInt ((float) component.getHeight() * zoom), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (zoom));
    for (auto _ : state)
        component.paintEntireComponent (g, false);
}

void knob (benchmark::State& state)
{
    auto& f = fixture();
    PlexaKnob knob (*f.processor, "crushMacro", "Crush", PlexaKnob::large);
    knob.setLookAndFeel (&f.lookAndFeel);
    knob.setBounds (0, 0, 100, 172);
    knob.setMeter (0.7f, 0.25f);
    paintComponent (state, knob);
    knob.setLookAndFeel (nullptr);
}

void bar (benchmark::State& state)
{
    auto& f = fixture();
    PlexaBar bar (*f.processor, "voices", "Voices", 64, true);
    bar.setLookAndFeel (&f.lookAndFeel);
    bar.setBounds (0, 0, 298, 42);
    bar.setActive (12);
    paintComponent (state, bar);
    bar.setLookAndFeel (nullptr);
}

void fittedCaption (benchmark::State& state)
{
    const auto zoom = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (120 * zoom), juce::roundToInt (40 * zoom), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (zoom));
    g.setColour (juce::Colours::white);
    const juce::String caption ("Snap to console rates");
    for (auto _ : state)
        benchmark::DoNotOptimize (PixelFont::drawFitted (g, caption, { 4, 4, 112, 32 }, juce::Justification::centred, 2));
}

// A 300 × 400 mascot stage. With newFrames every iteration is a new frame time, so the figure is
// posed, skinned and rendered (2× supersampled at zoom 1, twice the pixels at zoom 2) and drawn;
// without, nothing changed and only the cached image is drawn. At the parameters' defaults the
// reverb leaves faint trails; the plain frame turns the reverb off.
void mascotStage (benchmark::State& state, bool newFrames, float reverbMix = -1.0f)
{
    auto* mix = fixture().processor->getValueTreeState().getParameter ("reverbMix");
    const float defaultMix = mix->getDefaultValue();
    mix->setValueNotifyingHost (reverbMix < 0.0f ? defaultMix : mix->convertTo0to1 (reverbMix));
    double clock = 100.0;
    MascotStage stage (*fixture().processor, [&clock] { return clock; });
    stage.setBounds (0, 0, 300, 400);
    clock += 3.0; // past the greeting's bubble
    stage.tick (true);
    const auto zoom = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (300 * zoom), juce::roundToInt (400 * zoom), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (zoom));
    for (auto _ : state)
    {
        if (newFrames)
        {
            clock += 1.0 / 24.0;
            stage.tick (true);
        }
        stage.paint (g);
    }
    mix->setValueNotifyingHost (defaultMix);
}

void mascotFrame (benchmark::State& state)
{
    mascotStage (state, true);
}

void mascotPlainFrame (benchmark::State& state)
{
    mascotStage (state, true, 0.0f);
}

void mascotCachedFrame (benchmark::State& state)
{
    mascotStage (state, false);
}

// One stage frame's figure alone: pose, skinning and rendering into the figure rectangle of a
// 300 × 400 stage, 2× supersampled at zoom 1 and at twice the size without supersampling at zoom 2,
// as the stage renders a smooth frame.
void mascotPoseSkinRender (benchmark::State& state)
{
    double clock = 100.0;
    MascotStage stage (*fixture().processor, [&clock] { return clock; });
    stage.setBounds (0, 0, 300, 400);
    const auto& assets = stage.getAssets();
    const auto zoom = (int) state.range (0);
    const auto fig = stage.figureBounds() * (float) zoom;
    juce::Image image (juce::Image::ARGB, juce::roundToInt (fig.getWidth()), juce::roundToInt (fig.getHeight()), true);
    mascot::Renderer renderer;
    mascot::Renderer::Options options;
    options.supersample = zoom == 1 ? 2 : 1;
    std::vector<mascot::Vec3> positions;
    for (auto _ : state)
    {
        clock += 1.0 / 24.0;
        assets.model->skin (stage.poseAt (clock), positions);
        renderer.render (*assets.model, assets.model->texture, positions, assets.camera, assets.area, image, options);
    }
}
} // namespace

BENCHMARK (mascotFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (mascotPlainFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (mascotPoseSkinRender)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (mascotCachedFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (knob)->Arg (1)->Arg (2);
BENCHMARK (bar)->Arg (1)->Arg (2);
BENCHMARK (fittedCaption)->Arg (1)->Arg (2);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    theFixture = std::make_unique<Fixture>();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theFixture.reset();
    return 0;
}
