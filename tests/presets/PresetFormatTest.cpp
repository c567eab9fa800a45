// The preset file format: every failure text, the defaults, the value conversions, the two
// shipped example presets, and the user-preset writer with its round trip through the reader.
#include "presets/PresetFormat.h"
#include "presets/PresetLibrary.h"

#include "dsp/Adpcm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
// A two-sample bank named like the samples the Air preset plays.
struct FixtureBank
{
    // A 56-sample rising ramp from 0 to 16500 in steps of 300, encoded once and stored under both
    // names. The names are exactly the two samples the Air example's tones ask for.
    FixtureBank()
    {
        std::vector<std::int16_t> pcm (56);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = (std::int16_t) (i * 300);
        const auto encoded = plexa::adpcm::encodeSample (pcm.data(), (int) pcm.size(), -1);
        bytes = plexa::writeBank ({ { "air-c4", 22050, 60, 0.0f, encoded }, { "shimmer-c5", 22050, 72, 0.0f, encoded } });
        // The bank is loaded from the bytes just written, so it goes through the same load path as
        // a real bank file.
        loaded = bank.load (bytes.data(), bytes.size());
    }

    std::vector<std::uint8_t> bytes;
    plexa::SampleBank bank;
    bool loaded = false;
};

// A function-local static is built on the first call and shared by every test. C++ guarantees that
// this construction runs once.
const FixtureBank& fixture()
{
    static const FixtureBank instance;
    return instance;
}

struct Parsed
{
    // ok and error hold what PresetFormat::parse returned and reported; preset holds whatever it
    // filled in.
    bool ok = false;
    Preset preset;
    juce::String error;
};

// The text goes through juce::JSON::parse first, so malformed JSON reaches the reader as a void
// value (the "not JSON" case). Pass nullptr as the bank to read without samples.
Parsed parseText (const juce::String& text, bool instrument, const plexa::SampleBank* bank = &fixture().bank)
{
    Parsed result;
    result.ok = PresetFormat::parse (juce::JSON::parse (text), instrument, bank, result.preset, result.error);
    return result;
}

// An instrument preset "pads.x" with one tone of the sample air-c4.
juce::String instrumentPreset (const juce::String& toneKeys, const juce::String& programKeys = {}, const juce::String& topKeys = {})
{
    // toneKeys are inserted inside the single tone after its sample, programKeys after the tones
    // array inside program, and topKeys at the top level. Passing a string that starts with "}, {"
    // closes the first tone and opens a second one.
    return R"({"id": "pads.x", "name": "X", "program": {"tones": [{"sample": "air-c4")" + toneKeys + "}]"
           + programKeys + "}" + topKeys + "}";
}

// An effect preset "fx.x".
juce::String effectPreset (const juce::String& topKeys)
{
    // topKeys follow the name directly, so each must start with a comma.
    return R"({"id": "fx.x", "name": "X")" + topKeys + "}";
}

juce::File repositoryFile (const char* relativePath)
{
    // Resolves a path under the source folder the build supplies as KORVEL_SOURCE_DIR, so the
    // shipped example files are read in place.
    return juce::File (KORVEL_SOURCE_DIR).getChildFile (relativePath);
}

// A folder under the temporary directory, removed with everything in it at the end of the test.
struct TemporaryFolder
{
    // getNonexistentChildFile picks a name that is not yet taken, so two runs or tests never share
    // a folder.
    TemporaryFolder() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvel-preset-format", {}, false))
    {
        folder.createDirectory();
    }
    // Runs even when an ASSERT leaves the test early, so no files are left behind.
    ~TemporaryFolder() { folder.deleteRecursively(); }

    const juce::File folder;
};
} // namespace

