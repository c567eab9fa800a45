// korvel-mascotgen: builds the mascot files the plug-ins embed, brannicMascot.glb (the skinned,
// animated character as binary glTF 2.0) and brannicMascotBlink.png (its texture with the eyes
// closed). Usage: korvel-mascotgen --glb FILE --blink FILE [--atlas FILE]
#include "tools/mascotgen/Atlas.h"
#include "tools/mascotgen/Character.h"
#include "tools/mascotgen/GltfBuilder.h"
#include "tools/mascotgen/Png.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

namespace
{
using namespace mascotgen;

// Returns the stream state after opening and writing, so a path that cannot be opened and a failed
// write both give false and a message on stderr.
bool writeFile (const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    if (! out)
        std::cerr << "cannot write " << path << "\n";
    return (bool) out;
}

std::string quoted (const std::string& s)
{
    return "\"" + s + "\"";
}

// Flattens the character into parallel vertex arrays in one buffer. It then writes the skeleton as
// nodes, the mesh, the skin, an unlit material whose PNG sits in the same buffer, and one
// animation per clip.
std::vector<std::uint8_t> buildGlb (const Character& ch, const std::vector<std::uint8_t>& texturePng)
{
    gltf::Builder b;
    std::vector<float> positions, uvs, weights;
    std::vector<std::uint8_t> joints;
    for (const auto& v : ch.vertices)
    {
        positions.insert (positions.end(), { v.position.x, v.position.y, v.position.z });
        uvs.insert (uvs.end(), { v.u, v.v });
        weights.insert (weights.end(), std::begin (v.weights), std::end (v.weights));
        joints.insert (joints.end(), std::begin (v.joints), std::end (v.joints));
    }
    const int position = b.addFloats (positions, 3, "VEC3", gltf::arrayBuffer);
    const int uv = b.addFloats (uvs, 2, "VEC2", gltf::arrayBuffer);
    // Joint indices are four unsigned bytes per vertex, so the count is the vertex count, not the
    // byte count.
    const int joint = b.addAccessor (b.addView (joints.data(), joints.size(), gltf::arrayBuffer), gltf::unsignedByte,
                                     (int) ch.vertices.size(), "VEC4");
    const int weight = b.addFloats (weights, 4, "VEC4", gltf::arrayBuffer);
    // Indices are copied into 16-bit values for an unsignedShort accessor, so each must be below
    // 65536.
    std::vector<std::uint16_t> indices (ch.indices.begin(), ch.indices.end());
    const int index = b.addAccessor (b.addView (indices.data(), indices.size() * 2, gltf::elementArrayBuffer), gltf::unsignedShort,
                                     (int) indices.size(), "SCALAR");

    // Rest rotations are the identity, so a joint's inverse bind matrix moves its rest position to the origin.
    std::vector<float> inverseBind;
    // The matrix is column-major with the translation in the last column. A joint resting at (0,
    // 1, 0) gets a matrix that moves points by (0, -1, 0).
    for (const auto& j : ch.joints)
        inverseBind.insert (inverseBind.end(), { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -j.world.x, -j.world.y, -j.world.z, 1 });
    const int inverseBindAccessor = b.addAccessor (b.addView (inverseBind.data(), inverseBind.size() * 4), gltf::floatType,
                                                   (int) ch.joints.size(), "MAT4");
    // The PNG view has no target because it holds image data, not vertex data.
    const int image = b.addView (texturePng.data(), texturePng.size());

    std::string jointList;
    // Node j is joint j. This lets the skin list 0..n-1 and lets animation tracks use a joint
    // index as the node index.
    for (size_t j = 0; j < ch.joints.size(); ++j)
    {
        const auto& joint = ch.joints[j];
        const mascot::Vec3 parent = joint.parent >= 0 ? ch.joints[(size_t) joint.parent].world : mascot::Vec3 {};
        // Translation is relative to the parent. A joint at (0, 1.5, 0.2) under a parent at (0, 1,
        // 0) gets (0, 0.5, 0.2), and a root (parent -1) keeps its world position.
        const mascot::Vec3 t = joint.world - parent;
        const float translation[3] = { t.x, t.y, t.z };
        std::string node = "{\"name\":" + quoted (joint.name) + ",\"translation\":" + gltf::numbers (translation, 3);
        std::string children;
        for (size_t c = 0; c < ch.joints.size(); ++c)
            if (ch.joints[c].parent == (int) j)
                children += (children.empty() ? "" : ",") + std::to_string (c);
        if (! children.empty())
            node += ",\"children\":[" + children + "]";
        b.nodes.push_back (node + "}");
        jointList += (j > 0 ? "," : "") + std::to_string (j);
    }
    // The mesh node comes after the joint nodes, so its index equals the joint count.
    const auto meshNode = std::to_string (b.nodes.size());
    b.nodes.push_back ("{\"name\":\"Brannic\",\"mesh\":0,\"skin\":0}");
    // Only node 0 and the mesh node are listed in the scene. The other joints are reached through
    // the children lists under node 0.
    b.scenes.push_back ("{\"nodes\":[0," + meshNode + "]}");
    b.meshes.push_back ("{\"name\":\"Brannic\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string (position)
                        + ",\"TEXCOORD_0\":" + std::to_string (uv) + ",\"JOINTS_0\":" + std::to_string (joint)
                        + ",\"WEIGHTS_0\":" + std::to_string (weight) + "},\"indices\":" + std::to_string (index) + ",\"material\":0}]}");
    b.skins.push_back ("{\"joints\":[" + jointList + "],\"inverseBindMatrices\":" + std::to_string (inverseBindAccessor) + ",\"skeleton\":0}");
    // The unlit extension must be named in extensionsUsed as well as on the material.
    b.extensionsUsed.push_back ("KHR_materials_unlit");
    b.materials.push_back ("{\"name\":\"Brannic\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},\"metallicFactor\":0,"
                           "\"roughnessFactor\":1},\"extensions\":{\"KHR_materials_unlit\":{}}}");
    b.samplers.push_back ("{\"magFilter\":9728,\"minFilter\":9728}");
    b.textures.push_back ("{\"source\":0,\"sampler\":0}");
    b.images.push_back ("{\"name\":\"atlas\",\"bufferView\":" + std::to_string (image) + ",\"mimeType\":\"image/png\"}");

    for (const auto& clip : ch.clips)
    {
        // Every sampler of a clip shares this time accessor, so each track needs one key per time.
        const int input = b.addFloats (clip.times, 1, "SCALAR");
        std::string channels, samplers;
        int sampler = 0;
        // Appends a sampler and a channel together, so channel k always uses sampler k.
        const auto addChannel = [&] (int node, const char* path, int output) {
            samplers += std::string (sampler > 0 ? "," : "") + "{\"input\":" + std::to_string (input) + ",\"output\":" + std::to_string (output)
                        + ",\"interpolation\":\"LINEAR\"}";
            channels += std::string (sampler > 0 ? "," : "") + "{\"sampler\":" + std::to_string (sampler) + ",\"target\":{\"node\":"
                        + std::to_string (node) + ",\"path\":\"" + path + "\"}}";
            ++sampler;
        };
        for (const auto& track : clip.tracks)
        {
            std::vector<float> values;
            // Quaternions are written x, y, z, w, the order glTF expects.
            for (const auto& q : track.rotations)
                values.insert (values.end(), { q.x, q.y, q.z, q.w });
            addChannel (track.joint, "rotation", b.addFloats (values, 4, "VEC4"));
            if (! track.translations.empty())
            {
                values.clear();
                for (const auto& t : track.translations)
                    values.insert (values.end(), { t.x, t.y, t.z });
                addChannel (track.joint, "translation", b.addFloats (values, 3, "VEC3"));
            }
        }
        b.animations.push_back ("{\"name\":" + quoted (clip.name) + ",\"channels\":[" + channels + "],\"samplers\":[" + samplers + "]}");
    }
    return b.glb();
}
} // namespace

