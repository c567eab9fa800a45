// What the DSP tests share: a stereo signal, a deterministic generator, test signals, and
// running a stage over a signal in calls of given sizes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testsignals {

struct Stereo
{
    std::vector<float> left, right;

    Stereo() = default;
    explicit Stereo(int length)
        : left(static_cast<std::size_t>(length)), right(static_cast<std::size_t>(length))
    {
    }
    Stereo(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r)) {}

    int size() const { return static_cast<int>(left.size()); }
};

// A small xorshift generator, so the signals are the same on every platform.
struct XorShift
{
    std::uint32_t state;

    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // amplitude x -1..1 in steps of 1/10000.
    float bipolar(float amplitude)
    {
        return amplitude * (static_cast<float>(next() % 20001u) / 10000.0f - 1.0f);
    }

    // A whole number in low..high.
    int between(int low, int high)
    {
        return low + static_cast<int>(next() % static_cast<std::uint32_t>(high - low + 1));
    }
};

// White noise of the given amplitude, left and right samples drawn alternately.
inline Stereo noise(int length, float amplitude, std::uint32_t seed)
{
    XorShift generator { seed };
    Stereo s(length);
    for (std::size_t i = 0; i < s.left.size(); ++i)
    {
        s.left[i] = generator.bipolar(amplitude);
        s.right[i] = generator.bipolar(amplitude);
    }
    return s;
}

// A sine of the given period in samples as 16-bit words, rounded and clamped.
inline std::vector<std::int16_t> sinePcm(int length, double period, double amplitude)
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        const double value = amplitude * std::sin(2.0 * std::numbers::pi * i / period);
        pcm[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, value))));
    }
    return pcm;
}

// Runs process(left, right, n, position) over the whole signal in calls whose sizes cycle
// through `pieces` (0 is a call with no samples), and returns the processed signal. No call
// crosses `boundary`, so a test can change settings exactly there.
template <typename Process>
Stereo processInPieces(Stereo signal, const std::vector<int>& pieces, Process&& process, int boundary = -1)
{
    std::size_t k = 0;
    for (int position = 0; position < signal.size(); ++k)
    {
        const int limit = position < boundary ? boundary : signal.size();
        const int n = std::min(pieces[k % pieces.size()], limit - position);
        process(signal.left.data() + position, signal.right.data() + position, n, position);
        position += n;
    }
    return signal;
}

// One 28-sample block that meets every branch of a block coder, by kind 0 … 4: noise of any
// size, tones, full-scale squares, loud tones past full scale, and near-silence full of exact
// ties (all zero with silent set).
inline void fillCodingBlock(XorShift& random, int kind, std::int16_t* x, bool silent = false)
{
    const int amplitude = 1 << random.between(0, 15);
    const double phase = random.between(0, 628) / 100.0;
    const double speed = random.between(1, 1000) / 1500.0;
    const int period = random.between(1, 7);
    for (int i = 0; i < 28; ++i)
    {
        int v = 0;
        if (kind == 0)
            v = random.between(-amplitude, amplitude);
        else if (kind == 1)
            v = static_cast<int>(amplitude * std::sin(phase + speed * i));
        else if (kind == 2)
            v = (i / period) % 2 != 0 ? 32767 : -32768;
        else if (kind == 3)
            v = static_cast<int>(32767 * std::sin(phase + speed * i)) + random.between(-2, 2);
        else
            v = silent ? 0 : random.between(-2, 2);
        x[i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
    }
}

} // namespace testsignals