TEST (PresetFormatFailures, EveryReaderReportsItsTextWithThePresetId)
{
    // The reader's list of reverb modes, in the order the mode indices use: Room is 0 and Half
    // Echo is 8.
    const juce::String modes = "Room, Studio Small, Studio Medium, Studio Large, Hall, Space, Echo, Delay, Half Echo";
    // Every outputVolume failure reports this same text, whatever is wrong with the words.
    const juce::String volume = "reverb outputVolume must contain two signed 16-bit register words";

    struct Case
    {
        const char* what;
        bool instrument;
        juce::String text;
        juce::String expected;
    };
    // Each expected text is compared exactly, including the "id: " prefix. Bounds print in their
    // shortest form (-4800, not -4800.0). Unison 0.5 fails as out of range rather than being
    // truncated. Sample names are case-sensitive. 4294967301 is 2^32 + 5, so it must be judged as
    // the number it is, not as 5 after wrapping into an int. A velocity range starting at 0 is out
    // of range.
    const std::vector<Case> cases {
        // Identity: the only failure without the id in front.
        { "empty id", true, R"({"id": "", "name": "X"})", "a preset needs an id and a name" },
        { "empty name", false, R"({"id": "fx.x", "name": ""})", "a preset needs an id and a name" },
        { "missing name", false, R"({"id": "fx.x"})", "a preset needs an id and a name" },
        { "not JSON", true, "{\"id\": \"pads.x\", \"name\": ", "a preset needs an id and a name" },
        { "array", false, "[1, 2]", "a preset needs an id and a name" },

        // Program and tones.
        { "no program", true, R"({"id": "pads.x", "name": "X"})", "pads.x: program needs at least one tone" },
        { "empty tones", true, R"({"id": "pads.x", "name": "X", "program": {"tones": []}})", "pads.x: program needs at least one tone" },
        { "tones not an array", true, R"({"id": "pads.x", "name": "X", "program": {"tones": {}}})", "pads.x: program needs at least one tone" },
        { "unknown sample", true, R"({"id": "pads.x", "name": "X", "program": {"tones": [{"sample": "air-c5"}]}})", "pads.x: unknown sample \"air-c5\"" },
        { "no sample", true, R"({"id": "pads.x", "name": "X", "program": {"tones": [{"level": 1}]}})", "pads.x: unknown sample \"\"" },
        { "second tone unknown", true, instrumentPreset ("}, {\"sample\": \"Air-C4\""), "pads.x: unknown sample \"Air-C4\"" },

        // Numbers: type and inclusive range, bounds in their shortest form.
        { "level as text", true, instrumentPreset (R"(, "level": "0.5")"), "pads.x: level must be a number" },
        { "level as bool", true, instrumentPreset (R"(, "level": true)"), "pads.x: level must be a number" },
        { "level null", true, instrumentPreset (R"(, "level": null)"), "pads.x: level must be a number" },
        { "tune low", true, instrumentPreset (R"(, "tune": -4800.5)"), "pads.x: tune must be between -4800 and 4800" },
        { "unison 9", true, instrumentPreset (R"(, "unison": 9)"), "pads.x: unison must be between 1 and 8" },
        { "unison 0.5", true, instrumentPreset (R"(, "unison": 0.5)"), "pads.x: unison must be between 1 and 8" },
        { "chokeGroup 17", true, instrumentPreset (R"(, "chokeGroup": 17)"), "pads.x: chokeGroup must be between 0 and 16" },
        { "attackMs", true, instrumentPreset (R"(, "envelope": {"attackMs": 70000})"), "pads.x: attackMs must be between 0 and 60000" },
        { "sustainMs", true, instrumentPreset (R"(, "envelope": {"sustainMs": 600001})"), "pads.x: sustainMs must be between 0 and 600000" },
        { "sustainLevel", true, instrumentPreset (R"(, "envelope": {"sustainLevel": 1.5})"), "pads.x: sustainLevel must be between 0 and 1" },
        { "rateHz", true, instrumentPreset ({}, R"(, "lfo": {"rateHz": 0.005})"), "pads.x: rateHz must be between 0.01 and 40" },
        { "glideMs", true, instrumentPreset ({}, R"(, "glideMs": 2001)"), "pads.x: glideMs must be between 0 and 2000" },
        { "gain", true, instrumentPreset ({}, R"(, "gain": -0.1)"), "pads.x: gain must be between 0 and 4" },
        { "bitsAtHalf", false, effectPreset (R"(, "crush": {"curve": {"bitsAtHalf": 0}})"), "fx.x: bitsAtHalf must be between 1 and 24" },
        { "rateAtFull", false, effectPreset (R"(, "crush": {"curve": {"rateAtFull": 100}})"), "fx.x: rateAtFull must be between 500 and 44100" },
        { "macro", false, effectPreset (R"(, "crush": {"macro": 100.5})"), "fx.x: macro must be between 0 and 100" },
        { "rate as text", false, effectPreset (R"(, "crush": {"rate": "11025"})"), "fx.x: rate must be a number" },
        { "reverb mix", false, effectPreset (R"(, "reverb": {"mix": 101})"), "fx.x: mix must be between 0 and 100" },
        { "output", true, instrumentPreset ({}, {}, R"(, "output": 12.5)"), "pads.x: output must be between -24 and 12" },
        { "input", false, effectPreset (R"(, "input": -25)"), "fx.x: input must be between -24 and 24" },

        // Ranges.
        { "keys reversed", true, instrumentPreset (R"(, "keys": [60, 50])"), "pads.x: keys is out of range" },
        { "keys above 127", true, instrumentPreset (R"(, "keys": [0, 128])"), "pads.x: keys is out of range" },
        { "keys below 0", true, instrumentPreset (R"(, "keys": [-1, 10])"), "pads.x: keys is out of range" },
        { "keys one element", true, instrumentPreset (R"(, "keys": [5])"), "pads.x: keys must be [low, high]" },
        { "keys three elements", true, instrumentPreset (R"(, "keys": [0, 1, 2])"), "pads.x: keys must be [low, high]" },
        { "keys as text", true, instrumentPreset (R"(, "keys": "0-127")"), "pads.x: keys must be [low, high]" },
        { "keys text element", true, instrumentPreset (R"(, "keys": [0, "127"])"), "pads.x: keys must be [low, high]" },
        { "keys beyond int", true, instrumentPreset (R"(, "keys": [0, 4294967301])"), "pads.x: keys is out of range" },
        { "velocities from 0", true, instrumentPreset (R"(, "velocities": [0, 127])"), "pads.x: velocities is out of range" },

        // Choices, depths and the mod wheel.
        { "adpcm as number", false, effectPreset (R"(, "crush": {"adpcm": 2})"), "fx.x: adpcm must be one of: off, 8-bit, 4-bit, 2-bit" },
        { "antiAlias", false, effectPreset (R"(, "crush": {"antiAlias": "muddy"})"), "fx.x: antiAlias must be one of: dirty, clean" },
        { "placement", false, effectPreset (R"(, "crush": {"placement": "middle"})"), "fx.x: placement must be one of: before, after" },
        { "mode", false, effectPreset (R"(, "reverb": {"mode": "Cave"})"), "fx.x: mode must be one of: " + modes },
        { "stream", false, effectPreset (R"(, "stream": "44.1k")"), "fx.x: stream must be one of: off, 37.8k-4bit, 37.8k-8bit, 18.9k-4bit, 18.9k-8bit" },
        { "adpcmAtHalf", false, effectPreset (R"(, "crush": {"curve": {"adpcmAtHalf": "3-bit"}})"), "fx.x: adpcmAtHalf must be off, 8-bit, 4-bit or 2-bit" },
        { "adpcmAtFull", false, effectPreset (R"(, "crush": {"curve": {"adpcmAtFull": 4}})"), "fx.x: adpcmAtFull must be off, 8-bit, 4-bit or 2-bit" },
        { "modWheel case", true, instrumentPreset ({}, R"(, "modWheel": "Crush")"), "pads.x: modWheel must be vibrato or crush" },
        { "modWheel empty", true, instrumentPreset ({}, R"(, "modWheel": "")"), "pads.x: modWheel must be vibrato or crush" },

        // Reverb output words.
        { "volume fraction", false, effectPreset (R"(, "reverb": {"outputVolume": [16384.5, 100]})"), "fx.x: " + volume },
        { "volume too large", false, effectPreset (R"(, "reverb": {"outputVolume": [40000, 0]})"), "fx.x: " + volume },
        { "volume too small", false, effectPreset (R"(, "reverb": {"outputVolume": [0, -32769]})"), "fx.x: " + volume },
        { "volume one word", false, effectPreset (R"(, "reverb": {"outputVolume": [16384]})"), "fx.x: " + volume },
        { "volume text word", false, effectPreset (R"(, "reverb": {"outputVolume": [16384, "16384"]})"), "fx.x: " + volume },
        { "volume number", false, effectPreset (R"(, "reverb": {"outputVolume": 16384})"), "fx.x: " + volume },

        // The first failure in reading order is the one reported.
        { "tone before lfo", true, instrumentPreset (R"(, "pan": 2)", R"(, "lfo": {"tremolo": 2})"), "pads.x: pan must be between -1 and 1" },
        { "level before unison", true, instrumentPreset (R"(, "unison": 9, "level": "a")"), "pads.x: level must be a number" },
        { "program before crush", true, instrumentPreset ({}, R"(, "gain": 5)", R"(, "crush": {"macro": 500})"), "pads.x: gain must be between 0 and 4" },
        { "curve before macro", false, effectPreset (R"(, "crush": {"macro": 500, "curve": {"bitsAtFull": 30}})"), "fx.x: bitsAtFull must be between 1 and 24" },
        { "crush before reverb", false, effectPreset (R"(, "reverb": {"mix": 500}, "crush": {"mix": 500})"), "fx.x: mix must be between 0 and 100" },
        { "reverb before output", false, effectPreset (R"(, "output": 50, "reverb": {"mode": "x"})"), "fx.x: mode must be one of: " + modes },
        { "name check before program", true, R"({"id": "pads.x", "program": {"tones": []}})", "a preset needs an id and a name" },
    };

    // c.what is appended to each failure message, so a broken case is named in the output.
    for (const auto& c : cases)
    {
        const auto result = parseText (c.text, c.instrument);
        EXPECT_FALSE (result.ok) << c.what;
        EXPECT_EQ (result.error, c.expected) << c.what;
    }
}

