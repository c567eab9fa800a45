// Fixed renders of the crusher through settings that change while it runs, hashed. Each
// scenario is a list of settings given at fixed input positions; the signal is run in calls of
// several sizes (cut at the change positions, so every size sees the same changes at the same
// samples), and every size must give the same bytes, which hash to the scenario's constant.
// Any change to the crusher's output changes a hash; a change meant to alter the sound updates
// the constant to the value the failure prints.
#include "dsp/Crusher.h"
#include "tests/dsp/SampleHash.h"
#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using plexa::AdpcmDepth;
using plexa::Crusher;
using plexa::CrusherSettings;
using testsignals::Stereo;

namespace
{

std::string hashText(std::uint64_t hash)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(hash));
    return text;
}

// Two tones with a swell and noise, loud enough that drive clips it and the coders clip at low
// rates; the right side differs from the left. A few non-finite and far out-of-range samples
// meet the input clip.
Stereo material(int length)
{
    testsignals::XorShift random { 1234567u };
    Stereo s(length);
    for (int i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / 44100.0;
        const double swell = 0.5 + 0.45 * std::sin(2.0 * std::numbers::pi * 1.3 * t);
        const double l = std::sin(2.0 * std::numbers::pi * 187.0 * t) + 0.4 * std::sin(2.0 * std::numbers::pi * 3711.0 * t);
        const double r = std::sin(2.0 * std::numbers::pi * 251.0 * t + 0.7) + 0.3 * std::sin(2.0 * std::numbers::pi * 9100.0 * t);
        s.left[static_cast<std::size_t>(i)] = static_cast<float>(0.7 * swell * l) + random.bipolar(0.08f);
        s.right[static_cast<std::size_t>(i)] = static_cast<float>(0.6 * swell * r) + random.bipolar(0.12f);
    }
    const float odd[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 7.5f, -3.0f };
    for (int k = 0; k < 5; ++k)
    {
        s.left[static_cast<std::size_t>(length / 7 * (k + 1))] = odd[k];
        s.right[static_cast<std::size_t>(length / 5 * k + 101)] = odd[4 - k];
    }
    return s;
}

struct Change
{
    int position;
    CrusherSettings settings;
    bool reset = false; // reset the crusher after giving it the settings
};

CrusherSettings settingsOf(AdpcmDepth adpcm, float bits, float rate, float tone, bool antiAlias,
                           float driveDb = 0.0f, bool reconstruction = true)
{
    CrusherSettings s;
    s.adpcm = adpcm;
    s.bits = bits;
    s.rate = rate;
    s.tone = tone;
    s.antiAlias = antiAlias;
    s.driveDb = driveDb;
    s.reconstruction = reconstruction;
    return s;
}

// Runs the material through a new crusher in calls of at most `block` samples, giving each
// change's settings exactly at its position.
Stereo render(const std::vector<Change>& changes, int length, int block)
{
    Stereo signal = material(length);
    Crusher crusher;
    std::size_t next = 0;
    for (int position = 0; position < length;)
    {
        while (next < changes.size() && changes[next].position == position)
        {
            crusher.setSettings(changes[next].settings);
            if (changes[next].reset)
                crusher.reset();
            ++next;
        }
        const int limit = next < changes.size() ? changes[next].position : length;
        const int n = std::min(block, limit - position);
        crusher.process(signal.left.data() + position, signal.right.data() + position, n);
        position += n;
    }
    return signal;
}

