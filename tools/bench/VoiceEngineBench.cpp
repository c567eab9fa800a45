// Benchmark of the voice engine: 64 looping voices spread over a range of pitches, mixed in 512-sample calls.
#include "dsp/SpuVoiceEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{

using namespace plexa;

constexpr int voiceCount = 64;
constexpr int blockSize = 512;

// A bright looping tone of about 0.1 s with 60 loop blocks, so the voices keep decoding
// new blocks and jumping back as real samples do.
std::vector<std::uint8_t> loopingBank()
{
    const int length = 28 * 160;
    std::vector<std::int16_t> pcm(length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / 44100.0;
        double value = 0.0;
        for (int h = 1; h <= 6; ++h)
            value += std::sin(2.0 * std::numbers::pi * 220.0 * h * t) / h;
        pcm[i] = static_cast<std::int16_t>(std::lround(value * 9000.0));
    }
    BankEntry entry { "loop", 44100, 72, 0.0f, adpcm::encodeSample(pcm.data(), length, 28 * 100) };
    return writeBank({ entry });
}

// The argument is how far the keys spread around the sample's root, in semitones each way:
// 24 plays pitch steps from 1024 to 16384 (about 1.35 source samples and 1/20 of a block
// decode per output sample on average), 0 plays every voice at its root.
void BM_VoiceEngineRender64(benchmark::State& state)
{
    const int spread = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> bytes = loopingBank();
    SampleBank bank;
    if (!bank.load(bytes.data(), bytes.size()))
    {
        state.SkipWithError("bank did not load");
        return;
    }

    Program program;
    Tone tone;
    tone.sample = 0;
    tone.envelope.attackMs = 5.0;
    tone.envelope.decayMs = 300.0;
    tone.envelope.sustainLevel = 0.7;
    program.tones.push_back(tone);
    program.lfo.pitchCents = 15.0f; // vibrato and its sine at every control update
    program.lfo.delayMs = 0.0f;

    Performance performance;
    performance.voices = voiceCount;

    SpuVoiceEngine engine;
    engine.setBank(&bank);
    engine.setProgram(&program);
    engine.setPerformance(performance);
    for (int v = 0; v < voiceCount; ++v)
        engine.noteOn(72 - spread + v * (2 * spread + 1) / voiceCount, 100);
    if (engine.getNumSoundingVoices() != voiceCount)
    {
        state.SkipWithError("not every voice started");
        return;
    }

    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state)
    {
        engine.render(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    if (engine.getNumSoundingVoices() != voiceCount)
        state.SkipWithError("voices stopped during the run");

    // Seconds per voice and output sample, shown with an SI prefix (for example "3.1ns").
    state.counters["per_voice_sample"] = benchmark::Counter(
        static_cast<double>(voiceCount) * blockSize,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceEngineRender64)->Arg(24)->Arg(0);

} // namespace