TEST (PresetFormatFailures, EveryToneFailsWithoutABank)
{
    // Without a bank, no tone's sample can be found, even one that reads with the fixture bank.
    const auto result = parseText (instrumentPreset ({}), true, nullptr);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "pads.x: unknown sample \"air-c4\"");

    // The same preset reads with the bank, and an effect never needs one.
    EXPECT_TRUE (parseText (instrumentPreset ({}), true).ok);
    // The effect reader skips the program entirely, so an effect needs no bank.
    EXPECT_TRUE (parseText (instrumentPreset ({}), false, nullptr).ok);
}

TEST (PresetFormatDefaults, AMinimalPresetKeepsTheRecordDefaults)
{
    const auto instrument = parseText (instrumentPreset ({}), true);
    ASSERT_TRUE (instrument.ok) << instrument.error;
    // The text has no category key; the instrument reader reads this one as Pads.
    EXPECT_EQ (instrument.preset.category, "Pads");
    EXPECT_FALSE (instrument.preset.isUser);
    EXPECT_TRUE (instrument.preset.base.isEmpty());
    EXPECT_TRUE (instrument.preset.parameters.empty());
    // Both reverb output words default to 16384.
    EXPECT_EQ (instrument.preset.reverbOutputVolume[0], 16384);
    EXPECT_EQ (instrument.preset.reverbOutputVolume[1], 16384);

    const auto& curve = instrument.preset.curve;
    // The default crush curve: 12 and 5 bits, 22050 and 6000 for rate, 4-bit and 2-bit ADPCM, at
    // half and full macro.
    EXPECT_EQ (curve.bitsAtHalf, 12.0f);
    EXPECT_EQ (curve.bitsAtFull, 5.0f);
    EXPECT_EQ (curve.rateAtHalf, 22050.0f);
    EXPECT_EQ (curve.rateAtFull, 6000.0f);
    EXPECT_EQ (curve.adpcmAtHalf, plexa::AdpcmDepth::Bits4);
    EXPECT_EQ (curve.adpcmAtFull, plexa::AdpcmDepth::Bits2);

    const auto& program = instrument.preset.program;
    ASSERT_EQ (program.tones.size(), 1u);
    const auto& tone = program.tones[0];
    // The tone stores the sample's index in the bank, not its name.
    EXPECT_EQ (tone.sample, fixture().bank.indexOf ("air-c4"));
    EXPECT_EQ (tone.keyLow, 0);
    EXPECT_EQ (tone.keyHigh, 127);
    // The default key range is 0 to 127, but velocities start at 1, since 0 is out of range.
    EXPECT_EQ (tone.velocityLow, 1);
    EXPECT_EQ (tone.unison, 1);
    EXPECT_EQ (tone.level, 1.0f);
    EXPECT_EQ (tone.envelope.releaseMs, 150.0);
    EXPECT_EQ (program.lfo.rateHz, 5.5f);
    EXPECT_EQ (program.modWheel, plexa::ModWheelTarget::Vibrato);
    EXPECT_EQ (program.velocitySensitivity, 0.6f);

    const auto effect = parseText (effectPreset ({}), false);
    ASSERT_TRUE (effect.ok) << effect.error;
    // The same minimal text with no category key reads as FX in the effect reader.
    EXPECT_EQ (effect.preset.category, "FX");
    EXPECT_TRUE (effect.preset.program.tones.empty());

    // A category that is present is kept, even in the other module's reader.
    EXPECT_EQ (parseText (effectPreset (R"(, "category": "Pads")"), false).preset.category, "Pads");
}

