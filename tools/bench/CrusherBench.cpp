// Benchmarks of the crusher, in nanoseconds per stereo frame at 44100 Hz.
#include "dsp/Crusher.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{

constexpr int blockSize = 512;

// A chord with a slow swell, loud enough to make the ADPCM coder clip now and then.
void fillSignal(std::vector<float>& left, std::vector<float>& right)
{
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        const double t = static_cast<double>(i) / 44100.0;
        const double swell = 0.55 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.5 * t);
        double l = 0.0;
        double r = 0.0;
        for (const double f : { 110.0, 164.8, 220.0, 329.6, 1760.0 })
        {
            l += std::sin(2.0 * std::numbers::pi * f * t);
            r += std::sin(2.0 * std::numbers::pi * f * 1.003 * t + 0.5);
        }
        left[i] = static_cast<float>(0.22 * swell * l);
        right[i] = static_cast<float>(0.22 * swell * r);
    }
}

void perFrameCounters(benchmark::State& state, double framesPerIteration)
{
    const double frames = framesPerIteration * static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Crusher(benchmark::State& state, plexa::CrusherSettings settings)
{
    plexa::Crusher crusher;
    crusher.setSettings(settings);
    crusher.reset();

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
        crusher.process(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    perFrameCounters(state, blockSize);
}

plexa::CrusherSettings heaviest(float rate)
{
    plexa::CrusherSettings settings;
    settings.driveDb = 6.0f;
    settings.bits = 7.5f;
    settings.rate = rate;
    settings.adpcm = plexa::AdpcmDepth::Bits2;
    settings.tone = 0.6f;
    settings.antiAlias = true;
    return settings;
}

BENCHMARK_CAPTURE(BM_Crusher, defaults, plexa::CrusherSettings {});
// Heaviest settings: 2-bit ADPCM, anti-alias, Gaussian tone, fractional bits. At low hold rates
// blocks are planned from windows of one or two samples (and planned again after clips); near
// the full rate the block search runs over a window of 26 to 28 samples for every 28 held
// samples, which makes 42 kHz the costliest rate.
BENCHMARK_CAPTURE(BM_Crusher, adpcm2_low_rate_6000, heaviest(6000.0f));
BENCHMARK_CAPTURE(BM_Crusher, adpcm2_low_rate_1200, heaviest(1200.0f));
BENCHMARK_CAPTURE(BM_Crusher, adpcm2_42000, heaviest(42000.0f));

} // namespace
