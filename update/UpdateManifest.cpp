/*
 * Parses the update manifest and compares versions with a small hand-written JSON reader.
 * readManifest walks one top-level object with a JsonCursor. It keeps the string values of
 * "version", "notes" and "downloadUrl", trimming all but notes, and skips every other value
 * through skipValue, which recurses under a depth limit. The manifest counts as accepted only when
 * the object parsed cleanly, nothing but whitespace follows it and version is non-empty.
 * parseVersion reads an optionally v-prefixed major.minor.patch with an optional - or + suffix.
 * isUpdateAvailable orders two such versions, ranking a release above a prerelease with the same
 * numbers.
 */
#include "update/UpdateManifest.h"

#include <cctype>
#include <tuple>

namespace updatemanifest_detail
{
namespace
{
bool isSpace (char c)
{
    // The cast is needed because isspace on a negative char (bytes 0x80 and up) is undefined.
    return std::isspace (static_cast<unsigned char> (c)) != 0;
}

// Only ASCII digits count, whatever the locale.
bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encodes one code point as 1 to 4 bytes. For example, U+00E9 becomes 0xC3 0xA9. Callers pass only
// values up to 0x10FFFF that are not surrogates.
void appendUtf8 (std::string& out, unsigned long codePoint)
{
    if (codePoint < 0x80)
    {
        out += static_cast<char> (codePoint);
    }
    else if (codePoint < 0x800)
    {
        out += static_cast<char> (0xc0 | (codePoint >> 6));
        out += static_cast<char> (0x80 | (codePoint & 0x3f));
    }
    else if (codePoint < 0x10000)
    {
        out += static_cast<char> (0xe0 | (codePoint >> 12));
        out += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3f));
        out += static_cast<char> (0x80 | (codePoint & 0x3f));
    }
    else
    {
        out += static_cast<char> (0xf0 | (codePoint >> 18));
        out += static_cast<char> (0x80 | ((codePoint >> 12) & 0x3f));
        out += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3f));
        out += static_cast<char> (0x80 | (codePoint & 0x3f));
    }
}

// The four hex digits of a \u escape starting at `pos`; -1 when they are not all there.
long readHex4 (std::string_view text, std::size_t pos)
{
    // The size is checked first so that size() - 4 cannot wrap around when the text is shorter
    // than four bytes.
    if (text.size() < 4 || pos > text.size() - 4)
        return -1;
    long value = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        const int digit = hexValue (text[pos + i]);
        if (digit < 0)
            return -1;
        // Example: "00e9" accumulates to 233.
        value = value * 16 + digit;
    }
    return value;
}
} // namespace

std::string_view trim (std::string_view text)
{
    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isSpace (text.back()))
        text.remove_suffix (1);
    return text;
}

Version parseVersion (std::string_view text)
{
    Version version;
    text = trim (text);
    if (text.empty())
        return version;

    // A single leading v or V is dropped: "v1.2.3" reads like "1.2.3", and "v" alone is invalid.
    if (text.front() == 'v' || text.front() == 'V')
        text.remove_prefix (1);
    if (text.empty())
        return version;

    // Everything after the first - or + is ignored except which sign it was. "1.2.3-rc1" is a
    // prerelease, "1.2.3+build" a release, and "-1" is invalid.
    const auto separator = text.find_first_of ("-+");
    if (separator == 0)
        return version;
    if (separator != std::string_view::npos)
    {
        version.prerelease = text[separator] == '-';
        text = text.substr (0, separator);
    }

    int parts[3] = { 0, 0, 0 };
    int count = 0;
    std::size_t i = 0;
    for (;;)
    {
        if (count == 3)
            return {};
        if (i >= text.size() || ! isDigit (text[i]))
            return {};

        int value = 0;
        for (; i < text.size() && isDigit (text[i]); ++i)
        {
            // At most eight digits pass this check, so value never goes above 10000009 and the int
            // cannot overflow.
            if (value > 1000000)
                return {};
            value = value * 10 + (text[i] - '0');
        }
        parts[count++] = value;

        if (i == text.size())
            break;
        if (text[i] != '.')
            return {};
        ++i;
    }

    version.valid = true;
    version.major = parts[0];
    version.minor = parts[1];
    version.patch = parts[2];
    return version;
}

void JsonCursor::skipWs()
{
    while (! atEnd() && isSpace (text[pos]))
        ++pos;
}

