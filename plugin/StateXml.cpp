/*
 * Reads the XML text of a saved state with one forward cursor. parse checks UTF-8 first, then
 * Reader::document loops over tags with an explicit stack of elements whose end tag is pending
 * instead of recursing. Each new element is handed to its parent, or becomes the root, once its
 * attributes are read, so any failure returns null and the partial tree is freed with the root.
 * parseBinary checks the binary header and bounds the text before calling parse.
 */
#include "plugin/StateXml.h"

#include "presets/Utf8.h"

#include <cstring>
#include <vector>

namespace StateXml
{
namespace
{
class Reader
{
public:
    explicit Reader (std::string_view t) : text (t) {}

    std::unique_ptr<juce::XmlElement> document()
    {
        skipSpace();
        if (startsWith ("<?xml"))
        {
            // The declaration's contents are not examined; only its end is required.
            const auto end = text.find ("?>", pos);
            if (end == std::string_view::npos)
                return nullptr;
            pos = end + 2;
        }
        skipSpace();

        std::unique_ptr<juce::XmlElement> root;
        std::vector<juce::XmlElement*> open; // the elements whose end tag is still to come
        for (;;)
        {
            // Only whitespace may sit between elements; any other character where a '<' is
            // expected is text content and fails.
            if (! open.empty())
                skipSpace();
            if (atEnd() || text[pos] != '<')
                return nullptr; // text content, or the document ended inside an element
            ++pos;

            if (! atEnd() && text[pos] == '/')
            {
                ++pos;
                // An end tag must name the innermost open element exactly, case included;
                // whitespace may precede its '>'.
                if (open.empty() || readName() != open.back()->getTagName())
                    return nullptr;
                skipSpace();
                if (! take ('>'))
                    return nullptr;
                open.pop_back();
            }
            else
            {
                const auto name = readName();
                if (name.isEmpty())
                    return nullptr; // "<!", "<?" and everything else that is not an element
                auto element = std::make_unique<juce::XmlElement> (name);
                bool selfClosing = false;
                if (! readAttributes (*element, selfClosing))
                    return nullptr;

                // The raw pointer stays valid on the stack because the parent or the root owns the
                // element.
                auto* raw = element.get();
                if (open.empty())
                {
                    if (root != nullptr)
                        return nullptr; // a second root
                    root = std::move (element);
                }
                else
                    open.back()->addChildElement (element.release());

                // Self-closing elements never enter the stack, so only open ones count: with
                // maxDepth 32, a 33rd nested open element fails.
                if (! selfClosing)
                {
                    if ((int) open.size() >= maxDepth)
                        return nullptr;
                    open.push_back (raw);
                }
            }

            // After the root closes only whitespace may follow; a self-closing root ends the
            // document at once.
            if (open.empty())
            {
                skipSpace();
                return atEnd() ? std::move (root) : nullptr;
            }
        }
    }

private:
    bool atEnd() const { return pos >= text.size(); }
    bool startsWith (std::string_view s) const { return text.substr (pos, s.size()) == s; }

    bool take (char c)
    {
        if (atEnd() || text[pos] != c)
            return false;
        ++pos;
        return true;
    }

