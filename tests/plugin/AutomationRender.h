// Renders through a real processor with parameter changes at chosen host samples, beside the
// constant-setting renders of the values it moves between, and measures what a change adds:
// the energy above 8 kHz, window by window, over the louder of the constant renders.
#pragma once

#include "plugin/PlexaProcessorBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace automation
{
// Parameter `id` takes the plain value `value` from host sample `sample` on.
struct Change
{
    int sample;
    std::string id;
    float value;
};

struct Setting
{
    std::string id;
    float value;
};

struct Stereo
{
    std::vector<float> left, right;
};

// A steady chord well below 8 kHz, slightly different on the two sides, peaking near 0.5.
inline Stereo chord (int length, double rate)
{
    Stereo s { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    const double leftHz[] = { 220.0, 330.0, 495.0 };
    const double rightHz[] = { 247.0, 370.0, 554.0 };
    for (int i = 0; i < length; ++i)
    {
        double l = 0.0, r = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            l += std::sin (2.0 * std::numbers::pi * leftHz[k] * i / rate);
            r += std::sin (2.0 * std::numbers::pi * rightHz[k] * i / rate);
        }
        s.left[(size_t) i] = (float) (0.17 * l);
        s.right[(size_t) i] = (float) (0.17 * r);
    }
    return s;
}

inline void setPlainValue (juce::AudioProcessor& p, const std::string& id, float value)
{
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param); ranged != nullptr && ranged->paramID == juce::String (id))
        {
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
            return;
        }
}

// A fresh processor with `settings` set before it is prepared, fed `input` in host blocks of up
// to `blockSize` samples; a block is cut where a change falls, as sample-accurate hosts do.
inline Stereo render (double rate, const std::vector<Setting>& settings, const Stereo& input,
                      std::vector<Change> changes = {}, int blockSize = 512)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    p->setPlayConfigDetails (2, 2, rate, blockSize);
    for (const auto& s : settings)
        setPlainValue (*p, s.id, s.value);
    p->prepareToPlay (rate, blockSize);

    std::stable_sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.sample < b.sample; });
    Stereo out { input.left, input.right };
    const int total = (int) input.left.size();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < total;)
    {
        while (next < changes.size() && changes[next].sample <= start)
        {
            setPlainValue (*p, changes[next].id, changes[next].value);
            ++next;
        }
        int end = std::min (total, start + blockSize);
        if (next < changes.size())
            end = std::min (end, changes[next].sample);
        const int n = end - start;
        buffer.setSize (2, n, false, false, true);
        buffer.copyFrom (0, 0, out.left.data() + start, n);
        buffer.copyFrom (1, 0, out.right.data() + start, n);
        p->processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.left.begin() + start);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out.right.begin() + start);
        start = end;
    }
    return out;
}

// A host's drawn line: `id` moves from `from` to `to` over `length` samples from `start`, in
// steps of `step` samples.
inline std::vector<Change> line (const std::string& id, float from, float to, int start, int length, int step)
{
    std::vector<Change> changes;
    for (int t = 0; t <= length; t += step)
        changes.push_back ({ start + t, id, from + (to - from) * (float) t / (float) length });
    changes.push_back ({ start + length, id, to });
    return changes;
}

// Energy above 8 kHz: a fourth-order Butterworth high-pass, both channels summed, squared.
inline std::vector<double> highEnergy (const Stereo& s, double rate)
{
    struct Section
    {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
        double run (double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    auto design = [rate] (double q)
    {
        const double w = 2.0 * std::numbers::pi * 8000.0 / rate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        const double c = std::cos (w);
        return Section { (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
    };
    std::vector<double> energy (s.left.size(), 0.0);
    for (const auto* channel : { &s.left, &s.right })
    {
        Section first = design (0.5411961), second = design (1.3065630);
        for (size_t i = 0; i < channel->size(); ++i)
        {
            const double y = second.run (first.run ((*channel)[i]));
            energy[i] += y * y;
        }
    }
    return energy;
}

// What a change adds over the constant renders of the settings it passes through, in short
// windows: the excess high energy (over the louder constant render) relative to the signal's
// energy, and the ratio of the changed render's high energy to the louder constant render's.
struct Click
{
    double overSignalDb = -400.0; // the largest excess, relative to the signal
    double overSteadyDb = -400.0; // the largest ratio among windows whose excess is above `floorDb`
    int at = -1;                  // host sample where the worst window starts
};

inline Click measure (const Stereo& changed, const std::vector<const Stereo*>& constants, const Stereo& input,
                      double rate, int from, int to, double floorDb)
{
    constexpr int window = 256;
    const auto e = highEnergy (changed, rate);
    std::vector<std::vector<double>> steady;
    for (const auto* c : constants)
        steady.push_back (highEnergy (*c, rate));
    Click click;
    const double floor = std::pow (10.0, floorDb / 10.0);
    for (int start = std::max (0, from); start + window <= std::min (to, (int) e.size()); start += window / 2)
    {
        double mine = 0.0, signal = 0.0;
        std::vector<double> theirs (steady.size(), 0.0);
        for (int i = start; i < start + window; ++i)
        {
            mine += e[(size_t) i];
            signal += (double) input.left[(size_t) i] * input.left[(size_t) i] + (double) input.right[(size_t) i] * input.right[(size_t) i];
            for (size_t k = 0; k < steady.size(); ++k)
                theirs[k] += steady[k][(size_t) i];
        }
        const double louder = *std::max_element (theirs.begin(), theirs.end());
        const double excess = std::max (0.0, mine - louder) / std::max (signal, 1e-30);
        const double excessDb = 10.0 * std::log10 (std::max (excess, 1e-40));
        if (excessDb > click.overSignalDb)
        {
            click.overSignalDb = excessDb;
            click.at = start;
        }
        if (excess > floor)
            click.overSteadyDb = std::max (click.overSteadyDb, 10.0 * std::log10 (mine / std::max (louder, 1e-40)));
    }
    return click;
}
} // namespace automation
