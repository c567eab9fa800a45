// FNV-1a over the bit patterns of float samples: the render-hash tests' fingerprint of a render.
#pragma once

#include <cstdint>
#include <cstring>

namespace samplehash {

constexpr std::uint64_t start = 14695981039346656037ull;

inline std::uint64_t fnv1a(std::uint64_t hash, const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, samples + i, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

} // namespace samplehash