TEST (PresetFormatDefaults, ParseStartsFromAFreshRecord)
{
    // The record starts with leftovers from an earlier use. Parsing must clear every one of them,
    // even though the new text sets none of these fields.
    Preset preset;
    preset.isUser = true;
    preset.parameters["crushMix"] = 3.0f;
    preset.program.tones.resize (4);
    juce::String error;
    ASSERT_TRUE (PresetFormat::parse (juce::JSON::parse (effectPreset ({})), false, nullptr, preset, error));
    EXPECT_FALSE (preset.isUser);
    EXPECT_TRUE (preset.parameters.empty());
    EXPECT_TRUE (preset.program.tones.empty());
}

TEST (PresetFormatValues, ConvertsAsTheFormatSays)
{
    // Whole-number fields truncate (keys 0.9 → 0, 64.5 → 64, unison 2.7 → 2, chokeGroup 3.9 → 3).
    // Flags accept 1, "yes" and "1" as true. Choice strings ignore case. Bounds are inclusive:
    // -4800, 60000 and 0.01 all pass.
    const auto result = parseText (instrumentPreset (R"(, "keys": [0.9, 64.5], "velocities": [1, 1], "unison": 2.7, "chokeGroup": 3.9,
                                                        "ignoreNoteOff": 1, "tune": -4800, "pan": -1,
                                                        "envelope": {"attackMs": 60000, "sustainIncrease": "yes", "sustainExponential": false})",
                                                     R"(, "lfo": {"shape": "Triangle", "rateHz": 0.01}, "modWheel": "crush", "mono": "1")",
                                                     R"(, "crush": {"adpcm": "4-BIT", "antiAlias": "Clean", "placement": "AFTER", "snap": true,
                                                                    "curve": {"adpcmAtHalf": "4-BIT", "adpcmAtFull": "Off"}},
                                                         "reverb": {"mode": "half echo", "outputVolume": [10240, -32768]},
                                                         "stream": "18.9K-8BIT", "input": 30)"),
                                   true);
    ASSERT_TRUE (result.ok) << result.error;
    const auto& preset = result.preset;
    const auto& tone = preset.program.tones[0];
    EXPECT_EQ (tone.keyLow, 0);
    EXPECT_EQ (tone.keyHigh, 64);
    EXPECT_EQ (tone.velocityHigh, 1);
    EXPECT_EQ (tone.unison, 2);
    EXPECT_EQ (tone.chokeGroup, 3);
    EXPECT_TRUE (tone.ignoreNoteOff);
    EXPECT_EQ (tone.tune, -4800.0f);
    EXPECT_EQ (tone.envelope.attackMs, 60000.0);
    EXPECT_TRUE (tone.envelope.sustainIncrease);
    EXPECT_FALSE (tone.envelope.sustainExponential);
    EXPECT_EQ (preset.program.lfo.shape, plexa::LfoShape::Sine); // only "triangle" exactly selects the triangle
    EXPECT_EQ (preset.program.lfo.rateHz, 0.01f);
    // A lowercase "crush" is accepted here, while "Crush" is rejected in the failure cases.
    EXPECT_EQ (preset.program.modWheel, plexa::ModWheelTarget::Crush);
    EXPECT_TRUE (preset.program.mono);

    EXPECT_EQ (preset.curve.adpcmAtHalf, plexa::AdpcmDepth::Bits4);
    EXPECT_EQ (preset.curve.adpcmAtFull, plexa::AdpcmDepth::Off);
    EXPECT_EQ (preset.reverbOutputVolume[0], 10240);
    EXPECT_EQ (preset.reverbOutputVolume[1], -32768);

    // Choices are stored as their index in the order the error texts list them: "4-bit" is 2 in
    // off, 8-bit, 4-bit, 2-bit; "half echo" is 8; "18.9k-8bit" is 4. Clean, after and snap each
    // become 1.
    const std::map<juce::String, float> expected { { "crushAdpcm", 2.0f }, { "crushAntiAlias", 1.0f }, { "crushPlacement", 1.0f },
                                                   { "crushRateSnap", 1.0f }, { "reverbMode", 8.0f }, { "xaStream", 4.0f } };
    EXPECT_EQ (preset.parameters, expected); // the instrument ignores "input", even out of its range

    EXPECT_EQ (parseText (instrumentPreset ({}, R"(, "lfo": {"shape": "triangle"})"), true).preset.program.lfo.shape, plexa::LfoShape::Triangle);
    // A false snap is still stored, as 0, instead of being left out.
    EXPECT_EQ (parseText (effectPreset (R"(, "crush": {"snap": false})"), false).preset.parameters.at ("crushRateSnap"), 0.0f);
}

