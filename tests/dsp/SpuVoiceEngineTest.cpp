#include "dsp/SpuVoiceEngine.h"

#include "dsp/GaussTable.h"
#include "tests/dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace plexa
{
namespace
{

using Stage = ConsoleAdsr::Stage;
using Voice = SpuVoiceEngine::Voice;
using testsignals::sinePcm;
using testsignals::Stereo;

// ---------------------------------------------------------------------------------------------
// Fixtures: a small bank made with the encoder, and programs of one or a few tones.

BankEntry entryOf(const std::string& name, int sampleRate, int rootKey, float tune,
                  const std::vector<std::int16_t>& pcm, int loopStart)
{
    return { name, sampleRate, rootKey, tune,
             adpcm::encodeSample(pcm.data(), static_cast<int>(pcm.size()), loopStart) };
}

// Sample indices of the test bank.
enum : int
{
    loopSample = 0, // 8 blocks at 44100 Hz, root 60, looping from block 2
    shotSample,     // 2 blocks (56 samples), one-shot, 44100 Hz, root 60
    silentSample,   // one block of zeros, looping
    slowSample,     // 22050 Hz, root 60, looping
    lowSample,      // 1000 Hz, root 127, looping
    tunedSample,    // 44100 Hz, root 60, tuned +50 cents, looping
};

// The bank reads its blocks from the file bytes, which therefore live as long as it.
struct TestBank
{
    TestBank()
        : bytes(writeBank({
            entryOf("loop", 44100, 60, 0.0f, sinePcm(224, 37.0, 12000), 56),
            entryOf("shot", 44100, 60, 0.0f, sinePcm(56, 9.7, 10000), -1),
            entryOf("silence", 44100, 60, 0.0f, std::vector<std::int16_t>(28, 0), 0),
            entryOf("slow", 22050, 60, 0.0f, sinePcm(112, 31.0, 8000), 28),
            entryOf("low", 1000, 127, 0.0f, sinePcm(56, 13.0, 8000), 0),
            entryOf("tuned", 44100, 60, 50.0f, sinePcm(56, 13.0, 8000), 0),
        }))
    {
        loaded = bank.load(bytes.data(), bytes.size());
    }
    TestBank(const TestBank&) = delete;
    TestBank& operator=(const TestBank&) = delete;

    std::vector<std::uint8_t> bytes;
    SampleBank bank;
    bool loaded = false;
};

// A tone with the fastest attack (full level on the third sample) and a held sustain.
Tone toneOf(int sample, int keyLow = 0, int keyHigh = 127)
{
    Tone tone;
    tone.sample = sample;
    tone.keyLow = keyLow;
    tone.keyHigh = keyHigh;
    tone.envelope.attackMs = 0.0;
    return tone;
}

// Velocity ignored, so a voice's gain is the tone's level.
Program programOf(std::vector<Tone> tones)
{
    Program program;
    program.tones = std::move(tones);
    program.velocitySensitivity = 0.0f;
    return program;
}

class SpuVoiceEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bank.loaded);
        engine.setBank(&bank.bank);
    }

    void play(Program newProgram)
    {
        program = std::move(newProgram);
        engine.setProgram(&program);
    }

    void perform(Performance newPerformance) { engine.setPerformance(newPerformance); }

    // The buffers start at 0.5: render must overwrite them, not add to them.
    Stereo render(int count)
    {
        Stereo out { std::vector<float>(static_cast<std::size_t>(count), 0.5f),
                     std::vector<float>(static_cast<std::size_t>(count), 0.5f) };
        engine.render(out.left.data(), out.right.data(), count);
        return out;
    }

    std::vector<const Voice*> activeVoices() const
    {
        std::vector<const Voice*> voices;
        for (const Voice& voice : engine.getVoices())
            if (voice.isActive())
                voices.push_back(&voice);
        return voices;
    }

    // The one voice, stolen or not, that plays note.
    const Voice& voiceOf(int note) const
    {
        const Voice* found = nullptr;
        for (const Voice& voice : engine.getVoices())
            if (voice.isActive() && voice.note == note)
            {
                EXPECT_EQ(found, nullptr) << "two voices play note " << note;
                found = &voice;
            }
        EXPECT_NE(found, nullptr) << "no voice plays note " << note;
        static const Voice none;
        return found != nullptr ? *found : none;
    }

    const Sample& sampleAt(int index) const { return bank.bank.samples[static_cast<std::size_t>(index)]; }

    TestBank bank;
    Program program;
    SpuVoiceEngine engine;
};

// ---------------------------------------------------------------------------------------------
// The console's path, modelled sample by sample from its description: four source samples
// through the Gaussian taps (each product shifted on its own), times the envelope, with a
// 12-bit pitch counter. stream is every source sample in playing order.

std::vector<int> consoleOutput(const std::vector<std::int16_t>& stream, int pitchStep,
                               const AdsrRegisters& registers, int count)
{
    ConsoleAdsr adsr;
    adsr.setRegisters(registers);
    adsr.keyOn();
    int interp[4] = { 0, 0, 0, stream[0] };
    std::size_t next = 1;
    int counter = 0;
    std::vector<int> out;
    for (int n = 0; n < count; ++n)
    {
        const int i = counter >> 4;
        const int value = ((gauss::table[255 - i] * interp[0]) >> 15) + ((gauss::table[511 - i] * interp[1]) >> 15)
                        + ((gauss::table[256 + i] * interp[2]) >> 15) + ((gauss::table[i] * interp[3]) >> 15);
        out.push_back((value * adsr.tick()) >> 15);
        for (counter += pitchStep; counter >= 4096; counter -= 4096)
        {
            std::copy(interp + 1, interp + 4, interp);
            interp[3] = next < stream.size() ? stream[next++] : 0;
        }
    }
    return out;
}

