// The built bundles, loaded through korvel-render as a host loads them: identities, layouts,
// parameters, load cycles, rendering at host rates and block sizes, and state round trips.
#include "HostedTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// A scratch folder that is also the plug-ins' home: nothing installed by the user interferes.
const fs::path& scratch()
{
    // Created once, on first use, and shared by every test in this file. Files in it such as
    // out.wav are reused from test to test, so writers overwrite or remove them first.
    static const fs::path dir = hosted::makeScratch ("korvel-hosted-XXXXXX");
    return dir;
}

using hosted::quote;
using hosted::readText;

using hosted::Run;

// Every call to the tool goes through here, so HOME is always the scratch folder; tests check the
// returned exitCode, out, err and has().
Run render (const std::vector<std::string>& args)
{
    return hosted::run ("HOME=" + quote (scratch().string()), KORVEL_RENDER, args, scratch());
}

// Planar audio: one vector per channel, all of the same length, with channel count and rate as in
// the WAV header.
struct Audio
{
    int channels = 0;
    int rate = 0;
    std::vector<std::vector<float>> samples;
    // Frames are counted from the first channel; 0 when there are no channels, so an unreadable
    // file reads back as empty.
    int length() const { return samples.empty() ? 0 : (int) samples[0].size(); }
};

// Writes the value's in-memory bytes, sizeof (T) of them.
template <typename T>
void put (std::ofstream& out, T value)
{
    out.write (reinterpret_cast<const char*> (&value), sizeof (T));
}

// A 44-byte header, then 32-bit float samples interleaved frame by frame.
void writeWav (const fs::path& path, const Audio& audio)
{
    std::ofstream out (path, std::ios::binary);
    // 4 bytes per sample; e.g. 11025 stereo frames give 88200 data bytes.
    const uint32_t dataBytes = (uint32_t) (audio.length() * audio.channels * 4);
    out.write ("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and
    // 8 for the data header, then the samples.
    put<uint32_t> (out, 36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    put<uint32_t> (out, 16);
    put<uint16_t> (out, 3); // IEEE float
    put<uint16_t> (out, (uint16_t) audio.channels);
    put<uint32_t> (out, (uint32_t) audio.rate);
    // Byte rate and, next, block align: for stereo at 44100 Hz that is 352800 bytes per second and
    // 8 bytes per frame.
    put<uint32_t> (out, (uint32_t) (audio.rate * audio.channels * 4));
    put<uint16_t> (out, (uint16_t) (audio.channels * 4));
    put<uint16_t> (out, 32);
    out.write ("data", 4);
    put<uint32_t> (out, dataBytes);
    // Frame i's channel 0 goes first, then channel 1, and so on.
    for (int i = 0; i < audio.length(); ++i)
        for (int ch = 0; ch < audio.channels; ++ch)
            put<float> (out, audio.samples[(size_t) ch][(size_t) i]);
}

// Reads the 32-bit float WAV files korvel-render writes (plain or extensible format tag).
Audio readWav (const fs::path& path)
{
    // The file's bytes are used as a buffer; u16 and u32 build little-endian values byte by byte,
    // casting through uint8_t so bytes above 0x7f do not sign-extend.
    const auto bytes = readText (path);
    Audio audio;
    auto u16 = [&] (size_t at) { return (uint32_t) (uint8_t) bytes[at] | ((uint32_t) (uint8_t) bytes[at + 1] << 8); };
    auto u32 = [&] (size_t at) { return u16 (at) | (u16 (at + 2) << 16); };
    // Without the RIFF/WAVE header the result is an empty Audio with zero channels, which the
    // callers' channel and length checks then report.
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
        return audio;
    int bits = 0;
    // Walks chunk headers (4-byte id, 4-byte size) until fewer than 8 bytes remain; chunks other
    // than fmt and data are skipped by their size.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto id = bytes.substr (at, 4);
        const size_t size = u32 (at + 4);
        if (id == "fmt ")
        {
            // Offsets past the 8-byte chunk header: channels at 2, rate at 4, bits per sample at
            // 14. The format tag is never read, so plain and extensible files parse alike.
            audio.channels = (int) u16 (at + 10);
            audio.rate = (int) u32 (at + 12);
            bits = (int) u16 (at + 22);
        }
        else if (id == "data" && bits == 32 && audio.channels > 0)
        {
            // Data is read only after a 32-bit fmt chunk has come before it. Frames are clamped to
            // the bytes actually present: e.g. a declared 8000-byte stereo chunk gives 1000
            // frames, or fewer if the file is cut short.
            const size_t frames = std::min (size, bytes.size() - at - 8) / (4 * (size_t) audio.channels);
            audio.samples.assign ((size_t) audio.channels, std::vector<float> (frames));
            for (size_t i = 0; i < frames; ++i)
                for (int ch = 0; ch < audio.channels; ++ch)
                {
                    float v;
                    // memcpy avoids an unaligned float read; sample (i, ch) sits (i × channels +
                    // ch) × 4 bytes into the chunk body.
                    std::memcpy (&v, bytes.data() + at + 8 + (i * (size_t) audio.channels + (size_t) ch) * 4, 4);
                    audio.samples[(size_t) ch][i] = v;
                }
        }
        // A chunk of odd size is followed by a pad byte, so the next header starts one byte later.
        at += 8 + size + (size & 1);
    }
    return audio;
}

// A stereo test signal: a tone on the left, noise on the right, so swapped or dropped channels show.
Audio testSignal (int rate, double seconds, int channels = 2)
{
    Audio audio;
    audio.channels = channels;
    audio.rate = rate;
    // The length truncates seconds × rate, e.g. 0.25 s at 44100 Hz gives 11025 frames. Any channel
    // past the second stays zero.
    audio.samples.assign ((size_t) channels, std::vector<float> ((size_t) (seconds * rate)));
    // With a fixed seed, every call with the same rate, length and channels returns the same
    // noise, so repeated runs see identical input.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (size_t i = 0; i < audio.samples[0].size(); ++i)
    {
        // A 440 Hz tone at half amplitude; a mono signal carries only this tone.
        audio.samples[0][i] = 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / rate);
        if (channels > 1)
            audio.samples[1][i] = noise (random);
    }
    return audio;
}

