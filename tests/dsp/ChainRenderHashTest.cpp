// A fixed render of the effect chain at heavy settings, hashed: every stage at work, with
// settings changed on the way (ramps, a new ADPCM depth, reverb mode and XA mode). Any change to
// the chain's output changes the hash; a change meant to alter the sound updates the constant to
// the value the failure prints.
#include "dsp/PlexaChain.h"
#include "tests/dsp/SampleHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::uint64_t fnv1a(std::uint64_t hash, const std::vector<float>& samples)
{
    return samplehash::fnv1a(hash, samples.data(), static_cast<int>(samples.size()));
}

// A sawtooth with noise, different on the two sides.
void fillInput(std::vector<float>& left, std::vector<float>& right)
{
    std::uint32_t seed = 2024u;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const float noise = static_cast<float>(seed % 20001u) / 10000.0f - 1.0f;
        const float tone = static_cast<float>(i % 101) / 50.0f - 1.0f;
        left[i] = 0.6f * tone + 0.3f * noise;
        right[i] = 0.5f * tone - 0.35f * noise;
    }
}

std::string hashText(std::uint64_t hash)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(hash));
    return text;
}

TEST(ChainRenderHash, HeavySettingsRenderIsUnchanged)
{
    constexpr int length = 3 * 44100;
    constexpr int block = 300;
    std::vector<float> left(length), right(length);
    fillInput(left, right);

    plexa::ChainSettings settings;
    settings.crusher.driveDb = 9.0f;
    settings.crusher.bits = 7.5f;
    settings.crusher.rate = 7000.0f;
    settings.crusher.adpcm = plexa::AdpcmDepth::Bits2;
    settings.crusher.tone = 0.6f;
    settings.crusher.antiAlias = true;
    settings.crushMix = 0.85f;
    settings.reverbMode = 6;
    settings.reverbMix = 0.5f;
    settings.reverbOutputLeft = 1.2f;
    settings.reverbOutputRight = -0.8f;
    settings.xaMode = plexa::XaMode::Half4;

    plexa::PlexaChain chain;
    chain.prepare(block);
    chain.setSettings(settings);
    chain.reset();
    for (int start = 0; start < length; start += block)
    {
        if (start == length / 3)
        {
            settings.crusher.adpcm = plexa::AdpcmDepth::Bits4;
            settings.crusher.rate = 16000.0f;
            settings.crusher.bits = 12.0f;
            settings.reverbMode = 3;
            settings.xaMode = plexa::XaMode::Full8;
            settings.crushAfterReverb = true;
            chain.setSettings(settings);
        }
        if (start == 2 * length / 3)
        {
            settings.crusher.adpcm = plexa::AdpcmDepth::Bits8;
            settings.crusher.tone = 0.0f;
            settings.crushMix = 0.4f;
            settings.xaMode = plexa::XaMode::Half8;
            chain.setSettings(settings);
        }
        chain.process(left.data() + start, right.data() + start, std::min(block, length - start));
    }

    const std::uint64_t hash = fnv1a(fnv1a(samplehash::start, left), right);
    EXPECT_EQ(hash, 0xfe473374ddd7e2b6ull) << "the chain's render now hashes to " << hashText(hash);
}

// Steady settings as musicians leave them, each over two seconds in host-sized blocks of 256:
// the heaviest chain (every stage at its most expensive), a typical one without the disc
// stream, and the disc stream's full-rate 4-bit mode with the crusher after the reverb.
TEST(ChainRenderHash, SteadySettingsRendersAreUnchanged)
{
    struct Case
    {
        const char* name;
        plexa::ChainSettings settings;
        std::uint64_t expected;
    };
    auto settingsOf = [](plexa::AdpcmDepth adpcm, float bits, float rate, float tone, bool antiAlias,
                         int reverbMode, float reverbMix, plexa::XaMode xaMode, bool crushAfterReverb)
    {
        plexa::ChainSettings s;
        s.crusher.adpcm = adpcm;
        s.crusher.bits = bits;
        s.crusher.rate = rate;
        s.crusher.tone = tone;
        s.crusher.antiAlias = antiAlias;
        s.reverbMode = reverbMode;
        s.reverbMix = reverbMix;
        s.xaMode = xaMode;
        s.crushAfterReverb = crushAfterReverb;
        return s;
    };
    const Case cases[] = {
        { "heaviest", settingsOf(plexa::AdpcmDepth::Bits2, 24.0f, 42000.0f, 1.0f, true, 5, 0.5f, plexa::XaMode::Full8, false),
          0x8b1eb10e5128250full },
        { "typical", settingsOf(plexa::AdpcmDepth::Bits4, 8.0f, 44100.0f, 0.0f, false, 0, 0.4f, plexa::XaMode::Off, false),
          0xc6ac3a86f699f506ull },
        { "full-rate 4-bit stream", settingsOf(plexa::AdpcmDepth::Off, 10.0f, 11025.0f, 0.5f, true, 4, 0.3f, plexa::XaMode::Full4, true),
          0x02bbc28ce62d3107ull },
    };

    constexpr int length = 2 * 44100;
    constexpr int block = 256;
    for (const Case& c : cases)
    {
        std::vector<float> left(length), right(length);
        fillInput(left, right);
        plexa::PlexaChain chain;
        chain.prepare(block);
        chain.setSettings(c.settings);
        chain.reset();
        for (int start = 0; start < length; start += block)
            chain.process(left.data() + start, right.data() + start, std::min(block, length - start));
        const std::uint64_t hash = fnv1a(fnv1a(samplehash::start, left), right);
        EXPECT_EQ(hash, c.expected) << c.name << ": the chain's render now hashes to " << hashText(hash);
    }
}

} // namespace