    void skipSpace()
    {
        while (! atEnd() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
            ++pos;
    }

    static bool isNameChar (unsigned char c, bool first)
    {
        // Bytes of 0x80 and above are accepted so UTF-8 names pass whole; parse has already
        // validated the sequences.
        if (c >= 0x80 || c == '_' || c == ':' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
        return ! first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
    }

    juce::String readName()
    {
        const auto start = pos;
        // An empty result means the text at the cursor did not start with a name character.
        while (! atEnd() && isNameChar ((unsigned char) text[pos], pos == start))
            ++pos;
        return juce::String::fromUTF8 (text.data() + start, (int) (pos - start));
    }

    bool readAttributes (juce::XmlElement& element, bool& selfClosing)
    {
        for (;;)
        {
            const auto before = pos;
            skipSpace();
            if (take ('>'))
                return true;
            if (take ('/'))
            {
                selfClosing = true;
                return take ('>');
            }
            if (pos == before)
                return false; // attributes are separated by whitespace
            const auto name = readName();
            if (name.isEmpty())
                return false;
            skipSpace();
            if (! take ('='))
                return false;
            skipSpace();
            juce::String value;
            if (! readQuoted (value))
                return false;
            // A repeated attribute name replaces the earlier value.
            element.setAttribute (name, value);
        }
    }

    bool readQuoted (juce::String& value)
    {
        if (atEnd() || (text[pos] != '"' && text[pos] != '\''))
            return false;
        // Either quote may open a value, and the other kind may then appear inside it unescaped.
        const char quote = text[pos++];
        juce::String result;
        auto flush = pos;
        while (! atEnd() && text[pos] != quote)
        {
            const char c = text[pos];
            if (c == '<')
                return false;
            if (c != '&')
            {
                ++pos;
                continue;
            }
            // Plain runs are copied in chunks up to each '&'; since '&' is ASCII, a chunk never
            // splits a UTF-8 sequence.
            result += juce::String::fromUTF8 (text.data() + flush, (int) (pos - flush));
            juce::juce_wchar decoded = 0;
            if (! readReference (decoded))
                return false;
            result += juce::String::charToString (decoded);
            flush = pos;
        }
        if (atEnd())
            return false;
        result += juce::String::fromUTF8 (text.data() + flush, (int) (pos - flush));
        ++pos; // the closing quote
        value = result;
        return true;
    }

    // At '&': one of &lt; &gt; &amp; &quot; &apos; &#decimal; &#xhex;
    bool readReference (juce::juce_wchar& decoded)
    {
        const auto end = text.find (';', pos);
        // The ';' must lie within 10 bytes of '&', so a reference name has at most 9 characters;
        // '&#x10ffff;' fits.
        if (end == std::string_view::npos || end - pos > 10)
            return false;
        const auto name = text.substr (pos + 1, end - pos - 1);
        pos = end + 1;
        if (name == "lt") decoded = '<';
        else if (name == "gt") decoded = '>';
        else if (name == "amp") decoded = '&';
        else if (name == "quot") decoded = '"';
        else if (name == "apos") decoded = '\'';
        else if (name.size() >= 2 && name[0] == '#')
        {
            // Only a lowercase x marks hex: '&#X41;' fails because 'X' is not a decimal digit.
            const bool hex = name[1] == 'x';
            const auto digits = name.substr (hex ? 2 : 1);
            if (digits.empty())
                return false;
            std::uint32_t code = 0;
            for (const char d : digits)
            {
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                if (v < 0)
                    return false;
                code = code * (hex ? 16u : 10u) + (std::uint32_t) v;
                // Checked after every digit, so the code is rejected before it could overflow 32
                // bits.
                if (code > 0x10ffff)
                    return false;
            }
            // Zero and the UTF-16 surrogate range are rejected.
            if (code == 0 || (code >= 0xd800 && code <= 0xdfff))
                return false;
            decoded = (juce::juce_wchar) code;
        }
        else
            return false;
        return true;
    }

    std::string_view text;
    std::size_t pos = 0;
};
} // namespace

std::unique_ptr<juce::XmlElement> parse (std::string_view text)
{
    // Checked first so every byte run the reader passes to fromUTF8 is valid.
    if (! isWellFormedUtf8 (text))
        return nullptr;
    return Reader (text).document();
}

std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int size)
{
    // At least one byte of text must follow the 8-byte header.
    if (data == nullptr || size <= 8)
        return nullptr;
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return nullptr;
    const auto stored = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (stored <= 0)
        return nullptr;
    const char* text = bytes + 8;
    // The text ends at the stored length, the buffer's end or the first zero byte, whichever comes
    // first: size 100 with stored 92 reads at most 92 bytes, stopping earlier at a trailing zero.
    const auto length = strnlen (text, (size_t) std::min (stored, size - 8));
    return parse (std::string_view (text, length));
}
} // namespace StateXml
