// The manifest reader and the version comparison, on plain strings.
#include "update/UpdateManifest.h"

#include <gtest/gtest.h>

#include <string>

using namespace updatemanifest_detail;

namespace
{
// One row of the manifest table: the input text, whether readManifest should accept it, and the
// three fields expected on acceptance. The defaulted fields let an accepted row that names only a
// version expect empty notes and an empty link.
struct ManifestCase
{
    const char* name;
    std::string text;
    bool accepted;
    std::string version = {};
    std::string notes = {};
    std::string downloadUrl = {};
};

// Builds an object whose "x" member holds depth nested empty arrays, so nested(2) gives
// {"version":"1.0.0","x":[[]]}. The rows use it at JsonCursor::maxDepth, one past it and at 200000
// to pin the depth limit.
std::string nested (int depth)
{
    return "{\"version\":\"1.0.0\",\"x\":" + std::string ((std::size_t) depth, '[') + std::string ((std::size_t) depth, ']') + "}";
}
} // namespace

// Runs every row through readManifest and compares the result. Syntax errors inside members that
// are otherwise skipped must still cause a rejection.
TEST (UpdateManifest, ReadsOrRejectsManifests)
{
    // Rows above the blank line must be accepted and rows below it rejected. The zero-byte row
    // passes an explicit length of 23, so the string really holds the zero byte and the text after
    // it.
    const ManifestCase cases[] = {
        { "plain", R"({"version":"0.2.0","notes":"New sounds","downloadUrl":"https://quenwick.example/dl"})", true,
          "0.2.0", "New sounds", "https://quenwick.example/dl" },
        { "version only", R"({"version":"0.2.0"})", true, "0.2.0" },
        { "notes first, escapes, nested member skipped",
          "{ \"notes\" : \"caf\\u00e9s\", \"version\" : \" 0.1.1 \",\n \"extra\": {\"a\": [1, -2.5e+3, true, null], \"b\": {}} }",
          true, "0.1.1", "caf\xc3\xa9s" },
        { "surrogate pair", R"({"version":"1","notes":"\ud83d\ude00"})", true, "1", "\xf0\x9f\x98\x80" },
        { "simple escapes kept in notes, link trimmed", R"({"version":"1","notes":" a\"\\\/\b\f\n\r\t ","downloadUrl":" https://x/ "})",
          true, "1", " a\"\\/\b\f\n\r\t ", "https://x/" },
        { "later member replaces earlier", R"({"version":"0.1.0","version":"0.3.0"})", true, "0.3.0" },
        { "non-string known member is skipped", R"({"version":"2","notes":{"a":1}})", true, "2" },
        { "byte-order mark", "\xef\xbb\xbf{\"version\":\"1\"}", true, "1" },
        { "white space after the object", "{\"version\":\"1\"} \n\t", true, "1" },
        { "text ends at the first zero byte", std::string ("{\"version\":\"1\"}\0garbage", 23), true, "1" },
        { "nesting at the limit", nested (JsonCursor::maxDepth), true, "1.0.0" },

        { "trailing text", R"({"version":"1"} x)", false },
        { "second object", R"({"version":"1"}{})", false },
        { "empty object", "{}", false },
        { "array", R"([{"version":"1"}])", false },
        { "numeric version", R"({"version":1})", false },
        { "blank version", R"({"version":"   "})", false },
        { "no version", R"({"notes":"x"})", false },
        { "lone low surrogate", R"({"version":"1","notes":"\ude00"})", false },
        { "unpaired high surrogate", R"({"version":"1","notes":"\ud83dx"})", false },
        { "high surrogate then non-low escape", R"({"version":"1","notes":"\ud83d\u0041"})", false },
        { "bad hex digit", R"({"version":"1","notes":"\u00g9"})", false },
        { "unknown escape", R"({"version":"1","notes":"\x"})", false },
        { "control byte in string", "{\"version\":\"1\",\"notes\":\"a\tb\"}", false },
        { "unterminated string", R"({"version":"1)", false },
        { "missing colon", R"({"version" "1"})", false },
        { "missing comma", R"({"version":"1" "notes":"x"})", false },
        { "trailing comma", R"({"version":"1",})", false },
        { "unclosed object", R"({"version":"1")", false },
        { "bad number in skipped member", R"({"version":"1","x":1.})", false },
        { "bad literal", R"({"version":"1","x":tru})", false },
        { "nesting one past the limit", nested (JsonCursor::maxDepth + 1), false },
        { "deep nesting", nested (200000), false },
        { "empty text", "", false },
        { "byte-order mark alone", "\xef\xbb\xbf", false },
    };

    // SCOPED_TRACE tags any failure with the row's name, because the whole table is checked inside
    // one test.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto manifest = readManifest (c.text);
        EXPECT_EQ (manifest.accepted, c.accepted);
        // Fields are compared only for accepted rows; a rejected manifest's fields carry no
        // expectation.
        if (c.accepted)
        {
            EXPECT_EQ (manifest.version, c.version);
            EXPECT_EQ (manifest.notes, c.notes);
            EXPECT_EQ (manifest.downloadUrl, c.downloadUrl);
        }
    }
}

