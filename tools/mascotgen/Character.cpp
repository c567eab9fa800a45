#include "tools/mascotgen/Character.h"

#include "tools/mascotgen/Atlas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <tuple>

namespace mascotgen
{
namespace
{
using mascot::Quat;
using mascot::Vec3;

constexpr float pi = 3.14159265358979f;

Vec3 cross (Vec3 a, Vec3 b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}

Vec3 normalised (Vec3 v)
{
    const float l = std::sqrt (v.dot (v));
    return l > 0.0f ? v * (1.0f / l) : Vec3 { 0, 1, 0 };
}

Vec3 mirrored (Vec3 v)
{
    return { -v.x, v.y, v.z };
}

// The skeleton. Left is the character's left, +x; it faces +z.
enum JointIndex : int
{
    hips,
    chest,
    head,
    earL,
    earR,
    armL,
    handL,
    armR,
    handR,
    legL,
    legR,
    tail,
    jointCount
};

std::vector<Joint> skeleton()
{
    return {
        { "hips", -1, { 0.0f, 0.45f, 0.0f } },      { "chest", hips, { 0.0f, 0.72f, 0.0f } },
        { "head", chest, { 0.0f, 1.02f, 0.0f } },   { "ear.L", head, { 0.22f, 1.44f, 0.0f } },
        { "ear.R", head, { -0.22f, 1.44f, 0.0f } }, { "arm.L", chest, { 0.30f, 0.86f, 0.02f } },
        { "hand.L", armL, { 0.40f, 0.66f, 0.05f } }, { "arm.R", chest, { -0.30f, 0.86f, 0.02f } },
        { "hand.R", armR, { -0.40f, 0.66f, 0.05f } }, { "leg.L", hips, { 0.16f, 0.36f, 0.0f } },
        { "leg.R", hips, { -0.16f, 0.36f, 0.0f } },  { "tail", hips, { -0.05f, 0.40f, -0.26f } },
    };
}

// Light from the viewer's upper left and in front, as the painted face has it.
const Vec3 light = normalised ({ -0.67f, 0.65f, 0.48f });

class MeshBuilder
{
public:
    explicit MeshBuilder (Character& c) : ch (c) {}

    size_t mark() const { return ch.vertices.size(); }

    // A closed surface of revolution about an axis from pole to pole: rings of segments
    // vertices, radius(φ) giving the two radii along e1 and e2 at the polar angle φ ∈ (0, π).
    void lathe (Vec3 centre, Vec3 axis, Vec3 e1, Vec3 e2, float halfLength, int segments, int rings,
                const std::function<std::pair<float, float> (float)>& radius)
    {
        const auto first = (std::uint32_t) ch.vertices.size();
        addVertex (centre - axis * halfLength);
        for (int r = 1; r < rings; ++r)
        {
            const float phi = pi * (float) r / (float) rings;
            const auto [r1, r2] = radius (phi);
            const Vec3 ringCentre = centre - axis * (halfLength * std::cos (phi));
            for (int s = 0; s < segments; ++s)
            {
                const float theta = 2.0f * pi * (float) s / (float) segments;
                addVertex (ringCentre + e1 * (r1 * std::cos (theta)) + e2 * (r2 * std::sin (theta)));
            }
        }
        addVertex (centre + axis * halfLength);
        const auto last = (std::uint32_t) ch.vertices.size() - 1;
        const auto ring = [&] (int r, int s) { return first + 1 + (std::uint32_t) ((r - 1) * segments + (s % segments)); };
        for (int s = 0; s < segments; ++s)
        {
            triangle (first, ring (1, s + 1), ring (1, s));
            for (int r = 1; r < rings - 1; ++r)
            {
                triangle (ring (r, s), ring (r, s + 1), ring (r + 1, s + 1));
                triangle (ring (r, s), ring (r + 1, s + 1), ring (r + 1, s));
            }
            triangle (last, ring (rings - 1, s), ring (rings - 1, s + 1));
        }
    }