// A one-track MIDI file at 120 bpm (480 ticks per beat) holding the given events, each a time in
// seconds and its bytes, in time order.
void writeMidiEvents (const fs::path& path, const std::vector<std::pair<double, std::string>>& events)
{
    // At 120 bpm and 480 ticks per beat, one second is 960 ticks; e.g. 0.25 s gives 240 ticks.
    auto ticks = [] (double seconds) { return (uint32_t) std::lround (seconds * 960.0); };
    std::string track;
    // Encodes a variable-length delta: 7 bits per byte, most significant group first, with the top
    // bit set on every byte but the last. E.g. 960 = 7 × 128 + 64 becomes 0x87 0x40.
    auto delta = [&track] (uint32_t value)
    {
        std::string v (1, (char) (value & 0x7f));
        while ((value >>= 7) != 0)
            v.insert (v.begin(), (char) (0x80 | (value & 0x7f)));
        track += v;
    };
    uint32_t now = 0;
    for (const auto& [seconds, bytes] : events)
    {
        // Each delta is relative to the previous event, so events must be in time order; an
        // earlier time would wrap this unsigned subtraction.
        delta (ticks (seconds) - now);
        now = ticks (seconds);
        track += bytes;
    }
    // The track closes with a zero delta and the fixed bytes appended next.
    delta (0);
    track += std::string ("\xff\x2f\x00", 3);

    std::ofstream out (path, std::ios::binary);
    out.write ("MThd\0\0\0\6\0\0\0\1\x01\xe0", 14);
    out.write ("MTrk", 4);
    // The track is built in full first because its chunk length has to be written ahead of its
    // contents.
    const uint32_t n = (uint32_t) track.size();
    // The length is written most significant byte first; e.g. 300 bytes become 00 00 01 2C.
    const char length[4] = { (char) (n >> 24), (char) (n >> 16), (char) (n >> 8), (char) n };
    out.write (length, 4);
    out.write (track.data(), (std::streamsize) track.size());
}

