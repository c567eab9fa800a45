// mascot::Model: the skinned, textured character read from the subset of binary glTF 2.0 it
// needs, with its skeleton and three named clips, posed and skinned on the CPU.
#pragma once

#include "mascot/MascotMath.h"
#include "mascot/MascotTexture.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace mascot
{
// The animations the mascot knows, named after the glTF animations "Idle", "Listen" and "Wave".
enum class Clip : int
{
    Idle = 0,
    Listen = 1,
    Wave = 2
};

constexpr int clipCount = 3;
constexpr const char* clipNames[clipCount] = { "Idle", "Listen", "Wave" };

class Model
{
public:
    struct Vertex
    {
        Vec3 position;
        Vec2 uv;
        std::array<std::uint8_t, 4> joints {};
        std::array<float, 4> weights {}; // sum 1 when their sum was positive
    };

    struct Node
    {
        juce::String name;
        int parent = -1;
        NodeTransform rest;
    };

    enum Path : int
    {
        translationPath = 0,
        rotationPath = 1,
        scalePath = 2
    };

    struct Channel
    {
        int node = 0;
        int path = translationPath;
        bool step = false;
        std::vector<float> times;
        std::vector<float> values; // three per key, four for rotation
    };

    struct ClipData
    {
        bool present = false;
        float start = 0.0f, end = 0.0f; // earliest and latest key of any channel
        std::vector<Channel> channels;

        float duration() const { return present ? end - start : 0.0f; }
    };

    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<bool> openTriangles; // one per triangle: part of a piece that is not closed
    std::vector<Node> nodes;
    std::vector<int> order; // every parent before its children
    std::vector<int> joints;
    std::vector<Mat4> inverseBind;
    std::array<ClipData, clipCount> clips;
    Texture texture;

    // Reads a GLB image. On failure returns null and says why in error.
    static std::unique_ptr<Model> load (const void* data, size_t size, juce::String& error);

    std::vector<NodeTransform> getRestPose() const;
    const ClipData& clipData (Clip clip) const { return clips[(size_t) clip]; }

    // Blends the clip, sampled time seconds after its start (held at its ends), into the pose.
    void blendClip (Clip clip, float time, float weight, std::vector<NodeTransform>& pose) const;

    // Every vertex's deformed position for the pose.
    void skin (const std::vector<NodeTransform>& pose, std::vector<Vec3>& out) const;

    // Marks the triangles of every piece of the mesh that is not closed (see openTriangles).
    void findOpenPieces();

    // The first node with this name, or -1.
    int findNode (const juce::String& name) const;

private:
    mutable std::vector<Mat4> worldCache;
    mutable std::vector<Mat4> jointCache;
};
} // namespace mascot
