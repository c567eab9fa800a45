// One module's processor, created in-process as the plug-in wrapper creates it: programs,
// presets, chain settings, state save and restore against hostile host bytes, the audio paths
// and the editor.
#include "dsp/Adpcm.h"
#include "dsp/SampleBank.h"
#include "dsp/SpuReverb.h"
#include "dsp/StreamingResampler.h"
#include "plugin/PlexaProcessorBase.h"
#if KORVEL_INSTRUMENT
 #include "plugin/PlexaInstrumentProcessor.h"
#else
 #include "plugin/PlexaFxProcessor.h"
#endif

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

// Heap allocations made by this thread while `countAllocations` is set.
namespace
{
// Set only around each processBlock call in ProcessBlockNeverAllocates. Being thread_local, it
// lets allocations made by other threads leave the count untouched, and it does the same for the
// counter below.
thread_local bool countAllocations = false;
thread_local long allocations = 0;
} // namespace

// This replaces the global operator new for the whole test program. While the flag is set on this
// thread it counts one allocation per call. A zero-byte request asks malloc for one byte, so each
// call still gets a distinct non-null pointer. A failed malloc throws std::bad_alloc, as a
// throwing operator new must.
void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// This forwards to the single-object form, so an array allocation is counted exactly once.
void* operator new[] (std::size_t size)
{
    return operator new (size);
}

// The nothrow forms too (std::stable_sort's buffer comes from one): each must pair with the
// deletes below, and an allocation through them on the audio thread counts the same.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // Unlike the throwing form, a failed malloc here returns null instead of throwing, while the
    // counting stays the same.
    if (countAllocations)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}

// This forwards with the same tag, so it is counted once and returns null on failure.
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}

// The replacements pair malloc with free; GCC cannot see that through operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete (void* p) noexcept { std::free (p); }
// Every new above takes its memory from malloc, so every delete form, sized or nothrow, hands it
// straight to free. The size argument of the sized forms is ignored.
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

namespace
{
// This is decided at run time from the plug-in's name, while ModuleProcessor is picked at compile
// time. Expected values across the tests branch on this flag.
const bool instrument = juce::String (JucePlugin_Name) == "Korvel";

#if KORVEL_INSTRUMENT
using ModuleProcessor = PlexaInstrumentProcessor;
#else
using ModuleProcessor = PlexaFxProcessor;
#endif

// This builds the processor through createPluginFilter, the same factory the plug-in wrapper
// calls, and takes ownership of the raw pointer.
std::unique_ptr<juce::AudioProcessor> create()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}

// This is a linear scan over every parameter. Parameters that are not RangedAudioParameter are
// skipped, and nullptr is returned when no id matches.
juce::RangedAudioParameter* find (juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param); ranged != nullptr && ranged->paramID == id)
            return ranged;
    return nullptr;
}

