// Automation while audio runs, through the real effect processor: a switched setting (reverb
// mode, crush placement, ADPCM depth, disc stream) and a drawn line on a continuous one must
// add no click over the constant-setting renders of the values involved.
#include "AutomationRender.h"

#include <gtest/gtest.h>

#include <cstdio>

#if ! KORVEL_INSTRUMENT
namespace
{
using automation::Setting;

// Every control at a value that leaves the signal alone, so a case states only what it needs.
const std::vector<Setting> neutral = {
    { "crushMacro", 0.0f }, { "crushBits", 24.0f }, { "crushRate", 44100.0f }, { "crushRateSnap", 0.0f },
    { "crushAdpcm", 0.0f }, { "crushTone", 0.0f }, { "crushDrive", 0.0f }, { "crushAntiAlias", 0.0f },
    { "crushPlacement", 0.0f }, { "crushMix", 100.0f }, { "xaStream", 0.0f }, { "reverbMode", 0.0f },
    { "reverbMix", 0.0f }, { "outputGain", 0.0f }, { "inputGain", 0.0f },
};

enum class Move
{
    Step, // the host sets the new value at one sample
    Line  // the host draws a line over half a second, in steps of `hostStep` samples
};

struct Case
{
    const char* name;
    std::vector<Setting> context;
    const char* id;
    float from, to;
    Move move;
    int hostStep = 512;
};

const Case cases[] = {
    { "Reverb Room to Hall", { { "reverbMix", 30.0f } }, "reverbMode", 0.0f, 4.0f, Move::Step },
    { "Reverb Echo to Room", { { "reverbMix", 30.0f } }, "reverbMode", 6.0f, 0.0f, Move::Step },
    { "Reverb Delay to Room", { { "reverbMix", 30.0f } }, "reverbMode", 7.0f, 0.0f, Move::Step },
    { "Reverb Hall to Space", { { "reverbMix", 30.0f } }, "reverbMode", 4.0f, 5.0f, Move::Step },
    { "Reverb Half Echo to Studio Small", { { "reverbMix", 30.0f } }, "reverbMode", 8.0f, 1.0f, Move::Step },
    { "Placement before to after", { { "crushBits", 8.0f }, { "crushRate", 22050.0f }, { "reverbMode", 4.0f }, { "reverbMix", 40.0f } },
      "crushPlacement", 0.0f, 1.0f, Move::Step },
    { "Placement after to before", { { "crushBits", 8.0f }, { "crushRate", 22050.0f }, { "reverbMode", 4.0f }, { "reverbMix", 40.0f } },
      "crushPlacement", 1.0f, 0.0f, Move::Step },
    { "ADPCM off to 2-bit", {}, "crushAdpcm", 0.0f, 3.0f, Move::Step },
    { "ADPCM off to 8-bit", {}, "crushAdpcm", 0.0f, 1.0f, Move::Step },
    { "ADPCM off to 4-bit", {}, "crushAdpcm", 0.0f, 2.0f, Move::Step },
    { "ADPCM 4-bit to 2-bit", {}, "crushAdpcm", 2.0f, 3.0f, Move::Step },
    { "ADPCM 2-bit to off", {}, "crushAdpcm", 3.0f, 0.0f, Move::Step },
    { "Stream off to 37.8 kHz 4-bit", {}, "xaStream", 0.0f, 1.0f, Move::Step },
    { "Stream 37.8 to 18.9 kHz 4-bit", {}, "xaStream", 1.0f, 3.0f, Move::Step },
    { "Stream 18.9 kHz 8-bit to off", {}, "xaStream", 4.0f, 0.0f, Move::Step },
    { "Space line", { { "reverbMode", 4.0f } }, "reverbMix", 20.0f, 80.0f, Move::Line },
    { "Space line in 50 ms steps", { { "reverbMode", 4.0f } }, "reverbMix", 20.0f, 80.0f, Move::Line, 2205 },
    { "Space line in 1 ms steps", { { "reverbMode", 4.0f } }, "reverbMix", 80.0f, 10.0f, Move::Line, 48 },
    { "Crush Mix line", { { "crushBits", 6.0f }, { "crushRate", 11025.0f } }, "crushMix", 100.0f, 20.0f, Move::Line },
    { "Bits line", {}, "crushBits", 24.0f, 8.0f, Move::Line },
    { "Drive line", {}, "crushDrive", 0.0f, 18.0f, Move::Line },
    { "Tone line", { { "crushRate", 11025.0f } }, "crushTone", 0.0f, 100.0f, Move::Line },
    { "Crush line", {}, "crushMacro", 0.0f, 20.0f, Move::Line },
    { "Output line", {}, "outputGain", 0.0f, -12.0f, Move::Line },
    { "Input line", {}, "inputGain", 0.0f, -12.0f, Move::Line },
};

std::vector<Setting> settingsOf (const Case& c, float value)
{
    auto settings = neutral;
    settings.insert (settings.end(), c.context.begin(), c.context.end());
    settings.push_back ({ c.id, value });
    return settings;
}

// A switch must stay below -60 dB relative to the signal or within 3 dB of the setting's own
// steady noise; a line below -90 dB or within 3 dB. The reverb's restart is heard for about a
// second after a switch, so the measurement runs that long.
TEST (AutomationClicks, ChangesWhileAudioRunsAddNoClick)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            const int at = (int) (0.4 * rate);
            const int lineLength = c.move == Move::Line ? (int) (0.5 * rate) : 0;
            const int end = at + lineLength + (int) (1.2 * rate);
            const auto input = automation::chord (end, rate);

            const auto from = automation::render (rate, settingsOf (c, c.from), input);
            const auto to = automation::render (rate, settingsOf (c, c.to), input);
            const auto changes = c.move == Move::Step ? std::vector<automation::Change> { { at, c.id, c.to } }
                                                      : automation::line (c.id, c.from, c.to, at, lineLength, c.hostStep);
            const auto changed = automation::render (rate, settingsOf (c, c.from), input, changes);

            const double floorDb = c.move == Move::Step ? -60.0 : -90.0;
            const auto click = automation::measure (changed, { &from, &to }, input, rate, at - 2048, end, floorDb);
            std::printf ("%-36s %6.0f Hz: %7.1f dB re signal, %6.1f dB over steady, at %+.3f s\n", c.name, rate,
                         click.overSignalDb, click.overSteadyDb, (click.at - at) / rate);
            EXPECT_LE (click.overSteadyDb, 3.0) << c.name << " at " << rate << " Hz: " << click.overSignalDb
                                                 << " dB re signal, " << (click.at - at) / rate << " s after the change";
        }
}
} // namespace
#endif