    void ellipsoid (Vec3 c, Vec3 r, int segments, int rings)
    {
        const size_t start = mark();
        lathe (c, { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 }, r.y, segments, rings, [r] (float phi) {
            return std::pair { r.x * std::sin (phi), r.z * std::sin (phi) };
        });
        orientOutwards (start, [c] (Vec3) { return c; });
    }

    // A rounded, tapering limb from a to b with radii ra and rb.
    void limb (Vec3 a, Vec3 b, float ra, float rb, int segments, int rings)
    {
        const size_t start = mark();
        const Vec3 axis = normalised (b - a);
        const Vec3 e1 = normalised (cross (axis, std::abs (axis.z) < 0.9f ? Vec3 { 0, 0, 1 } : Vec3 { 1, 0, 0 }));
        const Vec3 e2 = cross (axis, e1);
        const float half = std::sqrt ((b - a).dot (b - a)) * 0.5f;
        const float capped = half + 0.55f * (ra + rb) * 0.5f;
        lathe ((a + b) * 0.5f, axis, e1, e2, capped, segments, rings, [=] (float phi) {
            const float t = (1.0f - std::cos (phi)) * 0.5f;
            const float r = (ra + (rb - ra) * t) * std::pow (std::sin (phi), 0.55f);
            return std::pair { r, r };
        });
        orientOutwards (start, [a, b] (Vec3 p) {
            const Vec3 d = b - a;
            const float t = std::clamp ((p - a).dot (d) / d.dot (d), 0.0f, 1.0f);
            return a + d * t;
        });
    }

    // A ring around the y axis: major radii rx, rz, tube radius r.
    void torus (Vec3 c, float rx, float rz, float r, int segments, int sides)
    {
        const size_t start = mark();
        const auto first = (std::uint32_t) ch.vertices.size();
        for (int s = 0; s < segments; ++s)
        {
            const float a = 2.0f * pi * (float) s / (float) segments;
            const Vec3 centre { c.x + rx * std::cos (a), c.y, c.z + rz * std::sin (a) };
            const Vec3 out = normalised ({ std::cos (a), 0, std::sin (a) });
            for (int k = 0; k < sides; ++k)
            {
                const float b = 2.0f * pi * (float) k / (float) sides;
                addVertex (centre + out * (r * std::cos (b)) + Vec3 { 0, r * 1.3f * std::sin (b), 0 });
            }
        }
        const auto at = [&] (int s, int k) { return first + (std::uint32_t) ((s % segments) * sides + (k % sides)); };
        for (int s = 0; s < segments; ++s)
            for (int k = 0; k < sides; ++k)
            {
                triangle (at (s, k), at (s + 1, k), at (s + 1, k + 1));
                triangle (at (s, k), at (s + 1, k + 1), at (s, k + 1));
            }
        orientOutwards (start, [=] (Vec3 p) {
            const Vec3 d = normalised ({ (p.x - c.x) / rx, 0, (p.z - c.z) / rz });
            return Vec3 { c.x + rx * d.x, c.y, c.z + rz * d.z };
        });
    }

    // A single-sided, slightly cupped ear: base corners, a middle point pulled forward, the tip.
    // Texture coordinates map it onto the painted ear.
    void ear (Vec3 baseInner, Vec3 baseOuter, Vec3 tip, Vec3 middle)
    {
        const auto uv = [] (float a, float b) {
            return std::pair { ((float) earRegion.x + 2.0f + a * ((float) earRegion.w - 4.0f)) / (float) atlasSize,
                               ((float) earRegion.y + 2.0f + b * ((float) earRegion.h - 4.0f)) / (float) atlasSize };
        };
        const auto add = [&] (Vec3 p, float a, float b) {
            addVertex (p);
            std::tie (ch.vertices.back().u, ch.vertices.back().v) = uv (a, b);
            return (std::uint32_t) ch.vertices.size() - 1;
        };
        const auto i = add (baseInner, 0.0f, 1.0f), o = add (baseOuter, 1.0f, 1.0f), t = add (tip, 0.5f, 0.0f),
                   m = add (middle, 0.5f, 0.62f);
        const Vec3 facing = cross (baseOuter - baseInner, tip - baseInner);
        const bool flip = facing.z < 0.0f; // the front faces +z
        triangle (i, flip ? t : m, flip ? m : t);
        triangle (m, flip ? t : o, flip ? o : t);
        triangle (i, flip ? m : o, flip ? o : m);
    }

