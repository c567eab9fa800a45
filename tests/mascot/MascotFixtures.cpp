/*
 * Builds glTF test models and the data they need. quad() supplies a two-triangle square skinned to
 * two joints, and Fixture's constructor turns any such Mesh into accessors, a PNG texture and
 * node, scene, mesh, skin and material JSON inside its builder. channel() and add() assemble
 * animations, bytes() packs the GLB and can let a caller edit the parsed JSON first, and at()
 * walks or extends that JSON for such edits. loadOrFail, flatModel and coordinateTexture make
 * models and textures directly, without going through a file.
 */
#include "tests/mascot/MascotFixtures.h"

#include <gtest/gtest.h>

namespace mascottest
{
// The square's bottom vertices are bound fully to joint 0 and its top vertices to joint 1. The v
// coordinate is flipped, so y 0 has v 1.
Mesh quad()
{
    Mesh m;
    m.positions = { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0 };
    m.uvs = { 0, 1, 1, 1, 1, 0, 0, 0 };
    // There is one byte per component, four per vertex; vertices 2 and 3 name joint 1 in their
    // first slot.
    m.joints = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 };
    m.weights = { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 };
    m.indices = { 0, 1, 2, 0, 2, 3 };
    return m;
}

Fixture::Fixture (const Mesh& mesh)
{
    positionAccessor = builder.addFloats (mesh.positions, 3, "VEC3");
    uvAccessor = builder.addFloats (mesh.uvs, 2, "VEC2");
    // Joints are stored as unsigned bytes, one view byte per component, with size / 4 VEC4
    // elements.
    jointAccessor = builder.addAccessor (builder.addView (mesh.joints.data(), mesh.joints.size()), gltf::unsignedByte,
                                         (int) mesh.joints.size() / 4, "VEC4");
    weightAccessor = builder.addFloats (mesh.weights, 4, "VEC4");
    // The view is size() * 4 bytes long, matching unsignedInt indices.
    indexAccessor = builder.addAccessor (builder.addView (mesh.indices.data(), mesh.indices.size() * 4), gltf::unsignedInt,
                                         (int) mesh.indices.size(), "SCALAR");
    // Joint 0's matrix is the identity. Joint 1's has translation (0, -1, 0) in elements 12 ...
    // 14, which undoes the tip node's [0, 1, 0], so both joints leave the rest pose unchanged.
    const std::vector<float> inverseBind = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                             1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1 };
    inverseBindAccessor = builder.addAccessor (builder.addView (inverseBind.data(), inverseBind.size() * 4), gltf::floatType, 2, "MAT4");

    // A 4 x 4 solid-colour PNG is embedded as a buffer view and referenced below by mimeType.
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    image.clear (image.getBounds(), juce::Colour (0xffc04020));
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    imageView = builder.addView (png.getData(), png.getDataSize());

    // The scene lists nodes 0 and 2; the tip is reached only as a child of the root, and the body
    // carries mesh 0 and skin 0.
    builder.nodes = { "{\"name\":\"root\",\"children\":[1]}", "{\"name\":\"tip\",\"translation\":[0,1,0]}",
                      "{\"name\":\"body\",\"mesh\":0,\"skin\":0}" };
    builder.scenes = { "{\"nodes\":[0,2]}" };
    builder.meshes = { "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string (positionAccessor)
                       + ",\"TEXCOORD_0\":" + std::to_string (uvAccessor) + ",\"JOINTS_0\":" + std::to_string (jointAccessor)
                       + ",\"WEIGHTS_0\":" + std::to_string (weightAccessor) + "},\"indices\":" + std::to_string (indexAccessor)
                       + ",\"material\":0}]}" };
    builder.skins = { "{\"joints\":[0,1],\"inverseBindMatrices\":" + std::to_string (inverseBindAccessor) + "}" };
    builder.materials = { "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}" };
    builder.textures = { "{\"source\":0}" };
    builder.images = { "{\"bufferView\":" + std::to_string (imageView) + ",\"mimeType\":\"image/png\"}" };
}