// Source samples of blocks in the given order, decoded with one running history.
std::vector<std::int16_t> decodeInOrder(const Sample& sample, const std::vector<int>& blocks)
{
    std::vector<std::int16_t> stream;
    adpcm::History history;
    for (int block : blocks)
    {
        std::int16_t decoded[28];
        adpcm::decodeBlock(sample.data + 16 * block, decoded, history);
        stream.insert(stream.end(), decoded, decoded + 28);
    }
    return stream;
}

// The output word the engine writes for a value: clamped, truncated toward zero.
float quantised(float value)
{
    return std::trunc(std::clamp(value, -1.0f, 32767.0f / 32768.0f) * 32768.0f) / 32768.0f;
}

// ---------------------------------------------------------------------------------------------
// Playback

// At its root key a 44100 Hz sample steps 4096 per output sample: every source sample in
// turn, through the interpolator whose first output sees only decoded[0] as its newest
// sample. A level below 1 shows the truncation of negative values toward zero.
TEST_F(SpuVoiceEngineTest, RootKeyPlaysEverySourceSampleThroughTheInterpolator)
{
    for (float level : { 1.0f, 0.3f })
    {
        SCOPED_TRACE(level);
        engine.allSoundOff();
        Tone tone = toneOf(shotSample);
        tone.level = level;
        play(programOf({ tone }));
        engine.noteOn(60, 100);
        ASSERT_EQ(engine.getVoices()[0].pitchStep, 4096);

        const std::vector<std::int16_t> stream = decodeInOrder(sampleAt(shotSample), { 0, 1 });
        const std::vector<int> expected = consoleOutput(stream, 4096, quantiseAdsr(tone.envelope), 56);
        ASSERT_EQ(expected[0], (((gauss::table[0] * stream[0]) >> 15) * 14336) >> 15);

        const Stereo out = render(56);
        bool negative = false;
        for (int n = 0; n < 56; ++n)
        {
            const float value = level * (static_cast<float>(expected[n]) / 32768.0f);
            ASSERT_EQ(out.left[n], quantised(value)) << "sample " << n;
            ASSERT_EQ(out.right[n], out.left[n]) << "sample " << n;
            negative |= expected[n] < 0;
        }
        EXPECT_TRUE(negative);
    }
}

// A one-shot sample stops at the end of its last block although the key is still down and
// the envelope holds its sustain: 56 source samples last 56 output samples at the root key,
// half as many an octave up, a quarter two octaves up, and no fewer above (the step stops at
// four source samples per output sample).
TEST_F(SpuVoiceEngineTest, OneShotEndFreesTheVoiceWhileTheKeyIsHeld)
{
    struct Case
    {
        int note;
        int pitchStep;
        int length;
    };
    const Case cases[] = { { 48, 2048, 112 }, { 60, 4096, 56 }, { 72, 8192, 28 }, { 84, 16384, 14 }, { 96, 16384, 14 } };
    play(programOf({ toneOf(shotSample) }));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.note);
        engine.allSoundOff();
        engine.noteOn(c.note, 100);
        const Voice& voice = engine.getVoices()[0];
        EXPECT_EQ(voice.pitchStep, c.pitchStep);

        render(c.length - 1);
        ASSERT_TRUE(voice.isActive());
        EXPECT_EQ(voice.adsr.stage, Stage::Sustain);
        EXPECT_TRUE(voice.keyHeld);

        render(1);
        EXPECT_FALSE(voice.isActive());
        EXPECT_EQ(engine.getNumSoundingVoices(), 0);
        const Stereo after = render(64);
        EXPECT_EQ(*std::max_element(after.left.begin(), after.left.end()), 0.0f);
        EXPECT_EQ(*std::min_element(after.left.begin(), after.left.end()), 0.0f);
    }
}

// After its last block a looping sample jumps to its loop block and keeps decoding with the
// history it has, exactly as the encoder coded the loop: the output equals the console path
// fed with blocks 0..7, 2..7, 2..7, ... decoded with one running history.
TEST_F(SpuVoiceEngineTest, LoopPlaysOnFromItsLoopBlockWithTheRunningHistory)
{
    const Sample& sample = sampleAt(loopSample);
    ASSERT_EQ(sample.blockCount, 8);
    ASSERT_EQ(sample.loopBlock, 2);

    std::vector<int> order = { 0, 1, 2, 3, 4, 5, 6, 7 };
    for (int pass = 0; pass < 4; ++pass)
        for (int block = 2; block < 8; ++block)
            order.push_back(block);
    const std::vector<std::int16_t> stream = decodeInOrder(sample, order);

    // The fixture shows the fault: a player that restarted the history at the jump would
    // decode the loop block differently.
    const std::vector<std::int16_t> restarted = decodeInOrder(sample, { 2 });
    ASSERT_FALSE(std::equal(restarted.begin(), restarted.end(), stream.begin() + 8 * 28));

    Tone tone = toneOf(loopSample);
    play(programOf({ tone }));
    engine.noteOn(60, 100);
    const int length = static_cast<int>(stream.size()) - 4;
    const std::vector<int> expected = consoleOutput(stream, 4096, quantiseAdsr(tone.envelope), length);
    const Stereo out = render(length);
    for (int n = 0; n < length; ++n)
        ASSERT_EQ(out.left[n] * 32768.0f, static_cast<float>(expected[n])) << "sample " << n;
    EXPECT_EQ(engine.getNumSoundingVoices(), 1);
}

