/*
 * Builds, combines and inverts affine transforms held as a 3x3 linear part and a separate
 * translation. TRS fills both from position, angles and scale; products and inverses then work on
 * the two parts separately, so no fourth row is stored or computed.
 */
#include "engine/core/Matrix.h"

#include <cmath>
#include <numbers>

namespace engine {
namespace {

using Linear = float[3][3];

// `out` must be a different array from `a` and `b`, since it is written while they are still being
// read.
void Multiply(const Linear& a, const Linear& b, Linear& out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

void Rotation(Vector3 euler, Linear& out) {
    const float toRadians = std::numbers::pi_v<float> / 180.0f;
    const float cx = std::cos(euler.x * toRadians), sx = std::sin(euler.x * toRadians);
    const float cy = std::cos(euler.y * toRadians), sy = std::sin(euler.y * toRadians);
    const float cz = std::cos(euler.z * toRadians), sz = std::sin(euler.z * toRadians);
    const Linear rx = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const Linear ry = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const Linear rz = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    // z is applied first, then x, then y: R = Ry * Rx * Rz.
    Linear yx;
    Multiply(ry, rx, yx);
    Multiply(yx, rz, out);
}

} // namespace

Matrix4x4 Matrix4x4::TRS(Vector3 position, Vector3 eulerAngles, Vector3 scale) {
    Matrix4x4 result;
    Linear rotation;
    Rotation(eulerAngles, rotation);
    const float s[3] = {scale.x, scale.y, scale.z};
    // Scaling column c by s[c] equals rotation * scale, so the scale acts along the local axes
    // before turning. With 90 degrees about z and an x scale of 2, (1, 0, 0) goes to (0, 2, 0).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) result.m[r][c] = rotation[r][c] * s[c];
    result.translation = position;
    return result;
}

Matrix4x4 Matrix4x4::operator*(const Matrix4x4& other) const {
    Matrix4x4 result;
    Multiply(m, other.m, result.m);
    // The right-hand transform applies first, so its translation is carried through this one as a
    // point.
    result.translation = MultiplyPoint(other.translation);
    return result;
}

// Leaves the translation out, as suits directions and offsets.
Vector3 Matrix4x4::MultiplyVector(Vector3 v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

Vector3 Matrix4x4::MultiplyPoint(Vector3 point) const { return MultiplyVector(point) + translation; }

float Matrix4x4::determinant() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

std::optional<Matrix4x4> Matrix4x4::Inverse() const {
    const float det = determinant();
    // A determinant that is NaN or has overflowed is refused along with zero, before the division.
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    const float inv = 1.0f / det;
    Matrix4x4 result;
    // The transposed cofactors over the determinant: the index pairs are swapped on purpose.
    result.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
    result.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    result.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    result.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
    result.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    result.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    result.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
    result.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    result.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
    // Solving p' = L * p + t for p gives the translation -(L^-1 * t), so the inverse linear part
    // must be complete by now. A scale of 2 with a move of 4 inverts to 0.5 and -2.
    result.translation = result.MultiplyVector(translation) * -1.0f;
    return result;
}

} // namespace engine
