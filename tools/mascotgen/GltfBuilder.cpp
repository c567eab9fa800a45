/*
 * Gives the mascot tool glTF 2.0 output. Callers pass raw data to addView or addFloats, which
 * append it to one shared bin buffer and return the index of a new bufferView or accessor. The
 * nodes, meshes and animations the caller writes refer to those indices. json() writes the arrays
 * in a fixed order and drops empty ones, and glb() passes that text and bin to packGlb to build
 * the binary container.
 */
#include "tools/mascotgen/GltfBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace gltf
{
// Starts at 6 significant digits and widens until the text reads back as the same float. For
// example, 0.1f (0.100000001490116 as a double) becomes "0.1" on the first try. If no width from 6
// to 17 matches, the 17-digit text is kept.
std::string number (double value)
{
    char text[40];
    for (int digits = 6; digits <= 17; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, value);
        if ((float) std::strtod (text, nullptr) == (float) value)
            break;
    }
    return text;
}

std::string numbers (const float* values, size_t count)
{
    std::string s = "[";
    for (size_t i = 0; i < count; ++i)
        s += (i > 0 ? "," : "") + number (values[i]);
    return s + "]";
}

namespace
{
// Writes v least significant byte first, because GLB lengths and magic numbers are little-endian.
void putU32 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((std::uint8_t) (v >> (8 * i)));
}

// Returns nothing for an empty list, so the key is left out of the JSON entirely. The leading
// comma works because every call comes after the asset object.
std::string joined (const char* key, const std::vector<std::string>& items)
{
    if (items.empty())
        return {};
    std::string s = ",\"" + std::string (key) + "\":[";
    for (size_t i = 0; i < items.size(); ++i)
        s += (i > 0 ? "," : "") + items[i];
    return s + "]";
}
} // namespace

std::vector<std::uint8_t> packGlb (const std::string& json, const std::vector<std::uint8_t>& bin)
{
    // Rounds up to a multiple of 4. A 13-byte JSON and a 6-byte BIN give chunks of 16 and 8, and a
    // total length of 12 + 8 + 16 + 8 + 8 = 52.
    const auto padded = [] (size_t n) { return (n + 3) & ~(size_t) 3; };
    const size_t jsonLength = padded (json.size()), binLength = padded (bin.size());
    std::vector<std::uint8_t> out;
    putU32 (out, 0x46546C67); // "glTF"
    putU32 (out, 2);
    putU32 (out, (std::uint32_t) (12 + 8 + jsonLength + 8 + binLength));
    putU32 (out, (std::uint32_t) jsonLength);
    putU32 (out, 0x4E4F534A); // "JSON"
    out.insert (out.end(), json.begin(), json.end());
    // JSON padding is spaces so the text stays valid JSON; the BIN padding below is zeros.
    out.resize (out.size() + jsonLength - json.size(), ' ');
    putU32 (out, (std::uint32_t) binLength);
    putU32 (out, 0x004E4942); // "BIN\0"
    out.insert (out.end(), bin.begin(), bin.end());
    out.resize (out.size() + binLength - bin.size(), 0);
    return out;
}

int Builder::addView (const void* data, size_t bytes, int target)
{
    // Zero-pads before each view so every byteOffset is a multiple of 4, as float and 32-bit
    // accessors need. The returned number is the view's index in bufferViews.
    bin.resize ((bin.size() + 3) & ~(size_t) 3, 0);
    const size_t offset = bin.size();
    const auto* p = static_cast<const std::uint8_t*> (data);
    bin.insert (bin.end(), p, p + bytes);
    std::string view = "{\"buffer\":0,\"byteOffset\":" + std::to_string (offset) + ",\"byteLength\":" + std::to_string (bytes);
    if (target != 0)
        view += ",\"target\":" + std::to_string (target);
    bufferViews.push_back (view + "}");
    return (int) bufferViews.size() - 1;
}

int Builder::addAccessor (int view, int componentType, int count, const char* type, bool normalized, const std::string& min,
                          const std::string& max)
{
    std::string a = "{\"bufferView\":" + std::to_string (view) + ",\"componentType\":" + std::to_string (componentType)
                    + ",\"count\":" + std::to_string (count) + ",\"type\":\"" + type + "\"";
    if (normalized)
        a += ",\"normalized\":true";
    if (! min.empty())
        a += ",\"min\":" + min + ",\"max\":" + max;
    accessors.push_back (a + "}");
    return (int) accessors.size() - 1;
}

int Builder::addFloats (const std::vector<float>& values, int components, const char* type, int target)
{
    // Values are interleaved by component. For VEC3 data [1,2,3, 4,0,5], this gives min [1,0,3],
    // max [4,2,5] and a count of 2.
    std::vector<float> lo ((size_t) components, std::numeric_limits<float>::max());
    std::vector<float> hi ((size_t) components, std::numeric_limits<float>::lowest());
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto c = i % (size_t) components;
        lo[c] = std::min (lo[c], values[i]);
        hi[c] = std::max (hi[c], values[i]);
    }
    const int view = addView (values.data(), values.size() * sizeof (float), target);
    return addAccessor (view, floatType, (int) (values.size() / (size_t) components), type, false,
                        numbers (lo.data(), lo.size()), numbers (hi.data(), hi.size()));
}

std::string Builder::json() const
{
    std::string s = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"korvel-mascotgen\"}";
    if (! extensionsUsed.empty())
    {
        std::vector<std::string> quoted;
        for (const auto& e : extensionsUsed)
            quoted.push_back ("\"" + e + "\"");
        s += joined ("extensionsUsed", quoted);
    }
    if (! scenes.empty())
        s += ",\"scene\":0";
    s += joined ("scenes", scenes) + joined ("nodes", nodes) + joined ("meshes", meshes) + joined ("skins", skins)
         + joined ("animations", animations) + joined ("materials", materials) + joined ("textures", textures)
         + joined ("images", images) + joined ("samplers", samplers);
    if (! bin.empty())
        s += ",\"buffers\":[{\"byteLength\":" + std::to_string ((bin.size() + 3) & ~(size_t) 3) + "}]";
    return s + joined ("bufferViews", bufferViews) + joined ("accessors", accessors) + "}";
}
} // namespace gltf
