#include "presets/BoundedJson.h"

namespace BoundedJson
{
int nestingDepth (const juce::String& text, int limit)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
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
    if (in.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1) > (size_t) maxBytes)
        return fail ("larger than " + juce::String (maxBytes) + " bytes");
    return parse (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()), error);
}
} // namespace BoundedJson