// The pitch step from key, sample rate, tunings and bend, clamped to 1..16384.
TEST_F(SpuVoiceEngineTest, PitchStepFollowsKeyRateTuneAndBend)
{
    struct Case
    {
        const char* what;
        int sample;
        int note;
        float toneTune;
        float bend;
        float bendRange;
        int pitchStep;
    };
    const Case cases[] = {
        { "root key at 44100 Hz", loopSample, 60, 0, 0, 2, 4096 },
        { "an octave up", loopSample, 72, 0, 0, 2, 8192 },
        { "two octaves up", loopSample, 84, 0, 0, 2, 16384 },
        { "three octaves up is clamped", loopSample, 96, 0, 0, 2, 16384 },
        { "root key at 22050 Hz", slowSample, 60, 0, 0, 2, 2048 },
        { "22050 Hz three octaves up", slowSample, 96, 0, 0, 2, 16384 },
        { "far below the root of a 1000 Hz sample is clamped to 1", lowSample, 0, 0, 0, 2, 1 },
        { "tone tune of 1200 cents", loopSample, 60, 1200, 0, 2, 8192 },
        { "sample tune of 50 cents", tunedSample, 60, 0, 0, 2, 4216 },
        { "sample and tone tunes add", tunedSample, 60, -50, 0, 2, 4096 },
        { "full bend up over 12 semitones", loopSample, 60, 0, 1, 12, 8192 },
        { "full bend down over 2 semitones", loopSample, 60, 0, -1, 2, 3649 },
        { "bend beyond full is full", loopSample, 60, 0, -7, 2, 3649 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        engine.allSoundOff();
        engine.pitchBend(0.0f);
        Tone tone = toneOf(c.sample);
        tone.tune = c.toneTune;
        play(programOf({ tone }));
        Performance performance;
        performance.bendRange = c.bendRange;
        perform(performance);

        engine.noteOn(c.note, 100);
        engine.pitchBend(c.bend);
        render(1); // the bend waits for the next control update, at the first sample here
        EXPECT_EQ(engine.getVoices()[0].pitchStep, c.pitchStep);
    }
}

// Bend and mod wheel move voices only on the 32-sample control grid.
TEST_F(SpuVoiceEngineTest, BendWaitsForTheNextControlUpdate)
{
    play(programOf({ toneOf(loopSample) }));
    Performance performance;
    performance.bendRange = 12.0f;
    perform(performance);
    engine.noteOn(60, 100);
    render(40); // updates at 0 and 32; the next at 64
    engine.pitchBend(1.0f);
    render(23);
    EXPECT_EQ(engine.getVoices()[0].pitchStep, 4096);
    render(2);
    EXPECT_EQ(engine.getVoices()[0].pitchStep, 8192);
}

// Balance law: the centre is full on both sides; a side falls only as the pan moves away.
TEST_F(SpuVoiceEngineTest, PanSetsTheBalanceOfEachVoice)
{
    struct Case
    {
        float pan;
        float left;
        float right;
    };
    const Case cases[] = { { -1.0f, 0.8f, 0.0f }, { -0.5f, 0.8f, 0.4f }, { 0.0f, 0.8f, 0.8f },
                           { 0.5f, 0.4f, 0.8f },  { 1.0f, 0.0f, 0.8f } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pan);
        engine.allSoundOff();
        Tone tone = toneOf(loopSample);
        tone.level = 0.8f;
        tone.pan = c.pan;
        play(programOf({ tone }));
        engine.noteOn(60, 100);
        const Voice& voice = engine.getVoices()[0];
        EXPECT_FLOAT_EQ(voice.currentGain[0], c.left);
        EXPECT_FLOAT_EQ(voice.currentGain[1], c.right);

        const Stereo out = render(200);
        auto loudest = [](const std::vector<float>& channel) {
            float peak = 0.0f;
            for (float v : channel)
                peak = std::max(peak, std::fabs(v));
            return peak;
        };
        EXPECT_EQ(loudest(out.left) == 0.0f, c.left == 0.0f);
        EXPECT_EQ(loudest(out.right) == 0.0f, c.right == 0.0f);
    }
}

// The control grid runs on across calls: the same notes rendered in uneven pieces give the
// same samples as one call, with tremolo and vibrato moving gains and pitch on the grid.
TEST_F(SpuVoiceEngineTest, OutputDoesNotDependOnHowTheBlockIsCut)
{
    Program moving = programOf({ toneOf(loopSample) });
    moving.lfo.rateHz = 7.0f;
    moving.lfo.delayMs = 2.0f;
    moving.lfo.fadeMs = 5.0f;
    moving.lfo.pitchCents = 60.0f;
    moving.lfo.tremolo = 0.8f;

    auto renderInPieces = [&](const std::vector<int>& pieces) {
        SpuVoiceEngine fresh;
        fresh.setBank(&bank.bank);
        fresh.setProgram(&moving);
        fresh.noteOn(60, 100);
        fresh.noteOn(67, 90);
        return testsignals::processInPieces(Stereo(1000), pieces,
                                            [&](float* l, float* r, int n, int) { fresh.render(l, r, n); });
    };
    const Stereo whole = renderInPieces({ 1000 });
    const Stereo pieces = renderInPieces({ 1, 7, 31, 32, 33, 100, 5, 64, 727 });
    EXPECT_EQ(whole.left, pieces.left);
    EXPECT_EQ(whole.right, pieces.right);
}

