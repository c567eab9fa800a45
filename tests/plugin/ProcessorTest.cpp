// One module's processor, created in-process as the plug-in wrapper creates it: programs,
// state save and restore against hostile host bytes, and the editor.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
const bool instrument = juce::String (JucePlugin_Name) == "Korvel";

std::unique_ptr<juce::AudioProcessor> create()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}

juce::RangedAudioParameter* find (juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param); ranged != nullptr && ranged->paramID == id)
            return ranged;
    return nullptr;
}

void setPlain (juce::AudioProcessor& p, const juce::String& id, float value)
{
    auto* param = find (p, id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Every parameter's normalised value, in order.
std::vector<float> values (juce::AudioProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock binaryXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

juce::MemoryBlock bytes (std::initializer_list<int> list, const juce::String& tail = {})
{
    juce::MemoryBlock block;
    for (int b : list)
        block.append (&b, 1);
    block.append (tail.toRawUTF8(), tail.getNumBytesAsUTF8());
    return block;
}

class Processor : public ::testing::Test
{
protected:
    std::unique_ptr<juce::AudioProcessor> processor = create();
};

TEST_F (Processor, HasOneNamedProgram)
{
    EXPECT_EQ (processor->getName(), instrument ? "Korvel" : "Korvel FX");
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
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
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (std::memcmp (state.getData(), "VC2!", 4), 0);
    uint32_t length = 0;
    std::memcpy (&length, static_cast<const char*> (state.getData()) + 4, 4);
    EXPECT_EQ (length, state.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (state.getData())[state.getSize() - 1], 0);

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Brannic");
    EXPECT_EQ (xml->getNumChildElements(), instrument ? 20 : 15);
    auto* first = xml->getChildElement (0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getTagName(), "PARAM");
    EXPECT_TRUE (first->hasAttribute ("id") && first->hasAttribute ("value"));
}

TEST_F (Processor, RestoresSavedValuesIntoANewInstance)
{
    setPlain (*processor, "crushMacro", 73.4f);
    setPlain (*processor, "reverbMode", 6.0f);
    setPlain (*processor, "crushRate", 11025.0f);
    setPlain (*processor, instrument ? "voices" : "inputGain", instrument ? 8.0f : -12.5f);
    const auto state = stateOf (*processor);

    auto restored = create();
    restored->setStateInformation (state.getData(), (int) state.getSize());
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
    };
    for (const auto& blob : cases)
    {
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (values (*processor), before) << blob.toBase64Encoding();
    }
    processor->setStateInformation (nullptr, 100);
    EXPECT_EQ (values (*processor), before);

    // A state cut short anywhere is either ignored or, at worst, restores what it still holds;
    // it never crashes and never leaves a value out of range.
    for (size_t size = 0; size < valid.getSize(); ++size)
    {
        processor->setStateInformation (valid.getData(), (int) size);
        for (auto* param : processor->getParameters())
            ASSERT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f) << size;
    }
}

TEST_F (Processor, ClampsAbsurdValuesInAState)
{
    const auto blob = binaryXml ("<brannic preset=\"x\">"
                                 "<PARAM id=\"crushMacro\" value=\"1e30\"/>"
                                 "<PARAM id=\"crushBits\" value=\"-5\"/>"
                                 "<PARAM id=\"crushRate\" value=\"nan\"/>"
                                 "<PARAM id=\"reverbMix\" value=\"-inf\"/>"
                                 "<PARAM id=\"noSuchParameter\" value=\"3\"/>"
                                 "</brannic>");
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    for (auto* param : processor->getParameters())
    {
        const float v = param->getValue();
        ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << param->getName (50);
    }
    EXPECT_EQ (find (*processor, "crushMacro")->getValue(), 1.0f);
    EXPECT_EQ (find (*processor, "crushBits")->getValue(), 0.0f);
}

TEST_F (Processor, EditorDrawsItsWindow)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 920);
    EXPECT_EQ (editor->getHeight(), 640);

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 2u) << "a blank window";

    const auto file = juce::File (KORVEL_TEST_ARTEFACTS).getChildFile (juce::String (JucePlugin_Name).removeCharacters (" ") + "-editor.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out));
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
