// The small value types of the mascot: vectors, quaternions, column-major matrices and a node's
// translation, rotation and scale.
#pragma once

#include <array>
#include <cmath>

namespace mascot
{
struct Vec2
{
    float u = 0.0f, v = 0.0f;
};

struct Vec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;

    Vec3 operator+ (Vec3 o) const { return { x + o.x, y + o.y, z + o.z }; }
    Vec3 operator- (Vec3 o) const { return { x - o.x, y - o.y, z - o.z }; }
    Vec3 operator* (float s) const { return { x * s, y * s, z * s }; }
    float dot (Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
};

// x, y, z, w as glTF stores them; the identity is (0, 0, 0, 1).
struct Quat
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    // Hamilton product: this rotation applied after b.
    Quat operator* (Quat b) const
    {
        return { w * b.x + x * b.w + y * b.z - z * b.y,
                 w * b.y - x * b.z + y * b.w + z * b.x,
                 w * b.z + x * b.y - y * b.x + z * b.w,
                 w * b.w - x * b.x - y * b.y - z * b.z };
    }

    float dot (Quat o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }

    // A turn of angle radians about a unit axis.
    static Quat fromAxisAngle (Vec3 axis, float angle)
    {
        const float s = std::sin (angle * 0.5f);
        return { axis.x * s, axis.y * s, axis.z * s, std::cos (angle * 0.5f) };
    }
};

// Normalised linear interpolation the short way round; a zero-length result gives the identity.
inline Quat nlerp (Quat a, Quat b, float t)
{
    if (a.dot (b) < 0.0f)
        b = { -b.x, -b.y, -b.z, -b.w };
    Quat r { a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t };
    const float length = std::sqrt (r.dot (r));
    if (! (length > 0.0f))
        return {};
    return { r.x / length, r.y / length, r.z / length, r.w / length };
}

// 4×4 matrix, column-major as glTF stores it: element c·4 + r is row r of column c, so elements
// 12, 13 and 14 hold the translation.
struct Mat4
{
    std::array<float, 16> m { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

    Mat4 operator* (const Mat4& b) const
    {
        Mat4 r;
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row)
            {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                    sum += m[(size_t) (k * 4 + row)] * b.m[(size_t) (c * 4 + k)];
                r.m[(size_t) (c * 4 + row)] = sum;
            }
        return r;
    }

    // The point p (with w = 1) transformed.
    Vec3 apply (Vec3 p) const
    {
        return { m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                 m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                 m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14] };
    }
};

struct NodeTransform
{
    Vec3 translation;
    Quat rotation;
    Vec3 scale { 1.0f, 1.0f, 1.0f };

    // translation × rotation × scale as one matrix.
    Mat4 toMatrix() const
    {
        const auto [x, y, z, w] = rotation;
        Mat4 r;
        r.m = { (1 - 2 * (y * y + z * z)) * scale.x, 2 * (x * y + z * w) * scale.x, 2 * (x * z - y * w) * scale.x, 0,
                2 * (x * y - z * w) * scale.y, (1 - 2 * (x * x + z * z)) * scale.y, 2 * (y * z + x * w) * scale.y, 0,
                2 * (x * z + y * w) * scale.z, 2 * (y * z - x * w) * scale.z, (1 - 2 * (x * x + y * y)) * scale.z, 0,
                translation.x, translation.y, translation.z, 1 };
        return r;
    }
};
} // namespace mascot