// Output words: clamped to -1 .. 32767/32768 and always whole multiples of 1/32768.
TEST_F(SpuVoiceEngineTest, OutputIsQuantisedToSixteenBitWords)
{
    struct Case
    {
        float gain;
        bool clips;
    };
    for (const Case c : { Case { 0.37f, false }, Case { 4.0f, true } })
    {
        SCOPED_TRACE(c.gain);
        engine.allSoundOff();
        Tone tone = toneOf(loopSample);
        tone.level = 2.0f;
        tone.unison = 4;
        Program loud = programOf({ tone });
        loud.gain = c.gain;
        play(loud);
        engine.noteOn(60, 127);
        const Stereo out = render(2000);
        for (const std::vector<float>* channel : { &out.left, &out.right })
        {
            for (float v : *channel)
                ASSERT_EQ(v * 32768.0f, std::trunc(v * 32768.0f)) << v;
            const auto [low, high] = std::minmax_element(channel->begin(), channel->end());
            EXPECT_EQ(*low == -1.0f && *high == 32767.0f / 32768.0f, c.clips);
            EXPECT_GE(*low, -1.0f);
            EXPECT_LE(*high, 32767.0f / 32768.0f);
        }
    }
}

// The LFO waits delayMs before its depth fades in; the mod wheel's vibrato share does not
// wait; with the wheel on the crush macro it adds no vibrato. Tremolo scales the gains from
// the first update: a sine starts at 0 (half the depth), a triangle at -1 (none).
TEST_F(SpuVoiceEngineTest, LfoDelayWheelAndTremolo)
{
    struct Case
    {
        const char* what;
        float delayMs;
        float wheel;
        ModWheelTarget target;
        LfoShape shape;
        float tremolo;
        bool vibratoBeforeDelay;
        bool vibratoAfterDelay;
        float startGain;
    };
    const Case cases[] = {
        { "vibrato after the delay", 10, 0, ModWheelTarget::Vibrato, LfoShape::Sine, 0, false, true, 1.0f },
        { "wheel vibrato at once", 1000, 1, ModWheelTarget::Vibrato, LfoShape::Sine, 0, true, true, 1.0f },
        { "wheel on the crush macro", 1000, 1, ModWheelTarget::Crush, LfoShape::Sine, 0, false, false, 1.0f },
        { "no delay, sine tremolo", 0, 0, ModWheelTarget::Vibrato, LfoShape::Sine, 1, true, true, 0.5f },
        { "no delay, triangle tremolo", 0, 0, ModWheelTarget::Vibrato, LfoShape::Triangle, 1, true, true, 1.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        engine.allSoundOff();
        Program lfo = programOf({ toneOf(loopSample) });
        lfo.lfo.delayMs = c.delayMs;
        lfo.lfo.fadeMs = 0.0f;
        lfo.lfo.pitchCents = 50.0f;
        lfo.lfo.tremolo = c.tremolo;
        lfo.lfo.shape = c.shape;
        lfo.modWheel = c.target;
        play(lfo);
        engine.modWheel(c.wheel);
        engine.noteOn(60, 100);
        EXPECT_FLOAT_EQ(engine.getVoices()[0].currentGain[0], c.startGain);

        // 20 updates 32 samples apart; the 10 ms delay is 441 samples.
        bool before = false, after = false;
        for (int update = 0; update < 20; ++update)
        {
            const bool delayed = engine.getVoices()[0].samplesPlayed < 441;
            render(32);
            (delayed ? before : after) |= engine.getVoices()[0].pitchStep != 4096;
        }
        EXPECT_EQ(before, c.vibratoBeforeDelay);
        EXPECT_EQ(after, c.vibratoAfterDelay);
    }
}

// Without a program a sounding voice goes on with tremolo gain 1 and no vibrato.
TEST_F(SpuVoiceEngineTest, VoicesPlayOnWithoutAProgram)
{
    Program lfo = programOf({ toneOf(loopSample) });
    lfo.lfo.delayMs = 0.0f;
    lfo.lfo.fadeMs = 0.0f;
    lfo.lfo.pitchCents = 80.0f;
    lfo.lfo.tremolo = 1.0f;
    play(lfo);
    engine.noteOn(60, 100);
    EXPECT_FLOAT_EQ(engine.getVoices()[0].currentGain[0], 0.5f);
    engine.setProgram(nullptr);
    render(33);
    EXPECT_TRUE(engine.getVoices()[0].isActive());
    // One sample past the update at 32: the gain ramps to 1 over the 31 samples left.
    const Voice& voice = engine.getVoices()[0];
    EXPECT_NEAR(voice.currentGain[0] + 31.0f * voice.gainIncrement[0], 1.0f, 1e-5f);
    EXPECT_EQ(engine.getVoices()[0].pitchStep, 4096);
}

// ---------------------------------------------------------------------------------------------
// Starting notes

TEST_F(SpuVoiceEngineTest, VelocityCurveAndProgramGain)
{
    struct Case
    {
        float sensitivity;
        int velocity;
        float programGain;
        float gain;
    };
    const Case cases[] = {
        { 0.6f, 64, 1.0f, 0.6f * (64.0f / 127) * (64.0f / 127) + 0.4f }, // about 0.5524
        { 0.6f, 127, 1.0f, 1.0f },
        { 1.0f, 64, 1.0f, (64.0f / 127) * (64.0f / 127) },
        { 0.0f, 1, 2.0f, 2.0f },
        { 0.0f, 127, 0.5f, 0.5f },
        { 1.0f, 0, 1.0f, (1.0f / 127) * (1.0f / 127) }, // velocity used clamped to 1..127
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sensitivity << " " << c.velocity);
        engine.allSoundOff();
        Program curve = programOf({ toneOf(loopSample) });
        curve.velocitySensitivity = c.sensitivity;
        curve.gain = c.programGain;
        play(curve);
        engine.noteOn(60, c.velocity);
        EXPECT_NEAR(engine.getVoices()[0].gain, c.gain, 1e-6);
    }
}

