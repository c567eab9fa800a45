// Brannic, the mascot: a small fox-like creature in a teal scarf, built from low-poly parts
// (closed head, body, limbs, tail and scarf; single-sided ears), rigidly skinned to a twelve-joint
// skeleton, with three clips. Everything is computed, so the same program gives the same file.
#pragma once

#include "mascot/MascotMath.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mascotgen
{
struct Joint
{
    std::string name;
    int parent = -1;
    mascot::Vec3 world; // rest position; rest rotations are the identity
};

struct Vertex
{
    mascot::Vec3 position;
    mascot::Vec3 normal;
    float u = 0.0f, v = 0.0f;
    std::uint8_t joints[4] {};
    float weights[4] {};
};

// One animated node of a clip: a key per step for rotation, and for translation when it moves.
struct Track
{
    int joint = 0;
    std::vector<mascot::Quat> rotations;
    std::vector<mascot::Vec3> translations; // empty when the joint stays at its rest position
};

struct ClipKeys
{
    std::string name;
    std::vector<float> times;
    std::vector<Track> tracks;
};

struct Character
{
    std::vector<Joint> joints;
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<ClipKeys> clips;
};

Character buildCharacter();
} // namespace mascotgen
