// StateXml: a strict reader for the XML text of a saved plug-in state. Host bytes may be
// anything, so this reads exactly the shape the plug-in writes and nothing else: an optional
// XML declaration, then one element tree of elements and attributes, with the five standard
// entities and numeric character references in attribute values and whitespace between
// elements. Comments, processing instructions, DTDs, CDATA and text content are rejected. The
// reader never reads past the end of the text, recurses nowhere and bounds the tree's depth.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

namespace StateXml
{
// Deeper than any state the plug-ins write (two levels).
constexpr int maxDepth = 32;

// The element tree of text, or null when text is not of that shape (including text that is not
// valid UTF-8).
std::unique_ptr<juce::XmlElement> parse (std::string_view text);

// Reads the binary form a state is saved in (the magic "VC2!", a 32-bit little-endian length,
// then the XML text, normally ending in a zero byte) and parses its text. Null on anything else.
std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int size);
} // namespace StateXml
