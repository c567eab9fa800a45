/*
 * Reads a binary glTF 2 image into a mascot::Model, then poses and skins it. load walks the file's
 * chunks and parses the JSON one with BoundedJson. A Reader over the binary chunk turns accessors
 * into flat float arrays, and from these load builds the nodes with a parents-first order, the
 * first skinned mesh, its joints and inverse bind matrices, the base-colour texture and the clips
 * listed in clipNames. Any failure sets error and returns null. Callers start from getRestPose,
 * add clips with blendClip and pass the pose to skin, which refills the mutable world and joint
 * caches on each call. findOpenPieces runs last in load, so openTriangles always matches the final
 * indices.
 */
#include "mascot/MascotModel.h"

#include "presets/BoundedJson.h"

#include <juce_graphics/juce_graphics.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

namespace mascot
{
namespace
{
constexpr std::uint32_t magicGlTF = 0x46546C67;
constexpr std::uint32_t chunkJson = 0x4E4F534A;
constexpr std::uint32_t chunkBin = 0x004E4942;

// The largest texture side accepted: far above the character's atlas, and small enough that a
// hostile header cannot ask the decoder for gigabytes.
constexpr int maxTextureSide = 4096;

// Little-endian, as the GLB header, the chunk headers and every binary accessor value are read.
std::uint32_t readU32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// Big-endian, used only for the width and height in a PNG header.
std::uint32_t readU32BigEndian (const std::uint8_t* p)
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
}

// A whole number held by a JSON value, or fallback when it holds none.
juce::int64 integerOf (const juce::var& v, juce::int64 fallback)
{
    // Booleans count as 0 or 1. An integer-typed value is taken as it is, whatever its size.
    if (v.isInt() || v.isInt64() || v.isBool())
        return (juce::int64) v;
    if (v.isDouble())
    {
        const double d = (double) v;
        // A double is accepted only when it is finite and whole, and only below 9e15 in magnitude,
        // which keeps it exactly representable before the cast. So 3.0 gives 3, while 2.5 or NaN
        // gives the fallback.
        if (std::isfinite (d) && d == std::floor (d) && std::abs (d) < 9.0e15)
            return (juce::int64) d;
    }
    return fallback;
}

const juce::var* element (const juce::var& array, juce::int64 index)
{
    const auto* a = array.getArray();
    // A non-array value, a negative index or an index past the end all give null, so callers can
    // chain lookups on missing JSON without checks.
    if (a == nullptr || index < 0 || index >= a->size())
        return nullptr;
    return &a->getReference ((int) index);
}

int arraySize (const juce::var& array)
{
    const auto* a = array.getArray();
    // Anything that is not an array counts as empty. A missing "nodes" key therefore gives a model
    // with no nodes rather than an error.
    return a == nullptr ? 0 : a->size();
}

// Exactly n numbers, or false.
bool readNumbers (const juce::var& v, int n, float* out)
{
    const auto* a = v.getArray();
    if (a == nullptr || a->size() != n)
        return false;
    // Every element is type-checked before any is written, so out stays untouched when false is
    // returned.
    for (int i = 0; i < n; ++i)
    {
        const auto& e = a->getReference (i);
        if (! (e.isInt() || e.isInt64() || e.isDouble()))
            return false;
    }
    for (int i = 0; i < n; ++i)
        out[i] = (float) (double) a->getReference (i);
    return true;
}

struct Bytes
{
    const std::uint8_t* data = nullptr;
    size_t size = 0;
};

// Reads buffer views and accessors of one GLB against its binary chunk.
class Reader
{
public:
    // Holds a reference to the JSON, so the var passed in must outlive the Reader. In load it is
    // the local json.
    Reader (const juce::var& json, Bytes binary) : root (json), bin (binary) {}

