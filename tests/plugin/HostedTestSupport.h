// Small helpers the hosted tests share: quoting for the shell that runs korvel-render, and
// reading what it wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace hosted
{
// A single-quoted shell word.
inline std::string quote (const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += (c == '\'') ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

inline std::string readText (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}
} // namespace hosted
