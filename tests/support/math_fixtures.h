/*
 * Checks math results component by component against an absolute tolerance and supplies repeatable
 * random inputs for them. A failed check returns an assertion failure that carries the values, so
 * a test can print what differed. The checks pass only when a difference is at or below the
 * tolerance, so a NaN on either side fails.
 */
#pragma once
// Comparison and random-input helpers shared by the math tests.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "math/types.h"

inline ::testing::AssertionResult Near3(const Vector3& a, const Vector3& b, float tol) {
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y << ", " << b.z << ")";
}

// Compares the four components as they stand, so q and -q, which are the same rotation, count as
// different.
inline ::testing::AssertionResult NearQ(const Quaternion& a, const Quaternion& b, float tol) {
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol &&
      std::fabs(a.w - b.w) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs ("
                                       << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// The planes are not normalised first: (0, 0, 1, 2) and (0, 0, 2, 4) differ here.
inline ::testing::AssertionResult NearPlane(const Plane& a, const Plane& b, float tol) {
  const Quaternion qa{a.a, a.b, a.c, a.d}, qb{b.a, b.b, b.c, b.d};
  return NearQ(qa, qb, tol);
}

inline ::testing::AssertionResult NearM(const Matrix4& a, const Matrix4& b, float tol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(a.m[r][c] - b.m[r][c]) <= tol))
        return ::testing::AssertionFailure() << "m" << r << c << ": " << a.m[r][c] << " vs " << b.m[r][c];
  return ::testing::AssertionSuccess();
}

inline bool Finite3(const Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline Matrix4 Identity() {
  return Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

// Deterministic random inputs.
struct Rng {
  // The fixed seed gives each new Rng the same sequence, so a failure repeats.
  std::mt19937 gen{12345};
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  Vector3 vec(float lo, float hi) { return Vector3{uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)}; }
  Quaternion unit_quat() {
    // Four draws are divided by their length: (0.5, 0.5, 0.5, -0.5) has n = 1 and stays as it is.
    Quaternion q{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return Quaternion{q.x / n, q.y / n, q.z / n, q.w / n};
  }
};
