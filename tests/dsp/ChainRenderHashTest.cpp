// A fixed render of the effect chain at heavy settings, hashed: every stage at work, with
// settings changed on the way (ramps, a new ADPCM depth, reverb mode and XA mode). Any change to
// the chain's output changes the hash; a change meant to alter the sound updates the constant to
// the value the failure prints.
#include "dsp/PlexaChain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

std::uint64_t fnv1a(std::uint64_t hash, const std::vector<float>& samples)
{
    for (const float sample : samples)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

TEST(ChainRenderHash, HeavySettingsRenderIsUnchanged)
{
    constexpr int length = 3 * 44100;
    constexpr int block = 300;
    std::vector<float> left(length), right(length);
    std::uint32_t seed = 2024u;
    for (int i = 0; i < length; ++i)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const float noise = static_cast<float>(seed % 20001u) / 10000.0f - 1.0f;
        const float tone = static_cast<float>(i % 101) / 50.0f - 1.0f;
        left[static_cast<std::size_t>(i)] = 0.6f * tone + 0.3f * noise;
        right[static_cast<std::size_t>(i)] = 0.5f * tone - 0.35f * noise;
    }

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

    const std::uint64_t hash = fnv1a(fnv1a(14695981039346656037ull, left), right);
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(hash));
    EXPECT_EQ(hash, 0xfe473374ddd7e2b6ull) << "the chain's render now hashes to " << text;
}

} // namespace
