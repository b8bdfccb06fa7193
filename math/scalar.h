#pragma once
// Float entry points over the runtime's double maths, the 65536-entry sine
// table and its lookups, the SSE estimate roots, lerp/clamp and array
// extremes.
// Prefixes: math_ (also in frustum.h, geom2d.h).
#include <array>
#include <bit>
#include <cstdint>

// Entry i holds sin(2π·i/65536) with the angle rounded to float first.
extern const std::array<float, 65536> SIN_TABLE;
// 65535 steps per turn (the float nearest 65535/(2π) and 65535/360).
inline constexpr float SIN_TABLE_PER_RADIAN = std::bit_cast<float>(0x4622F8E0u);
inline constexpr float SIN_TABLE_PER_DEGREE = std::bit_cast<float>(0x43360AABu);

// Each widens to double, calls the runtime and rounds back; no domain checks.
float math_sqrtf(float x);
float math_sinf(float x);
float math_cosf(float x);
float math_tanf(float x);
float math_asinf(float x);
float math_acosf(float x);
float math_atan2f(float y, float x);
float math_fabsf(float x);
// 1 / math_sqrtf(x) rounded to float; 0 gives +infinity.
float math_inv_sqrtf(float x);

// Table lookups without interpolation.
float math_sin_tab(float radians);
float math_cos_tab(float radians);
float math_sin_tab_deg(float degrees);
float math_cos_tab_deg(float degrees);

// About 12 significant bits; the exact bits vary between CPU vendors.
float math_fast_rsqrt(float x);
float math_fast_sqrt(float x);

float math_lerp(float a, float b, float t);
// lo when lo > x, else hi when x > hi, else x (a NaN x passes through).
float math_clamp(float x, float lo, float hi);
float math_clamp01(float x);

// Indices of the largest and smallest element; ties keep the first. A null
// output is skipped. With count <= 0 both indices are 0 and nothing is read.
void math_index_max_min_int(const int32_t* values, int count, int* max_index_out, int* min_index_out);
void math_index_max_min_float(const float* values, int count, int* max_index_out, int* min_index_out);