TEST (PresetFormatValues, EachSectionKeyLandsOnItsParameter)
{
    // Every key is set to a boundary or everyday value. -24 and 24 are the inclusive ends of
    // output and input, and mix 0 is kept as an explicit value.
    const auto result = parseText (effectPreset (R"(, "crush": {"macro": 20, "bits": 16, "rate": 11025, "tone": 60, "drive": 24, "mix": 0},
                                                    "reverb": {"mode": "Room", "mix": 15}, "output": -24, "stream": "off", "input": 24)"),
                                   false);
    ASSERT_TRUE (result.ok) << result.error;
    const std::map<juce::String, float> expected { { "crushMacro", 20.0f }, { "crushBits", 16.0f }, { "crushRate", 11025.0f },
                                                   { "crushTone", 60.0f }, { "crushDrive", 24.0f }, { "crushMix", 0.0f },
                                                   { "reverbMode", 0.0f }, { "reverbMix", 15.0f }, { "outputGain", -24.0f },
                                                   { "xaStream", 0.0f }, { "inputGain", 24.0f } };
    // output maps to outputGain and input to inputGain; every other key maps to its section's
    // parameter. "off" and "Room" both store 0.
    EXPECT_EQ (result.preset.parameters, expected);
}

TEST (PresetFormatValues, ParametersObjectIsReadLastAndUnchecked)
{
    // The parameters object comes first in the text, yet it wins over crush.macro, so it is
    // applied after the sections. Out-of-range values, unknown ids, numeric text and booleans all
    // pass through as floats.
    const auto result = parseText (effectPreset (R"(, "parameters": {"crushMacro": 70, "crushMix": 150, "somethingElse": -3.5, "reverbMix": "40", "outputGain": true},
                                                    "crush": {"macro": 20, "mix": 50})"),
                                   false);
    ASSERT_TRUE (result.ok) << result.error;
    const std::map<juce::String, float> expected { { "crushMacro", 70.0f }, { "crushMix", 150.0f }, { "somethingElse", -3.5f },
                                                   { "reverbMix", 40.0f }, { "outputGain", 1.0f } };
    EXPECT_EQ (result.preset.parameters, expected);

    // A failure earlier in the file still stops the read.
    EXPECT_FALSE (parseText (effectPreset (R"(, "parameters": {"crushMacro": 70}, "crush": {"macro": 200})"), false).ok);
}

TEST (PresetFormatValues, TheEffectIgnoresTheProgramAndABaseSkipsIt)
{
    // Invalid for an instrument: no tones and a gain above 4.
    const auto broken = R"(, "program": {"tones": [], "gain": 99})";

    const auto effect = parseText (effectPreset (broken), false);
    EXPECT_TRUE (effect.ok) << effect.error;
    EXPECT_TRUE (effect.preset.program.tones.empty());

    // With a base, the instrument reader skips the program, so no bank is needed and no tones are
    // read.
    const auto based = parseText (R"({"id": "user:Mine", "name": "Mine", "base": "pads.glass-halo")" + juce::String (broken) + "}", true, nullptr);
    EXPECT_TRUE (based.ok) << based.error;
    EXPECT_EQ (based.preset.base, "pads.glass-halo");
    EXPECT_TRUE (based.preset.program.tones.empty());
}

TEST (PresetFormatExamples, AirReadsAsTheInstrumentPreset)
{
    const auto file = repositoryFile ("resources/presets/preset-atmos-air.json");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    // "order" is checked in the raw JSON, straight from the file.
    const auto json = juce::JSON::parse (file.loadFileAsString());
    EXPECT_EQ ((int) json["order"], 1);

    const auto result = parseText (file.loadFileAsString(), true);
    ASSERT_TRUE (result.ok) << result.error;
    const auto& preset = result.preset;
    EXPECT_EQ (preset.id, "atmos.air");
    EXPECT_EQ (preset.name, "Air");
    EXPECT_EQ (preset.category, "Atmos");
    EXPECT_EQ (preset.program.velocitySensitivity, 0.3f);
    // The program gain leaves room for eight-note chords below the clamp of the voice mix; the
    // output trim gives the level back.
    EXPECT_EQ (preset.program.gain, 0.7566f);

    struct ToneCase
    {
        const char* sample;
        int keyHigh; // the highest key the console's pitch step plays in tune, with bend and vibrato
        float level;
        double attackMs, releaseMs;
    };
    // The expected tones, in file order: sample, highest key, level, attack and release.
    const ToneCase tones[] { { "air-c4", 93, 0.45f, 800.0, 2000.0 }, { "shimmer-c5", 105, 0.15f, 1200.0, 2500.0 } };
    ASSERT_EQ (preset.program.tones.size(), 2u);
    // Tones keep the order they have in the file.
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& tone = preset.program.tones[i];
        EXPECT_EQ (tone.sample, fixture().bank.indexOf (tones[i].sample)) << i;
        EXPECT_EQ (tone.keyLow, 0) << i;
        EXPECT_EQ (tone.keyHigh, tones[i].keyHigh) << i;
        EXPECT_EQ (tone.level, tones[i].level) << i;
        EXPECT_EQ (tone.envelope.attackMs, tones[i].attackMs) << i;
        EXPECT_EQ (tone.envelope.releaseMs, tones[i].releaseMs) << i;
    }

    EXPECT_EQ (preset.curve.bitsAtHalf, 12.0f);
    EXPECT_EQ (preset.curve.bitsAtFull, 6.0f);
    EXPECT_EQ (preset.curve.rateAtHalf, 22050.0f);
    EXPECT_EQ (preset.curve.rateAtFull, 8000.0f);
    EXPECT_EQ (preset.curve.adpcmAtHalf, plexa::AdpcmDepth::Bits8);
    EXPECT_EQ (preset.curve.adpcmAtFull, plexa::AdpcmDepth::Bits4);
    EXPECT_EQ (preset.reverbOutputVolume[0], 16384);

    // The output trim balances the preset against the rest of the set; the bank's samples peak near full scale.
    const std::map<juce::String, float> expected { { "crushMacro", 50.0f }, { "reverbMode", 4.0f }, { "reverbMix", 35.0f },
                                                   { "outputGain", -3.4f } };
    // Only the keys the file sets appear; parameters the file leaves out are not filled in with
    // defaults.
    EXPECT_EQ (preset.parameters, expected);

    // Without the bank the instrument cannot read it.
    EXPECT_EQ (parseText (file.loadFileAsString(), true, nullptr).error, "atmos.air: unknown sample \"air-c4\"");
}

