// The 256-bit paths, taken where the processor has them, against the narrow ones they stand in
// for: the same input must come out as the same bytes.
#include "dsp/PlexaChain.h"
#include "dsp/StreamingResampler.h"
#include "dsp/WideVectors.h"
#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

class VectorPaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!plexa::processorHasWideVectors)
            GTEST_SKIP() << "this processor runs the narrow paths only";
    }
    // Restoring the global flag here as well keeps it from leaking into later tests when a test is
    // left early, for example by a fatal failure inside render().
    void TearDown() override { plexa::wideVectors = plexa::processorHasWideVectors; }

    // render() once on the wide paths and once on the narrow ones.
    static void expectSameBytes(const std::function<std::vector<float>()>& render, const char* what)
    {
        // The wide run goes first and the narrow run second. The flag is restored before the
        // assertions, because a failing ASSERT_EQ returns from this function at once.
        plexa::wideVectors = true;
        const std::vector<float> wide = render();
        plexa::wideVectors = false;
        const std::vector<float> narrow = render();
        plexa::wideVectors = plexa::processorHasWideVectors;
        ASSERT_EQ(wide.size(), narrow.size()) << what;
        // memcmp compares bytes, which is stricter than float ==: -0.0f against 0.0f counts as a
        // difference, and NaNs with the same bits count as equal.
        EXPECT_EQ(std::memcmp(wide.data(), narrow.data(), wide.size() * sizeof(float)), 0) << what;
    }
};

// Steady chains with every wide stage at work (block search, reverb half-band sums, the filters of
// the disc stream), in blocks whose reverb chunks end in partial vectors of every length.
TEST_F(VectorPaths, ChainRendersTheSameBytes)
{
    struct Case
    {
        const char* name;
        plexa::AdpcmDepth adpcm;
        float rate;
        int reverbMode;
        plexa::XaMode xaMode;
    };
    const Case cases[] = {
        { "2-bit, 42 kHz, Space, 37.8 kHz 8-bit stream", plexa::AdpcmDepth::Bits2, 42000.0f, 5, plexa::XaMode::Full8 },
        { "4-bit, 44.1 kHz, Room, no stream", plexa::AdpcmDepth::Bits4, 44100.0f, 0, plexa::XaMode::Off },
        { "8-bit, 9 kHz, Studio Large, 18.9 kHz 4-bit stream", plexa::AdpcmDepth::Bits8, 9000.0f, 3, plexa::XaMode::Half4 },
    };
    // Each case builds its settings, chain and signal inside the lambda, so the wide and narrow
    // runs both start from a fresh chain and identical input.
    for (const Case& c : cases)
        expectSameBytes(
            [&c] {
                plexa::ChainSettings settings;
                settings.crusher.adpcm = c.adpcm;
                settings.crusher.rate = c.rate;
                settings.crusher.bits = 9.5f;
                settings.crusher.tone = 0.5f;
                settings.crusher.antiAlias = true;
                settings.reverbMode = c.reverbMode;
                settings.reverbMix = 0.5f;
                settings.xaMode = c.xaMode;
                plexa::PlexaChain chain;
                chain.prepare(301);
                chain.setSettings(settings);
                chain.reset();
                testsignals::Stereo signal = testsignals::noise(44100, 0.7f, 4242u);
                int block = 1;
                // The block sizes run 1, 38, 75, … 297, 334, then 334 % 301 + 37 = 70, 107, and so
                // on. Block edges therefore land at many different offsets.
                for (int start = 0; start < signal.size(); start += block, block = block % 301 + 37)
                {
                    // The last block is cut to what remains of the signal.
                    const int n = std::min(block, signal.size() - start);
                    // process() works in place: the output is read back from signal afterwards.
                    chain.process(signal.left.data() + start, signal.right.data() + start, n);
                }
                // The left channel is followed by the right, so one memcmp covers both channels.
                std::vector<float> out = signal.left;
                out.insert(out.end(), signal.right.begin(), signal.right.end());
                return out;
            },
            c.name);
}

// The resampler both ways between the host rates, with channels in pairs and one left over.
TEST_F(VectorPaths, ResamplerRendersTheSameBytes)
{
    // Two channels take the whole-loop path; three take it pairwise with one channel alone.
    struct Case
    {
        const char* name;
        int inputRate, outputRate, channels;
    };
    const Case cases[] = { { "44.1 to 48 kHz, stereo", 44100, 48000, 2 }, { "48 to 44.1 kHz, stereo", 48000, 44100, 2 },
                           { "44.1 to 48 kHz, three channels", 44100, 48000, 3 },
                           { "48 to 44.1 kHz, three channels", 48000, 44100, 3 },
                           { "44.1 to 96 kHz, three channels", 44100, 96000, 3 } };
    for (const Case& c : cases)
        expectSameBytes(
            [&c] {
                constexpr int maxChannels = 3;
                constexpr int block = 500;
                const int channels = c.channels;
                // Two noise pairs supply up to three channels, the third being b.left. Each holds
                // half a second of input, which is more than the run needs. For example, 44.1 to
                // 96 kHz pulls 64 blocks of 500 (32000 outputs) from about 14700 inputs, below the
                // 22050 available.
                const testsignals::Stereo a = testsignals::noise(c.inputRate / 2, 0.8f, 99u);
                const testsignals::Stereo b = testsignals::noise(c.inputRate / 2, 0.5f, 7u);
                const std::vector<float>* inputs[maxChannels] = { &a.left, &a.right, &b.left };
                plexa::StreamingResampler resampler;
                resampler.prepare(c.inputRate, c.outputRate, 2 * block, channels);
                std::vector<float> out;
                std::vector<float> pulled[maxChannels];
                int read = 0;
                // The loop produces a third of a second of output, in whole blocks of 500.
                for (int produced = 0; produced < c.outputRate / 3; produced += block)
                {
                    // Exactly the input the resampler asks for is pushed before each pull of one
                    // block. Read therefore advances in step, and each run pushes the same sample
                    // counts.
                    const int need = resampler.inputNeededFor(block);
                    const float* in[maxChannels];
                    for (int ch = 0; ch < channels; ++ch)
                        in[ch] = inputs[ch]->data() + read;
                    resampler.push(in, need);
                    read += need;
                    float* to[maxChannels];
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        // Each buffer is refilled with zeros before every pull, so any sample pull
                        // leaves unwritten is the same defined zero in both runs.
                        pulled[ch].assign(block, 0.0f);
                        to[ch] = pulled[ch].data();
                    }
                    resampler.pull(to, block);
                    for (int ch = 0; ch < channels; ++ch)
                        out.insert(out.end(), pulled[ch].begin(), pulled[ch].end());
                }
                return out;
            },
            c.name);
}

} // namespace
