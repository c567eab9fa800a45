// Benchmarks of the streaming resampler on stereo audio, driven as the processors drive it:
// per host block of 512 frames, ask how much input the block needs, push it, pull the block.
#include "dsp/StreamingResampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using plexa::StreamingResampler;

constexpr int blockFrames = 512;     // output frames per pull

void BM_StreamingResampler(benchmark::State& state, int inputRate, int outputRate)
{
    const int sourceLength = 1 << 16;
    std::vector<float> source[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        source[ch].resize(sourceLength);
        for (int i = 0; i < sourceLength; ++i)
            source[ch][static_cast<std::size_t>(i)] = static_cast<float>(
                0.5 * std::sin(2.0 * std::numbers::pi * (440.0 + 110.0 * ch) * i / inputRate));
    }
    std::vector<float> out[2] = { std::vector<float>(blockFrames), std::vector<float>(blockFrames) };

    StreamingResampler resampler;
    const int maxPush = static_cast<int>(std::ceil(blockFrames * static_cast<double>(inputRate) / outputRate)) + 64;
    resampler.prepare(inputRate, outputRate, maxPush, 2);
    int read = 0;
    for (auto _ : state)
    {
        const int need = resampler.inputNeededFor(blockFrames);
        if (read + need > sourceLength)
            read = 0;
        const float* in[] = { source[0].data() + read, source[1].data() + read };
        resampler.push(in, need);
        read += need;
        float* pulled[] = { out[0].data(), out[1].data() };
        resampler.pull(pulled, blockFrames);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
    // Seconds per stereo output frame, shown with an SI prefix.
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(blockFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_StreamingResampler, up_44100_to_48000, 44100, 48000);
BENCHMARK_CAPTURE(BM_StreamingResampler, down_48000_to_44100, 48000, 44100);
BENCHMARK_CAPTURE(BM_StreamingResampler, up_44100_to_48001_interpolated, 44100, 48001);

} // namespace