// Each call adds its own time and value accessors, then one sampler and one channel. The channel
// points at the sampler just pushed (size - 1), so samplers and channels must be added through
// this method for the indices to stay paired.
void Fixture::channel (Animation& a, int node, const char* path, const std::vector<float>& times, const std::vector<float>& values,
                       int components, const char* interpolation)
{
    const int input = builder.addFloats (times, 1, "SCALAR");
    const int output = builder.addFloats (values, components, components == 4 ? "VEC4" : components == 3 ? "VEC3" : "SCALAR");
    a.samplers.push_back ("{\"input\":" + std::to_string (input) + ",\"output\":" + std::to_string (output)
                          + ",\"interpolation\":\"" + interpolation + "\"}");
    a.channels.push_back ("{\"sampler\":" + std::to_string (a.samplers.size() - 1) + ",\"target\":{\"node\":" + std::to_string (node)
                          + ",\"path\":\"" + path + "\"}}");
}

void Fixture::add (const Animation& a)
{
    // The channel and sampler strings are joined into one animation object.
    std::string s = "{\"name\":\"" + a.name + "\",\"channels\":[";
    for (size_t i = 0; i < a.channels.size(); ++i)
        s += (i > 0 ? "," : "") + a.channels[i];
    s += "],\"samplers\":[";
    for (size_t i = 0; i < a.samplers.size(); ++i)
        s += (i > 0 ? "," : "") + a.samplers[i];
    builder.animations.push_back (s + "]}");
}

// Without an edit the builder's GLB is returned as it is. With one, the JSON is parsed, handed to
// the caller, and repacked with the same binary chunk, so an edit changes only the JSON.
std::vector<std::uint8_t> Fixture::bytes (const std::function<void (juce::var&)>& edit) const
{
    if (! edit)
        return builder.glb();
    auto json = juce::JSON::parse (juce::String (builder.json()));
    edit (json);
    return gltf::packGlb (juce::JSON::toString (json, true).toStdString(), builder.bin);
}

// A string step creates a missing property as void and descends into it. A numeric step indexes an
// existing array. A string step therefore needs an object at that point, and a numeric step needs
// an array that already holds that index.
juce::var& at (juce::var& root, std::initializer_list<juce::var> path)
{
    juce::var* v = &root;
    for (const auto& key : path)
    {
        if (key.isString())
        {
            auto* object = v->getDynamicObject();
            if (! object->hasProperty (key.toString()))
                object->setProperty (key.toString(), juce::var());
            v = object->getProperties().getVarPointer (key.toString());
        }
        else
            v = &v->getArray()->getReference ((int) key);
    }
    return *v;
}

// A failed load is recorded with the reader's error message, but the null pointer is still
// returned, so callers must check it before use.
std::unique_ptr<mascot::Model> loadOrFail (const std::vector<std::uint8_t>& bytes)
{
    juce::String error;
    auto model = mascot::Model::load (bytes.data(), bytes.size(), error);
    EXPECT_NE (model, nullptr) << error;
    return model;
}

// Every vertex puts its full weight in slot 0, and missing uvs default to zero. findOpenPieces
// runs once the indices are assigned.
mascot::Model flatModel (const std::vector<mascot::Vec3>& positions, const std::vector<mascot::Vec2>& uvs,
                         const std::vector<std::uint32_t>& indices)
{
    mascot::Model m;
    for (size_t i = 0; i < positions.size(); ++i)
    {
        mascot::Model::Vertex v;
        v.position = positions[i];
        v.uv = i < uvs.size() ? uvs[i] : mascot::Vec2 {};
        v.weights = { 1, 0, 0, 0 };
        m.vertices.push_back (v);
    }
    m.indices = indices;
    m.findOpenPieces();
    return m;
}

// Each texel stores alpha FF, x in bits 16 ... 23, y in bits 8 ... 15 and 0x40 in the low byte, so
// a sampled texel reveals where it came from. For example, x 3, y 5 gives 0xFF030540. Rows are
// pushed in order of y.
mascot::Texture coordinateTexture (int width, int height)
{
    mascot::Texture t;
    t.width = width;
    t.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            t.pixels.push_back (0xFF000000u | ((std::uint32_t) (x & 0xFF) << 16) | ((std::uint32_t) (y & 0xFF) << 8) | 0x40u);
    return t;
}
} // namespace mascottest
