// The glTF reader, the open-piece analysis, clip blending and skinning.
#include "tests/mascot/MascotFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mascottest;
using mascot::Clip;
using mascot::Model;

namespace
{
// One malformed file: its name for the failure message, a generator that produces its bytes, and
// the exact error text Model::load must set when it rejects them.
struct FailureCase
{
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* error;
};

// The quad has four vertices and indices { 0, 1, 2, 0, 2, 3 }, so element 4 is the middle corner
// of the second triangle; an index of 4 points one past the last vertex.
Mesh withIndex (std::uint32_t index)
{
    auto m = quad();
    m.indices[4] = index;
    return m;
}

// Joint slots are four per vertex, so element 13 is vertex 3's slot 1; the fixture's skin lists
// two joints, so a slot value of 2 names a joint that does not exist.
Mesh withJointSlot (std::uint8_t slot)
{
    auto m = quad();
    m.joints[13] = slot; // a slot of zero weight counts too
    return m;
}

// Each call builds a fresh Fixture from the mesh and packs it with the edit applied. Mesh and edit
// are captured by value, so the generator outlives this call. The index and joint-slot cases pass
// an empty edit and change only the mesh.
std::function<std::vector<std::uint8_t>()> edited (std::function<void (juce::var&)> edit, Mesh mesh = quad())
{
    return [=] { return Fixture (mesh).bytes (edit); };
}
} // namespace

TEST (MascotModel, FailuresNameTheirCause)
{
    // Built once. Each byte-level case below copies its bytes and breaks one thing, so every case
    // fails for a single reason.
    const Fixture plain;
    // Returns an edit that overwrites one property of accessor `index`. As the case names below
    // show, 0 holds the positions, 1 the uvs, 2 the joints and 4 the indices.
    const auto accessor = [] (int index, const char* key, juce::var value) {
        return [=] (juce::var& j) { at (j, { "accessors", index, key }) = value; };
    };
    // The byte cases rely on the GLB layout: a 12-byte header with the magic at byte 0 and the
    // version from byte 4, then chunks that each have an 8-byte header and their data. Errors come
    // in groups. Any header problem is "not a glTF 2 binary" and any chunk or JSON-shape problem
    // is "missing JSON or binary chunk". Nodes, accessors, skin and texture each have their own
    // text. 5120 is glTF's signed BYTE component type.
    const FailureCase cases[] = {
        { "bad magic", [&] { auto b = plain.bytes(); b[0] = 'x'; return b; }, "not a glTF 2 binary" },
        { "version 1", [&] { auto b = plain.bytes(); b[4] = 1; return b; }, "not a glTF 2 binary" },
        { "shorter than a header", [&] { auto b = plain.bytes(); b.resize (10); return b; }, "not a glTF 2 binary" },
        { "no binary chunk", [&] {
              auto b = plain.bytes();
              // The JSON chunk's length sits little-endian from byte 12. Keeping 20 + length bytes
              // ends the file right after the JSON chunk's data, so the binary chunk is gone.
              const size_t jsonLength = b[12] | (b[13] << 8) | (b[14] << 16);
              b.resize (20 + jsonLength);
              return b; }, "missing JSON or binary chunk" },
        { "binary chunk runs past the end", [&] { auto b = plain.bytes(); b.pop_back(); return b; }, "missing JSON or binary chunk" },
        { "JSON is not an object", [] { return gltf::packGlb ("[1,2]", { 0, 0, 0, 0 }); }, "missing JSON or binary chunk" },
        { "no node with a skin", edited ([] (juce::var& j) { at (j, { "nodes", 2 }).getDynamicObject()->removeProperty ("skin"); }), "no skinned mesh" },
        { "skin index out of range", edited ([] (juce::var& j) { at (j, { "nodes", 2, "skin" }) = 4; }), "no skinned mesh" },
        { "mesh index out of range", edited ([] (juce::var& j) { at (j, { "nodes", 2, "mesh" }) = -1; }), "no skinned mesh" },
        { "accessor past its view", edited (accessor (0, "count", 5)), "unreadable mesh attributes" },
        { "accessor offset past its view", edited (accessor (1, "byteOffset", 4)), "unreadable mesh attributes" },
        { "view past the chunk", edited ([] (juce::var& j) { at (j, { "bufferViews", 0, "byteLength" }) = 1 << 20; }), "unreadable mesh attributes" },
        { "signed component type", edited (accessor (2, "componentType", 5120)), "unreadable mesh attributes" },
        { "wrong accessor type", edited (accessor (1, "type", "VEC3")), "unreadable mesh attributes" },
        { "count zero", edited (accessor (4, "count", 0)), "unreadable mesh attributes" },
        { "missing attribute", edited ([] (juce::var& j) {
              // Without WEIGHTS_0 the attribute set is incomplete, and this is reported as
              // unreadable, not as a length disagreement.
              at (j, { "meshes", 0, "primitives", 0, "attributes" }).getDynamicObject()->removeProperty ("WEIGHTS_0"); }), "unreadable mesh attributes" },
        { "uv count disagrees", edited (accessor (1, "count", 3)), "mesh attributes disagree in length" },
        { "index count not a multiple of 3", edited (accessor (4, "count", 5)), "mesh attributes disagree in length" },
        { "index out of range", edited ({}, withIndex (4)), "index out of range" },
        { "no inverse bind matrices", edited ([] (juce::var& j) { at (j, { "skins", 0 }).getDynamicObject()->removeProperty ("inverseBindMatrices"); }), "unreadable skin" },
        { "matrix count disagrees", edited ([] (juce::var& j) { at (j, { "skins", 0, "joints" }) = juce::Array<juce::var> { 0, 1, 2 }; }), "unreadable skin" },
        { "empty joint list", edited ([] (juce::var& j) { at (j, { "skins", 0, "joints" }) = juce::Array<juce::var>(); }), "unreadable skin" },
        { "joint out of range", edited ([] (juce::var& j) { at (j, { "skins", 0, "joints" }) = juce::Array<juce::var> { 0, 7 }; }), "joint out of range" },
        { "vertex joint out of range", edited ({}, withJointSlot (2)), "vertex joint out of range" },
        { "no material", edited ([] (juce::var& j) { j.getDynamicObject()->removeProperty ("materials"); }), "unreadable texture" },
        { "image is not a PNG", edited ([] (juce::var& j) { at (j, { "images", 0, "bufferView" }) = 0; }), "unreadable texture" },
        { "image view out of range", edited ([] (juce::var& j) { at (j, { "images", 0, "bufferView" }) = 99; }), "unreadable texture" },
    };
    for (const auto& c : cases)
    {
        const auto bytes = c.bytes();
        juce::String error;
        // The null result and the exact text are both checked. A case rejected for a reason other
        // than the one its name gives therefore also fails.
        EXPECT_EQ (Model::load (bytes.data(), bytes.size(), error), nullptr) << c.name;
        EXPECT_EQ (error, c.error) << c.name;
    }
}

