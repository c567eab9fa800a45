/*
 * Encodes 0xAARRGGBB pixels as a PNG. Each row becomes a filter byte 0 followed by R, G, B, A. The
 * whole stream is deflated with zlib's compress2 at level 9 and wrapped in the signature and the
 * IHDR, IDAT and IEND chunks.
 */
#include "tools/mascotgen/Png.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace mascotgen
{
namespace
{
void putBigEndian (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((std::uint8_t) (v >> shift));
}

// The CRC covers the chunk type and data but not the length, as PNG requires.
void putChunk (std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    putBigEndian (out, (std::uint32_t) data.size());
    const size_t start = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), data.begin(), data.end());
    const auto crc = crc32 (0L, out.data() + start, (uInt) (out.size() - start));
    putBigEndian (out, (std::uint32_t) crc);
}
} // namespace

std::vector<std::uint8_t> encodePng (int width, int height, const std::vector<std::uint32_t>& pixels)
{
    // Each row: filter type 0, then R, G, B, A.
    std::vector<std::uint8_t> raw;
    // Each row takes 1 + 4·width bytes, for example 9 for width 2.
    raw.reserve ((size_t) height * (size_t) (1 + 4 * width));
    for (int y = 0; y < height; ++y)
    {
        raw.push_back (0);
        for (int x = 0; x < width; ++x)
        {
            const auto c = pixels[(size_t) (x + y * width)];
            // Reorders ARGB to RGBA: 0xFF112233 becomes the bytes 11 22 33 FF.
            raw.insert (raw.end(), { (std::uint8_t) (c >> 16), (std::uint8_t) (c >> 8), (std::uint8_t) c, (std::uint8_t) (c >> 24) });
        }
    }
    // Allocates zlib's worst-case size, then shrinks to the size compress2 reports.
    uLongf compressedSize = compressBound ((uLong) raw.size());
    std::vector<std::uint8_t> compressed (compressedSize);
    if (compress2 (compressed.data(), &compressedSize, raw.data(), (uLong) raw.size(), 9) != Z_OK)
        throw std::runtime_error ("PNG compression failed");
    compressed.resize (compressedSize);

    std::vector<std::uint8_t> out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    std::vector<std::uint8_t> header;
    putBigEndian (header, (std::uint32_t) width);
    putBigEndian (header, (std::uint32_t) height);
    header.insert (header.end(), { 8, 6, 0, 0, 0 }); // 8 bits, RGBA, deflate, no filter, no interlace
    putChunk (out, "IHDR", header);
    putChunk (out, "IDAT", compressed);
    putChunk (out, "IEND", {});
    return out;
}
} // namespace mascotgen