    // Smooth normals of the vertices from start on, from their triangles.
    void smoothNormals (size_t start)
    {
        for (size_t k = 0; k + 2 < ch.indices.size(); k += 3)
        {
            const auto a = ch.indices[k], b = ch.indices[k + 1], c = ch.indices[k + 2];
            if (a < start)
                continue;
            const Vec3 n = cross (ch.vertices[b].position - ch.vertices[a].position, ch.vertices[c].position - ch.vertices[a].position);
            for (auto i : { a, b, c })
                ch.vertices[i].normal = ch.vertices[i].normal + n;
        }
        for (size_t i = start; i < ch.vertices.size(); ++i)
            ch.vertices[i].normal = normalised (ch.vertices[i].normal);
    }

    // Shading ramp coordinates from the normals.
    void ramp (size_t start, Material m, float lift = 0.0f)
    {
        smoothNormals (start);
        for (size_t i = start; i < ch.vertices.size(); ++i)
        {
            auto& v = ch.vertices[i];
            v.u = rampU (0.5f + 0.5f * v.normal.dot (light) + lift);
            v.v = rampV (m);
        }
    }

    // Front projection onto a painted region: (cx, cy) ± (hx, hy) fills it.
    void planar (size_t start, const Region& r, float cx, float cy, float hx, float hy)
    {
        for (size_t i = start; i < ch.vertices.size(); ++i)
        {
            auto& v = ch.vertices[i];
            const float a = std::clamp (0.5f + (v.position.x - cx) / (2.0f * hx), 0.0f, 0.999f);
            const float b = std::clamp (0.5f - (v.position.y - cy) / (2.0f * hy), 0.0f, 0.999f);
            v.u = ((float) r.x + a * (float) r.w) / (float) atlasSize;
            v.v = ((float) r.y + b * (float) r.h) / (float) atlasSize;
        }
    }

    void rigid (size_t start, int joint)
    {
        for (size_t i = start; i < ch.vertices.size(); ++i)
        {
            auto& v = ch.vertices[i];
            v.joints[0] = (std::uint8_t) joint;
            v.weights[0] = 1.0f;
        }
    }

    // Blends from joint a (at and below y0) to joint b (at and above y1).
    void blendByHeight (size_t start, int a, int b, float y0, float y1)
    {
        for (size_t i = start; i < ch.vertices.size(); ++i)
        {
            auto& v = ch.vertices[i];
            const float t = std::clamp ((v.position.y - y0) / (y1 - y0), 0.0f, 1.0f);
            const float w = t * t * (3.0f - 2.0f * t);
            if (w <= 0.0f || w >= 1.0f)
            {
                v.joints[0] = (std::uint8_t) (w >= 1.0f ? b : a);
                v.weights[0] = 1.0f;
                continue;
            }
            v.joints[0] = (std::uint8_t) a;
            v.joints[1] = (std::uint8_t) b;
            v.weights[0] = 1.0f - w;
            v.weights[1] = w;
        }
    }

private:
    void addVertex (Vec3 p)
    {
        Vertex v;
        v.position = p;
        ch.vertices.push_back (v);
    }

    void triangle (std::uint32_t a, std::uint32_t b, std::uint32_t c) { ch.indices.insert (ch.indices.end(), { a, b, c }); }

