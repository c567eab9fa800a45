// Benchmarks of the XA disc-stream stage, in nanoseconds per stereo frame at 44100 Hz.
#include "dsp/XaStream.h"
#include "tools/bench/StereoBench.h"

namespace
{

void BM_XaStream(benchmark::State& state, plexa::XaMode mode)
{
    plexa::XaStream xa;
    xa.setMode(mode);
    xa.reset();
    bench::runStereo(state, [&](float* left, float* right, int n) { xa.process(left, right, n); });
}

BENCHMARK_CAPTURE(BM_XaStream, off, plexa::XaMode::Off);
BENCHMARK_CAPTURE(BM_XaStream, full_37k8_4bit, plexa::XaMode::Full4);
BENCHMARK_CAPTURE(BM_XaStream, full_37k8_8bit, plexa::XaMode::Full8);
BENCHMARK_CAPTURE(BM_XaStream, half_18k9_4bit, plexa::XaMode::Half4);
BENCHMARK_CAPTURE(BM_XaStream, half_18k9_8bit, plexa::XaMode::Half8);

} // namespace