// One note (middle C, velocity 100) from `start` to `end` seconds.
void writeMidi (const fs::path& path, double start, double end)
{
    // Both times go through writeMidiEvents, so start must not come after end.
    writeMidiEvents (path, { { start, std::string ("\x90\x3c\x64", 3) }, { end, std::string ("\x80\x3c\x00", 3) } });
}

// Finds the info line for this rate and parses the digits after it: e.g. ": 190 samples" gives
// 190. Returns -1 when that rate is not listed.
int latencyAt (const std::string& info, int rate)
{
    const std::string key = "latency at " + std::to_string (rate) + " Hz: ";
    const auto at = info.find (key);
    return at == std::string::npos ? -1 : std::atoi (info.c_str() + at + key.size());
}

// Settings at which the effect chain only delays: no crush, no reverb, no stream, unity gains.
const std::vector<std::string> neutralEffect = {
    "--param", "crushMacro=0", "--param", "crushBits=24", "--param", "crushRate=44100", "--param", "crushAdpcm=Off",
    "--param", "crushTone=0", "--param", "crushDrive=0", "--param", "crushMix=100", "--param", "reverbMix=0",
    "--param", "xaStream=Off", "--param", "inputGain=0", "--param", "outputGain=0",
};

// One built bundle: label names the test instance, bundle is the path given to korvel-render, and
// lv2 and instrument choose which expectations apply.
struct Module
{
    const char* label;
    const char* bundle;
    bool lv2;
    bool instrument;
};

// Lets gtest print a Module by its label in failure messages.
std::ostream& operator<< (std::ostream& os, const Module& m)
{
    return os << m.label;
}

// All four combinations of format and kind, with bundle paths from the KORVEL_* macros.
const Module modules[] = {
    { "KorvelVst3", KORVEL_VST3, false, true },
    { "KorvelLv2", KORVEL_LV2, true, true },
    { "KorvelFxVst3", KORVEL_FX_VST3, false, false },
    { "KorvelFxLv2", KORVEL_FX_LV2, true, false },
};

class HostedModule : public ::testing::TestWithParam<Module>
{
protected:
    // A reference to the parameter gtest holds for this test instance; name is the plug-in name
    // the info output must show.
    const Module& m = GetParam();
    const std::string name = m.instrument ? "Korvel" : "Korvel FX";

    // Runs the module over `seconds` of audio at a rate and block size; returns the output.
    Audio runAudio (int rate, int block, double seconds, std::vector<std::string> extra = {}, const Audio* input = nullptr)
    {
        // Removing out.wav first means a failed run cannot leave an earlier output to be read back
        // as this one's.
        const auto out = scratch() / "out.wav";
        fs::remove (out);
        std::vector<std::string> args;
        // Instruments play their built-in demo and take no audio in. Effects process in.wav,
        // written from the given input or from a fresh test signal at this rate.
        if (m.instrument)
            args = { "play", m.bundle, "--demo", "--rate", std::to_string (rate) };
        else
        {
            const auto in = scratch() / "in.wav";
            writeWav (in, input != nullptr ? *input : testSignal (rate, seconds));
            args = { "process", m.bundle, "--in", in.string() };
        }
        for (auto a : { std::string ("--out"), out.string(), std::string ("--block"), std::to_string (block),
                        std::string ("--seconds"), std::to_string (seconds) })
            args.push_back (a);
        // Extra options go last, after --out, --block and --seconds.
        args.insert (args.end(), extra.begin(), extra.end());
        const auto run = render (args);
        // EXPECT rather than ASSERT lets the helper still return. After a failed run the read-back
        // Audio is empty, and the callers' checks report that too.
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return readWav (out);
    }
};