TEST (MascotModel, ReadsMeshSkinNodesAndTexture)
{
    auto mesh = quad();
    mesh.weights = { 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 }; // normalised; an all-zero vertex stays so
    const auto model = loadOrFail (Fixture (mesh).bytes());
    ASSERT_NE (model, nullptr);
    ASSERT_EQ (model->vertices.size(), 4u);
    EXPECT_EQ (model->indices, (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3 }));
    // Vertex 0 was given 2 and 2, so each slot comes back as 2 / (2 + 2) = 0.5.
    EXPECT_FLOAT_EQ (model->vertices[0].weights[0], 0.5f);
    EXPECT_FLOAT_EQ (model->vertices[0].weights[1], 0.5f);
    EXPECT_FLOAT_EQ (model->vertices[2].weights[0], 0.0f);
    EXPECT_EQ (model->vertices[3].joints[0], 1);
    EXPECT_FLOAT_EQ (model->vertices[1].uv.u, 1.0f);
    ASSERT_EQ (model->nodes.size(), 3u);
    EXPECT_EQ (model->nodes[1].parent, 0);
    EXPECT_FLOAT_EQ (model->nodes[1].rest.translation.y, 1.0f);
    EXPECT_EQ (model->joints, (std::vector<int> { 0, 1 }));
    // Inverse bind matrices are column-major as in glTF, so element 13 is the y translation. The
    // tip sits one unit up, so its inverse moves by −1.
    EXPECT_FLOAT_EQ (model->inverseBind[1].m[13], -1.0f);
    EXPECT_EQ (model->texture.width, 4);
    EXPECT_EQ (model->texture.pixels[0], 0xffc04020u);
    EXPECT_EQ (model->findNode ("tip"), 1);
    // An unknown name gives −1, the value callers test against with >= 0.
    EXPECT_EQ (model->findNode ("nobody"), -1);
}

