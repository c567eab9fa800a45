// Material and the block loop shared by the benchmarks of the stereo effect stages.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace bench
{

inline constexpr int blockSize = 512;

// Music-like material: a chord with a slow swell and some noise, loud enough that the coders
// meet tonal and noisy stretches and clip now and then.
inline void fillSignal(std::vector<float>& left, std::vector<float>& right)
{
    std::uint32_t noise = 22222u;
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

// Runs two seconds of that material, looped, through `process(left, right, count)` in blocks
// of 512 frames, and reports nanoseconds per stereo frame and the share of one core the stage
// takes running in real time at 44100 Hz.
template <typename Process>
void runStereo(benchmark::State& state, Process&& process)
{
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
        process(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    const double frames = static_cast<double>(blockSize) * static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds per 44100 frames, in percent.
    state.counters["core_percent"] = benchmark::Counter(frames / 4410000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace bench
