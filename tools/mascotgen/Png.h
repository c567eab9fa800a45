// A minimal PNG writer: 8-bit RGBA, no filtering, zlib-compressed. The same pixels always give
// the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace mascotgen
{
// pixels: width·height values 0xAARRGGBB, row-major.
std::vector<std::uint8_t> encodePng (int width, int height, const std::vector<std::uint32_t>& pixels);
} // namespace mascotgen
