/*
 * Supplies rotation and vector arithmetic on plain values: quaternion products and normalising,
 * and dot, cross and elementwise operations for Vec3. Inputs are left untouched and results are
 * returned by value. Unit length isn't enforced by the type, so code that needs a rotation has to
 * normalise first.
 */
#pragma once
// Unit quaternions (w, x, y, z; w the scalar part) with Hamilton products.
#include <array>
#include <numbers>
#include <cmath>

namespace lumivora::video {

inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

using Vec3 = std::array<double, 3>;

struct Quaternion {
  double w = 1, x = 0, y = 0, z = 0;
};

// Order matters: x times y gives +z, y times x gives -z. With v rotated as q * v * conjugate(q), a
// * b applies b first.
inline Quaternion operator*(const Quaternion& a, const Quaternion& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
inline double dot(const Quaternion& a, const Quaternion& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(const Quaternion& q) { return std::sqrt(dot(q, q)); }
// This is the inverse only for unit length.
inline Quaternion conjugate(const Quaternion& q) { return {q.w, -q.x, -q.y, -q.z}; }
// Divided by its length; the identity when the length is below 1e-12.
inline Quaternion normalized_or_identity(const Quaternion& q) {
  double n = length(q);
  // Written as a negated >= so that a NaN length also gives the identity.
  if (!(n >= 1e-12)) return {};
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}
// a + (b - a) * f, normalised.
inline Quaternion lerp_normalized(const Quaternion& a, const Quaternion& b, double f) {
  // No sign is flipped: q and -q cancel to zero halfway and give the identity. For the shorter
  // arc, dot(a, b) must not be negative.
  return normalized_or_identity(
      {a.w + (b.w - a.w) * f, a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f});
}

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3 scaled(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

}  // namespace lumivora::video