    // The bytes of bufferViews[index], or an empty result when it lies outside the chunk.
    bool view (juce::int64 index, Bytes& out, juce::int64& stride) const
    {
        const auto* v = element (root["bufferViews"], index);
        if (v == nullptr)
            return false;
        const auto offset = integerOf ((*v)["byteOffset"], 0);
        const auto length = integerOf ((*v)["byteLength"], 0);
        // The sum is taken in unsigned 64-bit so that a huge offset plus a huge length cannot wrap
        // past the check.
        if (offset < 0 || length < 0 || (juce::uint64) offset + (juce::uint64) length > bin.size)
            return false;
        out = { bin.data + offset, (size_t) length };
        // A missing byteStride gives 0, which readAccessor reads as tightly packed.
        stride = integerOf ((*v)["byteStride"], 0);
        return true;
    }

    // count·components floats of accessors[index], or false.
    bool readAccessor (juce::int64 index, int components, std::vector<float>& out) const
    {
        out.clear();
        const auto* a = element (root["accessors"], index);
        if (a == nullptr)
            return false;
        const auto type = (*a)["type"].toString();
        // The type's width must equal the width the caller asks for, so a VEC3 accessor asked for
        // as VEC4 is rejected rather than reinterpreted.
        const int typeComponents = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : type == "MAT4" ? 16 : 0;
        const auto count = integerOf ((*a)["count"], 0);
        if (typeComponents == 0 || typeComponents != components || count < 1)
            return false;

        const auto componentType = integerOf ((*a)["componentType"], 0);
        if (componentType == 5120 || componentType == 5122)
            return false; // signed types are not part of the subset
        // Four bytes for the 5125 and 5126 codes and two for 5123. Each of these has its own
        // decoding case below.
        const juce::int64 elementSize = (componentType == 5125 || componentType == 5126) ? 4 : componentType == 5123 ? 2 : 1;

        Bytes bytes;
        juce::int64 viewStride = 0;
        if (! view (integerOf ((*a)["bufferView"], -1), bytes, viewStride))
            return false;
        const juce::int64 packed = elementSize * components;
        // Without a usable stride the elements lie back to back. packed is at least one byte, so
        // the division below never divides by zero.
        const juce::int64 stride = viewStride >= 1 ? viewStride : packed;
        const auto byteOffset = integerOf ((*a)["byteOffset"], 0);
        // The view must hold (count − 1)·stride + packed + byteOffset bytes; asked by division so
        // that no product can overflow.
        const juce::int64 spare = (juce::int64) bytes.size - packed - byteOffset;
        // Example: count 3, stride 12, packed 12, byteOffset 0 and a 36-byte view gives spare 24,
        // and 2 ≤ 24/12 passes. A 35-byte view gives spare 23, and 23/12 = 1 fails.
        if (byteOffset < 0 || byteOffset > (juce::int64) bytes.size || spare < 0 || (count - 1) > spare / stride)
            return false;

        // normalized changes only the one-byte and two-byte cases, scaling them to 0..1. Four-byte
        // integers are always converted as they are.
        const bool normalized = (bool) (*a)["normalized"];
        out.resize ((size_t) (count * components));
        const std::uint8_t* base = bytes.data + byteOffset;
        for (juce::int64 i = 0; i < count; ++i)
        {
            const std::uint8_t* p = base + i * stride;
            for (int c = 0; c < components; ++c)
            {
                const std::uint8_t* q = p + c * elementSize;
                float value = 0.0f;
                switch (componentType)
                {
                    case 5121: value = normalized ? (float) q[0] / 255.0f : (float) q[0]; break;
                    case 5123:
                    {
                        const int u16 = q[0] | (q[1] << 8);
                        value = normalized ? (float) u16 / 65535.0f : (float) u16;
                        break;
                    }
                    case 5125: value = (float) readU32 (q); break;
                    case 5126:
                    {
                        const std::uint32_t bits = readU32 (q);
                        // The four bytes are copied into a float bit for bit instead of being
                        // converted numerically.
                        std::memcpy (&value, &bits, sizeof (value));
                        break;
                    }
                    default: value = (float) q[0]; break;
                }
                out[(size_t) (i * components + c)] = value;
            }
        }
        return true;
    }

