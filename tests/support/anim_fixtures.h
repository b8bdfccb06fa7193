#pragma once
// Fixture builders for skeletons and motions: payloads from the packer's
// BONE and ANIM writers, registered into the registry's pools.
#include <cstdint>
#include <string>
#include <vector>

#include "math/types.h"
#include "resources/registry.h"
#include "tools/respack/anim_writer.h"
#include "tools/respack/bone_writer.h"

namespace fixture {

Matrix4 identity();
Matrix4 translation(float x, float y, float z);
// A turn about z by angle radians, then the translation.
Matrix4 turn_z(float angle, float x = 0, float y = 0, float z = 0);

resset::BoneNode bone(const std::string& name, const Matrix4& matrix,
                      std::vector<resset::BoneNode> children = {});
// A chain of n bones named <prefix>0 .. <prefix>n-1, each one unit along its
// parent's x axis (the first at the origin).
resset::BoneNode bone_chain(const std::string& prefix, int n);

// Registers the program under its first named node's name, as the loader
// does; 0 when the registry refuses it.
ResourceId skeleton(const char* group, const std::vector<resset::BoneNode>& top_nodes);
ResourceId motion(const char* group, const char* name, uint32_t frames,
                  const std::vector<resset::MotionTrackDesc>& tracks);

// The translation row of a matrix.
inline Vector3 position_of(const Matrix4& m) {
  return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

}  // namespace fixture

// Component-wise closeness of a Vector3 (needs gtest).
#define EXPECT_VEC_NEAR(v, X, Y, Z, tol)  \
  do {                                    \
    const Vector3 vec_ = (v);             \
    EXPECT_NEAR(vec_.x, (X), tol) << "x"; \
    EXPECT_NEAR(vec_.y, (Y), tol) << "y"; \
    EXPECT_NEAR(vec_.z, (Z), tol) << "z"; \
  } while (0)
