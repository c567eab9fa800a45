// Small models for the mascot tests: GLB files built with the asset generator's glTF builder,
// and models assembled directly in memory for the renderer.
#pragma once

#include "mascot/MascotModel.h"
#include "tools/mascotgen/GltfBuilder.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace mascottest
{
// A skinned mesh as arrays, four joint slots and weights per vertex.
struct Mesh
{
    std::vector<float> positions, uvs, weights;
    std::vector<std::uint8_t> joints;
    std::vector<std::uint32_t> indices;
};

// A unit quad in the z = 0 plane, its lower edge on joint 0 and its upper edge on joint 1.
Mesh quad();

// A GLB under construction: nodes "root" (0) with child "tip" (1) one unit up, and node "body"
// (2) carrying the mesh and the two-joint skin; a 4×4 PNG texture.
struct Fixture
{
    explicit Fixture (const Mesh& mesh = quad());

    // Adds an animation with one channel per call of channel().
    struct Animation
    {
        std::string name;
        std::vector<std::string> channels, samplers;
    };
    void channel (Animation& a, int node, const char* path, const std::vector<float>& times,
                  const std::vector<float>& values, int components, const char* interpolation = "LINEAR");
    void add (const Animation& a);

    // The file, after an optional edit of its JSON.
    std::vector<std::uint8_t> bytes (const std::function<void (juce::var&)>& edit = {}) const;

    gltf::Builder builder;
    int positionAccessor = 0, uvAccessor = 0, jointAccessor = 0, weightAccessor = 0, indexAccessor = 0,
        inverseBindAccessor = 0, imageView = 0;
};

// A JSON value inside objects and arrays: path elements are property names or array indices.
juce::var& at (juce::var& root, std::initializer_list<juce::var> path);

// Loads bytes, failing the test with the error text when that fails.
std::unique_ptr<mascot::Model> loadOrFail (const std::vector<std::uint8_t>& bytes);

// An unskinned model built in memory: positions are used as they are, uvs per vertex.
mascot::Model flatModel (const std::vector<mascot::Vec3>& positions, const std::vector<mascot::Vec2>& uvs,
                         const std::vector<std::uint32_t>& indices);

// A texture whose texel (x, y) is 0xFF000000 | x << 16 | y << 8 | 0x40.
mascot::Texture coordinateTexture (int width, int height);
} // namespace mascottest