// The plain value goes through the parameter's own range to a 0..1 value before it is set, and
// setting it notifies the host and listeners. A missing id fails the ASSERT, which returns only
// from this helper; the calling test carries on.
void setPlain (juce::AudioProcessor& p, const juce::String& id, float value)
{
    auto* param = find (p, id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Every parameter's normalised value, in order.
std::vector<float> values (juce::AudioProcessor& p)
{
    // These values are compared element by element, so they are only comparable between processors
    // whose parameters come in the same order.
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    // This is the blob a host would store for the session.
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock binaryXml (const juce::String& xmlText)
{
    // When the text does not parse, the block stays empty, and callers then pass an empty state.
    // copyXmlToBinary writes the layout that the state test checks ("VC2!", a length, the text).
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

juce::MemoryBlock bytes (std::initializer_list<int> list, const juce::String& tail = {})
{
    // Each int contributes exactly one byte: the first byte of its storage, which is the low byte
    // on little-endian machines, so 0xff becomes a single 0xff byte. The tail follows as UTF-8
    // with no terminating null.
    juce::MemoryBlock block;
    for (int b : list)
        block.append (&b, 1);
    block.append (tail.toRawUTF8(), tail.getNumBytesAsUTF8());
    return block;
}

// A state blob ("VC2!", the text's length, the text) around the bytes given in hex.
juce::MemoryBlock stateOfHexText (const char* hex)
{
    // Unlike a saved state, the blob built here has no trailing zero byte after the text.
    juce::MemoryBlock text;
    text.loadFromHexString (hex);
    juce::MemoryBlock block ("VC2!", 4);
    // swapIfBigEndian keeps the four length bytes in little-endian order on any machine, the same
    // order the saved-state test reads back with memcpy.
    const auto length = juce::ByteOrder::swapIfBigEndian ((uint32_t) text.getSize());
    block.append (&length, 4);
    block.append (text.getData(), text.getSize());
    return block;
}

class Processor : public ::testing::Test
{
protected:
    // Each TEST_F gets a fresh processor from the factory.
    std::unique_ptr<juce::AudioProcessor> processor = create();
};

TEST_F (Processor, HasOneNamedProgram)
{
    EXPECT_EQ (processor->getName(), instrument ? "Korvel" : "Korvel FX");
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    // Out-of-range indexes such as 1 and -1 must still yield a name rather than an empty string.
    for (int index : { 0, 1, -1 })
        EXPECT_TRUE (processor->getProgramName (index).isNotEmpty()) << index;
    EXPECT_EQ (processor->acceptsMidi(), instrument);
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
}

TEST_F (Processor, SavesItsStateAsBinaryXmlOfTheParameterTree)
{
    const auto state = stateOf (*processor);
    // A blob has 4 magic bytes, a 4-byte length, at least one text byte and a trailing zero, so
    // more than 9 bytes in all.
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (std::memcmp (state.getData(), "VC2!", 4), 0);
    uint32_t length = 0;
    std::memcpy (&length, static_cast<const char*> (state.getData()) + 4, 4);
    // The length counts only the text. For example, 300 text bytes give a 309-byte blob whose
    // length field reads 300.
    EXPECT_EQ (length, state.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (state.getData())[state.getSize() - 1], 0);

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Brannic");
    // The difference of five matches the six instrument-only ids checked further down, minus
    // inputGain, which only the effect has.
    EXPECT_EQ (xml->getNumChildElements(), instrument ? 20 : 15);
    auto* first = xml->getChildElement (0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getTagName(), "PARAM");
    EXPECT_TRUE (first->hasAttribute ("id") && first->hasAttribute ("value"));
}

TEST_F (Processor, RestoresSavedValuesIntoANewInstance)
{
    // Each value is moved away from its default, so a restore that silently left defaults in place
    // would show up in the comparison.
    setPlain (*processor, "crushMacro", 73.4f);
    setPlain (*processor, "reverbMode", 6.0f);
    setPlain (*processor, "crushRate", 11025.0f);
    setPlain (*processor, instrument ? "voices" : "inputGain", instrument ? 8.0f : -12.5f);
    const auto state = stateOf (*processor);

    auto restored = create();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    // The comparison uses normalised values; the 1e-6 tolerance allows for the text round trip
    // through the XML.
    const auto expected = values (*processor), actual = values (*restored);
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-6f) << processor->getParameters()[(int) i]->getName (50);
}

TEST_F (Processor, IgnoresHostileStateAndKeepsItsValues)
{
    setPlain (*processor, "crushMacro", 12.0f);
    const auto before = values (*processor);
    const auto valid = stateOf (*processor);

    // Among these cases, the two 4-byte lengths read as 0x7fffffff and 0xffffffff, far beyond the
    // bytes that follow. One case has a wrong magic byte, and two are well-formed binary XML with
    // the wrong root. The embedded \0 in one tail ends the juce::String early, so that byte is
    // never appended.
    const juce::MemoryBlock cases[] = {
        {},
        bytes ({ 'V' }),
        bytes ({ 'V', 'C', '2', '!' }),
        bytes ({ 'V', 'C', '2', '!', 0, 0, 0, 0 }),
        bytes ({ 'V', 'C', '2', '!', 0, 0, 0, 0, 0 }),
        bytes ({ 'V', 'C', '2', '!', 0xff, 0xff, 0xff, 0x7f }, "<Brannic><PARAM id=\"crushMacro\" value=\"90\"/>"),
        bytes ({ 'V', 'C', '2', '!', 0xff, 0xff, 0xff, 0xff }, "<Brannic/>"),
        bytes ({ 'V', 'C', '2', '!', 20, 0, 0, 0 }, "not xml at all, at all"),
        bytes ({ 'X', 'C', '2', '!', 20, 0, 0, 0 }, "<Brannic></Brannic>\0"),
        binaryXml ("<Other><PARAM id=\"crushMacro\" value=\"90\"/></Other>"),
        binaryXml ("<PARAM id=\"crushMacro\" value=\"90\"/>"),
        // Text that is not UTF-8: a lead byte whose continuation bytes are missing.
        bytes ({ 'V', 'C', '2', '!', 40, 0, 0, 0 }, "<Brannic><PARAM id=\"crushMacro\" value=\"9\xf0"),
        bytes ({ 'V', 'C', '2', '!', 12, 0, 0, 0 }, "\xf8<Brannic/>"),
        // Constructs the XML reader can loop on forever; a state never holds them.
        bytes ({ 'V', 'C', '2', '!', 82, 0, 0, 0 }, "<?xml version=\"1.0\"?>\n<Brannic preset=\"x\">\rPA<?x?>anniRAM"),
        bytes ({ 'V', 'C', '2', '!', 60, 0, 0, 0 }, "<Brannic><!-- <PARAM id=\"crushMacro\" value=\"90\"/> --></Brannic>"),
        // Found by the state fuzzer: text ending in an unterminated character reference made
        // JUCE's own XML reader read past the end of its buffer.
        stateOfHexText ("3c3f786d6c207265225554462d38223f3e0a3c4272413e3c507265225554462d38223f3e0a3c4272413e3c50414d"
                        "203d2266784e346a756365316a7563653138417564696f503de090916c207265225554462d34223f3e0a2842"
                        "72413e2065743d2266737072736f61262378"),
    };
    // Every malformed blob must leave all values exactly as they were. On failure the base64 of
    // the blob is printed so the case can be reproduced.
    for (const auto& blob : cases)
    {
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (values (*processor), before) << blob.toBase64Encoding();
    }
    // A null pointer that comes with a positive size must also be ignored.
    processor->setStateInformation (nullptr, 100);
    EXPECT_EQ (values (*processor), before);

    // A state cut short anywhere is either ignored or, at worst, restores what it still holds;
    // it never crashes and never leaves a value out of range.
    for (size_t size = 0; size < valid.getSize(); ++size)
    {
        // Every prefix length from 0 up to one short of the full state is tried. A prefix may be
        // partly applied, so only the 0..1 range is asserted, not equality with the values from
        // before.
        processor->setStateInformation (valid.getData(), (int) size);
        for (auto* param : processor->getParameters())
            ASSERT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f) << size;
    }
}

TEST_F (Processor, ClampsAbsurdValuesInAState)
{
    // The root tag here is lowercase and carries a preset attribute. The expectations on
    // crushMacro and crushBits below require this state to be read rather than rejected.
    const auto blob = binaryXml ("<brannic preset=\"x\">"
                                 "<PARAM id=\"crushMacro\" value=\"1e30\"/>"
                                 "<PARAM id=\"crushBits\" value=\"-5\"/>"
                                 "<PARAM id=\"crushRate\" value=\"nan\"/>"
                                 "<PARAM id=\"reverbMix\" value=\"-inf\"/>"
                                 "<PARAM id=\"noSuchParameter\" value=\"3\"/>"
                                 "</brannic>");
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    // NaN and -inf are only required to end up finite and within 0..1. The unknown id must be
    // ignored without disturbing anything else.
    for (auto* param : processor->getParameters())
    {
        const float v = param->getValue();
        ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << param->getName (50);
    }
    // The value 1e30 clamps to the top of the range and -5 clamps to the bottom.
    EXPECT_EQ (find (*processor, "crushMacro")->getValue(), 1.0f);
    EXPECT_EQ (find (*processor, "crushBits")->getValue(), 0.0f);
}

TEST_F (Processor, EditorDrawsItsWindow)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 920);
    EXPECT_EQ (editor->getHeight(), 640);

    // Every fourth pixel in each direction is sampled. Fewer than three distinct ARGB values
    // counts as a blank window.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 2u) << "a blank window";

    // Spaces are removed from the plug-in name, so "Korvel FX" gives "KorvelFX-editor.png".
    const auto file = juce::File (KORVEL_TEST_ARTEFACTS).getChildFile (juce::String (JucePlugin_Name).removeCharacters (" ") + "-editor.png");
    // juce::FileOutputStream appends to an existing file, so the old snapshot is deleted first to
    // keep the PNG whole.
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out));
}
std::unique_ptr<ModuleProcessor> createModule()
{
    // The downcast gives access to module-only members such as choosePreset and
    // computeChainSettings. dynamic_cast yields null if the factory returns another type.
    return std::unique_ptr<ModuleProcessor> (dynamic_cast<ModuleProcessor*> (createPluginFilter()));
}