    const juce::var& root;
    Bytes bin;
};

// Decodes an embedded PNG whose header states a sensible size.
juce::Image decodeTexture (Bytes bytes)
{
    static constexpr std::uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    // The signature, then the IHDR chunk type at byte 12, so the width and height sit at bytes 16
    // and 20. Fewer than 24 bytes cannot hold them.
    if (bytes.size < 24 || std::memcmp (bytes.data, signature, 8) != 0 || std::memcmp (bytes.data + 12, "IHDR", 4) != 0)
        return {};
    const auto width = readU32BigEndian (bytes.data + 16);
    const auto height = readU32BigEndian (bytes.data + 20);
    // The sides are checked before any decoding, so an oversized header never causes an
    // allocation.
    if (width < 1 || height < 1 || width > maxTextureSide || height > maxTextureSide)
        return {};
    // libpng's simplified reader: it keeps its own error recovery, so a damaged file ends in a
    // failed read rather than in a jump through a stale buffer (JUCE 7.0.5's PNG loader, built
    // against Debian's libpng, returns from its error callback and crashes on damaged data).
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&png, bytes.data, bytes.size) == 0)
        return {};
    // libpng's own header reading must agree with the sizes checked above, so the bound on the
    // buffer allocated next holds.
    if (png.width != width || png.height != height)
    {
        png_image_free (&png);
        return {};
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba (PNG_IMAGE_SIZE (png));
    // A row stride of 0 asks libpng for tightly packed rows, matching the width·4 step of the copy
    // loop below.
    if (png_image_finish_read (&png, nullptr, rgba.data(), 0, nullptr) == 0)
    {
        png_image_free (&png);
        return {};
    }
    juce::Image image (juce::Image::ARGB, (int) width, (int) height, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const std::uint8_t* src = rgba.data();
    for (int y = 0; y < (int) height; ++y)
        for (int x = 0; x < (int) width; ++x, src += 4)
            pixels.setPixelColour (x, y, juce::Colour (src[0], src[1], src[2], src[3]));
    return image;
}

NodeTransform readRest (const juce::var& node)
{
    NodeTransform t;
    float v[4];
    // Each property is used only when it holds exactly the right count of numbers. Otherwise that
    // part keeps the identity default of NodeTransform.
    if (readNumbers (node["translation"], 3, v))
        t.translation = { v[0], v[1], v[2] };
    if (readNumbers (node["rotation"], 4, v))
        t.rotation = { v[0], v[1], v[2], v[3] };
    if (readNumbers (node["scale"], 3, v))
        t.scale = { v[0], v[1], v[2] };
    return t;
}
} // namespace