TEST_P (HostedModule, ReportsItsIdentity)
{
    const auto run = render ({ "info", m.bundle });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The trailing newline keeps "Korvel" from matching the line "name: Korvel FX".
    EXPECT_TRUE (run.has ("name: " + name + "\n")) << run.out;
    EXPECT_TRUE (run.has ("vendor: Quenwick\n"));
    EXPECT_TRUE (run.has (std::string ("format: ") + (m.lv2 ? "LV2" : "VST3")));
    EXPECT_TRUE (run.has (std::string ("instrument: ") + (m.instrument ? "yes" : "no")));
    EXPECT_TRUE (run.has (std::string ("midi input: ") + (m.instrument ? "yes" : "no")));
    EXPECT_TRUE (run.has ("midi output: no"));
    EXPECT_TRUE (run.has ("editor: yes"));
    // LV2 describes neither a version nor VST3's sub-categories.
    if (! m.lv2)
    {
        EXPECT_TRUE (run.has ("version: 0.1.0\n"));
        EXPECT_TRUE (run.has (std::string ("category: ") + (m.instrument ? "Instrument|Synth" : "Fx|Distortion"))) << run.out;
    }
    // The chain's own 190 samples at 44.1 kHz; more at 48 kHz, where the resamplers add theirs.
    EXPECT_TRUE (run.has ("latency at 44100 Hz: 190 samples")) << run.out;
    // 190 × 48000 / 44100 in integer arithmetic is 206, so 48 kHz must report more than the
    // chain's delay scaled to that rate. A missing line gives -1 and fails.
    EXPECT_GT (latencyAt (run.out, 48000), 190 * 48000 / 44100);
    // A "program 0: " line with nothing after it would be a program with an empty name.
    EXPECT_EQ (run.out.find ("program 0: \n"), std::string::npos) << "a program without a name";
}

TEST_P (HostedModule, AcceptsOnlyItsBusLayouts)
{
    const auto run = render ({ "info", m.bundle });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // An LV2 plug-in has a fixed set of ports, so the effect is stereo only there.
    struct Case { const char* layout; bool instrument, effect; };
    // Each case gives the expected verdict for both kinds, but only the flag for this module's
    // kind is read; an instrument accepts only no input with stereo output.
    const Case instrumentCases[] = {
        { "in none, out Stereo", true, false },
        { "in none, out Mono", false, false },
        { "in none, out 5.1 Surround", false, false },
        { "in Stereo, out Stereo", false, false },
        { "in Mono, out Mono", false, false },
        { "in Mono, out Stereo", false, false },
        { "in Stereo, out Mono", false, false },
        { "in 5.1 Surround, out 5.1 Surround", false, false },
    };
    const Case effectCases[] = {
        { "in Stereo, out Stereo", false, true },
        { "in Mono, out Mono", false, ! m.lv2 },
        { "in Mono, out Stereo", false, false },
        { "in Stereo, out Mono", false, false },
        { "in 5.1 Surround, out 5.1 Surround", false, false },
    };
    // Copies the chosen array into a vector so one loop serves both kinds.
    for (const auto& c : m.instrument ? std::vector<Case> (std::begin (instrumentCases), std::end (instrumentCases))
                                      : std::vector<Case> (std::begin (effectCases), std::end (effectCases)))
    {
        const bool accepted = m.instrument ? c.instrument : c.effect;
        EXPECT_TRUE (run.has (std::string ("layout: ") + c.layout + ": " + (accepted ? "accepted" : "rejected"))) << c.layout << "\n" << run.out;
    }
}

