#pragma once
// Spline paths kept in a caller buffer: a 12-byte header {i32 size,
// i16 count, i16 capacity, f32 total} followed by 28-byte nodes, packed and
// little-endian. Sampled by arc length (or time) with cubic Hermite segments.
// The buffer needs no particular alignment.
#include <cstdint>

#include "math/types.h"

struct SplineNode {
  Vector3 position;
  Vector3 tangent;
  float segment;  // length (or duration) to the next node; 0 for the last
};
static_assert(sizeof(SplineNode) == 28);

inline constexpr int SPLINE_HEADER_SIZE = 12;
inline constexpr int SPLINE_MAX_CAPACITY = 32767;

// Zeroes size bytes, stores the header and returns the capacity. A size
// below the header writes nothing and answers 0; capacity is capped at
// SPLINE_MAX_CAPACITY.
uint32_t spl_init(void* buf, int32_t size);
// (size - 12) / 28 in unsigned arithmetic (0 below the header size).
uint32_t spl_capacity_for_size(int32_t size);
// The address of node 0 (buf + 12). The functions here read nodes through
// it at any alignment; a caller that dereferences it needs a 4-byte aligned buf.
SplineNode* spl_nodes(void* buf);
float spl_total_length(const void* buf);
// Null (nothing written) when the buffer is full or has no capacity.
void* spl_add_point(void* buf, const Vector3* p);
void* spl_add_point_timed(void* buf, const Vector3* p, float value);

// nodes as returned by spl_nodes; i must leave room for the neighbour read.
Vector3* spl_start_tangent(Vector3* out, const SplineNode* nodes, int i);
Vector3* spl_end_tangent(Vector3* out, const SplineNode* nodes, int i);
// The builds need at least two nodes and do nothing otherwise.
void spl_build_tangents(void* buf);
void spl_smooth(void* buf);
int spl_constrain_speeds(void* buf);
int spl_halve_tangents(void* buf);
void spl_build_smooth(void* buf);
void spl_build_timed(void* buf);
void spl_build_timed_smooth(void* buf);
void spl_smooth_timed(void* buf);
void spl_halve_constrain(void* buf);

// (0, 0, 0) without nodes, P[0] with one node; beyond the ends the end
// segments extrapolate.
Vector3* spl_point_at(Vector3* out, const void* buf, float fraction);
Vector3* spl_point_at_distance(Vector3* out, const void* buf, float distance);
Vector3* spl_hermite(Vector3* out, const Vector3* p0, const Vector3* t0, const Vector3* p1, const Vector3* t1,
                     float s);
