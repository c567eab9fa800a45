// The version manifest the update check fetches: a minimal JSON reader that pulls out the three
// string members and skips everything else, the version parser and the comparison rule. Plain C++
// with no JUCE, so the worker thread can run it and a fuzzer can drive it on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updatemanifest_detail
{
// The view without leading and trailing C white space (space, \t, \n, \v, \f, \r).
std::string_view trim (std::string_view text);

struct Version
{
    bool valid = false;
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool prerelease = false;
};

// "1", "v0.2", "0.1.0-beta", "1.2.3+build": one to three dot-separated runs of digits after an
// optional "v"; a "-" suffix marks a pre-release, a "+" suffix is build information. Each part is
// at most 10000009.
Version parseVersion (std::string_view text);

// Reading position over UTF-8 bytes. Any syntax error clears `ok` for good.
struct JsonCursor
{
    // Arrays and objects nested deeper than this are rejected rather than followed.
    static constexpr int maxDepth = 64;

    explicit JsonCursor (std::string_view json) : text (json) {}

    void skipWs();
    // A string value with its escapes resolved to UTF-8; leading white space is skipped.
    bool parseString (std::string& out);
    // Passes over any one value (string, number, literal, array, object).
    bool skipValue();
    // Passes over a number; `token` receives its text.
    bool parseNumber (std::string_view& token);

    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[pos]; }
    bool fail()
    {
        ok = false;
        return false;
    }

    std::string_view text;
    std::size_t pos = 0;
    bool ok = true;
    int depth = 0;
};

struct Manifest
{
    bool accepted = false;
    std::string version;      // trimmed
    std::string notes;        // as sent
    std::string downloadUrl;  // trimmed
};

// Reads a manifest: one object with a non-empty "version" string and optional "notes" and
// "downloadUrl" strings; other members are skipped. Anything after the object, or no version,
// rejects it as a whole. The text ends at its first zero byte; a UTF-8 byte-order mark is skipped.
Manifest readManifest (std::string_view text);

// True when `remote` parses and names a later version than `current`, or the same numbers without
// the pre-release mark `current` carries.
bool isUpdateAvailable (std::string_view current, std::string_view remote);
} // namespace updatemanifest_detail