float plain (juce::AudioProcessor& p, const juce::String& id)
{
    auto* param = find (p, id);
    // This returns the value in the parameter's own units, or -1 when no parameter has that id.
    return param != nullptr ? param->convertFrom0to1 (param->getValue()) : -1.0f;
}

// A preset of the test's own: a curve, reverb words and a few parameter values.
Preset testPreset (const juce::String& id, std::map<juce::String, float> values)
{
    Preset preset;
    preset.id = id;
    preset.name = "Test " + id;
    preset.category = instrument ? "Pads" : "FX";
    // These curve values are not read by the chain-settings test, which uses its own runtime.
    preset.curve = { 10.0f, 4.0f, 16000.0f, 4000.0f, plexa::AdpcmDepth::Bits8, plexa::AdpcmDepth::Bits2 };
    preset.reverbOutputVolume = { 8192, -16384 };
    preset.parameters = std::move (values);
    return preset;
}

// Settings at which the chain only delays.
void setNeutral (juce::AudioProcessor& p)
{
    // crushBits 24 is the setting shown as "24 bit (off)", and crushRate 44100 is the top of the
    // rate range. Together with a zero macro, full crushMix and zero reverbMix, this leaves only
    // the delay that EffectAudio checks sample for sample.
    for (const auto& [id, v] : std::initializer_list<std::pair<const char*, float>> {
             { "crushMacro", 0.0f }, { "crushBits", 24.0f }, { "crushRate", 44100.0f }, { "crushAdpcm", 0.0f },
             { "crushTone", 0.0f }, { "crushDrive", 0.0f }, { "crushMix", 100.0f }, { "reverbMix", 0.0f },
             { "xaStream", 0.0f }, { "outputGain", 0.0f } })
        setPlain (p, id, v);
    // The gain parameters differ by module: only the effect has inputGain and only the instrument
    // has volume.
    if (! instrument)
        setPlain (p, "inputGain", 0.0f);
    else
        setPlain (p, "volume", 0.0f);
}

TEST (ProcessorParameters, ShowTheirValuesAsMusiciansReadThem)
{
    auto p = createModule();
    struct Case { const char* id; float value; const char* text; };
    // The boundary for showing "off" lies between 23.94 and 23.95 bits. The halves 12.5 and 13.5
    // show as "12%" and "14%", so the text does not round every half upward.
    const Case cases[] = {
        { "crushBits", 23.95f, "24 bit (off)" }, { "crushBits", 23.94f, "23.9 bit" }, { "crushBits", 12.0f, "12.0 bit" },
        { "crushRate", 500.0f, "500 Hz" }, { "crushRate", 5000.0f, "5.00 kHz" }, { "crushRate", 44100.0f, "44.1 kHz" },
        { "outputGain", 12.0f, "+12.0 dB" }, { "outputGain", 0.0f, "0.0 dB" }, { "outputGain", -6.0f, "-6.0 dB" },
        { "crushMacro", 50.0f, "50%" }, { "crushMacro", 12.5f, "12%" }, { "crushMacro", 13.5f, "14%" },
    };
    for (const auto& c : cases)
    {
        auto* param = find (*p, c.id);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), 32), c.text) << c.id << " " << c.value;
    }

    // The rate travels in equal frequency ratios: the middle of the range is the geometric mean.
    auto* rate = find (*p, "crushRate");
    // The mean is sqrt(500 × 44100) ≈ 4695.7 Hz, which the next line expects to display as "4.70
    // kHz".
    EXPECT_NEAR (rate->convertFrom0to1 (0.5f), std::sqrt (500.0f * 44100.0f), 1.0f);
    EXPECT_EQ (rate->getText (0.5f, 32), "4.70 kHz");

    // Every ranged parameter carries version hint 1, except xaStream, which carries 2.
    for (auto* param : p->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            EXPECT_EQ (ranged->getVersionHint(), ranged->paramID == "xaStream" ? 2 : 1) << ranged->paramID;

    // The default reverb mix differs by module: 20 % for the instrument and 25 % for the effect.
    EXPECT_EQ (find (*p, "reverbMix")->convertFrom0to1 (find (*p, "reverbMix")->getDefaultValue()), instrument ? 20.0f : 25.0f);
    if (instrument)
    {
        auto* volume = find (*p, "volume");
        // 0 dB must sit at (48/54)^2.5 ≈ 0.745 on the normalised scale.
        EXPECT_NEAR (volume->convertTo0to1 (0.0f), std::pow (48.0f / 54.0f, 2.5f), 1e-5f);
        EXPECT_EQ (find (*p, "inputGain"), nullptr);
    }
    else
    {
        for (const char* id : { "volume", "voices", "attack", "release", "detune", "bendRange" })
            EXPECT_EQ (find (*p, id), nullptr) << id;
    }
}

