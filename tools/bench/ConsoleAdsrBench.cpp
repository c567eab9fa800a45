// Benchmarks of the console envelope: per-sample tick in its busiest segments, and quantisation per note.
#include "dsp/ConsoleAdsr.h"

#include <benchmark/benchmark.h>

namespace {

using plexa::AdsrRegisters;
using plexa::AdsrTimes;
using plexa::ConsoleAdsr;
using Stage = ConsoleAdsr::Stage;

constexpr int ticksPerBlock = 2048;

// Runs blocks of ticks from a fresh start state and reports the time per tick.
template <typename Start>
void runBlocks(benchmark::State& state, const AdsrRegisters& registers, Start start)
{
    ConsoleAdsr::prepareTables();
    ConsoleAdsr adsr;
    adsr.setRegisters(registers);
    for (auto _ : state)
    {
        start(adsr);
        int sum = 0;
        for (int i = 0; i < ticksPerBlock; ++i)
            sum += adsr.tick();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * ticksPerBlock);
    // Seconds per tick, shown with an SI prefix (for example "2.1ns").
    state.counters["per_tick"] = benchmark::Counter(
        static_cast<double>(ticksPerBlock),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Attack rate 40: a step of 14 every sample, 2341 samples to full level.
void BM_AdsrTickAttack(benchmark::State& state)
{
    AdsrRegisters r;
    r.attackShift = 10;
    runBlocks(state, r, [](ConsoleAdsr& adsr) { adsr.keyOn(); });
}
BENCHMARK(BM_AdsrTickAttack);

// Exponential release shift 11: a step scaled by the level every sample, 11132 samples from full level.
void BM_AdsrTickExponentialRelease(benchmark::State& state)
{
    AdsrRegisters r;
    r.releaseShift = 11;
    r.releaseExponential = true;
    runBlocks(state, r, [](ConsoleAdsr& adsr) {
        adsr.level = ConsoleAdsr::maxLevel;
        adsr.enterStage(Stage::Release);
    });
}
BENCHMARK(BM_AdsrTickExponentialRelease);

// Held sustain: the counter runs and no step is ever taken.
void BM_AdsrTickHeldSustain(benchmark::State& state)
{
    AdsrRegisters r;
    r.sustainLevel = 7;
    r.sustainHold = true;
    runBlocks(state, r, [](ConsoleAdsr& adsr) {
        if (adsr.stage != Stage::Sustain)
        {
            adsr.level = 12000;
            adsr.enterStage(Stage::Decay);   // below the threshold: straight to Sustain
        }
    });
}
BENCHMARK(BM_AdsrTickHeldSustain);

// One quantisation per note start, over a few different envelopes.
void BM_AdsrQuantise(benchmark::State& state)
{
    ConsoleAdsr::prepareTables();
    AdsrTimes times[4];
    times[1].attackMs = 35.0;
    times[1].decayMs = 400.0;
    times[1].sustainLevel = 0.6;
    times[2].attackMs = 800.0;
    times[2].attackExponential = true;
    times[2].sustainMs = 5000.0;
    times[2].releaseMs = 2000.0;
    times[3].sustainLevel = 0.0;
    times[3].decayMs = 90.0;
    times[3].releaseExponential = false;
    unsigned n = 0;
    for (auto _ : state)
    {
        AdsrRegisters r = plexa::quantiseAdsr(times[n++ & 3]);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdsrQuantise);

} // namespace
