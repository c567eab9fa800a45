// Benchmarks of the ADPCM codec: the per-voice block decoder, the live block search the
// crusher runs, the search shared with the XA coder, and offline encoding of whole samples.
#include "dsp/Adpcm.h"
#include "dsp/AdpcmSearch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{

using namespace plexa::adpcm;

// A plucked-string-like tone: a 220 Hz fundamental with decaying upper harmonics, slowly
// breathing in level, at 44100 Hz.
std::vector<std::int16_t> harmonicSignal(int length)
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        const double t = i / 44100.0;
        double value = 0.0;
        for (int h = 1; h <= 8; ++h)
            value += std::sin(2.0 * std::numbers::pi * 220.0 * h * t + h) / h;
        value *= 0.5 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
        pcm[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(value * 12000.0));
    }
    return pcm;
}

void perSampleCounters(benchmark::State& state, double samplesPerIteration)
{
    state.counters["per_sample"] = benchmark::Counter(
        samplesPerIteration * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_decodeBlock(benchmark::State& state)
{
    const int blocks = 256;
    const std::vector<std::int16_t> pcm = harmonicSignal(blocks * samplesPerBlock);
    const EncodedSample encoded = encodeSample(pcm.data(), static_cast<int>(pcm.size()), -1);
    std::int16_t out[samplesPerBlock];
    History history;
    int index = 0;
    for (auto _ : state)
    {
        decodeBlock(encoded.data.data() + index * bytesPerBlock, out, history);
        benchmark::DoNotOptimize(out);
        index = (index + 1) % blocks;
        if (index == 0)
            history = History {};
    }
    state.counters["per_block"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    perSampleCounters(state, samplesPerBlock);
}
BENCHMARK(BM_decodeBlock);

// Live re-encoding as the crusher does it: each block searched from the history its
// predecessor left. The histories are worked out beforehand so only the search is timed.
void BM_chooseBlockCoding(benchmark::State& state, int bits, Search search)
{
    const int blocks = 512;
    const std::vector<std::int16_t> pcm = harmonicSignal(blocks * samplesPerBlock);
    std::vector<History> starts(blocks);
    History history;
    for (int b = 0; b < blocks; ++b)
    {
        starts[static_cast<std::size_t>(b)] = history;
        const std::int16_t* block = pcm.data() + b * samplesPerBlock;
        const BlockCoding coding = chooseBlockCoding(block, samplesPerBlock, history, bits, search, 31u);
        for (int i = 0; i < samplesPerBlock; ++i)
            codeSample(block[i], coding.filter, coding.shift, bits, history);
    }

    int index = 0;
    for (auto _ : state)
    {
        const BlockCoding coding = chooseBlockCoding(pcm.data() + index * samplesPerBlock, samplesPerBlock,
                                                     starts[static_cast<std::size_t>(index)], bits, search, 31u);
        benchmark::DoNotOptimize(coding);
        index = (index + 1) % blocks;
    }
    state.counters["per_block"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    perSampleCounters(state, samplesPerBlock);
}
BENCHMARK_CAPTURE(BM_chooseBlockCoding, guided_4bit, 4, Search::Guided);
BENCHMARK_CAPTURE(BM_chooseBlockCoding, guided_2bit, 2, Search::Guided);
BENCHMARK_CAPTURE(BM_chooseBlockCoding, guided_8bit, 8, Search::Guided);
BENCHMARK_CAPTURE(BM_chooseBlockCoding, exhaustive_4bit, 4, Search::Exhaustive);

// The shared least-error search over every filter and shift of one block, once candidate by
// candidate and once in vector lanes, so the gain of the lanes shows on its own.
void BM_leastErrorCandidate(benchmark::State& state, CodingRules rules, Lanes lanes)
{
    const int blocks = 512;
    const std::vector<std::int16_t> pcm = harmonicSignal(blocks * samplesPerBlock);
    std::vector<Candidate> candidates;
    for (int filter = 0; filter < 5; ++filter)
        for (int shift = 0; shift <= 16 - rules.bits; ++shift)
            candidates.push_back({ filter, shift, filter * 32 + shift });
    int index = 0;
    for (auto _ : state)
    {
        const std::int16_t* block = pcm.data() + index * samplesPerBlock;
        const int winner = leastErrorCandidate(block, samplesPerBlock, block[0], block[1], rules, candidates.data(),
                                               static_cast<int>(candidates.size()), lanes);
        benchmark::DoNotOptimize(winner);
        index = (index + 1) % blocks;
    }
    state.counters["per_block"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_leastErrorCandidate, block_4bit_scalar, CodingRules { 4, false, false }, Lanes::Scalar);
BENCHMARK_CAPTURE(BM_leastErrorCandidate, block_4bit_wide, CodingRules { 4, false, false }, Lanes::Wide);
BENCHMARK_CAPTURE(BM_leastErrorCandidate, xa_8bit_scalar, CodingRules { 8, true, true }, Lanes::Scalar);
BENCHMARK_CAPTURE(BM_leastErrorCandidate, xa_8bit_wide, CodingRules { 8, true, true }, Lanes::Wide);

// Ten seconds of sound at 44100 Hz, as the bank builder encodes it.
void BM_encodeSample(benchmark::State& state, bool looping)
{
    const int length = 441000;
    const std::vector<std::int16_t> pcm = harmonicSignal(length);
    const int loopStart = looping ? length / 2 : -1;
    for (auto _ : state)
    {
        EncodedSample encoded = encodeSample(pcm.data(), length, loopStart);
        benchmark::DoNotOptimize(encoded.data.data());
    }
    perSampleCounters(state, length);
}
BENCHMARK_CAPTURE(BM_encodeSample, one_shot_10s, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encodeSample, looping_10s, true)->Unit(benchmark::kMillisecond);

} // namespace