std::unique_ptr<Model> Model::load (const void* data, size_t size, juce::String& error)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // The first 12 bytes are the magic number, the container version, which must be 2, and a total
    // length that is not read. Chunk walking trusts size instead.
    if (bytes == nullptr || size < 12 || readU32 (bytes) != magicGlTF || readU32 (bytes + 4) != 2)
    {
        error = "not a glTF 2 binary";
        return nullptr;
    }

    // Chunks: length, type, data padded to four bytes; the walk ends at the first that does not fit.
    juce::var json;
    Bytes bin;
    bool haveBin = false;
    for (size_t offset = 12; offset + 8 <= size;)
    {
        const size_t length = readU32 (bytes + offset);
        const auto type = readU32 (bytes + offset + 4);
        // The check is written as a subtraction so it cannot overflow. offset + 8 ≤ size is
        // already known from the loop condition.
        if (length > size - offset - 8)
            break;
        const auto* chunk = bytes + offset + 8;
        // A later JSON or binary chunk replaces an earlier one. A JSON chunk too long for an int
        // is skipped.
        if (type == chunkJson && length <= (size_t) std::numeric_limits<int>::max())
            json = BoundedJson::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (chunk), (int) length));
        else if (type == chunkBin)
        {
            bin = { chunk, length };
            haveBin = true;
        }
        // The chunk data is padded to a multiple of four: a 13-byte chunk moves offset on by 8 +
        // 16 = 24.
        offset += 8 + ((length + 3) & ~(size_t) 3);
    }
    if (json.getDynamicObject() == nullptr || ! haveBin) // an array counts as an object to juce::var
    {
        error = "missing JSON or binary chunk";
        return nullptr;
    }

    auto model = std::make_unique<Model>();
    // reader refers to json, which lives until load returns.
    const Reader reader (json, bin);

    // Nodes, their parents and an order with every parent before its children.
    const auto& nodesJson = json["nodes"];
    const int nodeCount = arraySize (nodesJson);
    model->nodes.resize ((size_t) nodeCount);
    for (int i = 0; i < nodeCount; ++i)
    {
        // Dereferencing is safe because i is below arraySize of the same array.
        const auto& n = *element (nodesJson, i);
        model->nodes[(size_t) i].name = n["name"].toString();
        model->nodes[(size_t) i].rest = readRest (n);
    }
    for (int i = 0; i < nodeCount; ++i)
        if (const auto* children = (*element (nodesJson, i))["children"].getArray())
            for (const auto& c : *children)
            {
                const auto child = integerOf (c, -1);
                if (child >= 0 && child < nodeCount)
                    model->nodes[(size_t) child].parent = i;
            }
    {
        std::vector<std::vector<int>> childrenOf ((size_t) nodeCount);
        for (int i = 0; i < nodeCount; ++i)
            if (const int p = model->nodes[(size_t) i].parent; p >= 0)
                childrenOf[(size_t) p].push_back (i); // ascending, as i ascends
        std::vector<int> stack;
        // An iterative depth-first walk from each parentless node. Children are pushed in reverse
        // so they pop in ascending order, and every parent enters order before its descendants.
        // skin depends on this.
        for (int root = 0; root < nodeCount; ++root)
        {
            if (model->nodes[(size_t) root].parent >= 0)
                continue;
            stack.push_back (root);
            while (! stack.empty())
            {
                const int n = stack.back();
                stack.pop_back();
                model->order.push_back (n);
                const auto& kids = childrenOf[(size_t) n];
                for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                    stack.push_back (*it);
            }
        }
    }

    // The first node with both a mesh and a skin chooses them.
    const juce::var* meshJson = nullptr;
    const juce::var* skinJson = nullptr;
    for (int i = 0; i < nodeCount; ++i)
    {
        const auto& n = *element (nodesJson, i);
        // Only the first such node is used. Every other mesh and skin in the file is ignored.
        if (n.hasProperty ("mesh") && n.hasProperty ("skin"))
        {
            meshJson = element (json["meshes"], integerOf (n["mesh"], -1));
            skinJson = element (json["skins"], integerOf (n["skin"], -1));
            break;
        }
    }
    if (meshJson == nullptr || skinJson == nullptr)
    {
        error = "no skinned mesh";
        return nullptr;
    }

    const juce::var noPrimitive;
    const auto* primitivePointer = element ((*meshJson)["primitives"], 0);
    // A mesh without primitives falls back to an empty var, so the lookups below fail through
    // readAccessor instead of dereferencing null.
    const auto& primitive = primitivePointer != nullptr ? *primitivePointer : noPrimitive;
    const auto& attributes = primitive["attributes"];
    const auto accessorOf = [] (const juce::var& v) { return integerOf (v, -1); };
    std::vector<float> positions, uvs, jointValues, weights, indexValues;
    if (! reader.readAccessor (accessorOf (attributes["POSITION"]), 3, positions)
        || ! reader.readAccessor (accessorOf (attributes["TEXCOORD_0"]), 2, uvs)
        || ! reader.readAccessor (accessorOf (attributes["JOINTS_0"]), 4, jointValues)
        || ! reader.readAccessor (accessorOf (attributes["WEIGHTS_0"]), 4, weights)
        || ! reader.readAccessor (accessorOf (primitive["indices"]), 1, indexValues))
    {
        error = "unreadable mesh attributes";
        return nullptr;
    }
    const size_t n = positions.size() / 3;
    // Every attribute must describe the same vertex count, and the indices must form whole
    // triangles.
    if (uvs.size() != 2 * n || jointValues.size() != 4 * n || weights.size() != 4 * n || indexValues.size() % 3 != 0)
    {
        error = "mesh attributes disagree in length";
        return nullptr;
    }
    model->vertices.resize (n);
    for (size_t i = 0; i < n; ++i)
    {
        auto& v = model->vertices[i];
        v.position = { positions[3 * i], positions[3 * i + 1], positions[3 * i + 2] };
        v.uv = { uvs[2 * i], uvs[2 * i + 1] };
        float sum = 0.0f;
        for (size_t k = 0; k < 4; ++k)
            sum += (v.weights[k] = weights[4 * i + k]);
        // Weights are normalised to sum to 1. An all-zero vertex keeps zero weights, and skin then
        // places it at the origin.
        if (sum > 0.0f)
            for (auto& w : v.weights)
                w /= sum;
    }
    model->indices.resize (indexValues.size());
    for (size_t i = 0; i < indexValues.size(); ++i)
    {
        const float index = indexValues[i];
        // Indices arrive as floats. The negated test also rejects NaN, and every accepted index
        // names an existing vertex.
        if (! (index >= 0.0f && index < (float) n))
        {
            error = "index out of range";
            return nullptr;
        }
        model->indices[i] = (std::uint32_t) index;
    }

    // The skin: joints, their inverse bind matrices, and every vertex's joint slots.
    const auto* skinJoints = (*skinJson)["joints"].getArray();
    std::vector<float> matrices;
    const size_t jointCount = skinJoints != nullptr ? (size_t) skinJoints->size() : 0;
    // One 4×4 matrix is required for each joint. An empty joint list fails too.
    if (jointCount == 0 || ! reader.readAccessor (accessorOf ((*skinJson)["inverseBindMatrices"]), 16, matrices)
        || matrices.size() != 16 * jointCount)
    {
        error = "unreadable skin";
        return nullptr;
    }
    for (size_t j = 0; j < jointCount; ++j)
    {
        const auto node = integerOf (skinJoints->getReference ((int) j), -1);
        if (node < 0 || node >= nodeCount)
        {
            error = "joint out of range";
            return nullptr;
        }
        model->joints.push_back ((int) node);
        Mat4 m;
        // The 16 floats are copied straight in, because accessors and Mat4 are both column-major.
        std::copy_n (matrices.begin() + (std::ptrdiff_t) (16 * j), 16, m.m.begin());
        model->inverseBind.push_back (m);
    }
    // A slot also has to fit the byte it is kept in.
    const float slotLimit = (float) std::min<size_t> (jointCount, 256);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < 4; ++k)
        {
            // The slot indexes jointCache in skin, so keeping it below jointCount keeps that
            // lookup in range. The 256 cap keeps the cast to a byte exact.
            const float slot = jointValues[4 * i + k];
            if (! (slot >= 0.0f && slot < slotLimit))
            {
                error = "vertex joint out of range";
                return nullptr;
            }
            model->vertices[i].joints[k] = (std::uint8_t) slot;
        }

    // The base-colour texture.
    {
        const juce::var none;
        // A primitive that names no material uses material 0. A missing material, texture, image
        // or view leaves the texture empty, and the load fails.
        const auto* material = element (json["materials"], integerOf (primitive["material"], 0));
        const auto& textureIndex = (material != nullptr ? *material : none)["pbrMetallicRoughness"]["baseColorTexture"]["index"];
        const auto* texture = element (json["textures"], integerOf (textureIndex, -1));
        const auto* image = texture != nullptr ? element (json["images"], integerOf ((*texture)["source"], -1)) : nullptr;
        Bytes encoded;
        juce::int64 unusedStride = 0;
        if (image != nullptr && reader.view (integerOf ((*image)["bufferView"], -1), encoded, unusedStride))
            model->texture = Texture::fromImage (decodeTexture (encoded));
        if (model->texture.isEmpty())
        {
            error = "unreadable texture";
            return nullptr;
        }
    }

    // The named clips; a channel that cannot be read is skipped, never fatal.
    if (const auto* animations = json["animations"].getArray())
        for (const auto& animation : *animations)
        {
            const auto name = animation["name"].toString();
            // Only animations whose names are in clipNames are read. A second animation with the
            // same name replaces the first.
            const auto found = std::find_if (std::begin (clipNames), std::end (clipNames), [&] (const char* c) { return name == c; });
            if (found == std::end (clipNames))
                continue;
            ClipData clip;
            // start begins at the largest float and end at 0, so the first readable channel sets
            // both through min and max.
            clip.start = std::numeric_limits<float>::max();
            clip.end = 0.0f;
            if (const auto* channels = animation["channels"].getArray())
                for (const auto& c : *channels)
                {
                    const auto* sampler = element (animation["samplers"], integerOf (c["sampler"], -1));
                    if (sampler == nullptr)
                        continue;
                    Channel channel;
                    const auto node = integerOf (c["target"]["node"], -1);
                    const auto path = c["target"]["path"].toString();
                    channel.path = path == "rotation" ? rotationPath : path == "scale" ? scalePath : path == "translation" ? translationPath : -1;
                    // Channels for any other path, such as morph weights, and channels aimed at a
                    // missing node are dropped.
                    if (channel.path < 0 || node < 0 || node >= nodeCount)
                        continue;
                    channel.node = (int) node;
                    channel.step = (*sampler)["interpolation"].toString() == "STEP";
                    const int components = channel.path == rotationPath ? 4 : 3;
                    if (! reader.readAccessor (accessorOf ((*sampler)["input"]), 1, channel.times)
                        || ! reader.readAccessor (accessorOf ((*sampler)["output"]), components, channel.values)
                        || channel.values.size() != channel.times.size() * (size_t) components)
                        continue;
                    // The times are assumed ascending, as upper_bound in blendClip also relies on.
                    clip.start = std::min (clip.start, channel.times.front());
                    clip.end = std::max (clip.end, channel.times.back());
                    clip.channels.push_back (std::move (channel));
                }
            // A named animation with no readable channel stays absent, and blendClip then leaves
            // the pose alone.
            clip.present = ! clip.channels.empty();
            model->clips[(size_t) (found - std::begin (clipNames))] = std::move (clip);
        }

    model->findOpenPieces();
    return model;
}

