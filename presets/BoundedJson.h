// BoundedJson: reads JSON that may come from strangers (user presets, settings files) without
// letting it exhaust the stack or memory. JUCE's JSON parser recurses once per nested array or
// object, so the text's nesting is measured first and the parser only sees text nested at most
// maxDepth deep; files are size-checked before they are read.
#pragma once

#include <juce_core/juce_core.h>

namespace BoundedJson
{
// Deeper than any file the plug-ins write (a preset nests four levels), far below the stack's limit.
constexpr int maxDepth = 64;
// Larger than any preset or settings file by a wide margin.
constexpr juce::int64 maxFileBytes = 1 << 20;

// The deepest nesting of arrays and objects in text, counting brackets outside strings only.
// Stops counting (and returns a value above limit) as soon as limit is exceeded.
int nestingDepth (const juce::String& text, int limit = maxDepth);

// Parses text as JSON when it is well-formed UTF-8 and nests at most maxDepth deep. Returns a void var on failure and,
// when error is given, says why.
juce::var parse (const juce::String& text, juce::String* error = nullptr);

// Reads a file of at most maxBytes bytes and parses it as parse() does. A missing, unreadable,
// oversized, too deeply nested, not UTF-8 or malformed file gives a void var.
juce::var readFile (const juce::File& file, juce::String* error = nullptr, juce::int64 maxBytes = maxFileBytes);
} // namespace BoundedJson
