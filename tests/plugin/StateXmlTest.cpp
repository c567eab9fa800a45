// The strict reader of saved-state XML: it takes exactly what the plug-in writes and refuses
// everything else without reading past the end of the text.
#include "plugin/StateXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
TEST (StateXml, ReadsBackWhatJuceWritesIncludingEscapedAttributes)
{
    juce::XmlElement root ("Brannic");
    root.setAttribute ("preset", "user:<Tom & \"Jerry's\">\n\ttab\r Ünïcödé 😀 \x01");
    for (int i = 0; i < 3; ++i)
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", "p" + juce::String (i));
        param->setAttribute ("value", 0.1 * i);
    }
    root.createNewChildElement ("Empty");

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    const auto read = StateXml::parseBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (read->isEquivalentTo (&root, false)) << read->toString();

    // The text as JUCE writes it in its other formats reads the same.
    for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine(),
                                juce::XmlElement::TextFormat().withoutHeader() })
    {
        const auto text = root.toString (format);
        const auto again = StateXml::parse (text.toStdString());
        ASSERT_NE (again, nullptr) << text;
        EXPECT_TRUE (again->isEquivalentTo (&root, false)) << text;
    }
}

TEST (StateXml, AcceptsTheShapesItWrites)
{
    const char* cases[] = {
        "<a/>",
        "  <a></a>  ",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<a x='1' y = \"2\"><b/>\n <c z=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;\"/></a>\n",
        "<a:b-c.d_e f:g=\"\"/>",
    };
    for (const auto* text : cases)
        EXPECT_NE (StateXml::parse (text), nullptr) << text;

    const auto read = StateXml::parse ("<a v=\"&lt;&#x1F600;&#10;\"/>");
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getStringAttribute ("v"), juce::String ("<") + juce::String::charToString (0x1f600) + "\n");
}

TEST (StateXml, RejectsEverythingElse)
{
    const std::string cases[] = {
        "",
        "   ",
        "text",
        "<a>",                               // never closed
        "<a><b></a></b>",                    // crossed
        "<a></b>",
        "<a/><b/>",                          // two roots
        "<a/>trailing",
        "<a>text</a>",                       // text content
        "<a><!-- comment --></a>",
        "<!DOCTYPE a><a/>",
        "<a><![CDATA[x]]></a>",
        "<a><?pi?></a>",
        "<?xml version=\"1.0\"",             // declaration never ends
        "<a x=1/>",                          // unquoted value
        "<a x=\"1\"y=\"2\"/>",               // no space between attributes
        "<a x=\"1/>",                        // value never ends
        "<a x=\"<\"/>",
        "<a x=\"&#x\"/>",                    // unterminated reference at the end
        "<a x=\"&#",
        "<a x=\"&\"/>",
        "<a x=\"&nbsp;\"/>",                 // not one of the five
        "<a x=\"&#0;\"/>",
        "<a x=\"&#xD800;\"/>",               // a surrogate is no character
        "<a x=\"&#x110000;\"/>",
        "<a x=\"&#99999999999999999999;\"/>",
        "<a x=\"&#12a;\"/>",
        "<1a/>",
        "< a/>",
        "<a/ >",
        std::string ("<a x=\"\xe0\x90\x91\"/>"), // overlong UTF-8
        std::string ("<a x=\"\xf0\"/>"),
        std::string ("<a\0/>", 5),
    };
    for (const auto& text : cases)
        EXPECT_EQ (StateXml::parse (text), nullptr) << text;

    // Nesting is bounded without recursion.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_EQ (StateXml::parse (deep), nullptr);
    std::string allowed, closing;
    for (int i = 0; i < StateXml::maxDepth; ++i)
        allowed += "<a>", closing += "</a>";
    EXPECT_NE (StateXml::parse (allowed + closing), nullptr);
    EXPECT_EQ (StateXml::parse ("<a>" + allowed + closing + "</a>"), nullptr);
}

TEST (StateXml, ReadsTheBinaryWrapperWithinItsBounds)
{
    const auto blob = [] (std::initializer_list<unsigned char> head, const std::string& text) {
        std::string bytes (head.begin(), head.end());
        return bytes + text;
    };
    EXPECT_NE (StateXml::parseBinary (blob ({ 'V', 'C', '2', '!', 4, 0, 0, 0 }, std::string ("<a/>\0", 5)).data(), 13), nullptr);
    // The length field is larger than the data: only the bytes given are read.
    const auto cut = blob ({ 'V', 'C', '2', '!', 0xff, 0xff, 0, 0 }, "<a/>");
    EXPECT_NE (StateXml::parseBinary (cut.data(), (int) cut.size()), nullptr);
    // The length field ends the text early.
    const auto early = blob ({ 'V', 'C', '2', '!', 3, 0, 0, 0 }, "<a/>");
    EXPECT_EQ (StateXml::parseBinary (early.data(), (int) early.size()), nullptr);
    const auto wrongMagic = blob ({ 'V', 'C', '2', '?', 4, 0, 0, 0 }, "<a/>");
    EXPECT_EQ (StateXml::parseBinary (wrongMagic.data(), (int) wrongMagic.size()), nullptr);
    EXPECT_EQ (StateXml::parseBinary (nullptr, 100), nullptr);
}
} // namespace