std::vector<NodeTransform> Model::getRestPose() const
{
    std::vector<NodeTransform> pose;
    pose.reserve (nodes.size());
    for (const auto& n : nodes)
        pose.push_back (n.rest);
    return pose;
}

int Model::findNode (const juce::String& name) const
{
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].name == name)
            return (int) i;
    return -1;
}

void Model::blendClip (Clip c, float time, float weight, std::vector<NodeTransform>& pose) const
{
    const auto& clip = clips[(size_t) c];
    // The pose must have one entry per node, as from getRestPose. Any other size, a zero weight or
    // an absent clip leaves the pose unchanged.
    if (! clip.present || ! (weight > 0.0f) || pose.size() != nodes.size())
        return;
    // time is clamped to 0..duration and shifted by start. A clip from 1 s to 3 s sampled at 5 s
    // uses t = 3.
    const float t = clip.start + std::clamp (time, 0.0f, std::max (0.0f, clip.end - clip.start));

    for (const auto& channel : clip.channels)
    {
        const auto& times = channel.times;
        // The first key after t and the one before it; at or after the last key both are the
        // last key, so that a STEP channel holds its last value too.
        const size_t after = (size_t) (std::upper_bound (times.begin(), times.end(), t) - times.begin());
        // Example with keys {0, 1, 2}: t = 1.5 gives after 2, next 2, previous 1 and u 0.5. t =
        // 2.5 gives after 3, so both are 2. Before the first key, after is 0 and both are 0.
        const size_t next = std::min (after, times.size() - 1);
        const size_t previous = after == times.size() ? next : (next > 0 ? next - 1 : 0);
        float u = 0.0f;
        // Equal previous and next times leave u at 0, which also avoids dividing by zero at the
        // ends.
        if (! channel.step && times[next] > times[previous])
            u = std::clamp ((t - times[previous]) / (times[next] - times[previous]), 0.0f, 1.0f);

        auto& target = pose[(size_t) channel.node];
        if (channel.path == rotationPath)
        {
            const float* a = &channel.values[previous * 4];
            const float* b = &channel.values[next * 4];
            const Quat q = nlerp ({ a[0], a[1], a[2], a[3] }, { b[0], b[1], b[2], b[3] }, u);
            // weight then moves the pose's current rotation toward the sampled one, so blending
            // several clips in turn layers them. Weight 1 replaces it.
            target.rotation = nlerp (target.rotation, q, weight);
        }
        else
        {
            const float* a = &channel.values[previous * 3];
            const float* b = &channel.values[next * 3];
            const Vec3 v { a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u, a[2] + (b[2] - a[2]) * u };
            auto& p = channel.path == scalePath ? target.scale : target.translation;
            // Translation and scale blend linearly by weight in the same way.
            p = p + (v - p) * weight;
        }
    }
}

