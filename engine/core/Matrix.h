#pragma once

#include "engine/core/Math.h"

#include <optional>

namespace engine {

// An affine transform of 3-D points: a 3x3 linear part (rotation and scale) and a translation.
// Points are columns: p' = linear * p + translation.
struct Matrix4x4 {
    // Row-major linear part.
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vector3 translation;

    static Matrix4x4 identity() { return {}; }
    // Scale first, then rotate by Euler angles in degrees (about z, then x, then y), then move.
    static Matrix4x4 TRS(Vector3 position, Vector3 eulerAngles, Vector3 scale);

    Matrix4x4 operator*(const Matrix4x4& other) const;
    Vector3 MultiplyPoint(Vector3 point) const;
    Vector3 MultiplyVector(Vector3 vector) const;
    float determinant() const;
    // None when the linear part cannot be undone (a zero scale somewhere).
    std::optional<Matrix4x4> Inverse() const;
};

} // namespace engine