TEST (ProcessorPresets, ChoosingAPresetResetsOnlyThePresetControlledParameters)
{
    auto p = createModule();
    // These values are set away from their defaults before the preset is chosen, so the test can
    // see which of them the preset resets.
    setPlain (*p, "crushMix", 30.0f);
    setPlain (*p, "reverbMode", 6.0f);
    if (instrument)
        setPlain (*p, "volume", -6.0f);

    // The preset sets only two values. The other preset-controlled parameters are expected to
    // return to their defaults, while volume keeps the user's setting.
    p->choosePreset (testPreset ("test.one", { { "crushMacro", 80.0f }, { "reverbMix", 42.0f } }));

    EXPECT_NEAR (plain (*p, "crushMacro"), 80.0f, 1e-3f);
    EXPECT_NEAR (plain (*p, "reverbMix"), 42.0f, 1e-3f);
    EXPECT_NEAR (plain (*p, "crushMix"), 100.0f, 1e-3f) << "back to its default";
    EXPECT_EQ (plain (*p, "reverbMode"), 0.0f);
    if (instrument)
    {
        EXPECT_NEAR (plain (*p, "volume"), -6.0f, 0.06f) << "not a preset's to change";
    }
    EXPECT_EQ (p->getProgramName (0), "Test test.one");
    // The chosen preset's id is stored as a "preset" property on the value-tree state, beside the
    // program name shown to the host.
    EXPECT_EQ (p->getValueTreeState().state.getProperty ("preset").toString(), "test.one");
}

TEST (ProcessorPresets, RetiresRuntimesOnlyOnceTheAudioThreadLetsGo)
{
    auto p = createModule();
    p->prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    p->choosePreset (testPreset ("test.a", {}));
    buffer.clear();
    // processBlock must run before the timer so that test.a is held by the audio side when test.b
    // is published.
    p->processBlock (buffer, midi); // the audio thread now holds test.a
    const auto* held = p->getPresetHandover().getClaimed();
    p->choosePreset (testPreset ("test.b", {}));
    // While test.a is still claimed, the timer must not retire it, so it has to appear in the kept
    // list.
    p->timerCallback();
    const auto kept = p->getPresetHandover().getKept();
    EXPECT_TRUE (std::find (kept.begin(), kept.end(), held) != kept.end());

    buffer.clear();
    p->processBlock (buffer, midi); // claims test.b, lets test.a go
    // After the audio side has claimed test.b, the timer leaves exactly one kept runtime, the
    // published one.
    p->timerCallback();
    ASSERT_EQ (p->getPresetHandover().getKept().size(), 1u);
    EXPECT_EQ (p->getPresetHandover().getKept().front(), p->getPresetHandover().getPublished());
}

TEST (ProcessorPresets, RestoringAStateWithAnUnknownPresetKeepsTheSavedValues)
{
    auto p = createModule();
    p->choosePreset (testPreset ("test.gone", { { "crushMacro", 64.0f } }));
    setPlain (*p, "crushMix", 25.0f);
    const auto state = stateOf (*p);

    auto restored = createModule();
    // The restored instance has no preset named "test.gone" in its library, yet both saved values
    // must come back unchanged.
    restored->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (plain (*restored, "crushMacro"), 64.0f, 1e-3f);
    EXPECT_NEAR (plain (*restored, "crushMix"), 25.0f, 1e-3f);
    const auto& factory = restored->getPresetLibrary().getPresets();
    // The program name falls back to the first factory preset's name, or to "Init" when the
    // library is empty.
    EXPECT_EQ (restored->getProgramName (0), factory.empty() ? juce::String ("Init") : factory.front().name);
}

TEST (ProcessorChainSettings, SnapsTheRateToTheNearestOctave)
{
    auto p = createModule();
    // The macro is zeroed first so the crusher's rate follows crushRate alone. The chain-settings
    // tests below do the same.
    setPlain (*p, "crushMacro", 0.0f);
    setPlain (*p, "crushRateSnap", 1.0f);
    // This is the geometric mean of 11025 and 22050, about 15591.6 Hz. The cases expect it to snap
    // down to 11025.
    const float between = std::sqrt (11025.0f * 22050.0f);
    struct Case { float rate, expected; };
    // With snapping on, the expected rates are only 11025, 22050 and 44100. 15000 snaps to 11025
    // and 16000 to 22050, because 15591.6 is the midpoint in ratio. 30000 stays on 22050, below
    // the 31183 midpoint, and 500 rises to 11025.
    for (const auto& c : { Case { 15000.0f, 11025.0f }, Case { 16000.0f, 22050.0f }, Case { between, 11025.0f },
                           Case { 500.0f, 11025.0f }, Case { 40000.0f, 44100.0f }, Case { 30000.0f, 22050.0f } })
    {
        setPlain (*p, "crushRate", c.rate);
        EXPECT_EQ (p->computeChainSettings (nullptr, 0.0f).crusher.rate, c.expected) << c.rate;
    }
    // With snapping off, the rate passes through within 1 Hz.
    setPlain (*p, "crushRateSnap", 0.0f);
    setPlain (*p, "crushRate", 15000.0f);
    EXPECT_NEAR (p->computeChainSettings (nullptr, 0.0f).crusher.rate, 15000.0f, 1.0f);
}