TEST_P (HostedModule, ListsItsOwnParametersById)
{
    const auto run = render ({ "info", m.bundle });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    std::vector<std::string> ids;
    std::istringstream lines (run.out);
    // Takes each id from a "parameter: <id> | …" line: the text from offset 11 (the length of
    // "parameter: ") up to the first " | ".
    for (std::string line; std::getline (lines, line);)
        if (line.rfind ("parameter: ", 0) == 0)
            ids.push_back (line.substr (11, line.find (" | ") - 11));

    // Fourteen ids shared by both kinds, in VST3 order. Instruments add six voice ids, and the
    // effect adds inputGain.
    std::vector<std::string> expected = { "crushMacro", "crushBits", "crushRate", "crushRateSnap", "crushAdpcm",
                                          "crushTone", "crushDrive", "crushAntiAlias", "crushPlacement", "crushMix",
                                          "xaStream", "reverbMode", "reverbMix", "outputGain" };
    if (m.instrument)
        expected.insert (expected.end(), { "attack", "release", "detune", "volume", "voices", "bendRange" });
    else
        expected.push_back ("inputGain");
    if (m.lv2)
    {
        // The LV2 host lists parameters in an order of its own.
        std::sort (ids.begin(), ids.end());
        std::sort (expected.begin(), expected.end());
    }
    // Through VST3 this checks order as well as content.
    EXPECT_EQ (ids, expected);

    // The LV2 host writes plain numbers; through VST3 the plug-in's own texts show.
    EXPECT_TRUE (run.has (m.instrument ? "parameter: reverbMix | Space | default 0.2000 20"
                                       : "parameter: reverbMix | Space | default 0.2500 25")) << run.out;
    EXPECT_TRUE (run.has ("parameter: reverbMode | Reverb | default 0.0000 Room"));
    if (! m.lv2)
    {
        EXPECT_TRUE (run.has ("parameter: crushBits | Bits | default 1.0000 24 bit (off)"));
        EXPECT_TRUE (run.has ("parameter: crushRate | Rate | default 1.0000 44.1 kHz"));
        EXPECT_TRUE (run.has ("parameter: outputGain | Output | default 0.6667 0.0 dB"));
        EXPECT_TRUE (run.has (m.instrument ? "parameter: reverbMix | Space | default 0.2000 20%"
                                           : "parameter: reverbMix | Space | default 0.2500 25%"));
    }
}