TEST (PresetFormatExamples, GrittySamplerReadsAsTheEffectPreset)
{
    const auto file = repositoryFile ("resources/presets/preset-fx-eleven-k-sampler.json");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_EQ ((int) juce::JSON::parse (file.loadFileAsString())["order"], 9);

    // An effect preset reads without any bank.
    const auto result = parseText (file.loadFileAsString(), false, nullptr);
    ASSERT_TRUE (result.ok) << result.error;
    const auto& preset = result.preset;
    EXPECT_EQ (preset.id, "fx.eleven-k-sampler");
    EXPECT_EQ (preset.name, "Gritty 11k Sampler");
    EXPECT_EQ (preset.category, "FX");
    EXPECT_EQ (preset.curve.bitsAtFull, 6.0f);
    EXPECT_EQ (preset.curve.rateAtFull, 8000.0f);
    EXPECT_EQ (preset.curve.adpcmAtHalf, plexa::AdpcmDepth::Bits8);
    EXPECT_EQ (preset.curve.adpcmAtFull, plexa::AdpcmDepth::Bits4);

    // The curve values come from the file; crushMacro 0 is stored even though it equals the off
    // position.
    const std::map<juce::String, float> expected { { "crushMacro", 0.0f }, { "crushRate", 11025.0f }, { "crushRateSnap", 1.0f },
                                                   { "crushBits", 16.0f }, { "crushAdpcm", 2.0f }, { "crushTone", 60.0f },
                                                   { "reverbMode", 0.0f }, { "reverbMix", 15.0f } };
    EXPECT_EQ (preset.parameters, expected);
}

TEST (PresetFormatParameters, TheListsAreTheFourteenSharedIdsPlusInputGainForTheEffect)
{
    const juce::StringArray shared { "crushMacro", "crushBits", "crushRate", "crushRateSnap", "crushAdpcm", "crushTone", "crushDrive",
                                     "crushAntiAlias", "crushPlacement", "crushMix", "reverbMode", "reverbMix", "outputGain", "xaStream" };
    auto effect = shared;
    effect.add ("inputGain");
    // The instrument list is the fourteen shared ids in this order; the effect adds inputGain
    // last.
    EXPECT_EQ (PresetFormat::presetControlledParameters (true), shared);
    EXPECT_EQ (PresetFormat::presetControlledParameters (false), effect);
    // The same address on every call, so a caller may keep a reference to the list.
    EXPECT_EQ (&PresetFormat::presetControlledParameters (true), &PresetFormat::presetControlledParameters (true));
}

TEST (PresetFormatWriter, BuildsTheUserPresetFromTheOneInUse)
{
    Preset factory;
    factory.id = "pads.glass-halo";
    factory.name = "Glass Halo";
    factory.program.tones.resize (2);
    // Fields in order: bits at half and full, rate at half and full, ADPCM depth at half and full.
    factory.curve = { 10.0f, 3.0f, 16000.0f, 4000.0f, plexa::AdpcmDepth::Bits8, plexa::AdpcmDepth::Off };
    factory.reverbOutputVolume = { 10240, -5 };
    factory.parameters["crushMacro"] = 12.0f;

    const std::map<juce::String, float> values { { "crushMacro", 33.0f }, { "reverbMix", 7.5f }, { "volume", -6.0f } };

    Preset saved;
    juce::String error;
    // Surrounding spaces and the tab are trimmed, while the slash is kept in both the name and the
    // id. The id is "user:" followed by the name.
    ASSERT_TRUE (PresetFormat::makeUserPreset ("  My Pad/2 \t", factory, values, false, saved, error)) << error;
    EXPECT_EQ (saved.name, "My Pad/2");
    EXPECT_EQ (saved.id, "user:My Pad/2");
    EXPECT_EQ (saved.category, "User");
    EXPECT_TRUE (saved.isUser);
    EXPECT_EQ (saved.base, "pads.glass-halo");
    // The user preset keeps only a base pointing at the factory id. The tones are not copied, but
    // the curve and reverb words are.
    EXPECT_TRUE (saved.program.tones.empty());
    EXPECT_EQ (saved.curve.bitsAtHalf, 10.0f);
    EXPECT_EQ (saved.curve.adpcmAtFull, plexa::AdpcmDepth::Off);
    EXPECT_EQ (saved.reverbOutputVolume[0], 10240);
    EXPECT_EQ (saved.reverbOutputVolume[1], -5);

    // Exactly the controlled parameters, 0 for those without a value; "volume" is not one.
    ASSERT_EQ (saved.parameters.size(), 15u);
    for (const auto& id : PresetFormat::presetControlledParameters (false))
        EXPECT_EQ (saved.parameters.at (id), values.count (id) != 0 ? values.at (id) : 0.0f) << id;
    EXPECT_EQ (saved.parameters.count ("volume"), 0u);

    // Saving over a user preset keeps pointing at the factory preset underneath.
    Preset again;
    ASSERT_TRUE (PresetFormat::makeUserPreset ("Again", saved, values, true, again, error));
    // The base is taken from the source's base, not its "user:" id, so a chain of saves still
    // points at the factory preset.
    EXPECT_EQ (again.base, "pads.glass-halo");
    // Saving for the instrument writes the fourteen shared ids only.
    EXPECT_EQ (again.parameters.size(), 14u);
    EXPECT_EQ (again.parameters.count ("inputGain"), 0u);

    for (const auto* blank : { "", "   ", "\t\n" })
    {
        juce::String blankError;
        // A name that trims to nothing is refused with this message, in both modules.
        EXPECT_FALSE (PresetFormat::makeUserPreset (blank, factory, values, true, again, blankError));
        EXPECT_EQ (blankError, "Give the preset a name.");
    }
}

