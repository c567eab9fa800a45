/*
 * Wraps juce::JSON::parse with checks that run before it: well-formed UTF-8, a bound on bracket
 * nesting and, for files, a byte limit. Each failure returns a void var and, when the error
 * pointer is not null, a short reason.
 */
#include "presets/BoundedJson.h"

#include "presets/Utf8.h"

namespace BoundedJson
{
int nestingDepth (const juce::String& text, int limit)
{
    // Byte by byte: brackets, quotes and backslashes are ASCII, and no byte of a multi-byte UTF-8
    // sequence can be mistaken for one.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;
        if (inString)
        {
            // An escaped quote does not end the string, so brackets inside strings never count:
            // '["]"]' is one deep.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // Returns as soon as the depth passes limit, so the result is then limit + 1 rather
            // than the full depth.
            deepest = juce::jmax (deepest, ++depth);
            if (deepest > limit)
                return deepest;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

juce::var parse (const juce::String& text, juce::String* error)
{
    if (! isWellFormedUtf8 ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }))
    {
        if (error != nullptr)
            *error = "not UTF-8 text";
        return {};
    }
    if (nestingDepth (text) > maxDepth)
    {
        if (error != nullptr)
            *error = "nested more than " + juce::String (maxDepth) + " levels deep";
        return {};
    }
    juce::var result;
    const auto parsed = juce::JSON::parse (text, result);
    if (parsed.failed())
    {
        if (error != nullptr)
            *error = parsed.getErrorMessage();
        return {};
    }
    return result;
}

juce::var readFile (const juce::File& file, juce::String* error, juce::int64 maxBytes)
{
    const auto fail = [error] (const juce::String& why) {
        if (error != nullptr)
            *error = why;
        return juce::var();
    };
    if (! file.existsAsFile())
        return fail ("no such file");
    if (file.getSize() > maxBytes)
        return fail ("larger than " + juce::String (maxBytes) + " bytes");

    // Read at most maxBytes even if the file grows between the check and the read.
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return fail ("cannot be read");
    juce::MemoryBlock bytes;
    // Asking for one byte more than the limit reveals a file that grew after the size check.
    if (in.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1) > (size_t) maxBytes)
        return fail ("larger than " + juce::String (maxBytes) + " bytes");
    std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // Only the UTF-8 byte-order mark is stripped; the rest must be well-formed UTF-8.
    if (text.substr (0, 3) == "\xef\xbb\xbf")
        text.remove_prefix (3); // a byte-order mark some editors write
    if (! isWellFormedUtf8 (text))
        return fail ("not UTF-8 text");
    return parse (juce::String::fromUTF8 (text.data(), (int) text.size()), error);
}
} // namespace BoundedJson
