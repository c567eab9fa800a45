// Benchmarks of the crusher, in nanoseconds per stereo frame at 44100 Hz.
#include "dsp/Crusher.h"
#include "tools/bench/StereoBench.h"

namespace
{

void BM_Crusher(benchmark::State& state, plexa::CrusherSettings settings)
{
    plexa::Crusher crusher;
    crusher.setSettings(settings);
    crusher.reset();
    bench::runStereo(state, [&](float* left, float* right, int n) { crusher.process(left, right, n); });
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

plexa::CrusherSettings typical()
{
    plexa::CrusherSettings settings;
    settings.bits = 8.0f;
    settings.adpcm = plexa::AdpcmDepth::Bits4;
    return settings;
}

BENCHMARK_CAPTURE(BM_Crusher, defaults, plexa::CrusherSettings {});
// The effect's typical setting: 4-bit ADPCM and 8 bits at the full hold rate.
BENCHMARK_CAPTURE(BM_Crusher, typical_adpcm4_8bits, typical());
// Heaviest settings: 2-bit ADPCM, anti-alias, Gaussian tone, fractional bits. At low hold rates
// blocks are planned from windows of one or two samples (and planned again after clips); near
// the full rate the block search runs over a window of 26 to 28 samples for every 28 held
// samples, which makes 42 kHz the costliest rate.
BENCHMARK_CAPTURE(BM_Crusher, adpcm2_low_rate_6000, heaviest(6000.0f));
BENCHMARK_CAPTURE(BM_Crusher, adpcm2_low_rate_1200, heaviest(1200.0f));
BENCHMARK_CAPTURE(BM_Crusher, adpcm2_42000, heaviest(42000.0f));

} // namespace