TEST (PresetFormatWriter, JsonHasTheSavedKeysInOrder)
{
    Preset preset;
    preset.id = "user:A";
    preset.name = "A";
    preset.category = "User";
    preset.base = "pads.glass-halo";
    preset.program.tones.resize (1);
    preset.parameters = { { "reverbMix", 20.0f }, { "crushMacro", 0.25f } };

    // Property names come back in the order they were added, so key order in the output is
    // checked.
    auto propertyNames = [] (const juce::var& object) {
        juce::StringArray names;
        for (const auto& property : object.getDynamicObject()->getProperties())
            names.add (property.name.toString());
        return names;
    };

    const auto json = PresetFormat::toJson (preset);
    // No program key, even though the preset has a tone, and no reverb key while both words are
    // 16384.
    EXPECT_EQ (propertyNames (json), juce::StringArray ({ "id", "name", "category", "base", "crush", "parameters" }));
    EXPECT_EQ (propertyNames (json["crush"]), juce::StringArray ({ "curve" }));
    EXPECT_EQ (propertyNames (json["crush"]["curve"]),
               juce::StringArray ({ "bitsAtHalf", "bitsAtFull", "rateAtHalf", "rateAtFull", "adpcmAtHalf", "adpcmAtFull" }));
    // The default curve depths are written as text, not as indices.
    EXPECT_EQ (json["crush"]["curve"]["adpcmAtHalf"].toString(), "4-bit");
    EXPECT_EQ (json["crush"]["curve"]["adpcmAtFull"].toString(), "2-bit");
    // parameters are written in the map's sorted order, not the order they were assigned.
    EXPECT_EQ (propertyNames (json["parameters"]), juce::StringArray ({ "crushMacro", "reverbMix" })); // the map's order

    // The reverb words appear only when they differ from 16384, 16384.
    for (const auto& words : { std::array<std::int16_t, 2> { 16384, 0 }, std::array<std::int16_t, 2> { 0, 16384 } })
    {
        preset.reverbOutputVolume = words;
        const auto withReverb = PresetFormat::toJson (preset);
        EXPECT_EQ (propertyNames (withReverb), juce::StringArray ({ "id", "name", "category", "base", "crush", "reverb", "parameters" }));
        EXPECT_EQ (propertyNames (withReverb["reverb"]), juce::StringArray ({ "outputVolume" }));
        EXPECT_EQ ((int) withReverb["reverb"]["outputVolume"][0], words[0]);
        EXPECT_EQ ((int) withReverb["reverb"]["outputVolume"][1], words[1]);
    }
}