TEST (ProcessorChainSettings, FollowsTheParametersAndTheRuntime)
{
    auto p = createModule();
    setPlain (*p, "crushMacro", 0.0f);
    setPlain (*p, "crushBits", 10.0f);
    setPlain (*p, "crushAdpcm", 2.0f);
    setPlain (*p, "crushTone", 40.0f);
    setPlain (*p, "crushDrive", 6.0f);
    setPlain (*p, "crushAntiAlias", 1.0f);
    setPlain (*p, "crushPlacement", 1.0f);
    setPlain (*p, "crushMix", 70.0f);
    setPlain (*p, "reverbMode", 5.0f);
    setPlain (*p, "reverbMix", 30.0f);
    setPlain (*p, "xaStream", 4.0f);

    // Without a runtime, each field follows its parameter. For example, tone 40 gives 0.4, mix 70
    // gives 0.7, crushAdpcm 2 gives Bits4, xaStream 4 gives Half8, and placement 1 puts the crush
    // after the reverb.
    const auto none = p->computeChainSettings (nullptr, 1.0f);
    EXPECT_NEAR (none.crusher.bits, 10.0f, 1e-3f);
    EXPECT_EQ (none.crusher.adpcm, plexa::AdpcmDepth::Bits4);
    EXPECT_NEAR (none.crusher.tone, 0.4f, 1e-5f);
    EXPECT_NEAR (none.crusher.driveDb, 6.0f, 1e-4f);
    EXPECT_TRUE (none.crusher.antiAlias);
    EXPECT_TRUE (none.crusher.reconstruction);
    EXPECT_NEAR (none.crushMix, 0.7f, 1e-5f);
    EXPECT_TRUE (none.crushAfterReverb);
    EXPECT_EQ (none.reverbMode, 5);
    EXPECT_NEAR (none.reverbMix, 0.3f, 1e-5f);
    EXPECT_EQ (none.reverbOutputLeft, 1.0f);
    EXPECT_EQ (none.xaMode, plexa::XaMode::Half8);

    // The mod wheel drives the macro only for a program that gives it to the crush.
    PresetRuntime runtime;
    runtime.curve = { 12.0f, 6.0f, 22050.0f, 8000.0f, plexa::AdpcmDepth::Bits8, plexa::AdpcmDepth::Bits4 };
    // With these values the expected reverb outputs are 1.0 for 16384 and 0.5 for 8192.
    runtime.reverbOutputVolume = { 16384, 8192 };
    runtime.program.modWheel = plexa::ModWheelTarget::Vibrato;
    // With the wheel at 1.0 but assigned to vibrato, the crush stays at the parameter's 10 bits.
    EXPECT_NEAR (p->computeChainSettings (&runtime, 1.0f).crusher.bits, 10.0f, 1e-3f);
    runtime.program.modWheel = plexa::ModWheelTarget::Crush;
    const auto wheel = p->computeChainSettings (&runtime, 1.0f);
    // With the wheel at 1.0 assigned to the crush, the runtime curve's far-end values are taken: 6
    // bits, 8000 Hz and Bits4.
    EXPECT_NEAR (wheel.crusher.bits, 6.0f, 1e-4f);
    EXPECT_NEAR (wheel.crusher.rate, 8000.0f, 1.0f);
    EXPECT_EQ (wheel.crusher.adpcm, plexa::AdpcmDepth::Bits4);
    EXPECT_EQ (wheel.reverbOutputLeft, 1.0f);
    EXPECT_EQ (wheel.reverbOutputRight, 0.5f);
}

TEST (ProcessorChainSettings, TailFollowsTheReverbMode)
{
    auto p = createModule();
    // For every mode, the reported tail must equal the mode's own tailSeconds.
    for (int mode = 0; mode < plexa::SpuReverb::getNumModes(); ++mode)
    {
        setPlain (*p, "reverbMode", (float) mode);
        EXPECT_EQ (p->getTailLengthSeconds(), plexa::SpuReverb::getMode (mode)->tailSeconds);
    }
    // Two modes are pinned by number: mode 5 has a 15 s tail and mode 6 a 1000 s tail.
    setPlain (*p, "reverbMode", 5.0f);
    EXPECT_EQ (p->getTailLengthSeconds(), 15.0);
    setPlain (*p, "reverbMode", 6.0f);
    EXPECT_EQ (p->getTailLengthSeconds(), 1000.0);
}

// Runs `blocks` through a prepared processor and returns the output of channel 0 and 1.
struct Run
{
    // Both channels are kept, each with as many samples as the input.
    std::vector<float> left, right;
};

// The input is cut into blocks of blockSize, and the last block is shorter when the sizes do not
// divide evenly. The same mono input is copied into both channels. An event goes to the block
// holding its absolute sample, at an offset relative to that block; with blocks of 256, an event
// at 1024 lands in the fifth block at offset 0.
Run process (ModuleProcessor& p, const std::vector<float>& input, int blockSize, std::vector<std::pair<int, juce::MidiMessage>> events = {})
{
    Run out;
    const int total = (int) input.size();
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        juce::AudioBuffer<float> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + start, n);
        juce::MidiBuffer midi;
        for (const auto& [at, message] : events)
            if (at >= start && at < start + n)
                midi.addEvent (message, at - start);
        p.processBlock (buffer, midi);
        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }
    return out;
}

std::vector<float> tone (int length, float frequency, double rate)
{
    // This is a sine of amplitude 0.5, so its peaks stay well below full scale.
    std::vector<float> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = 0.5f * (float) std::sin (2.0 * M_PI * frequency * i / rate);
    return v;
}