    // Turns every triangle of a closed part so that it faces away from its core.
    void orientOutwards (size_t start, const std::function<Vec3 (Vec3)>& core)
    {
        for (size_t k = 0; k + 2 < ch.indices.size(); k += 3)
        {
            auto& idx = ch.indices;
            if (idx[k] < start)
                continue;
            const Vec3 a = ch.vertices[idx[k]].position, b = ch.vertices[idx[k + 1]].position, c = ch.vertices[idx[k + 2]].position;
            const Vec3 centroid = (a + b + c) * (1.0f / 3.0f);
            if (cross (b - a, c - a).dot (centroid - core (centroid)) < 0.0f)
                std::swap (idx[k + 1], idx[k + 2]);
        }
    }

    Character& ch;
};

void buildMesh (Character& ch)
{
    MeshBuilder m (ch);

    // Head: a wide, slightly flattened ball with the painted face on its front.
    auto start = m.mark();
    const Vec3 headCentre { 0.0f, 1.22f, 0.02f }, headRadius { 0.42f, 0.35f, 0.36f };
    m.ellipsoid (headCentre, headRadius, 18, 12);
    m.planar (start, faceRegion, headCentre.x, headCentre.y, headRadius.x, headRadius.y);
    m.rigid (start, head);

    // A small nose that stands out of the painted one.
    start = m.mark();
    m.ellipsoid ({ 0.0f, 1.153f, 0.365f }, { 0.05f, 0.034f, 0.035f }, 8, 5);
    m.ramp (start, Material::Dark, 0.15f);
    m.rigid (start, head);

    // Ears: single-sided, their own joints.
    for (const bool left : { true, false })
    {
        start = m.mark();
        const auto side = [left] (Vec3 v) { return left ? v : mirrored (v); };
        m.ear (side ({ 0.10f, 1.45f, 0.03f }), side ({ 0.38f, 1.33f, -0.02f }), side ({ 0.36f, 1.82f, -0.06f }),
               side ({ 0.26f, 1.50f, 0.09f }));
        m.rigid (start, left ? earL : earR);
    }

    // Body: an egg, hips below and chest above, with the cream belly painted on its front.
    start = m.mark();
    const Vec3 bodyCentre { 0.0f, 0.6f, 0.0f }, bodyRadius { 0.34f, 0.37f, 0.30f };
    m.ellipsoid (bodyCentre, bodyRadius, 16, 10);
    m.planar (start, bodyRegion, bodyCentre.x, bodyCentre.y, bodyRadius.x, bodyRadius.y);
    m.blendByHeight (start, hips, chest, 0.5f, 0.78f);

    // Scarf: a ring round the neck and a knot with a short end.
    start = m.mark();
    m.torus ({ 0.0f, 0.93f, 0.01f }, 0.25f, 0.22f, 0.065f, 16, 6);
    m.ellipsoid ({ -0.12f, 0.88f, 0.22f }, { 0.075f, 0.07f, 0.06f }, 8, 5);
    m.limb ({ -0.13f, 0.84f, 0.25f }, { -0.18f, 0.66f, 0.27f }, 0.055f, 0.045f, 6, 5);
    m.ramp (start, Material::Scarf);
    m.rigid (start, chest);

    for (const bool left : { true, false })
    {
        const auto side = [left] (Vec3 v) { return left ? v : mirrored (v); };
        // Upper arm, forearm and paw.
        start = m.mark();
        m.limb (side ({ 0.29f, 0.87f, 0.02f }), side ({ 0.40f, 0.66f, 0.05f }), 0.085f, 0.075f, 8, 6);
        m.ramp (start, Material::Fur);
        m.rigid (start, left ? armL : armR);
        start = m.mark();
        m.limb (side ({ 0.40f, 0.67f, 0.05f }), side ({ 0.44f, 0.52f, 0.08f }), 0.075f, 0.07f, 8, 5);
        m.ramp (start, Material::Fur);
        const auto paw = m.mark();
        m.ellipsoid (side ({ 0.45f, 0.47f, 0.09f }), { 0.095f, 0.09f, 0.09f }, 8, 6);
        m.ramp (paw, Material::Paw);
        m.rigid (start, left ? handL : handR);

        // Leg and foot.
        start = m.mark();
        m.limb (side ({ 0.16f, 0.38f, 0.0f }), side ({ 0.18f, 0.13f, 0.02f }), 0.12f, 0.1f, 8, 5);
        m.ramp (start, Material::Fur);
        const auto foot = m.mark();
        m.ellipsoid (side ({ 0.19f, 0.075f, 0.08f }), { 0.13f, 0.075f, 0.17f }, 10, 6);
        m.ramp (foot, Material::Paw);
        m.rigid (start, left ? legL : legR);
    }

    // A big brush of a tail with a cream tip, curling up behind on the right.
    start = m.mark();
    m.limb ({ -0.06f, 0.38f, -0.22f }, { -0.30f, 0.68f, -0.48f }, 0.09f, 0.17f, 10, 7);
    m.ramp (start, Material::Fur);
    const auto tip = m.mark();
    m.limb ({ -0.31f, 0.70f, -0.49f }, { -0.40f, 0.90f, -0.52f }, 0.16f, 0.06f, 10, 5);
    m.ramp (tip, Material::Cream);
    m.rigid (start, tail);
}

// The animated offsets of a joint at one time: turns about x, y, z (applied in that order) and a move.
struct JointMotion
{
    Vec3 turn;
    Vec3 move;
};

using Motion = std::array<JointMotion, jointCount>;

Quat turnToQuat (Vec3 e)
{
    const auto qx = Quat::fromAxisAngle ({ 1, 0, 0 }, e.x), qy = Quat::fromAxisAngle ({ 0, 1, 0 }, e.y),
               qz = Quat::fromAxisAngle ({ 0, 0, 1 }, e.z);
    const auto q = qz * (qy * qx);
    const float l = std::sqrt (q.dot (q));
    return { q.x / l, q.y / l, q.z / l, q.w / l };
}

// 0 → 1 → 0: rises over [0, in], holds, falls over [length − out, length], eased.
float envelope (float t, float in, float length, float out)
{
    const auto ease = [] (float x) {
        x = std::clamp (x, 0.0f, 1.0f);
        return x * x * (3.0f - 2.0f * x);
    };
    return std::min (ease (t / in), ease ((length - t) / out));
}

// Breathing, a slow sway of the head, tail and arms, and one ear flick; every term has a whole
// number of periods in the loop, so its end meets its start.
Motion idle (float t)
{
    Motion m {};
    const float w = 2.0f * pi / 4.0f;
    const float breath = 0.5f - 0.5f * std::cos (w * t);
    m[chest].move = { 0.0f, 0.014f * breath, 0.0f };
    m[chest].turn = { -0.035f * breath, 0.0f, 0.0f };
    m[hips].move = { 0.0f, -0.006f * breath, 0.0f };
    m[head].turn = { 0.035f * std::sin (2.0f * w * t + 0.5f), 0.05f * std::sin (w * t), 0.055f * std::sin (w * t + 1.0f) };
    const float flick = std::exp (-std::pow ((t - 2.7f) / 0.07f, 2.0f));
    m[earL].turn = { 0.0f, 0.0f, -0.05f * std::sin (2.0f * w * t) - 0.35f * flick };
    m[earR].turn = { 0.0f, 0.0f, 0.05f * std::sin (2.0f * w * t) };
    m[armL].turn = { 0.0f, 0.0f, 0.04f + 0.05f * breath };
    m[armR].turn = { 0.0f, 0.0f, -0.04f - 0.05f * breath };
    m[tail].turn = { 0.08f * std::sin (w * t + 1.0f), 0.35f * std::sin (w * t), 0.0f };
    return m;
}

// The left arm goes up and the paw waves; the head leans away from it, the tail wags.
Motion wave (float t)
{
    Motion m {};
    const float e = envelope (t, 0.35f, 2.5f, 0.4f);
    const float swing = std::sin (2.0f * pi * 2.2f * std::max (0.0f, t - 0.3f));
    m[armL].turn = { -0.3f * e, 0.0f, 2.1f * e };
    m[handL].turn = { 0.0f, 0.0f, e * (0.25f + 0.4f * swing) };
    m[armR].turn = { 0.0f, 0.0f, -0.12f * e };
    m[head].turn = { 0.06f * e, -0.12f * e, 0.12f * e };
    m[chest].turn = { 0.0f, 0.0f, 0.05f * e };
    m[hips].move = { 0.0f, 0.025f * e * std::abs (std::sin (2.0f * pi * 1.1f * t)), 0.0f };
    m[earL].turn = { 0.0f, 0.0f, -0.14f * e };
    m[earR].turn = { 0.0f, 0.0f, 0.14f * e };
    m[tail].turn = { 0.0f, 0.55f * e * std::sin (2.0f * pi * 1.6f * t), 0.0f };
    return m;
}

// The right paw goes up beside the right ear, the head tilts towards it and the ear turns forward.
Motion listen (float t)
{
    Motion m {};
    const float e = envelope (t, 0.45f, 2.75f, 0.45f);
    // The paw cups the air beside the ear, clear of the face.
    m[armR].turn = { -0.15f * e, 0.0f, -2.0f * e };
    m[handR].turn = { 0.0f, 0.0f, -0.3f * e };
    m[head].turn = { 0.08f * e, 0.2f * e, 0.2f * e };
    m[earR].turn = { 0.35f * e, 0.0f, 0.12f * e };
    m[earL].turn = { 0.0f, 0.0f, -0.1f * e * (1.0f + 0.5f * std::sin (2.0f * pi * 1.5f * t)) };
    m[chest].turn = { 0.05f * e, 0.0f, 0.06f * e };
    m[tail].turn = { 0.0f, 0.2f * std::sin (2.0f * pi * t / 2.75f), 0.0f };
    return m;
}

ClipKeys sampleClip (const char* name, float duration, const std::function<Motion (float)>& motion, const std::vector<Joint>& joints)
{
    constexpr int keysPerSecond = 12;
    ClipKeys clip;
    clip.name = name;
    const int steps = (int) std::lround (duration * keysPerSecond);
    std::vector<Motion> keys;
    for (int i = 0; i <= steps; ++i)
    {
        clip.times.push_back ((float) i / keysPerSecond);
        keys.push_back (motion ((float) i / keysPerSecond));
    }
    for (int j = 0; j < jointCount; ++j)
    {
        Track track;
        track.joint = j;
        bool turns = false, moves = false;
        for (const auto& k : keys)
        {
            turns = turns || k[(size_t) j].turn.dot (k[(size_t) j].turn) > 0.0f;
            moves = moves || k[(size_t) j].move.dot (k[(size_t) j].move) > 0.0f;
        }
        if (! turns && ! moves)
            continue;
        const Vec3 rest = joints[(size_t) j].world - (joints[(size_t) j].parent >= 0 ? joints[(size_t) joints[(size_t) j].parent].world : Vec3 {});
        for (const auto& k : keys)
        {
            auto q = turnToQuat (k[(size_t) j].turn);
            if (! track.rotations.empty() && track.rotations.back().dot (q) < 0.0f)
                q = { -q.x, -q.y, -q.z, -q.w };
            track.rotations.push_back (q);
            if (moves)
                track.translations.push_back (rest + k[(size_t) j].move);
        }
        clip.tracks.push_back (std::move (track));
    }
    return clip;
}
} // namespace

Character buildCharacter()
{
    Character ch;
    ch.joints = skeleton();
    buildMesh (ch);
    ch.clips.push_back (sampleClip ("Idle", 4.0f, idle, ch.joints));
    ch.clips.push_back (sampleClip ("Listen", 2.75f, listen, ch.joints));
    ch.clips.push_back (sampleClip ("Wave", 2.5f, wave, ch.joints));
    return ch;
}
} // namespace mascotgen