TEST (PresetFormatWriter, AWrittenFileReadsBackAsTheSamePreset)
{
    TemporaryFolder temporary;
    // The nested folders do not exist yet; the writer creates them.
    const auto folder = temporary.folder.getChildFile ("Korvel/Presets/FX");

    Preset current;
    current.id = "fx.console-room";
    // Values chosen to test exact float round trips: an odd fraction for the rate, and the extreme
    // 16-bit words.
    current.curve = { 11.5f, 1.0f, 4696.123f, 500.0f, plexa::AdpcmDepth::Off, plexa::AdpcmDepth::Bits8 };
    current.reverbOutputVolume = { -32768, 32767 };
    const std::map<juce::String, float> values { { "crushMacro", 0.1f },      { "crushBits", 23.94f }, { "crushRate", 4696.1235f },
                                                 { "crushRateSnap", 1.0f },   { "crushTone", 1.0f / 3.0f }, { "outputGain", -0.0001f },
                                                 { "inputGain", 1.0e-7f },   { "crushDrive", 24.0f } };

    // Both modules write the same file name, so the second pass overwrites the first.
    for (const bool instrument : { true, false })
    {
        Preset saved;
        juce::String error;
        ASSERT_TRUE (PresetFormat::makeUserPreset ("Round Trip", current, values, instrument, saved, error));
        ASSERT_TRUE (PresetFormat::writeUserPresetFile (saved, folder, error)) << error;

        const auto file = folder.getChildFile ("Round Trip.json");
        ASSERT_TRUE (file.existsAsFile());
        const auto text = file.loadFileAsString();
        // No program key or value is written, whatever its case.
        EXPECT_FALSE (text.containsIgnoreCase ("program"));
        // 0.1f is written in its shortest form, so a float written imprecisely as a long decimal
        // would fail here.
        EXPECT_TRUE (text.contains ("\"crushMacro\": 0.1")) << text;

        // The file reads back without a bank because it has a base.
        const auto back = parseText (text, instrument, nullptr);
        ASSERT_TRUE (back.ok) << back.error;
        EXPECT_EQ (back.preset.id, "user:Round Trip");
        EXPECT_EQ (back.preset.name, "Round Trip");
        EXPECT_EQ (back.preset.category, "User");
        EXPECT_EQ (back.preset.base, "fx.console-room");
        EXPECT_EQ (back.preset.curve.bitsAtHalf, current.curve.bitsAtHalf);
        EXPECT_EQ (back.preset.curve.bitsAtFull, current.curve.bitsAtFull);
        EXPECT_EQ (back.preset.curve.rateAtHalf, current.curve.rateAtHalf);
        EXPECT_EQ (back.preset.curve.rateAtFull, current.curve.rateAtFull);
        EXPECT_EQ (back.preset.curve.adpcmAtHalf, current.curve.adpcmAtHalf);
        EXPECT_EQ (back.preset.curve.adpcmAtFull, current.curve.adpcmAtFull);
        EXPECT_EQ (back.preset.reverbOutputVolume, current.reverbOutputVolume);
        // Exact float equality for every parameter, including 1/3, -0.0001 and 1e-7.
        EXPECT_EQ (back.preset.parameters, saved.parameters); // exact floats, written over the same file
    }
}

TEST (PresetFormatWriter, FileNamesStayInsideTheFolder)
{
    TemporaryFolder temporary;
    const auto folder = temporary.folder.getChildFile ("a/b/Presets");

    struct Case
    {
        const char* typed;
        const char* fileName;
    };
    // Slashes are removed, surrounding spaces trimmed, and leading dots dropped; a name that is
    // left empty becomes "Preset". "/etc/passwd" becomes "etcpasswd".
    const Case cases[] { { " My Pad/2 ", "My Pad2.json" }, { "///", "Preset.json" }, { "../../x", "x.json" },
                         { "..", "Preset.json" }, { "/etc/passwd", "etcpasswd.json" } };
    for (const auto& c : cases)
    {
        Preset preset;
        juce::String error;
        ASSERT_TRUE (PresetFormat::makeUserPreset (c.typed, {}, {}, false, preset, error)) << c.typed;
        ASSERT_TRUE (PresetFormat::writeUserPresetFile (preset, folder, error)) << c.typed << ": " << error;
        EXPECT_TRUE (folder.getChildFile (c.fileName).existsAsFile()) << c.typed;
    }

    // Nothing was written anywhere but directly inside the folder.
    EXPECT_EQ (folder.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 0);
    // 3 directories (a, a/b, a/b/Presets) plus 4 files: the five names produce "Preset.json"
    // twice, so one file replaces another.
    EXPECT_EQ (temporary.folder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 3 + 4);
}

TEST (PresetFormatWriter, ReplacesAnExistingFile)
{
    TemporaryFolder temporary;
    Preset current;
    current.id = "pads.glass-halo";
    for (const float macro : { 10.0f, 90.0f })
    {
        Preset preset;
        juce::String error;
        // The same name twice, with a different macro each time.
        ASSERT_TRUE (PresetFormat::makeUserPreset ("Same", current, { { "crushMacro", macro } }, true, preset, error));
        ASSERT_TRUE (PresetFormat::writeUserPresetFile (preset, temporary.folder, error)) << error;
    }
    const auto back = parseText (temporary.folder.getChildFile ("Same.json").loadFileAsString(), true, nullptr);
    ASSERT_TRUE (back.ok) << back.error;
    EXPECT_EQ (back.preset.parameters.at ("crushMacro"), 90.0f);
    // The second write replaced the first instead of adding a numbered copy.
    EXPECT_EQ (temporary.folder.findChildFiles (juce::File::findFiles, false).size(), 1);
}

TEST (PresetFormatWriter, ReportsAFolderOrFileItCannotMake)
{
    TemporaryFolder temporary;
    Preset preset;
    juce::String error;
    ASSERT_TRUE (PresetFormat::makeUserPreset ("Blocked", {}, {}, true, preset, error));

    // A plain file where a parent folder should be.
    const auto plainFile = temporary.folder.getChildFile ("Korvel");
    // A plain file named Korvel blocks the creation of the folders beneath it.
    ASSERT_TRUE (plainFile.replaceWithText ("not a folder"));
    const auto folder = plainFile.getChildFile ("Presets/Instrument");
    EXPECT_FALSE (PresetFormat::writeUserPresetFile (preset, folder, error));
    // The message names the full folder requested, not the file that blocks it.
    EXPECT_EQ (error, "Couldn't create " + folder.getFullPathName());

    // A folder (not empty, so it cannot simply be replaced) where the preset file should be.
    const auto target = temporary.folder.getChildFile ("Blocked.json");
    ASSERT_TRUE (target.createDirectory().wasOk());
    // The file inside keeps the folder from being simply replaced.
    ASSERT_TRUE (target.getChildFile ("inside").replaceWithText ("x"));
    EXPECT_FALSE (PresetFormat::writeUserPresetFile (preset, temporary.folder, error));
    // The message names the preset file's full path.
    EXPECT_EQ (error, "Couldn't write " + target.getFullPathName());
}