// Tones answer by key and velocity range; tones whose sample the bank lacks start nothing.
TEST_F(SpuVoiceEngineTest, TonesAnswerByKeyAndVelocityRange)
{
    Tone low = toneOf(shotSample, 20, 59);
    Tone soft = toneOf(loopSample, 60, 127);
    soft.velocityHigh = 63;
    Tone hard = toneOf(slowSample, 60, 127);
    hard.velocityLow = 64;
    Tone noSample = toneOf(-1);
    Tone missingSample = toneOf(99);
    play(programOf({ low, soft, hard, noSample, missingSample }));

    struct Case
    {
        int note;
        int velocity;
        std::vector<std::string> samples;
    };
    const Case cases[] = {
        { 40, 100, { "shot" } }, { 20, 1, { "shot" } },   { 70, 63, { "loop" } },
        { 70, 64, { "slow" } },  { 127, 127, { "slow" } }, { 10, 100, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.note << " " << c.velocity);
        engine.allSoundOff();
        engine.noteOn(c.note, c.velocity);
        std::vector<std::string> started;
        for (const Voice* voice : activeVoices())
            started.push_back(voice->sample->name);
        EXPECT_EQ(started, c.samples);
    }
}

// Unison voices spread evenly from -detune to +detune cents and from pan - spread to
// pan + spread (clamped), each at 1/sqrt(n) of the tone's gain.
TEST_F(SpuVoiceEngineTest, UnisonDetunesSpreadsAndCompensates)
{
    struct Case
    {
        int unison;
        float detune;
        float spread;
        float pan;
        float detuneScale;
        std::vector<float> cents;
        std::vector<float> pans;
    };
    const Case cases[] = {
        { 3, 10, 0.5f, 0.2f, 1, { -10, 0, 10 }, { -0.3f, 0.2f, 0.7f } },
        { 3, 10, 0.5f, 0.8f, 1, { -10, 0, 10 }, { 0.3f, 0.8f, 1.0f } },
        { 2, 10, 0.0f, 0.0f, 2, { -20, 20 }, { 0, 0 } },
        { 0, 10, 0.5f, 0.0f, 1, { 0 }, { 0 } },
        { 20, 0, 0.0f, 0.0f, 1, { 0, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.unison << " voices, pan " << c.pan);
        engine.allSoundOff();
        Tone tone = toneOf(loopSample);
        tone.unison = c.unison;
        tone.detune = c.detune;
        tone.spread = c.spread;
        tone.pan = c.pan;
        play(programOf({ tone }));
        Performance performance;
        performance.detuneScale = c.detuneScale;
        perform(performance);
        engine.noteOn(60, 100);

        const std::vector<const Voice*> voices = activeVoices();
        ASSERT_EQ(voices.size(), c.cents.size());
        for (std::size_t k = 0; k < voices.size(); ++k)
        {
            EXPECT_EQ(voices[k]->pitchStep, std::lround(4096.0 * std::exp2(c.cents[k] / 1200.0))) << k;
            EXPECT_NEAR(voices[k]->pan, c.pans[k], 1e-6) << k;
            EXPECT_NEAR(voices[k]->gain, 1.0 / std::sqrt(static_cast<double>(voices.size())), 1e-6) << k;
        }
    }
}

// The performance scales apply when a note starts (attack) and when its release begins.
TEST_F(SpuVoiceEngineTest, ScalesApplyAtNoteStartAndAtRelease)
{
    Tone tone = toneOf(loopSample);
    tone.envelope.attackMs = 20.0;
    tone.envelope.releaseMs = 100.0;
    play(programOf({ tone }));
    Performance performance;
    performance.attackScale = 8.0f;
    perform(performance);
    engine.noteOn(60, 100);

    AdsrTimes slowAttack = tone.envelope;
    slowAttack.attackMs = 160.0;
    const AdsrRegisters started = quantiseAdsr(slowAttack);
    const Voice& voice = engine.getVoices()[0];
    EXPECT_EQ(voice.adsr.registers.attackShift, started.attackShift);
    EXPECT_EQ(voice.adsr.registers.attackStep, started.attackStep);

    performance.releaseScale = 16.0f;
    perform(performance);
    engine.noteOff(60);
    EXPECT_EQ(voice.adsr.stage, Stage::Release);
    EXPECT_EQ(voice.adsr.registers.releaseShift, quantiseReleaseShift(1600.0, true));
    EXPECT_NE(quantiseReleaseShift(1600.0, true), quantiseReleaseShift(100.0, true));
}

// ---------------------------------------------------------------------------------------------
// Stealing

// The polyphony limit, used clamped to 1..64. Holding 100 keys keeps the newest ones; the
// slots of voices still fading after a steal are reused when all 80 are busy.
TEST_F(SpuVoiceEngineTest, PolyphonyLimitKeepsTheNewestNotes)
{
    struct Case
    {
        int voices;
        int sounding;
    };
    play(programOf({ toneOf(loopSample) }));
    for (const Case c : { Case { 1, 1 }, Case { 0, 1 }, Case { 24, 24 }, Case { 100, 64 } })
    {
        SCOPED_TRACE(c.voices);
        engine.allSoundOff();
        Performance performance;
        performance.voices = c.voices;
        perform(performance);
        for (int note = 0; note < 100; ++note)
            engine.noteOn(note, 100);

        EXPECT_EQ(engine.getNumSoundingVoices(), c.sounding);
        std::vector<int> notes = engine.getSoundingNotes();
        std::sort(notes.begin(), notes.end());
        ASSERT_EQ(notes.size(), static_cast<std::size_t>(c.sounding));
        EXPECT_EQ(notes.front(), 100 - c.sounding);
        EXPECT_EQ(notes.back(), 99);
    }
}

// With 64 voices sounding and 16 more fading after steals, all 80 slots are busy: the next
// note takes the slot of the fading voice nearest to silence, not simply the first one.
TEST_F(SpuVoiceEngineTest, WhenEverySlotIsBusyTheQuietestFadingVoiceMakesRoom)
{
    play(programOf({ toneOf(loopSample) }));
    Performance performance;
    performance.voices = 64;
    perform(performance);
    for (int note = 0; note < 64; ++note)
        engine.noteOn(note, 100);
    render(64);

    // Note 10 is released, so it is stolen first and has faded furthest; then notes 0..14
    // (without 10) are stolen one after another, note 0 in the first slot.
    engine.noteOff(10);
    engine.noteOn(64, 100);
    render(20);
    for (int note = 65; note < 80; ++note)
    {
        engine.noteOn(note, 100);
        render(5);
    }
    ASSERT_EQ(activeVoices().size(), 80u);
    ASSERT_LT(voiceOf(10).fadeGain, voiceOf(0).fadeGain);

    engine.noteOn(100, 100);
    for (const Voice* voice : activeVoices())
        EXPECT_NE(voice->note, 10);
    EXPECT_TRUE(voiceOf(0).stolen);
    EXPECT_TRUE(voiceOf(100).isSounding());
    EXPECT_EQ(engine.getNumSoundingVoices(), 64);
}

// With the default 24 voices, a 25th note steals the oldest voice whose key is up and not
// held by the pedal; only when there is none does it steal the oldest held voice.
TEST_F(SpuVoiceEngineTest, StealingTakesReleasedVoicesFirst)
{
    struct Case
    {
        const char* what;
        bool pedal;
        std::vector<int> released;
        int victim;
    };
    const Case cases[] = {
        { "all held: the oldest", false, {}, 40 },
        { "one released", false, { 45 }, 45 },
        { "the older of two released", false, { 45, 43 }, 43 },
        { "released under the pedal counts as held", true, { 45 }, 40 },
    };
    Tone tone = toneOf(loopSample);
    tone.envelope.releaseMs = 2000.0;
    play(programOf({ tone }));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        engine.allSoundOff();
        engine.sustainPedal(c.pedal);
        for (int note = 40; note < 64; ++note)
            engine.noteOn(note, 100);
        render(64);
        for (int note : c.released)
            engine.noteOff(note);
        render(64);
        engine.noteOn(90, 100);

        EXPECT_EQ(engine.getNumSoundingVoices(), 24);
        EXPECT_TRUE(voiceOf(c.victim).stolen);
        int stolen = 0;
        for (const Voice* voice : activeVoices())
            stolen += voice->stolen;
        EXPECT_EQ(stolen, 1);
        EXPECT_FALSE(voiceOf(90).stolen);
        engine.sustainPedal(false);
    }
}