#if KORVEL_INSTRUMENT
// A bank of one looping sample, and a preset that plays it over the whole keyboard.
struct FixtureBank
{
    std::vector<std::uint8_t> bytes;
    plexa::SampleBank bank;

    // The fixture is a sine with a 28-sample period, about 1575 Hz at 44100 Hz, lasting 40 periods
    // (1120 samples). It is ADPCM-encoded and written as a one-entry bank. The bank bytes stay a
    // member beside the loaded bank for the fixture's whole life.
    FixtureBank()
    {
        std::vector<std::int16_t> pcm (28 * 40);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = (std::int16_t) (12000.0 * std::sin (2.0 * M_PI * (double) i / 28.0));
        plexa::BankEntry entry;
        entry.name = "test-sine";
        entry.sampleRate = 44100;
        entry.rootKey = 60;
        entry.encoded = plexa::adpcm::encodeSample (pcm.data(), (int) pcm.size(), 28 * 20);
        bytes = plexa::writeBank ({ entry });
        bank.load (bytes.data(), bytes.size());
    }

    Preset preset() const
    {
        // The preset has a single tone playing sample 0, with zero attack and zero velocity
        // sensitivity.
        Preset p = testPreset ("test.sine", {});
        plexa::Tone tone;
        tone.sample = 0;
        tone.envelope.attackMs = 0.0;
        p.program.tones.push_back (tone);
        p.program.velocitySensitivity = 0.0f;
        return p;
    }
};

#endif

TEST (ProcessorAudio, ReportsTheChainLatencyPlusTheResamplers)
{
    // At each rate the expected latency is rebuilt from resamplers prepared the same way. At 44100
    // Hz no resampling takes place, and the latency is exactly the chain's 190 samples.
    for (double rate : { 44100.0, 48000.0, 96000.0, 22050.0 })
    {
        auto p = createModule();
        p->prepareToPlay (rate, 512);
        const int hostRate = (int) rate;
        plexa::StreamingResampler in, out;
        double expected = 0.0;
        if (instrument)
        {
            out.prepare (44100, hostRate, 1000, 2);
            // For the instrument, the 190 engine samples are scaled to the host rate and the
            // output resampler's latency is added; at 48000 Hz that gives 190 × 48000 / 44100 ≈
            // 206.8 plus the resampler's latency.
            expected = hostRate * 190.0 / 44100.0 + out.getLatency();
        }
        else
        {
            in.prepare (hostRate, 44100, 512, 2);
            out.prepare (44100, hostRate, 1000, 2);
            if (! out.passthrough)
                out.prime (4);
            // For the effect, the input resampler's latency and the chain's 190 samples both count
            // at the engine rate and are scaled to the host rate, then the output resampler's
            // latency is added.
            expected = out.getLatency() + (in.getLatency() + 190.0) * hostRate / 44100.0;
        }
        EXPECT_EQ (p->getLatencySamples(), (int) std::nearbyint (expected)) << rate;
        if (rate == 44100.0)
        {
            EXPECT_EQ (p->getLatencySamples(), 190);
        }
    }
}

TEST (ProcessorAudio, BlocksLargerThanPreparedGiveTheSameOutputAsSmallOnes)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        // The instrument places an event at its share of the engine samples of the pass it falls
        // in, so at 48 kHz the notes sit where both ways of cutting the blocks start a pass.
        std::vector<float> input = tone (6000, 440.0f, rate);
        const std::vector<std::pair<int, juce::MidiMessage>> notes = {
            { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, { 1024, juce::MidiMessage::noteOff (1, 60) } };
        auto a = createModule();
        a->prepareToPlay (rate, 256);
        auto b = createModule();
        b->prepareToPlay (rate, 256);
        // Blocks of 1500 exceed the 256 that was prepared, yet their output must match the
        // 256-sample run bit for bit.
        const auto whole = process (*a, input, 1500, notes);
        const auto pieces = process (*b, input, 256, notes);
        EXPECT_EQ (whole.left, pieces.left) << rate;
        EXPECT_EQ (whole.right, pieces.right) << rate;
    }
}

TEST (ProcessorAudio, ProcessBlockNeverAllocates)
{
    for (double rate : { 44100.0, 48000.0, 32000.0 })
    {
        auto p = createModule();
#if KORVEL_INSTRUMENT
        // Voices that really play, so the engine's note path runs too.
        FixtureBank fixture;
        p->useBank (&fixture.bank);
        p->applyPresetSound (fixture.preset());
#endif
        // The instrument declares no input channels and the effect declares two, both at a
        // prepared block size of 512.
        p->setPlayConfigDetails (instrument ? 0 : 2, 2, rate, 512);
        p->prepareToPlay (rate, 512);
        setPlain (*p, "crushAdpcm", 3.0f);
        setPlain (*p, "xaStream", 2.0f);
        setPlain (*p, "reverbMode", 5.0f);
        setPlain (*p, "reverbMix", 50.0f);

        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        long counted = 0;
        // The block sizes include 1, the uneven 777, and 2048, which is larger than the 512
        // prepared. Buffers, input and MIDI are all built before counting starts, so only
        // processBlock is measured.
        for (int block : { 512, 64, 1, 777, 2048 })
        {
            juce::AudioBuffer<float> buffer (2, block);
            const auto input = tone (block, 220.0f, rate);
            buffer.copyFrom (0, 0, input.data(), block);
            buffer.copyFrom (1, 0, input.data(), block);
            midi.clear();
            // The note changes with the block size, so each block starts a new voice, and a
            // mod-wheel change and a pitch bend follow later in the same block.
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 100), block / 2);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), block - 1);
            countAllocations = true;
            allocations = 0;
            p->processBlock (buffer, midi);
            counted += allocations;
            countAllocations = false;
        }
        EXPECT_EQ (counted, 0) << rate;
        if (instrument)
        {
            // The instrument must also have voices still sounding, which shows that the note path
            // really ran during the counted calls.
            EXPECT_GT (p->getPublishedValues().getSoundingVoices(), 0);
        }
    }
}