TEST(CrusherRenderHash, RendersThroughChangingSettingsAreUnchangedAtEveryCallSize)
{
    constexpr int length = 36000;
    struct Scenario
    {
        const char* name;
        std::vector<Change> changes;
        std::uint64_t expected;
    };
    const Scenario scenarios[] = {
        // The typical setting held still at the full rate, then the same with anti-alias and tone.
        { "typical",
          { { 0, settingsOf(AdpcmDepth::Bits4, 8.0f, 44100.0f, 0.0f, false), true },
            { 20000, settingsOf(AdpcmDepth::Bits4, 8.0f, 44100.0f, 0.4f, true) } },
          0xba1b266264623a00ull },
        // Nothing active; anti-alias set at the full rate has no effect.
        { "defaults",
          { { 0, CrusherSettings {}, true }, { 12345, settingsOf(AdpcmDepth::Off, 24.0f, 44100.0f, 0.0f, true) } },
          0xb89e284eaf930b50ull },
        // The rate glides down through 43 kHz and back up, the filters fading in and out and the
        // pre-filter redesigned on the way; a glide reversed before it lands.
        { "rate glides across 43 kHz",
          { { 0, settingsOf(AdpcmDepth::Bits4, 10.0f, 44100.0f, 0.5f, true), true },
            { 3000, settingsOf(AdpcmDepth::Bits4, 10.0f, 30000.0f, 0.5f, true) },
            { 9000, settingsOf(AdpcmDepth::Bits4, 10.0f, 44100.0f, 0.5f, true) },
            { 15000, settingsOf(AdpcmDepth::Bits4, 10.0f, 42000.0f, 0.5f, true) },
            { 15500, settingsOf(AdpcmDepth::Bits4, 10.0f, 43500.0f, 0.5f, true) },
            { 21000, settingsOf(AdpcmDepth::Bits4, 10.0f, 6000.0f, 0.5f, true) },
            { 27000, settingsOf(AdpcmDepth::Bits4, 10.0f, 44100.0f, 0.5f, false) } },
          0xa7bee0569ac20a7full },
        // Depth changes between blocks and in the middle of them, bit ramps (whole and fractional,
        // down to 1 bit), tone and drive ramps, anti-alias switched, at a settled middle rate.
        { "depths and ramps",
          { { 0, settingsOf(AdpcmDepth::Off, 24.0f, 22050.0f, 0.0f, false), true },
            { 2000, settingsOf(AdpcmDepth::Bits8, 4.5f, 22050.0f, 1.0f, true) },
            { 4100, settingsOf(AdpcmDepth::Bits4, 12.0f, 22050.0f, 0.3f, true, 18.0f) },
            { 5003, settingsOf(AdpcmDepth::Bits2, 1.0f, 22050.0f, 0.0f, false, 3.0f) },
            { 9000, settingsOf(AdpcmDepth::Off, 23.995f, 22050.0f, 0.7f, true) },
            { 9400, settingsOf(AdpcmDepth::Bits2, 6.0f, 22050.0f, 0.7f, true, 24.0f) },
            { 16000, settingsOf(AdpcmDepth::Bits8, 24.0f, 22050.0f, 0.0f, true, 0.0f, false) },
            { 24000, settingsOf(AdpcmDepth::Bits4, 7.25f, 22050.0f, 0.9f, false, 9.0f, true) } },
          0x4a2da9299d82bae5ull },
        // Low rates with heavy drive: blocks planned from one or two queued samples and planned
        // again after clips; the rate glides between them with 2-bit's DC blocker following.
        { "low rates with clipped blocks",
          { { 0, settingsOf(AdpcmDepth::Bits2, 7.5f, 500.0f, 0.6f, true, 24.0f), true },
            { 8000, settingsOf(AdpcmDepth::Bits2, 7.5f, 3000.0f, 0.6f, true, 24.0f) },
            { 16000, settingsOf(AdpcmDepth::Bits4, 5.0f, 1200.0f, 1.0f, false, 12.0f) },
            { 26000, settingsOf(AdpcmDepth::Bits8, 16.0f, 8000.0f, 0.2f, true, 20.0f) } },
          0xa4313997c4376df2ull },
        // The heaviest setting near the full rate, then a reset into the reconstruction-free form.
        { "heaviest near the full rate",
          { { 0, settingsOf(AdpcmDepth::Bits2, 7.5f, 42000.0f, 0.6f, true, 6.0f), true },
            { 18000, settingsOf(AdpcmDepth::Bits2, 7.5f, 42000.0f, 0.6f, true, 6.0f, false), true },
            { 30000, settingsOf(AdpcmDepth::Bits8, 3.0f, 44100.0f, 0.6f, true, 6.0f, false) } },
          0xa2c1eb0c5a84639dull },
    };

    for (const Scenario& scenario : scenarios)
    {
        const Stereo whole = render(scenario.changes, length, length);
        const std::uint64_t hash = samplehash::fnv1a(samplehash::fnv1a(samplehash::start, whole.left.data(), length),
                                                     whole.right.data(), length);
        EXPECT_EQ(hash, scenario.expected) << scenario.name << ": the render now hashes to " << hashText(hash);
        for (const int block : { 1, 7, 32, 33, 512 })
        {
            const Stereo pieces = render(scenario.changes, length, block);
            EXPECT_EQ(pieces.left, whole.left) << scenario.name << ", calls of " << block;
            EXPECT_EQ(pieces.right, whole.right) << scenario.name << ", calls of " << block;
        }
    }
}

} // namespace