// A stolen voice adds 132 more samples at a gain falling by 1/132 per sample (single
// precision: 1, 131/132, ... about 1/132) and is free on the 133rd; the new note sounds at once.
TEST_F(SpuVoiceEngineTest, StolenVoiceFadesOutOver132Samples)
{
    // Keys below 64 play the loop, keys above a silent sample, so the mix is the stolen voice alone.
    Program split = programOf({ toneOf(loopSample, 0, 63), toneOf(silentSample, 64, 127) });
    Performance one;
    one.voices = 1;

    SpuVoiceEngine unstolen;
    unstolen.setBank(&bank.bank);
    unstolen.setProgram(&split);
    unstolen.noteOn(40, 100);
    std::vector<float> reference(250), scratch(250);
    unstolen.render(reference.data(), scratch.data(), 50);
    unstolen.render(reference.data(), scratch.data(), 200);

    play(split);
    perform(one);
    engine.noteOn(40, 100);
    render(50);
    engine.noteOn(80, 100);
    const Voice& stolen = voiceOf(40);
    EXPECT_TRUE(stolen.stolen);
    EXPECT_EQ(engine.getSoundingNotes(), std::vector<int> { 80 });

    const Stereo fading = render(132);
    float fade = 1.0f;
    for (int n = 0; n < 132; ++n)
    {
        ASSERT_EQ(fading.left[n], quantised(reference[n] * fade)) << "sample " << n;
        fade -= 0.007575758f;
    }
    EXPECT_NEAR(fade + 0.007575758f, 1.0f / 132.0f, 1e-6); // the last gain used
    EXPECT_TRUE(stolen.isActive());

    const Stereo after = render(1);
    EXPECT_EQ(after.left[0], 0.0f);
    EXPECT_FALSE(stolen.isActive());
    EXPECT_TRUE(voiceOf(80).isSounding());
}