int main (int argc, char** argv)
{
    std::map<std::string, std::string> args;
    // Reads arguments in pairs, flag then value. A trailing unpaired argument is ignored, and
    // unknown flags are stored but never used.
    for (int i = 1; i + 1 < argc; i += 2)
        args[argv[i]] = argv[i + 1];
    if (args.count ("--glb") == 0 || args.count ("--blink") == 0)
    {
        std::cerr << "usage: korvel-mascotgen --glb FILE --blink FILE [--atlas FILE]\n";
        return 2;
    }

    const auto character = buildCharacter();
    // The first texture is embedded in the GLB and optionally written as the atlas; the second
    // becomes the blink file.
    const auto open = encodePng (atlasSize, atlasSize, paintAtlas (true));
    const auto closed = encodePng (atlasSize, atlasSize, paintAtlas (false));
    const auto glb = buildGlb (character, open);
    // Because of &&, the blink file is not written if the GLB write fails.
    bool ok = writeFile (args["--glb"], glb) && writeFile (args["--blink"], closed);
    if (args.count ("--atlas") != 0)
        ok = writeFile (args["--atlas"], open) && ok;

    std::cout << "brannicMascot.glb: " << glb.size() << " bytes, " << character.vertices.size() << " vertices, "
              << character.indices.size() / 3 << " triangles, " << character.joints.size() << " joints, "
              << character.clips.size() << " clips; blink texture " << closed.size() << " bytes\n";
    // Exits with 2 for bad usage and 1 for a failed write.
    return ok ? 0 : 1;
}