TEST (MascotModel, OrderVisitsChildrenInAscendingIndex)
{
    // The edit detaches the tip from the root and adds three nodes: 3 "top" with children listed
    // 5, 4, 1; 4 "a" holding node 0; and 5 "b". This leaves nodes 2 and 3 without a parent.
    const auto bytes = Fixture().bytes ([] (juce::var& j) {
        auto* nodes = at (j, { "nodes" }).getArray();
        // 3 is the root; its children are listed out of order; 0 hangs below 4.
        at (j, { "nodes", 0 }).getDynamicObject()->removeProperty ("children");
        nodes->add (juce::JSON::parse (R"({"name":"top","children":[5,4,1]})"));
        nodes->add (juce::JSON::parse (R"({"name":"a","children":[0]})"));
        nodes->add (juce::JSON::parse (R"({"name":"b"})"));
    });
    const auto model = loadOrFail (bytes);
    ASSERT_NE (model, nullptr);
    // Roots come in ascending index, and each subtree is walked depth-first with its children
    // sorted. Traced: 2 alone; then 3; then 1; then 4 and its child 0; then 5. Every parent
    // precedes its children, and the listed order 5, 4, 1 plays no part.
    EXPECT_EQ (model->order, (std::vector<int> { 2, 3, 1, 4, 0, 5 }));
}

TEST (MascotModel, AnimationsThatCannotBeUsedAreSkippedNotFatal)
{
    Fixture f;
    Fixture::Animation idle { "Idle", {}, {} };
    // Translation keys run from 0.5 s to 1.5 s. This is the only usable channel in Idle.
    f.channel (idle, 1, "translation", { 0.5f, 1.5f }, { 0, 1, 0, 0, 2, 0 }, 3);
    // Cubic-spline output holds an in-tangent, a value and an out-tangent per key: 2 keys × 3 × 4
    // components = 24 numbers. The channel is dropped entirely.
    f.channel (idle, 1, "rotation", { 0, 1 }, { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 }, 4, "CUBICSPLINE");
    // Weights is not a node transform path, so this channel is dropped, as is the next one on a
    // node index past the three that exist.
    f.channel (idle, 1, "weights", { 0, 4 }, { 0, 1 }, 1);
    f.channel (idle, 9, "scale", { 0, 4 }, { 1, 1, 1, 2, 2, 2 }, 3); // no such node
    f.add (idle);
    Fixture::Animation listen { "Listen", {}, {} };
    // Listen's only channel is unusable, so the clip ends up absent, not present with no channels.
    f.channel (listen, 1, "weights", { 0, 1 }, { 0, 1 }, 1);
    f.add (listen);
    // A name other than Idle, Listen or Wave matches no clip and is ignored. Wave is never added,
    // so it is absent too.
    Fixture::Animation other { "Dance", {}, {} };
    f.channel (other, 1, "scale", { 0, 1 }, { 1, 1, 1, 2, 2, 2 }, 3);
    f.add (other);

    const auto model = loadOrFail (f.bytes());
    ASSERT_NE (model, nullptr);
    const auto& clip = model->clipData (Clip::Idle);
    ASSERT_TRUE (clip.present);
    ASSERT_EQ (clip.channels.size(), 1u);
    EXPECT_EQ (clip.channels[0].path, Model::translationPath);
    // Start and end come from the kept channel only. The skipped channels reaching 4 s do not
    // stretch the clip.
    EXPECT_FLOAT_EQ (clip.start, 0.5f);
    EXPECT_FLOAT_EQ (clip.end, 1.5f);
    EXPECT_FALSE (model->clipData (Clip::Listen).present);
    EXPECT_FALSE (model->clipData (Clip::Wave).present);

    // An absent clip changes nothing.
    auto pose = model->getRestPose();
    // Time 0.5 at full weight would move the tip if Listen had any channel, yet y stays at its
    // rest value of 1.
    model->blendClip (Clip::Listen, 0.5f, 1.0f, pose);
    EXPECT_FLOAT_EQ (pose[1].translation.y, 1.0f);
}