TEST_P (HostedModule, SurvivesFiftyLoadUnloadCycles)
{
    // The tool's own count line shows that all 50 cycles ran, not just that it exited with 0.
    const auto run = render ({ "cycle", m.bundle, "--count", "50" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.has ("cycle: 50 load/unload cycles"));
}

TEST_P (HostedModule, RendersAtHostRatesAndBlockSizes)
{
    // Info is fetched once, and its latency lines serve every rate below.
    const auto info = render ({ "info", m.bundle });
    // Two rates × four block sizes make eight renders, from one sample per block up to 4096.
    for (int rate : { 44100, 48000 })
        for (int block : { 1, 64, 512, 4096 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, block " + std::to_string (block));
            const auto input = testSignal (rate, 0.25);
            // Only the VST3 effect is set neutral, because only it reaches the delay check below;
            // the rest render at their defaults.
            const auto out = runAudio (rate, block, 0.25, m.lv2 || m.instrument ? std::vector<std::string> {} : neutralEffect, &input);
            ASSERT_EQ (out.channels, 2);
            ASSERT_EQ (out.rate, rate);
            // ceil(0.25 × rate): 11025 frames at 44100 Hz, 12000 at 48000 Hz.
            ASSERT_EQ (out.length(), (int) std::ceil (0.25 * rate));
            for (const auto& channel : out.samples)
                for (float v : channel)
                    ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f);

            // At neutral settings the effect only delays, by the latency it reports: exactly at
            // the chain's own rate, within the resamplers' accuracy on the tone at 48 kHz.
            if (m.instrument || m.lv2)
                continue;
            const int latency = latencyAt (info.out, rate);
            double error = 0.0, energy = 0.0;
            // Output sample i is compared with input sample i − latency, from the reported latency
            // to the end.
            for (int i = latency; i < out.length(); ++i)
            {
                const float expected = input.samples[0][(size_t) (i - latency)];
                if (rate == 44100)
                {
                    // At 44100 Hz both channels, tone and noise alike, must match bit for bit.
                    ASSERT_EQ (out.samples[0][(size_t) i], expected) << i;
                    ASSERT_EQ (out.samples[1][(size_t) i], input.samples[1][(size_t) (i - latency)]) << i;
                }
                error += std::pow (out.samples[0][(size_t) i] - expected, 2.0);
                energy += std::pow (expected, 2.0);
            }
            // At either rate, the tone's summed squared error must stay below 1% of its energy
            // over the compared span.
            EXPECT_LT (error, 0.01 * energy);
        }
}

TEST_P (HostedModule, RoundTripsItsState)
{
    // first comes from a run with changed values; second comes from a fresh instance that loaded
    // first and saved again. Each is then read by yet another instance.
    const auto first = scratch() / "first.state", second = scratch() / "second.state";
    // JUCE's LV2 host does not map choice names to the plug-in's range, so choices are set through VST3 only.
    std::vector<std::string> params = { "--param", "crushMacro=75", "--param", "outputGain=-6" };
    if (! m.lv2)
        params.insert (params.end(), { "--param", "reverbMode=Hall" });
    params.insert (params.end(), { "--state-out", first.string() });
    // The audio is not checked here; only the saved state matters.
    runAudio (44100, 512, 0.1, params);
    // Restored into a fresh instance and saved again, the state keeps every value.
    runAudio (44100, 512, 0.1, { "--state-in", first.string(), "--state-out", second.string() });

    for (const auto& state : { first, second })
    {
        const auto run = render ({ "info", m.bundle, "--state-in", state.string() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // crushMacro 75 shows as normalized 0.75, and its default 50 as 0.5.
        EXPECT_TRUE (run.has ("crushMacro | Crush | default 0.5000 50") && run.has ("| value 0.7500 75")) << run.out;
        // outputGain -6 shows as normalized 0.5, and its default 0 as 0.6667.
        EXPECT_TRUE (run.has ("outputGain | Output | default 0.6667 0") && run.has ("| value 0.5000 -6")) << run.out;
        if (! m.lv2)
            EXPECT_TRUE (run.has ("reverbMode | Reverb | default 0.0000 Room | value 0.5000 Hall")) << run.out;
    }
}

TEST_P (HostedModule, KeepsWorkingAfterAGarbageState)
{
    const auto garbage = scratch() / "garbage.state";
    // A fixed prefix plus 300 bytes from a seeded generator, so every run feeds the same garbage;
    // each 32-bit draw keeps only its low byte.
    std::string bytes = "VC2!\xff\xff\xff\x7f<Brannic";
    std::mt19937 random (3);
    for (int i = 0; i < 300; ++i)
        bytes += (char) random();
    std::ofstream (garbage, std::ios::binary) << bytes;

    // A fresh instance's info is the reference. After loading the garbage, the tool must exit with
    // 0 and print every line, values included, unchanged.
    const auto fresh = render ({ "info", m.bundle });
    const auto run = render ({ "info", m.bundle, "--state-in", garbage.string() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, fresh.out) << "the garbage changed the plug-in";
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedModule, ::testing::ValuesIn (modules),
                          [] (const auto& info) { return std::string (info.param.label); });

TEST (HostTool, PlaysAMidiFileForItsLengthPlusTwoSeconds)
{
    const auto midi = scratch() / "note.mid", out = scratch() / "midi.wav";
    // The note ends at 0.75 s, so the render must last 0.75 + 2 = 2.75 s, which is 132000 frames
    // at 48 kHz.
    writeMidi (midi, 0.25, 0.75);
    const auto run = render ({ "play", KORVEL_VST3, "--midi", midi.string(), "--out", out.string(), "--rate", "48000" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (readWav (out).length(), (int) std::ceil (2.75 * 48000));
}

// Controllers, pitch bend and pressure take effect at their own sample whatever the block size:
// the tool splits its blocks at them, as a DAW delivers them with their offsets.
TEST (HostTool, ControllersLandAtTheirExactSampleAtAnyBlockSize)
{
    const auto midi = scratch() / "controllers.mid";
    writeMidiEvents (midi, {
                               { 0.10, std::string ("\x90\x3c\x64", 3) },  // note on
                               { 0.30, std::string ("\xb0\x40\x7f", 3) },  // pedal down
                               { 0.50, std::string ("\x80\x3c\x00", 3) },  // note off, held by the pedal
                               { 0.77, std::string ("\xe0\x7f\x7f", 3) },  // bend up
                               { 0.90, std::string ("\xb0\x01\x7f", 3) },  // mod wheel
                               { 1.10, std::string ("\xd0\x50", 2) },       // channel pressure
                               { 1.20, std::string ("\xb0\x40\x00", 3) },  // pedal up: the release starts
                               { 1.50, std::string ("\x90\x43\x64", 3) },  // a new note
                               { 1.73, std::string ("\xb0\x78\x00", 3) },  // all sound off
                           });
    // One render per block size, all from the same file and settings. Block 1 is the reference,
    // because there every event falls on its own sample.
    std::vector<Audio> renders;
    for (const char* block : { "1", "512", "4096" })
    {
        const auto out = scratch() / (std::string ("controllers-") + block + ".wav");
        const auto run = render ({ "play", KORVEL_VST3, "--midi", midi.string(), "--out", out.string(), "--block", block,
                                   "--seconds", "2.2", "--param", "reverbMix=0", "--param", "crushMacro=0" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        renders.push_back (readWav (out));
    }
    const auto& exact = renders[0];
    // Every other render must match the reference within 1e-6, on both channels, at every sample.
    for (size_t r = 1; r < renders.size(); ++r)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < exact.length(); ++i)
                ASSERT_NEAR (renders[r].samples[(size_t) ch][(size_t) i], exact.samples[(size_t) ch][(size_t) i], 1e-6f)
                    << "render " << r << ", channel " << ch << ", sample " << i;

    // The all-sound-off itself: sounding until its sample (plus the chain's 190-sample delay), quiet after.
    const int silenceAt = (int) std::lround (1.73 * 44100) + 190;
    // With no --rate, the arithmetic takes the rate as 44100 Hz: silenceAt = lround(1.73 × 44100)
    // + 190 = 76293 + 190 = 76483. The peak over the 400 samples before it must exceed 0.01, and
    // everything from 300 samples after it to the end must stay below 1e-4.
    float before = 0.0f, after = 0.0f;
    for (int i = silenceAt - 400; i < silenceAt; ++i)
        before = std::max (before, std::abs (exact.samples[0][(size_t) i]));
    for (int i = silenceAt + 300; i < exact.length(); ++i)
        after = std::max (after, std::abs (exact.samples[0][(size_t) i]));
    EXPECT_GT (before, 0.01f);
    EXPECT_LT (after, 1e-4f);
}

TEST (HostTool, AuditionsAFactoryPresetById)
{
    const auto out = scratch() / "preset.wav", state = scratch() / "preset.state";
    const auto run = render ({ "play", KORVEL_VST3, "--preset", "basses.fm", "--demo", "--seconds", "1",
                               "--out", out.string(), "--state-out", state.string() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The peak over both channels must be audible yet below full scale.
    float peak = 0.0f;
    for (const auto& channel : readWav (out).samples)
        for (float v : channel)
            peak = std::max (peak, std::abs (v));
    EXPECT_GT (peak, 0.01f) << "the preset should sound";
    EXPECT_LT (peak, 1.0f);

    // The preset's own parameter values came with it (basses.fm: macro 35, reverb "Room" at 8 %).
    const auto info = render ({ "info", KORVEL_VST3, "--state-in", state.string() });
    // Through VST3 the values show as percent texts; a run without the preset would report 50% and
    // 20% instead.
    EXPECT_TRUE (info.has ("crushMacro | Crush | default 0.5000 50% | value 0.3500 35%")) << info.out;
    EXPECT_TRUE (info.has ("reverbMix | Space | default 0.2000 20% | value 0.0800 8%")) << info.out;
}

TEST (HostTool, ProcessesAMonoFileAsMono)
{
    const auto in = scratch() / "mono.wav", out = scratch() / "mono-out.wav";
    // A mono 0.2 s signal is 8820 frames of the tone alone.
    const auto input = testSignal (44100, 0.2, 1);
    writeWav (in, input);
    // Block 100 divides neither the 190-sample latency nor the 8820 frames, so partial blocks
    // occur.
    auto args = std::vector<std::string> { "process", KORVEL_FX_VST3, "--in", in.string(), "--out", out.string(), "--block", "100" };
    args.insert (args.end(), neutralEffect.begin(), neutralEffect.end());
    const auto run = render (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto output = readWav (out);
    // One channel and 8820 frames must come back.
    ASSERT_EQ (output.channels, 1);
    ASSERT_EQ (output.length(), input.length());
    for (int i = 0; i < output.length(); ++i)
        ASSERT_EQ (output.samples[0][(size_t) i], i < 190 ? 0.0f : input.samples[0][(size_t) (i - 190)]) << i;
}

TEST (HostTool, ReportsBadInputWithOneLineAndExitCodeTwo)
{
    // A folder and a text file, both named like VST3 bundles, and neither holding a plug-in.
    const auto notPlugin = scratch() / "empty.vst3";
    fs::create_directories (notPlugin);
    const auto textFile = scratch() / "text.vst3";
    std::ofstream (textFile) << "not a plug-in";
    // Files that start like MIDI and WAV but hold nothing valid after that.
    const auto badMidi = scratch() / "bad.mid";
    std::ofstream (badMidi) << "MThd garbage";
    const auto badWav = scratch() / "bad.wav";
    std::ofstream (badWav) << "RIFF garbage";
    // No case may create this file; this is checked after the loop.
    const auto out = (scratch() / "never.wav").string();

    struct Case { std::vector<std::string> args; const char* message; };
    // Each case pairs its arguments with a fragment that its error line must contain.
    const Case cases[] = {
        { { "info", (scratch() / "missing.vst3").string() }, "no plug-in bundle at" },
        { { "info", notPlugin.string() }, "does not contain a plug-in" },
        { { "info", textFile.string() }, "does not contain a plug-in" },
        { { "info", (scratch() / "missing.lv2").string() }, "no plug-in bundle at" },
        { { "play", KORVEL_VST3, "--midi", badMidi.string(), "--out", out }, "cannot read MIDI file" },
        { { "play", KORVEL_VST3, "--midi", (scratch() / "none.mid").string(), "--out", out }, "cannot read MIDI file" },
        { { "process", KORVEL_FX_VST3, "--in", badWav.string(), "--out", out }, "cannot read audio file" },
        { { "play", KORVEL_VST3, "--demo", "--out", out, "--param", "noSuchThing=1" }, "unknown parameter id 'noSuchThing'" },
        { { "play", KORVEL_VST3, "--demo", "--out", out, "--param", "crushMacro" }, "--param expects ID=VALUE" },
        { { "play", KORVEL_VST3, "--demo", "--out", out, "--param", "volume=abc" }, "parameter 'volume' has no value 'abc'" },
        { { "play", KORVEL_VST3, "--demo", "--out", out, "--param", "reverbMode=Cave" }, "parameter 'reverbMode' has no value 'Cave'" },
        { { "play", KORVEL_VST3, "--demo", "--out", out, "--frobnicate", "1" }, "unknown option '--frobnicate'" },
        { { "play", KORVEL_VST3, "--demo", "--out", out, "--block", "0" }, "--block must be" },
        { { "play", KORVEL_VST3, "--demo", "--out", out, "--rate", "-5" }, "--rate must be" },
        { { "play", KORVEL_VST3, "--demo", "--out", out, "--seconds", "abc" }, "--seconds must be" },
        { { "play", KORVEL_VST3, "--demo" }, "play needs --out" },
        { { "play", KORVEL_FX_VST3, "--demo", "--out", out }, "is an effect" },
        { { "process", KORVEL_VST3, "--demo", "--out", out }, "is an instrument" },
        { { "render", KORVEL_VST3 }, "unknown command 'render'" },
        { { "info", KORVEL_VST3, "--state-in", (scratch() / "none.state").string() }, "cannot read state file" },
        { { "play", KORVEL_VST3, "--demo", "--out", out, "--preset", "pads.no-such-preset" }, "no preset 'pads.no-such-preset'" },
    };
    for (const auto& c : cases)
    {
        const auto run = render (c.args);
        SCOPED_TRACE (c.message);
        // For every case: exit code 2, stderr starting with the tool's error prefix and containing
        // the message, and exactly one newline, so a single line.
        EXPECT_EQ (run.exitCode, 2) << run.out;
        EXPECT_EQ (run.err.rfind ("korvel-render: error: ", 0), 0u) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Rejected runs must leave no output file behind.
    EXPECT_FALSE (fs::exists (out));
}
} // namespace
