// Benchmarks of the console reverb: the 44100 Hz stereo stream through "Space", the mode with
// the largest work area, and one network step of the core alone.
#include "dsp/SpuReverb.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using plexa::SpuReverb;
using plexa::SpuReverbCore;

constexpr int space = 5;
constexpr int framesPerBlock = 512;
constexpr int blocks = 64;     // a chord of three tones, about 0.75 s, played round and round

std::vector<float> chord(int length, double detune)
{
    std::vector<float> x(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        const double t = i / 44100.0;
        double v = 0.0;
        for (double hz : { 220.0, 277.2, 329.6 })
            v += std::sin(2.0 * std::numbers::pi * hz * detune * t);
        x[static_cast<std::size_t>(i)] = static_cast<float>(0.25 * v);
    }
    return x;
}

// Seconds per stereo frame, shown with an SI prefix.
void perFrame(benchmark::State& state, int framesPerIteration)
{
    state.SetItemsProcessed(state.iterations() * framesPerIteration);
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(framesPerIteration), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SpuReverbSpace(benchmark::State& state)
{
    const int length = framesPerBlock * blocks;
    const std::vector<float> left = chord(length, 1.0);
    const std::vector<float> right = chord(length, 1.003);
    std::vector<float> wetLeft(framesPerBlock), wetRight(framesPerBlock);

    SpuReverb reverb;
    reverb.applyMode(space);
    int block = 0;
    for (auto _ : state)
    {
        const int start = block * framesPerBlock;
        reverb.process(left.data() + start, right.data() + start, wetLeft.data(), wetRight.data(), framesPerBlock);
        benchmark::DoNotOptimize(wetLeft.data());
        benchmark::DoNotOptimize(wetRight.data());
        block = (block + 1) % blocks;
    }
    perFrame(state, framesPerBlock);
}
BENCHMARK(BM_SpuReverbSpace);

// The network alone at the chip's rate: one left and one right step per frame.
void BM_SpuReverbCoreSpace(benchmark::State& state)
{
    const int length = framesPerBlock * blocks;
    const std::vector<float> input = chord(length, 1.0);
    SpuReverbCore core;
    core.setRegisters(SpuReverb::getMode(space)->registers);
    int index = 0;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < framesPerBlock; ++i)
        {
            float l = 0.0f, r = 0.0f;
            const float x = input[static_cast<std::size_t>(index + i)];
            core.processFrame(x, x, l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize(sum);
        index = (index + framesPerBlock) % length;
    }
    perFrame(state, framesPerBlock);
}
BENCHMARK(BM_SpuReverbCoreSpace);

} // namespace