// Raw control characters are rejected and escapes are decoded, so out holds UTF-8 bytes. A string
// with no closing quote fails at the end of the text.
bool JsonCursor::parseString (std::string& out)
{
    skipWs();
    if (peek() != '"')
        return fail();
    ++pos;
    out.clear();

    while (! atEnd())
    {
        const char c = text[pos++];
        if (c == '"')
            return true;
        if (static_cast<unsigned char> (c) < 0x20)
            return fail();
        if (c != '\\')
        {
            out += c;
            continue;
        }

        if (atEnd())
            return fail();
        switch (text[pos++])
        {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
            {
                const long unit = readHex4 (text, pos);
                // A lone low surrogate is rejected. Other values below 0xd800 or above 0xdbff are
                // appended directly.
                if (unit < 0 || (unit >= 0xdc00 && unit <= 0xdfff))
                    return fail();
                pos += 4;
                if (unit < 0xd800 || unit > 0xdbff)
                {
                    appendUtf8 (out, static_cast<unsigned long> (unit));
                    break;
                }
                // A high surrogate: the low half must follow at once.
                if (pos + 2 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
                    return fail();
                // The low half is read past its backslash and u. Example: d83d followed by de00
                // gives 0x10000 + (0x3d << 10) + 0x200 = 0x1F600.
                const long low = readHex4 (text, pos + 2);
                if (low < 0xdc00 || low > 0xdfff)
                    return fail();
                // Skips the backslash, the u and the four hex digits.
                pos += 6;
                appendUtf8 (out, 0x10000ul + ((static_cast<unsigned long> (unit) - 0xd800) << 10)
                                     + (static_cast<unsigned long> (low) - 0xdc00));
                break;
            }
            default: return fail();
        }
    }
    return fail();
}

// Accepts an optional minus, then digits, an optional fraction and an optional exponent. "-", "1."
// and "1e" fail. The token is returned as a view, without conversion.
bool JsonCursor::parseNumber (std::string_view& token)
{
    skipWs();
    const auto start = pos;
    auto digits = [this] {
        const auto first = pos;
        while (! atEnd() && isDigit (text[pos]))
            ++pos;
        return pos > first;
    };

    if (peek() == '-')
        ++pos;
    if (! digits())
        return fail();
    if (peek() == '.')
    {
        ++pos;
        if (! digits())
            return fail();
    }
    if (peek() == 'e' || peek() == 'E')
    {
        ++pos;
        if (peek() == '+' || peek() == '-')
            ++pos;
        if (! digits())
            return fail();
    }
    token = text.substr (start, pos - start);
    return true;
}

// Consumes one value of any kind. The depth counter bounds the recursion, so text nested deeper
// than maxDepth fails instead of growing the stack.
bool JsonCursor::skipValue()
{
    skipWs();
    if (atEnd())
        return fail();

    const char c = text[pos];
    if (c == '"')
    {
        std::string ignored;
        return parseString (ignored);
    }
    if (c == '-' || isDigit (c))
    {
        std::string_view ignored;
        return parseNumber (ignored);
    }
    // Literals are matched as prefixes. For "truex", the caller then fails on the x, which is
    // neither a comma nor a closing bracket.
    for (std::string_view literal : { std::string_view ("true"), std::string_view ("false"), std::string_view ("null") })
    {
        if (text.substr (pos, literal.size()) == literal)
        {
            pos += literal.size();
            return true;
        }
    }
    if (c != '[' && c != '{')
        return fail();

    if (depth >= maxDepth)
        return fail();
    ++depth;
    ++pos;
    const bool isObject = c == '{';
    const char close = isObject ? '}' : ']';

    skipWs();
    // An empty container needs no comma handling.
    if (peek() == close)
    {
        ++pos;
        --depth;
        return true;
    }
    for (;;)
    {
        if (isObject)
        {
            std::string key;
            if (! parseString (key))
                return fail();
            skipWs();
            if (peek() != ':')
                return fail();
            ++pos;
        }
        if (! skipValue())
            return fail();
        skipWs();
        if (atEnd())
            return fail();
        const char next = text[pos++];
        if (next == close)
            break;
        if (next != ',')
            return fail();
    }
    --depth;
    return true;
}

Manifest readManifest (std::string_view text)
{
    Manifest manifest;
    // Only the text before the first zero byte is parsed.
    if (const auto zero = text.find ('\0'); zero != std::string_view::npos)
        text = text.substr (0, zero);

    JsonCursor cursor (text);
    if (text.size() > 2 && text.substr (0, 3) == "\xef\xbb\xbf")
        cursor.pos = 3;

    cursor.skipWs();
    if (cursor.peek() != '{')
        return manifest;
    ++cursor.pos;
    cursor.skipWs();
    // An empty object, or text that ends after the opening brace, leaves the manifest not
    // accepted.
    if (cursor.atEnd() || cursor.peek() == '}')
        return manifest;

    bool hasVersion = false;
    for (;;)
    {
        std::string key;
        if (! cursor.parseString (key))
            return manifest;
        cursor.skipWs();
        if (cursor.peek() != ':')
            return manifest;
        ++cursor.pos;
        cursor.skipWs();

        // Only these three keys are kept. A non-string value for one of them is skipped and leaves
        // the field empty. With duplicate keys, the last string value wins.
        std::string* target = key == "version" ? &manifest.version
                              : key == "notes" ? &manifest.notes
                              : key == "downloadUrl" ? &manifest.downloadUrl
                                                     : nullptr;
        if (target != nullptr && cursor.peek() == '"')
        {
            std::string value;
            if (! cursor.parseString (value))
                return manifest;
            *target = target == &manifest.notes ? value : std::string (trim (value));
            // hasVersion follows the last "version" key, and a whitespace-only version trims to
            // empty and counts as missing.
            if (target == &manifest.version)
                hasVersion = ! manifest.version.empty();
        }
        else if (! cursor.skipValue())
        {
            return manifest;
        }

        cursor.skipWs();
        if (cursor.atEnd())
            return manifest;
        // A trailing comma, as in {"version":"1",}, fails on the next pass because parseString
        // then meets a closing brace.
        const char next = cursor.text[cursor.pos++];
        if (next == '}')
            break;
        if (next != ',')
            return manifest;
    }

    cursor.skipWs();
    // Any text after the closing brace, other than whitespace, rejects the manifest.
    manifest.accepted = hasVersion && cursor.ok && cursor.atEnd();
    return manifest;
}

bool isUpdateAvailable (std::string_view current, std::string_view remote)
{
    const auto mine = parseVersion (current);
    const auto theirs = parseVersion (remote);
    if (! mine.valid || ! theirs.valid)
        return false;

    const auto mineTriple = std::tie (mine.major, mine.minor, mine.patch);
    const auto theirTriple = std::tie (theirs.major, theirs.minor, theirs.patch);
    if (theirTriple != mineTriple)
        return theirTriple > mineTriple;
    return mine.prerelease && ! theirs.prerelease;
}
} // namespace updatemanifest_detail