TEST (MascotModel, ClipSamplingHoldsEndsAndBlendsByWeight)
{
    Fixture f;
    Fixture::Animation wave { "Wave", {}, {} };
    // Tip x keys are 0, 10 and 20 at 1, 2 and 3 s, with y held at the rest height 1. The root's
    // scale steps from 1 to 3 at 3 s.
    f.channel (wave, 1, "translation", { 1, 2, 3 }, { 0, 1, 0, 10, 1, 0, 20, 1, 0 }, 3);
    f.channel (wave, 0, "scale", { 1, 3 }, { 1, 1, 1, 3, 3, 3 }, 3, "STEP");
    f.add (wave);
    const auto model = loadOrFail (f.bytes());
    ASSERT_NE (model, nullptr);

    struct Sample
    {
        float time, weight, x, scale;
    };
    // Times count from the clip's start (1 s); before it and after its end the end keys hold,
    // for a STEP channel too.
    const Sample samples[] = {
        { -5.0f, 1.0f, 0.0f, 1.0f }, { 0.0f, 1.0f, 0.0f, 1.0f }, { 0.5f, 1.0f, 5.0f, 1.0f }, { 1.25f, 1.0f, 12.5f, 1.0f },
        { 2.0f, 1.0f, 20.0f, 3.0f }, { 9.0f, 1.0f, 20.0f, 3.0f }, { 0.5f, 0.5f, 2.5f, 1.0f }, { 0.5f, 0.0f, 0.0f, 1.0f },
    };
    for (const auto& s : samples)
    {
        auto pose = model->getRestPose();
        // Traced: time 0.5 is 1.5 s absolute, half way from 0 to 10, so x = 5. Time 1.25 is 2.25
        // s, so x = 10 + 0.25 × 10 = 12.5. Time 2.0 reaches the last keys: x 20 and scale 3.
        // Weight blends from the rest pose, whose x is 0, so weight 0.5 at time 0.5 gives 2.5, and
        // weight 0 gives the rest pose.
        model->blendClip (Clip::Wave, s.time, s.weight, pose);
        EXPECT_NEAR (pose[1].translation.x, s.x, 1e-5f) << s.time << " " << s.weight;
        EXPECT_FLOAT_EQ (pose[1].translation.y, 1.0f);
        EXPECT_NEAR (pose[0].scale.z, s.scale, 1e-5f) << s.time;
    }

    // A pose one node short is left as it is. Time 1.0 (2 s absolute) would set tip x to 10, yet
    // it stays 0.
    auto wrongSize = model->getRestPose();
    wrongSize.pop_back();
    model->blendClip (Clip::Wave, 1.0f, 1.0f, wrongSize);
    EXPECT_FLOAT_EQ (wrongSize[1].translation.x, 0.0f);
}

TEST (MascotModel, RotationsAcrossHemispheresTakeTheShortWay)
{
    // 170° and 190° about z: as stored, the second key lies in the other hemisphere.
    const auto q = [] (float degrees) { return mascot::Quat::fromAxisAngle ({ 0, 0, 1 }, degrees * juce::MathConstants<float>::pi / 180.0f); };
    const auto a = q (170.0f), b = q (190.0f);
    Fixture f;
    Fixture::Animation listen { "Listen", {}, {} };
    // q and −q describe the same rotation. Storing −b makes the two keys' dot product negative, so
    // the sampler has to flip one key before interpolating.
    f.channel (listen, 1, "rotation", { 0, 1 }, { a.x, a.y, a.z, a.w, -b.x, -b.y, -b.z, -b.w }, 4);
    f.add (listen);
    const auto model = loadOrFail (f.bytes());
    ASSERT_NE (model, nullptr);

    auto pose = model->getRestPose();
    // Unflipped, a and −b average to about (0, 0, 0, 0.087), which is the identity: the long way,
    // back through 0°. Flipped, the midpoint has half-angle 90°, so it is (0, 0, sin 90°, cos 90°)
    // = (0, 0, 1, 0).
    model->blendClip (Clip::Listen, 0.5f, 1.0f, pose);
    const auto r = pose[1].rotation;
    // Half way is 180°: (0, 0, ±1, 0), not a turn back through 0°.
    EXPECT_NEAR (std::abs (r.z), 1.0f, 1e-4f);
    EXPECT_NEAR (r.w, 0.0f, 1e-4f);
}