#if KORVEL_INSTRUMENT
TEST (InstrumentAudio, ANoteAtSample100SoundsAfterTheChainDelay)
{
    FixtureBank fixture;
    auto p = createModule();
    p->useBank (&fixture.bank);
    p->prepareToPlay (44100.0, 512);
    setNeutral (*p);
    p->applyPresetSound (fixture.preset());
    // Playback is prepared again after the preset sound is applied.
    p->prepareToPlay (44100.0, 512);

    const auto out = process (*p, std::vector<float> (1024, 0.0f), 512, { { 100, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127) } });
    int first = -1;
    for (int i = 0; i < (int) out.left.size() && first < 0; ++i)
        if (out.left[(size_t) i] != 0.0f)
            first = i;
    // The first non-zero sample must come within three samples after the note's offset of 100 plus
    // the chain's 190-sample delay.
    EXPECT_GE (first, 100 + 190);
    EXPECT_LE (first, 100 + 190 + 3);
    EXPECT_EQ (p->getPublishedValues().getSoundingVoices(), 1);
}

TEST (InstrumentAudio, MidiControllersAndMonoBuffers)
{
    FixtureBank fixture;
    auto p = createModule();
    p->useBank (&fixture.bank);
    p->applyPresetSound (fixture.preset());
    p->prepareToPlay (48000.0, 256);
    using M = juce::MidiMessage;
    const std::vector<float> silence (256, 0.0f);

    process (*p, silence, 256, { { 0, M::noteOn (1, 60, (juce::uint8) 100) }, { 5, M::noteOn (2, 64, (juce::uint8) 100) } });
    EXPECT_EQ (p->getPublishedValues().getSoundingVoices(), 2);
    // A note-on with velocity 0 releases the note, as MIDI defines it.
    process (*p, silence, 256, { { 0, M::noteOn (1, 60, (juce::uint8) 0) } }); // velocity 0 releases
    // Controller 64 at 64 holds the pedal down, so the note-off on 67 must not lift the pedal.
    process (*p, silence, 256, { { 0, M::controllerEvent (1, 64, 64) }, { 1, M::noteOn (1, 67, (juce::uint8) 100) }, { 2, M::noteOff (1, 67) } });
    EXPECT_EQ (p->getEngine().isPedalDown(), true);
    // At 63 the pedal is released again.
    process (*p, silence, 256, { { 0, M::controllerEvent (1, 64, 63) } });
    EXPECT_EQ (p->getEngine().isPedalDown(), false);
    // Controller 1 at 127 puts the mod wheel at 1.0.
    process (*p, silence, 256, { { 0, M::controllerEvent (1, 1, 127) } });
    EXPECT_EQ (p->getModWheel(), 1.0f);
    // Controller 121, reset all controllers, must bring the wheel back to 0.
    process (*p, silence, 256, { { 0, M::controllerEvent (1, 121, 0) } });
    EXPECT_EQ (p->getModWheel(), 0.0f);
    // Controller 120, all sound off, must leave no voice sounding.
    process (*p, silence, 256, { { 0, M::controllerEvent (1, 120, 0) } });
    EXPECT_EQ (p->getPublishedValues().getSoundingVoices(), 0);

    // A one-channel buffer is cleared and its notes are dropped.
    juce::AudioBuffer<float> mono (1, 128);
    mono.clear();
    mono.setSample (0, 3, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (M::noteOn (1, 60, (juce::uint8) 100), 0);
    // A one-channel buffer is cleared and its note is not played.
    p->processBlock (mono, midi);
    EXPECT_EQ (mono.getSample (0, 3), 0.0f);
    EXPECT_EQ (p->getEngine().getNumSoundingVoices(), 0);
}
#else
TEST (EffectAudio, NeutralSettingsOnlyDelayByTheLatency)
{
    auto p = createModule();
    setNeutral (*p);
    // A block size of 300 does not divide 4000, so the last block is shorter.
    p->prepareToPlay (44100.0, 300);
    const auto input = tone (4000, 1000.0f, 44100.0);
    const auto out = process (*p, input, 300);
    // Exact equality is required: the first 190 samples are silent, then the input follows delayed
    // by exactly 190.
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ (out.left[(size_t) i], i < 190 ? 0.0f : input[(size_t) (i - 190)]) << i;
}

TEST (EffectAudio, MonoComesOutAsTheMeanOfTheTwoProcessedChannels)
{
    const auto input = tone (6000, 330.0f, 44100.0);
    auto stereo = createModule();
    auto mono = createModule();
    for (auto* p : { stereo.get(), mono.get() })
    {
        // Both instances get the same reverb settings, so the mono instance's output can be
        // compared against the stereo one.
        setPlain (*p, "reverbMode", 4.0f);
        setPlain (*p, "reverbMix", 60.0f);
        p->prepareToPlay (44100.0, 512);
    }
    const auto both = process (*stereo, input, 512);

    std::vector<float> folded;
    for (int start = 0; start < 6000; start += 512)
    {
        const int n = std::min (512, 6000 - start);
        juce::AudioBuffer<float> buffer (1, n);
        buffer.copyFrom (0, 0, input.data() + start, n);
        juce::MidiBuffer midi;
        mono->processBlock (buffer, midi);
        folded.insert (folded.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    bool differs = false;
    for (size_t i = 0; i < folded.size(); ++i)
    {
        // The mono output is compared with the mean of the stereo run's two channels. Without the
        // differs check, identical sides would make this comparison meaningless.
        ASSERT_NEAR (folded[i], (both.left[i] + both.right[i]) * 0.5f, 1e-6f) << i;
        differs = differs || std::abs (both.left[i] - both.right[i]) > 1e-3f;
    }
    EXPECT_TRUE (differs) << "the reverb should make the two sides differ";
}

TEST (EffectAudio, OutputGainGlidesExponentiallyOver20Milliseconds)
{
    auto p = createModule();
    setNeutral (*p);
    p->prepareToPlay (44100.0, 2048);
    const std::vector<float> dc (4096, 0.5f);
    // 4096 samples of DC first run the signal through the 190-sample delay, so the glide starts
    // from a steady 0.5.
    process (*p, dc, 2048);
    setPlain (*p, "outputGain", -12.0f);
    const auto out = process (*p, std::vector<float> (2048, 0.5f), 2048);
    // The target is 0.5 × 10^(−12/20) ≈ 0.1256.
    const float end = 0.5f * std::pow (10.0f, -12.0f / 20.0f);
    EXPECT_NEAR (out.left[0], 0.5f, 0.01f);
    // Sample 440 is about 10 ms in. Halfway in dB there is 0.5 × sqrt(0.2512) ≈ 0.2506.
    EXPECT_NEAR (out.left[440], 0.5f * std::sqrt (end / 0.5f), 1e-3f); // halfway in time, halfway in dB
    // Sample 881 is about 20 ms in, where the glide must already be within 1e-5 of the target.
    EXPECT_NEAR (out.left[881], end, 1e-5f);
    EXPECT_NEAR (out.left[2000], end, 1e-6f);
}

// A session saved with another Crush than the start-up preset's: after the state is restored
// the hold rate glides once, and it must land on the rate the parameters ask for (a glide that
// stalls short of it leaves the hold clock ticking at a slightly wrong rate for good).
TEST (EffectAudio, RestoredCrushGlidesToItsRateExactly)
{
    for (const float macro : { 0.0f, 20.0f, 80.0f })
    {
        auto source = createModule();
        setPlain (*source, "crushMacro", macro);
        const auto state = stateOf (*source);
        auto p = createModule();
        p->prepareToPlay (44100.0, 512);
        p->setStateInformation (state.getData(), (int) state.getSize());
        // Two seconds of audio give the post-restore glide time to finish before the rate is read.
        process (*p, tone (2 * 44100, 220.0f, 44100.0), 512);
        // The rate the parameters ask for is computed from the runtime claimed by the audio side,
        // with the wheel at 0. It is clamped to 500..44100, the same range as crushRate, before an
        // exact comparison.
        const float wanted = p->computeChainSettings (p->getPresetHandover().getClaimed(), 0.0f).crusher.rate;
        EXPECT_EQ (p->getChain().getCrusher().getCurrentRate(), std::clamp (wanted, 500.0f, 44100.0f)) << macro;
    }
}

// A host that hands over one NaN or infinity (or denormals) gets not one non-finite sample
// back, whatever stage of the chain is on, at the engine's rate and through the resamplers.
TEST (EffectAudio, NonFiniteInputNeverLeavesTheEffect)
{
    struct Stage
    {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
    };
    // Each stage is applied on a fresh processor, and each one runs at both rates with every
    // poison.
    const Stage stages[] = {
        { "default", {} },
        { "crusher at its heaviest", { { "crushAdpcm", 3.0f }, { "crushBits", 4.0f }, { "crushRate", 6000.0f }, { "crushTone", 100.0f },
                                       { "crushDrive", 100.0f }, { "crushAntiAlias", 1.0f } } },
        { "disc stream", { { "xaStream", 3.0f } } },
        { "hall reverb", { { "reverbMode", 6.0f }, { "reverbMix", 100.0f } } },
        { "everything, reverb first", { { "crushAdpcm", 2.0f }, { "xaStream", 2.0f }, { "reverbMode", 8.0f },
                                        { "reverbMix", 50.0f }, { "crushPlacement", 1.0f } } },
    };
    const float poisons[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min() };
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& stage : stages)
            for (const float poison : poisons)
            {
                auto p = createModule();
                for (const auto& [id, v] : stage.values)
                    setPlain (*p, id, v);
                p->prepareToPlay (rate, 256);
                auto input = tone (12000, 440.0f, rate);
                input[1000] = poison;
                input[1010] = poison;
                // Two single poisoned samples are followed by a run of 100. For NaN and the
                // infinities the run carries the opposite sign, while the finite denormal is used
                // as it is.
                std::fill (input.begin() + 5000, input.begin() + 5100, std::isfinite (poison) ? poison : -poison);
                const auto out = process (*p, input, 256);
                int bad = 0;
                for (size_t i = 0; i < out.left.size(); ++i)
                    bad += ! std::isfinite (out.left[i]) || ! std::isfinite (out.right[i]);
                EXPECT_EQ (bad, 0) << stage.name << " at " << rate << " Hz, input " << poison;
            }
}

TEST (EffectAudio, EmptyBuffersReturnAtOnce)
{
    auto p = createModule();
    p->prepareToPlay (44100.0, 512);
    juce::MidiBuffer midi;
    // These are a buffer with no channels and a buffer with no samples.
    for (auto [channels, samples] : { std::pair { 0, 64 }, std::pair { 2, 0 } })
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        p->processBlock (buffer, midi);
    }
    // The peak must stay at 0, since neither call processed any audio.
    EXPECT_EQ (p->getPublishedValues().takePeak(), 0.0f);
}
#endif
} // namespace

int main (int argc, char** argv)
{
    // The JUCE GUI initialiser must outlive every test, because the editor test creates components
    // and draws them.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
