// Benchmarks of the whole effect chain (crusher, reverb, XA stream), in nanoseconds per stereo
// frame at 44100 Hz and as a percentage of one core running in real time.
#include "dsp/PlexaChain.h"
#include "tools/bench/StereoBench.h"

namespace
{

void BM_PlexaChain(benchmark::State& state, plexa::ChainSettings settings)
{
    plexa::PlexaChain chain;
    chain.prepare(bench::blockSize);
    chain.setSettings(settings);
    chain.reset();
    bench::runStereo(state, [&](float* left, float* right, int n) {
        chain.setSettings(settings); // as the processors do before every block
        chain.process(left, right, n);
    });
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

// A setting musicians leave on: 4-bit ADPCM at 8 bits, the "Room" reverb at 40 %, no stream.
plexa::ChainSettings typical()
{
    plexa::ChainSettings settings;
    settings.crusher.bits = 8.0f;
    settings.crusher.adpcm = plexa::AdpcmDepth::Bits4;
    settings.reverbMode = 0; // Room
    settings.reverbMix = 0.4f;
    return settings;
}

BENCHMARK_CAPTURE(BM_PlexaChain, defaults, plexa::ChainSettings {});
BENCHMARK_CAPTURE(BM_PlexaChain, typical_adpcm4_8bits_room, typical());
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_42000_xa_37k8_8bit, heaviest(42000.0f, plexa::XaMode::Full8));
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_42000_xa_18k9_8bit, heaviest(42000.0f, plexa::XaMode::Half8));
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_6000_xa_37k8_8bit, heaviest(6000.0f, plexa::XaMode::Full8));
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_6000_xa_18k9_8bit, heaviest(6000.0f, plexa::XaMode::Half8));
BENCHMARK_CAPTURE(BM_PlexaChain, heaviest_42000_xa_37k8_4bit, heaviest(42000.0f, plexa::XaMode::Full4));

} // namespace
