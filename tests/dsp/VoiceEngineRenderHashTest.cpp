// A fixed dense render of the voice engine over the bank this build synthesised, hashed: layered
// programs with unison, tremolo and vibrato play 64 overlapping held notes and a fast arpeggio
// at the full polyphony of 64, so voices are stolen and fade, loops wrap, one-shot samples end,
// and bend, mod wheel and pedal move on the way. Any change to what the engine outputs changes
// the hash; a change meant to alter the sound updates the constant to the value the failure prints.
#include "dsp/SpuVoiceEngine.h"
#include "tests/dsp/SampleHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef KORVEL_GENERATED_BANK

using namespace plexa;

namespace
{

using samplehash::fnv1a;

Tone layer(const SampleBank& bank, const char* sample, int keyLow, int keyHigh, float level, int unison,
           double attackMs, double releaseMs)
{
    Tone tone;
    tone.sample = bank.indexOf(sample);
    tone.keyLow = keyLow;
    tone.keyHigh = keyHigh;
    tone.level = level;
    tone.unison = unison;
    tone.detune = unison > 1 ? 7.0f : 0.0f;
    tone.spread = unison > 1 ? 0.6f : 0.0f;
    tone.envelope.attackMs = attackMs;
    tone.envelope.decayMs = 400.0;
    tone.envelope.sustainLevel = 0.7;
    tone.envelope.releaseMs = releaseMs;
    return tone;
}

// A glassy pad: two key-split layers in unison over an octave-up shimmer, with slow tremolo.
Program padProgram(const SampleBank& bank)
{
    Program program;
    program.tones = { layer(bank, "glass-c4", 0, 66, 0.5f, 2, 300.0, 1500.0),
                      layer(bank, "glass-pad-c5", 67, 127, 0.5f, 2, 300.0, 1500.0),
                      layer(bank, "shimmer-c5", 0, 127, 0.2f, 1, 900.0, 2500.0) };
    program.tones[2].tune = 1200.0f;
    program.lfo.rateHz = 0.3f;
    program.lfo.delayMs = 0.0f;
    program.lfo.fadeMs = 1000.0f;
    program.lfo.tremolo = 0.15f;
    program.gain = 0.5f;
    return program;
}

// A string section over a plucked one-shot layer that runs out while keys are held, with
// delayed vibrato and an exponential attack.
Program stringProgram(const SampleBank& bank)
{
    Program program;
    program.tones = { layer(bank, "strings-c2", 0, 47, 0.6f, 3, 150.0, 800.0),
                      layer(bank, "strings-c4", 48, 71, 0.6f, 3, 150.0, 800.0),
                      layer(bank, "strings-c6", 72, 127, 0.6f, 3, 150.0, 800.0),
                      layer(bank, "pizzicato-c3", 0, 127, 0.4f, 1, 2.0, 300.0) };
    program.tones[1].envelope.attackExponential = true;
    program.lfo.shape = LfoShape::Triangle;
    program.lfo.pitchCents = 12.0f;
    program.lfo.delayMs = 200.0f;
    program.lfo.fadeMs = 300.0f;
    program.gain = 0.4f;
    return program;
}

struct Event
{
    int sample;
    enum Kind { on, off, bend, wheel, pedal } kind;
    int value;
    int velocity = 0;
};

// 64 notes held on four staggered chords of 16 keys each (the dense part of a mix), then a
// 16-notes-per-second arpeggio over them, with bend, wheel and pedal moves.
std::vector<Event> denseEvents()
{
    std::vector<Event> events;
    for (int chord = 0; chord < 4; ++chord)
        for (int k = 0; k < 16; ++k)
        {
            const int key = 28 + chord * 17 + k;
            const int start = chord * 11025 + k * 37;
            events.push_back({ start, Event::on, key, 60 + (k * 7 + chord * 13) % 68 });
            events.push_back({ start + 3 * 44100 - chord * 5000, Event::off, key });
        }
    for (int n = 0; n < 40; ++n)
    {
        const int key = 60 + (n * 5) % 24;
        const int start = 44100 + n * 2756;
        events.push_back({ start, Event::on, key, 40 + (n * 29) % 88 });
        events.push_back({ start + 2000, Event::off, key });
    }
    events.push_back({ 30000, Event::wheel, 100 });
    events.push_back({ 70000, Event::bend, 12000 });
    events.push_back({ 90000, Event::pedal, 1 });
    events.push_back({ 120000, Event::bend, 8192 });
    events.push_back({ 150000, Event::pedal, 0 });
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.sample < b.sample; });
    return events;
}

std::uint64_t renderHash(const SampleBank& bank, const Program& program, int length, float& peak)
{
    Performance performance;
    performance.voices = 64;
    SpuVoiceEngine engine;
    engine.setBank(&bank);
    engine.setProgram(&program);
    engine.setPerformance(performance);

    constexpr int block = 256;
    std::vector<float> left(length), right(length);
    const std::vector<Event> events = denseEvents();
    std::size_t next = 0;
    for (int start = 0; start < length;)
    {
        for (; next < events.size() && events[next].sample <= start; ++next)
        {
            const Event& e = events[next];
            switch (e.kind)
            {
            case Event::on: engine.noteOn(e.value, e.velocity); break;
            case Event::off: engine.noteOff(e.value); break;
            case Event::bend: engine.pitchBend((e.value - 8192) / 8192.0f); break;
            case Event::wheel: engine.modWheel(e.value / 127.0f); break;
            case Event::pedal: engine.sustainPedal(e.value != 0); break;
            }
        }
        int end = std::min(length, start + block);
        if (next < events.size())
            end = std::min(end, events[next].sample);
        engine.render(left.data() + start, right.data() + start, end - start);
        start = end;
    }
    for (int i = 0; i < length; ++i)
        peak = std::max({ peak, std::abs(left[i]), std::abs(right[i]) });
    return fnv1a(fnv1a(samplehash::start, left.data(), length), right.data(), length);
}

TEST(VoiceEngineRenderHash, DenseLayeredRendersAreUnchanged)
{
    std::ifstream file(KORVEL_GENERATED_BANK, std::ios::binary);
    const std::vector<std::uint8_t> bytes { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    SampleBank bank;
    ASSERT_TRUE(bank.load(bytes.data(), bytes.size()));

    struct Case
    {
        const char* name;
        Program program;
        std::uint64_t expected;
    };
    const Case cases[] = {
        { "pad", padProgram(bank), 0x9b86d4b01056dfcaull },
        { "strings", stringProgram(bank), 0x3ddf1c14eb6829efull },
    };
    for (const Case& c : cases)
    {
        for (const Tone& tone : c.program.tones)
            ASSERT_GE(tone.sample, 0) << c.name << ": a sample is missing from the bank";
        float peak = 0.0f;
        const std::uint64_t hash = renderHash(bank, c.program, 4 * 44100, peak);
        EXPECT_GT(peak, 0.05f) << c.name << " renders (nearly) silence";
        char text[32];
        std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(hash));
        EXPECT_EQ(hash, c.expected) << c.name << ": the engine's render now hashes to " << text;
    }
}

} // namespace

#endif
