// StreamingResampler: converts a multi-channel float stream between two sample rates, block by
// block, with a Kaiser-windowed sinc interpolator.
#pragma once

#include <cstdint>
#include <vector>

namespace plexa {

// The caller pushes input frames as it gets them and pulls output frames as it needs them.
// One pattern per block: ask inputNeededFor for the frames the block needs, push that many,
// then pull the block. Unread input stays in per-channel buffers sized by prepare; push and
// pull never allocate.
//
// Output frame positions advance by M/L input frames (the rate ratio in lowest terms). The
// filter spans the 2h input frames position - h + 1 .. position + h around an output; its
// coefficients come from a table of P + 1 phases, used exactly when L is small (P = L) and
// interpolated linearly between 1024 phases otherwise.
class StreamingResampler
{
public:
    static constexpr int exactPhaseLimit = 2048;     // largest L with exact phases
    static constexpr int interpolatedPhases = 1024;

    // Designs the filter, sizes the buffers for pushes of up to maxBlock frames and resets.
    // Rates below 1 become 1, channels below 1 become 1.
    void prepare(int inputRate, int outputRate, int maxBlock, int numChannels);
    // Empties the history: the buffers hold 2h - 1 frames of silence and the latency is h
    // input frames again. Pass-through: empty, latency 0.
    void reset();

    // Latency in output frames.
    double getLatency() const { return latencyInput * ratio; }

    // Pushes n frames of silence into every channel and adds them to the latency.
    void prime(int n);
    // Appends n frames, one pointer per channel. What does not fit is dropped.
    void push(const float* const* input, int n);

    // The output frames that `frames` buffered input frames would allow.
    long outputsAvailable(long frames) const;
    long available() const { return outputsAvailable(filled); }
    // How many more input frames must be pushed before `outputs` more frames can be pulled.
    int inputNeededFor(int outputs) const;

    // Writes min(n, available()) frames, one pointer per channel; later frames are not touched.
    void pull(float* const* output, int n);
    // Discards the input that no future output needs.
    void compact();

    // State; read freely, change it through the methods above.
    bool passthrough = true;
    std::int64_t step = 1;                      // M: input frames per L output frames
    std::int64_t denominator = 1;               // L
    int halfTaps = 32;                          // h
    int tablePhases = 1;                        // P
    bool exactPhases = true;
    std::vector<float> table;                   // (P + 1) rows of 2h coefficients
    int channels = 1;
    std::vector<std::vector<float>> buffers;    // one per channel, capacity frames each
    int capacity = 0;
    int filled = 0;                             // frames held in the buffers
    std::int64_t position = 0;                  // next output at position + fraction / L frames
    std::int64_t fraction = 0;                  // 0 .. L - 1
    double latencyInput = 0.0;                  // latency in input frames
    double ratio = 1.0;                         // outputRate / inputRate

private:
    void append(const float* const* input, int n);   // null input appends silence

    std::vector<float> phase;                   // one output's coefficients when interpolating
};

} // namespace plexa
