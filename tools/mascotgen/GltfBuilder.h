// GltfBuilder: assembles a binary glTF 2.0 file (GLB) from buffer views, accessors and JSON
// fragments written by the caller. Plain C++ so that the asset generator needs no JUCE; the
// mascot tests build their small models with it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gltf
{
// Component types and buffer-view targets of the glTF standard.
constexpr int unsignedByte = 5121;
constexpr int unsignedShort = 5123;
constexpr int unsignedInt = 5125;
constexpr int floatType = 5126;
constexpr int arrayBuffer = 34962;
constexpr int elementArrayBuffer = 34963;

// A number as JSON text: shortest form that reads back as the same float.
std::string number (double value);
// Numbers as a JSON array.
std::string numbers (const float* values, size_t count);

// The GLB container: 12-byte header, the JSON chunk padded with spaces and the BIN chunk padded
// with zeros, all lengths little-endian.
std::vector<std::uint8_t> packGlb (const std::string& json, const std::vector<std::uint8_t>& bin);

class Builder
{
public:
    // Appends bytes to the binary chunk (aligned to 4) as a new buffer view; target 0 leaves it unset.
    int addView (const void* data, size_t bytes, int target = 0);

    // A new accessor over a view. min and max, when given, are JSON arrays.
    int addAccessor (int view, int componentType, int count, const char* type, bool normalized = false,
                     const std::string& min = {}, const std::string& max = {});

    // Convenience: a view and an accessor of floats with per-component min and max.
    int addFloats (const std::vector<float>& values, int components, const char* type, int target = 0);

    // JSON objects appended by the caller, one string per array element.
    std::vector<std::string> nodes, meshes, skins, animations, materials, textures, images, samplers, scenes;
    // Names of the extensions the document uses, written as "extensionsUsed".
    std::vector<std::string> extensionsUsed;

    std::string json() const;
    std::vector<std::uint8_t> glb() const { return packGlb (json(), bin); }

    std::vector<std::uint8_t> bin;

private:
    std::vector<std::string> bufferViews, accessors;
};
} // namespace gltf
