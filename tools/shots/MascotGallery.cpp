// The mascot gallery: the stage in each clip at a few moments, plain, pixelated by the crush and
// with reverb trails, one sheet per palette, driven by a clock the gallery sets.
#include "editor/PixelFont.h"
#include "editor/PlexaTheme.h"
#include "mascot/MascotStage.h"
#include "plugin/PlexaProcessorBase.h"
#include "tools/shots/Shots.h"

// Declared here so the gallery can create its own processor to drive the stage. writeMascotGallery
// casts the result to PlexaProcessorBase.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// One cell of a sheet: its caption, the clip to start, how long the clip runs, and the crush and
// reverb values in the parameters' plain units.
struct Moment
{
    const char* caption;
    mascot::Clip clip;
    double time; // seconds into the clip
    // These are plain values that setPlain converts to 0..1. The values 50 and 0 are what
    // writeMascotGallery restores at the end.
    float crush, reverb;
};

// Ten moments in reading order, which fill two rows of five. shoot matches the caption "hello" to
// skip the greeting run, so its time counts from the stage's creation.
const Moment moments[] = {
    { "hello", mascot::Clip::Wave, 0.5, 50, 0 },   { "wave 1.0 s", mascot::Clip::Wave, 1.0, 50, 0 },
    { "wave 1.6 s", mascot::Clip::Wave, 1.6, 50, 0 }, { "listen 0.9 s", mascot::Clip::Listen, 0.9, 50, 0 },
    { "listen 1.6 s", mascot::Clip::Listen, 1.6, 50, 0 }, { "idle", mascot::Clip::Idle, 2.0, 50, 0 },
    { "crush 60 %", mascot::Clip::Idle, 1.0, 60, 0 }, { "crush 100 %", mascot::Clip::Wave, 1.2, 100, 0 },
    { "reverb 100 %", mascot::Clip::Wave, 1.1, 50, 100 }, { "crush + reverb", mascot::Clip::Listen, 1.2, 100, 100 },
};

// An unknown id does nothing. A known id has its value mapped into the 0..1 range and set with
// host notification.
void setPlain (PlexaProcessorBase& processor, const char* id, float value)
{
    if (auto* parameter = processor.getValueTreeState().getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// One moment of a fresh stage: the greeting is over (unless the moment is the greeting itself)
// and the clip has run for the moment's time.
juce::Image shoot (PlexaProcessorBase& processor, const Moment& m, int width, int height)
{
    // The stage reads time only through the lambda below. Each shot therefore owns a fresh stage
    // and clock and is fully repeatable.
    double clock = 500.0;
    MascotStage stage (processor, [&clock] { return clock; });
    stage.setSize (width, height);
    // The clock advances in 0.041 s ticks, and the last tick is clamped to the end. For 0.5 s,
    // twelve ticks reach 500.492 and a thirteenth lands on 500.5. The 1e-9 slack avoids a
    // near-zero tick left by rounding.
    const auto advance = [&] (double seconds) {
        for (const double end = clock + seconds; clock < end - 1e-9;)
        {
            clock = std::min (end, clock + 0.041);
            stage.tick (true);
        }
    };
    // The comparison goes through juce::String so the caption text is compared, not the pointer.
    // Idle moments start no clip and show the stage as it is after the greeting.
    if (m.caption != juce::String ("hello"))
    {
        advance (4.0);
        if (m.clip != mascot::Clip::Idle)
            stage.startClip (m.clip);
    }
    // For "wave 1.0 s", the clock ends at 505.0: 4 s of greeting plus 1 s of clip.
    advance (m.time);
    // The parameters are set only after the clock has run, just before painting.
    setPlain (processor, "crushMacro", m.crush);
    setPlain (processor, "reverbMix", m.reverb);
    // The image starts cleared to transparent, so the sheet's background shows around the stage.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    stage.paint (g);
    return image;
}
} // namespace

bool writeMascotGallery (const juce::File& outDir)
{
    // When the factory's processor is not a PlexaProcessorBase, the cast yields null and no file
    // is written.
    std::unique_ptr<PlexaProcessorBase> processor (dynamic_cast<PlexaProcessorBase*> (createPluginFilter()));
    if (processor == nullptr)
        return false;
    // The theme setting is shared, so it is switched for each sheet and restored before returning.
    auto& settings = PlexaTheme::settings();
    const auto savedScheme = settings.scheme;
    bool ok = true;
    constexpr int width = 260, height = 360, caption = 26, columns = 5;
    // This is ceiling division: 10 moments in 5 columns give 2 rows. The sheet is then 5*270+10 =
    // 1360 wide and 2*396+10 = 802 tall.
    const int rows = (int) (std::size (moments) + columns - 1) / columns;
    for (const int scheme : { 0, 1 })
    {
        settings.scheme = scheme;
        // The palette is read after the scheme is set, so each sheet takes its scheme's colours.
        const auto& palette = PlexaTheme::palette();
        juce::Image sheet (juce::Image::ARGB, columns * (width + 10) + 10, rows * (height + caption + 10) + 10, true);
        juce::Graphics g (sheet);
        g.fillAll (palette.background);
        for (size_t i = 0; i < std::size (moments); ++i)
        {
            // For i = 7: column 2, row 1, so x = 10+2*270 = 550 and y = 10+396 = 406.
            const int x = 10 + (int) (i % columns) * (width + 10), y = 10 + (int) (i / columns) * (height + caption + 10);
            g.setColour (palette.text);
            // The caption sits in the top 20 px of its 26 px band, and the shot is drawn just
            // below the band.
            PixelFont::draw (g, moments[i].caption, { (float) x, (float) y, (float) width, (float) caption - 6 },
                             juce::Justification::centredLeft, 2.0f);
            g.drawImageAt (shoot (*processor, moments[i], width, height), x, y + caption);
        }
        // Writing "&& ok" after the call makes every file get written even after a failure, while
        // ok stays false once any write fails.
        ok = writePng (sheet, outDir.getChildFile (juce::String ("mascot-") + (scheme == 1 ? "daylight" : "console") + ".png")) && ok;

        // One large frame, as the play page shows it.
        ok = writePng (shoot (*processor, moments[1], 420, 560),
                       outDir.getChildFile (juce::String ("mascot-large-") + (scheme == 1 ? "daylight" : "console") + ".png"))
             && ok;
    }
    // The processor is shared by every shot, so the scheme and parameters are put back to the
    // values most moments use.
    settings.scheme = savedScheme;
    setPlain (*processor, "crushMacro", 50);
    setPlain (*processor, "reverbMix", 0);
    return ok;
}