TEST (MascotModel, SkinningMatchesHandComputedPositions)
{
    auto mesh = quad();
    // Vertex 2 is shared half and half between the joints.
    mesh.joints[8] = 0;
    // Slots 8 and 9 are vertex 2's first two. Both joints and both weights are set explicitly, so
    // the split is exactly half and half whatever the quad held there.
    mesh.joints[9] = 1;
    mesh.weights[8] = 0.5f;
    mesh.weights[9] = 0.5f;
    const auto model = loadOrFail (Fixture (mesh).bytes());
    ASSERT_NE (model, nullptr);

    std::vector<mascot::Vec3> out;
    // At rest each joint's world transform cancels its inverse bind, so skinning must give back
    // the bind positions.
    model->skin (model->getRestPose(), out);
    ASSERT_EQ (out.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (out[i].x, model->vertices[i].position.x, 1e-6f);
        EXPECT_NEAR (out[i].y, model->vertices[i].position.y, 1e-6f);
    }

    // Root moved by (2, 0, 0); tip turned 90° about z and scaled by 2.
    auto pose = model->getRestPose();
    // The tip is the root's child, one unit up, so it inherits the shift: its world origin becomes
    // (2, 1, 0).
    pose[0].translation = { 2, 0, 0 };
    pose[1].rotation = mascot::Quat::fromAxisAngle ({ 0, 0, 1 }, juce::MathConstants<float>::halfPi);
    pose[1].scale = { 2, 2, 2 };
    model->skin (pose, out);
    // Vertex 1 (1, 0, 0) on the root: (3, 0, 0).
    EXPECT_NEAR (out[1].x, 3.0f, 1e-5f);
    EXPECT_NEAR (out[1].y, 0.0f, 1e-5f);
    // Vertex 3 (0, 1, 0) on the tip: local (0, 0) → the tip's origin at (2, 1, 0).
    EXPECT_NEAR (out[3].x, 2.0f, 1e-5f);
    EXPECT_NEAR (out[3].y, 1.0f, 1e-5f);
    // Vertex 2 (1, 1, 0): root gives (3, 1, 0); tip: local (1, 0) turned and doubled = (0, 2), plus (2, 1) = (2, 3).
    EXPECT_NEAR (out[2].x, 2.5f, 1e-5f);
    EXPECT_NEAR (out[2].y, 2.0f, 1e-5f);
}

TEST (MascotModel, ClosedBoxIsCulledSingleSidedPlaneIsOpen)
{
    // A box of 8 corners whose faces use their own vertices (welding joins them), and a plane.
    std::vector<mascot::Vec3> p;
    std::vector<std::uint32_t> indices;
    // Each face adds four corners of its own and two triangles. No index is shared between faces,
    // so the box only counts as closed once coincident corners are joined.
    const auto face = [&] (mascot::Vec3 a, mascot::Vec3 b, mascot::Vec3 c, mascot::Vec3 d) {
        const auto base = (std::uint32_t) p.size();
        p.insert (p.end(), { a, b, c, d });
        indices.insert (indices.end(), { base, base + 1, base + 2, base, base + 2, base + 3 });
    };
    const mascot::Vec3 c[8] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 1 }, { 1, 1, 1 }, { 0, 1, 1 } };
    // Six faces give triangles 0 to 11 for the box. The plane at x 3…4 then adds triangles 12 and
    // 13, whose outer edges meet no other triangle.
    face (c[0], c[3], c[2], c[1]);
    face (c[4], c[5], c[6], c[7]);
    face (c[0], c[1], c[5], c[4]);
    face (c[2], c[3], c[7], c[6]);
    face (c[1], c[2], c[6], c[5]);
    face (c[0], c[4], c[7], c[3]);
    face ({ 3, 0, 0 }, { 4, 0, 0 }, { 4, 1, 0 }, { 3, 1, 0 });
    const auto model = flatModel (p, {}, indices);
    ASSERT_EQ (model.openTriangles.size(), 14u);
    for (size_t t = 0; t < 14; ++t)
        EXPECT_EQ (model.openTriangles[t], t >= 12) << t;
}
