// Checking bytes from outside before JUCE's text classes see them: JUCE's UTF-8 stepping trusts
// the lead byte of a sequence, so malformed text can make it read past the end of its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Well-formed UTF-8 without NUL: no stray continuation bytes, no sequence cut short, no overlong
// forms, no surrogates, nothing above U+10FFFF.
inline bool isWellFormedUtf8 (std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t code = 0, least = 0;
        if ((lead & 0xe0) == 0xc0) extra = 1, code = lead & 0x1f, least = 0x80;
        else if ((lead & 0xf0) == 0xe0) extra = 2, code = lead & 0x0f, least = 0x800;
        else if ((lead & 0xf8) == 0xf0) extra = 3, code = lead & 0x07, least = 0x10000;
        else
            return false;
        if (text.size() - i <= (std::size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = (unsigned char) text[i + (std::size_t) k];
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += (std::size_t) extra + 1;
    }
    return true;
}
