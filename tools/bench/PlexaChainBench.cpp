// Benchmarks of the whole effect chain (crusher, reverb, XA stream), in nanoseconds per stereo
// frame at 44100 Hz and as a percentage of one core running in real time.
#include "dsp/PlexaChain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{

constexpr int blockSize = 512;

// Music-like material: a few partials with a swell and some noise.
void fillSignal(std::vector<float>& left, std::vector<float>& right)
{
    std::uint32_t noise = 31337u;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double hiss = (static_cast<double>(noise % 2001u) - 1000.0) / 1000.0;
        const double t = static_cast<double>(i) / 44100.0;
        const double swell = 0.55 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.5 * t);
        double l = 0.0;
        double r = 0.0;
        for (const double f : { 110.0, 164.8, 220.0, 329.6, 1760.0, 5274.0 })
        {
            l += std::sin(2.0 * std::numbers::pi * f * t);
            r += std::sin(2.0 * std::numbers::pi * f * 1.003 * t + 0.5);
        }
        left[i] = static_cast<float>(0.2 * swell * l + 0.03 * hiss);
        right[i] = static_cast<float>(0.2 * swell * r - 0.03 * hiss);
    }
}

void BM_PlexaChain(benchmark::State& state, plexa::ChainSettings settings)
{
    plexa::PlexaChain chain;
    chain.prepare(blockSize);
    chain.setSettings(settings);
    chain.reset();

    const std::size_t length = 44100 * 2;
    std::vector<float> sourceLeft(length), sourceRight(length);
    fillSignal(sourceLeft, sourceRight);
    std::vector<float> left(blockSize), right(blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            left[static_cast<std::size_t>(i)] = sourceLeft[position];
            right[static_cast<std::size_t>(i)] = sourceRight[position];
            position = position + 1 == length ? 0 : position + 1;
        }
        chain.setSettings(settings); // as the processors do before every block
        chain.process(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    const double frames = static_cast<double>(blockSize) * static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds per 44100 frames, in percent: the share of one core the chain takes in real time.
    state.counters["core_percent"] = benchmark::Counter(frames / 4410000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every stage at its costliest: 2-bit ADPCM with anti-alias, Gaussian tone and fractional
// bits (near 42 kHz the block search runs over full windows: the crusher's costliest rate),
// the "Space" reverb at half mix and an XA stream (8-bit; the 4-bit unit search, trying more
// shifts, costs more still).
plexa::ChainSettings heaviest(float rate, plexa::XaMode xaMode)
{
    plexa::ChainSettings settings;
    settings.crusher.driveDb = 6.0f;
    settings.crusher.bits = 7.5f;
    settings.crusher.rate = rate;
    settings.crusher.adpcm = plexa::AdpcmDepth::Bits2;
    settings.crusher.tone = 0.6f;
    settings.crusher.antiAlias = true;
    settings.crushMix = 0.8f;
    settings.reverbMode = 5; // Space
    settings.reverbMix = 0.5f;
    settings.xaMode = xaMode;
    return settings;
}

BENCHMARK_CAPTURE(BM_PlexaChain, defaults, plexa::ChainSettings {});
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_42000_xa_37k8_8bit, heaviest(42000.0f, plexa::XaMode::Full8));
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_42000_xa_18k9_8bit, heaviest(42000.0f, plexa::XaMode::Half8));
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_6000_xa_37k8_8bit, heaviest(6000.0f, plexa::XaMode::Full8));
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_6000_xa_18k9_8bit, heaviest(6000.0f, plexa::XaMode::Half8));
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_42000_xa_37k8_4bit, heaviest(42000.0f, plexa::XaMode::Full4));

} // namespace