// A note of a tone in a choke group fades out every voice of the group, its own key
// included, and nothing outside it.
TEST_F(SpuVoiceEngineTest, ChokeGroupsCutTheirOwnGroupOnly)
{
    Tone closedHat = toneOf(loopSample, 42, 42);
    closedHat.chokeGroup = 1;
    Tone openHat = toneOf(loopSample, 46, 46);
    openHat.chokeGroup = 1;
    Tone ride = toneOf(loopSample, 51, 51);
    Tone conga = toneOf(loopSample, 60, 60);
    conga.chokeGroup = 2;
    play(programOf({ closedHat, openHat, ride, conga }));

    engine.noteOn(46, 100);
    engine.noteOn(51, 100);
    engine.noteOn(60, 100);
    engine.noteOn(42, 100);
    EXPECT_TRUE(voiceOf(46).stolen);
    EXPECT_FALSE(voiceOf(51).stolen);
    EXPECT_FALSE(voiceOf(60).stolen);
    EXPECT_FALSE(voiceOf(42).stolen);

    const Voice& firstClosed = voiceOf(42);
    engine.noteOn(42, 100);
    EXPECT_TRUE(firstClosed.stolen);
    EXPECT_EQ(engine.getSoundingNotes().size(), 3u); // ride, conga, the new closed hat

    engine.noteOn(60, 100); // group 2 leaves group 1 alone
    int closedSounding = 0;
    for (const Voice* voice : activeVoices())
        closedSounding += voice->note == 42 && !voice->stolen;
    EXPECT_EQ(closedSounding, 1);
}

// ---------------------------------------------------------------------------------------------
// Mono legato

// A down, B down: the voice glides to B in glideMs without restarting; B up: back to A;
// A up: release. The glide arrives exactly on the control update that covers glideMs.
TEST_F(SpuVoiceEngineTest, MonoGlidesToTheNewKeyAndBack)
{
    struct Case
    {
        float glideMs;
        int updates; // control updates until the pitch arrives
    };
    for (const Case c : { Case { 0.0f, 1 }, Case { 10.0f, 14 }, Case { 20.0f, 28 } })
    {
        SCOPED_TRACE(c.glideMs);
        engine.allSoundOff();
        Program mono = programOf({ toneOf(loopSample) });
        mono.mono = true;
        mono.glideMs = c.glideMs;
        play(mono);

        engine.noteOn(60, 100);
        render(64); // on the grid: every render(32) below starts with one update
        const Voice& voice = engine.getVoices()[0];
        const std::uint64_t started = voice.startOrder;

        // Each leg glides monotonically and lands exactly on the update that covers glideMs.
        auto glideTo = [&](int pitchStep) {
            int previous = voice.pitchStep;
            for (int update = 1; update <= c.updates; ++update)
            {
                render(32);
                if (update < c.updates)
                {
                    EXPECT_NE(voice.pitchStep, pitchStep) << "update " << update;
                    EXPECT_EQ(voice.pitchStep > previous, pitchStep > previous) << "update " << update;
                }
                previous = voice.pitchStep;
            }
            EXPECT_EQ(voice.pitchStep, pitchStep);
        };

        engine.noteOn(72, 100);
        EXPECT_EQ(engine.getNumSoundingVoices(), 1);
        EXPECT_EQ(voice.note, 72);
        glideTo(8192);
        EXPECT_EQ(voice.startOrder, started);
        EXPECT_EQ(voice.adsr.stage, Stage::Sustain); // not restarted

        engine.noteOff(72);
        EXPECT_TRUE(voice.keyHeld);
        glideTo(4096);
        EXPECT_EQ(voice.note, 60);

        engine.noteOff(60);
        EXPECT_EQ(voice.adsr.stage, Stage::Release);
        EXPECT_EQ(engine.getNumSoundingVoices(), 1);
    }
}

// A glide turned round halfway covers the distance left in glideMs again, not at the speed
// of the full interval.
TEST_F(SpuVoiceEngineTest, MonoGlideTurnedRoundHalfwayTakesTheGlideTimeAgain)
{
    Program mono = programOf({ toneOf(loopSample) });
    mono.mono = true;
    mono.glideMs = 10.0f; // 441 samples, 14 control updates
    play(mono);
    engine.noteOn(60, 100);
    render(64);
    engine.noteOn(72, 100);
    render(7 * 32);
    const Voice& voice = engine.getVoices()[0];
    EXPECT_GT(voice.pitchStep, 4096);
    EXPECT_LT(voice.pitchStep, 8192);

    engine.noteOff(72);
    render(13 * 32);
    EXPECT_GT(voice.pitchStep, 4096);
    render(32);
    EXPECT_EQ(voice.pitchStep, 4096);
}