void Model::skin (const std::vector<NodeTransform>& pose, std::vector<Vec3>& out) const
{
    out.resize (vertices.size());
    if (pose.size() != nodes.size())
    {
        // On a size mismatch every deformed position is the origin, and out still gets one entry
        // per vertex.
        std::fill (out.begin(), out.end(), Vec3 {});
        return;
    }
    worldCache.resize (nodes.size());
    for (const int n : order)
    {
        const auto local = pose[(size_t) n].toMatrix();
        const int parent = nodes[(size_t) n].parent;
        // order puts each parent first, so its world matrix is already filled when a child reads
        // it.
        worldCache[(size_t) n] = parent >= 0 ? worldCache[(size_t) parent] * local : local;
    }
    jointCache.resize (joints.size());
    for (size_t j = 0; j < joints.size(); ++j)
        jointCache[j] = worldCache[(size_t) joints[j]] * inverseBind[j];

    for (size_t i = 0; i < vertices.size(); ++i)
    {
        const auto& v = vertices[i];
        Vec3 p;
        for (size_t k = 0; k < 4; ++k)
            if (v.weights[k] > 0.0f)
                p = p + jointCache[v.joints[k]].apply (v.position) * v.weights[k];
        out[i] = p;
    }
}

void Model::findOpenPieces()
{
    const size_t triangleCount = indices.size() / 3;

    // Weld vertices that share a position to 1/10000 of a unit.
    std::vector<std::uint32_t> welded (vertices.size());
    {
        std::map<std::tuple<long long, long long, long long>, std::uint32_t> first;
        // Positions are rounded to multiples of 1/10000: 0.00004 and 0.00001 both round to key 0
        // and weld, while 0.00006 rounds to 1. Each vertex maps to the first vertex with its key.
        const auto key = [] (float c) { return std::llround ((double) c * 10000.0); };
        for (size_t i = 0; i < vertices.size(); ++i)
        {
            const auto& p = vertices[i].position;
            welded[i] = first.emplace (std::make_tuple (key (p.x), key (p.y), key (p.z)), (std::uint32_t) i).first->second;
        }
    }

    std::vector<size_t> set (triangleCount);
    for (size_t t = 0; t < triangleCount; ++t)
        set[t] = t;
    const auto find = [&set] (size_t t) {
        // Path halving: each visited triangle is pointed at its grandparent, so later finds stay
        // short.
        while (set[t] != t)
            t = set[t] = set[set[t]];
        return t;
    };

    struct EdgeUse
    {
        int count = 0;
        size_t triangle = 0;
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, EdgeUse> edges;
    for (size_t t = 0; t < triangleCount; ++t)
        for (int e = 0; e < 3; ++e)
        {
            const auto a = welded[indices[3 * t + (size_t) e]];
            const auto b = welded[indices[3 * t + (size_t) (e + 1) % 3]];
            // Edges are keyed by their welded end points in either direction, so a seam split only
            // for UVs still joins two triangles.
            auto& use = edges[{ std::min (a, b), std::max (a, b) }];
            if (use.count++ == 0)
                use.triangle = t;
            else
                set[find (t)] = find (use.triangle);
        }

    std::vector<bool> open (triangleCount, false);
    for (const auto& [edge, use] : edges)
        if (use.count != 2)
            open[find (use.triangle)] = true;
    openTriangles.assign (triangleCount, false);
    for (size_t t = 0; t < triangleCount; ++t)
        openTriangles[t] = open[find (t)];
}
} // namespace mascot
