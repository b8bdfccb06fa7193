#pragma once
// Value forms of the small 3D vector operations, for code that reads better
// as expressions than through vector.h's output pointers. Each does the same
// arithmetic, operand for operand, as its pointer form in vector.h, so a
// result never depends on which of the two computed it.
#include "math/types.h"
#include "math/vector.h"

inline Vector3 vec3(float x, float y, float z) {
  return Vector3{x, y, z};
}
inline Vector3 vec3_add(const Vector3& a, const Vector3& b) {
  return Vector3{a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3 vec3_sub(const Vector3& a, const Vector3& b) {
  return Vector3{a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3 vec3_scaled(const Vector3& v, float s) {
  return Vector3{v.x * s, v.y * s, v.z * s};
}
inline float vec3_dot(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vector3 vec3_cross(const Vector3& a, const Vector3& b) {
  return Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Zero stays zero, as vec_normalize.
inline Vector3 vec3_normalized(const Vector3& v) {
  Vector3 out;
  vec_normalize(&out, &v);
  return out;
}
// 0 when the squared length is below 1e-10, as vec_len.
inline float vec3_length(const Vector3& v) {
  return vec_len(&v);
}