// The mono stack holds 16 keys: a 17th forgets the oldest, so releasing the 16 newest leads
// to a release although the oldest key is still down.
TEST_F(SpuVoiceEngineTest, MonoStackForgetsTheOldestOfSeventeenKeys)
{
    Program mono = programOf({ toneOf(loopSample) });
    mono.mono = true;
    play(mono);
    for (int note = 40; note <= 56; ++note)
        engine.noteOn(note, 100);
    EXPECT_EQ(engine.getNumSoundingVoices(), 1);
    EXPECT_EQ(engine.getVoices()[0].note, 56);

    for (int note = 56; note >= 42; --note)
        engine.noteOff(note);
    EXPECT_EQ(engine.getVoices()[0].note, 41);
    EXPECT_TRUE(engine.getVoices()[0].keyHeld);

    engine.noteOff(41);
    EXPECT_EQ(engine.getVoices()[0].adsr.stage, Stage::Release);
    EXPECT_EQ(engine.getVoices()[0].note, 41);
}

// ---------------------------------------------------------------------------------------------
// Pedal, ignoreNoteOff and panic

TEST_F(SpuVoiceEngineTest, SustainPedalHoldsReleasedKeysUntilItGoesUp)
{
    play(programOf({ toneOf(loopSample) }));
    engine.sustainPedal(true);
    engine.noteOn(60, 100);
    engine.noteOn(64, 100);
    render(64);
    engine.noteOff(60);
    const Voice& held = voiceOf(60);
    EXPECT_TRUE(held.sustained);
    EXPECT_EQ(held.adsr.stage, Stage::Sustain);
    render(500);
    EXPECT_EQ(engine.getNumSoundingVoices(), 2);

    engine.sustainPedal(false);
    EXPECT_EQ(held.adsr.stage, Stage::Release);
    EXPECT_FALSE(held.sustained);
    EXPECT_EQ(voiceOf(64).adsr.stage, Stage::Sustain); // its key is still down
}

// Voices of an ignoreNoteOff tone play until their sample ends, whatever keys and pedal do.
TEST_F(SpuVoiceEngineTest, IgnoreNoteOffPlaysToTheEndOfTheSample)
{
    Tone drum = toneOf(shotSample);
    drum.ignoreNoteOff = true;
    play(programOf({ drum }));
    engine.noteOn(60, 100);
    const Voice& voice = engine.getVoices()[0];
    engine.noteOff(60);
    EXPECT_FALSE(voice.keyHeld);
    EXPECT_EQ(voice.adsr.stage, Stage::Attack);
    engine.sustainPedal(true);
    engine.sustainPedal(false);
    EXPECT_FALSE(voice.sustained);
    render(55);
    EXPECT_EQ(voice.adsr.stage, Stage::Sustain);
    render(1);
    EXPECT_FALSE(voice.isActive());
}

// allNotesOff releases held and pedalled voices (ignoreNoteOff ones too while their key is
// down) and lets the releases ring; allSoundOff and a change of bank are silent at once.
TEST_F(SpuVoiceEngineTest, PanicCommands)
{
    Tone pad = toneOf(loopSample, 0, 63);
    Tone drum = toneOf(loopSample, 64, 127);
    drum.ignoreNoteOff = true;
    play(programOf({ pad, drum }));

    engine.noteOn(60, 100);
    engine.sustainPedal(true);
    engine.noteOn(62, 100);
    engine.noteOff(62);
    engine.noteOn(70, 100); // ignoreNoteOff, key down
    engine.noteOn(72, 100); // ignoreNoteOff, key up
    engine.noteOff(72);
    render(100);

    engine.allNotesOff();
    EXPECT_EQ(voiceOf(60).adsr.stage, Stage::Release);
    EXPECT_EQ(voiceOf(62).adsr.stage, Stage::Release);
    EXPECT_EQ(voiceOf(70).adsr.stage, Stage::Release);
    EXPECT_EQ(voiceOf(72).adsr.stage, Stage::Sustain);
    const Stereo ringing = render(64);
    EXPECT_NE(*std::max_element(ringing.left.begin(), ringing.left.end()), 0.0f);
    EXPECT_EQ(engine.getNumSoundingVoices(), 4);

    engine.noteOn(30, 100);
    engine.noteOn(31, 100);
    Performance one;
    one.voices = 1;
    perform(one);
    engine.noteOn(32, 100); // leaves voices fading after the steal
    engine.allSoundOff();
    EXPECT_TRUE(activeVoices().empty());
    const Stereo silent = render(64);
    EXPECT_EQ(silent.left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(silent.right, std::vector<float>(64, 0.0f));

    perform(Performance {});
    engine.noteOn(60, 100);
    render(10);
    TestBank other;
    engine.setBank(&other.bank);
    EXPECT_TRUE(activeVoices().empty());
    EXPECT_EQ(render(32).left, std::vector<float>(32, 0.0f));
    engine.setBank(&bank.bank);
}

} // namespace
} // namespace plexa