TEST (UpdateManifest, ParsesVersions)
{
    // A version string and the parse it should give; the numbers and the prerelease flag are
    // checked only when valid is true.
    struct Case
    {
        const char* text;
        bool valid;
        int major = 0, minor = 0, patch = 0;
        bool prerelease = false;
    };
    // The rows pin the accepted form. Surrounding white space and a leading v or V are allowed,
    // and one to three dot-separated numbers are read with missing parts as zero. A suffix after
    // '-' marks a prerelease, even when empty, and one after '+' is ignored. 10000009 is accepted
    // as a major while 10000010 is not.
    const Case cases[] = {
        { "0.1.0", true, 0, 1, 0 },
        { " v0.2 ", true, 0, 2, 0 },
        { "V1", true, 1, 0, 0 },
        { "1.2.3-beta.1", true, 1, 2, 3, true },
        { "1.2.3+build-7", true, 1, 2, 3, false },
        { "1.2.3-", true, 1, 2, 3, true },
        { "10000009.0.1", true, 10000009, 0, 1 },
        { "10000010", false },
        { "99999999", false },
        { "0.1.0.1", false },
        { "", false },
        { "  ", false },
        { "v", false },
        { "-1.0", false },
        { "+1.0", false },
        { "1..2", false },
        { "1.", false },
        { ".1", false },
        { "1.a", false },
        { "1 .2", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto v = parseVersion (c.text);
        EXPECT_EQ (v.valid, c.valid);
        if (c.valid)
        {
            EXPECT_EQ (v.major, c.major);
            EXPECT_EQ (v.minor, c.minor);
            EXPECT_EQ (v.patch, c.patch);
            EXPECT_EQ (v.prerelease, c.prerelease);
        }
    }
}

TEST (UpdateManifest, ComparesVersions)
{
    struct Case
    {
        const char* current;
        const char* remote;
        bool update;
    };
    // An update is reported only when both versions parse and the remote is higher, compared
    // numerically (0.9.9 to 0.10.0 is an update). For equal numbers a release beats a prerelease,
    // but beta to rc is not an update. A build suffix changes nothing, and an unparsable current
    // version never reports an update.
    const Case cases[] = {
        { "0.1.0", "0.1.1", true },
        { "0.1.0", "v0.2", true },
        { "0.1.0", "1", true },
        { "0.1.0", "0.1.0", false },
        { "0.1.0", "0.1.0-beta", false },
        { "0.1.0", "0.0.9", false },
        { "0.1.0", "0.1.0.1", false },
        { "0.1.0", "0.1.0+build", false },
        { "0.1.0-beta", "0.1.0", true },
        { "0.1.0-beta", "0.1.0-rc", false },
        { "0.9.9", "0.10.0", true },
        { "0.1.0", "10000009", true },
        { "0.1.0", "10000010", false },
        { "nonsense", "9.9.9", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.current) + " -> " + c.remote);
        EXPECT_EQ (isUpdateAvailable (c.current, c.remote), c.update);
    }
}

// trim must strip each of the six C white-space characters from both ends and turn an all-blank
// string into an empty one.
TEST (UpdateManifest, TrimsCWhiteSpace)
{
    EXPECT_EQ (trim (" \t\n\v\f\r1.0 \r\n"), "1.0");
    EXPECT_EQ (trim (" \t "), "");
}
