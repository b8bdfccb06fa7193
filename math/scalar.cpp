#include "math/scalar.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <utility>

namespace {

// The table is built by the compiler so that it is constant data in the
// program. The builder needs a sine that is exact to double precision for
// angles up to 2π; the standard one is not usable in constant expressions,
// so reduce by quarter turns (π/2 split in two parts, so k·hi is exact) and
// evaluate the Taylor polynomials on [-π/4, π/4] (terms to x^19 / x^18).
constexpr double kHalfPiHi = 1.57079632673412561417e+00;
constexpr double kHalfPiLo = 6.07710050650619224932e-11;
constexpr double kPi = 3.14159265358979323846;

// Taylor coefficients 1/n! with alternating signs, in powers of x².
constexpr double kSinCoefficients[] = {1.0,
                                       -1.0 / 6,
                                       1.0 / 120,
                                       -1.0 / 5040,
                                       1.0 / 362880,
                                       -1.0 / 39916800,
                                       1.0 / 6227020800.0,
                                       -1.0 / 1307674368000.0,
                                       1.0 / 355687428096000.0,
                                       -1.0 / 121645100408832000.0};
constexpr double kCosCoefficients[] = {1.0,
                                       -1.0 / 2,
                                       1.0 / 24,
                                       -1.0 / 720,
                                       1.0 / 40320,
                                       -1.0 / 3628800,
                                       1.0 / 479001600.0,
                                       -1.0 / 87178291200.0,
                                       1.0 / 20922789888000.0,
                                       -1.0 / 6402373705728000.0};

constexpr double horner(const double (&c)[10], double z) {
  double sum = c[9];
  for (int k = 8; k >= 0; --k) sum = sum * z + c[k];
  return sum;
}

constexpr double taylor_sin(double x) {
  return x * horner(kSinCoefficients, x * x);
}
constexpr double taylor_cos(double x) {
  return horner(kCosCoefficients, x * x);
}

// a >= 0 and below 2π + a little.
constexpr double table_sine(double a) {
  const int k = static_cast<int>(a / (kPi / 2) + 0.5);
  const double r = (a - k * kHalfPiHi) - k * kHalfPiLo;
  switch (k & 3) {
    case 0:
      return taylor_sin(r);
    case 1:
      return taylor_cos(r);
    case 2:
      return -taylor_sin(r);
    default:
      return -taylor_cos(r);
  }
}

// The table is evaluated in chunks so that each constant evaluation stays
// within the compiler's operation budget.
constexpr int kChunk = 4096;
using Chunk = std::array<float, kChunk>;

// The angle of entry i is rounded to float before its sine is taken, so the
// entry at half a turn is the sine of the float nearest π, not 0.
constexpr Chunk build_chunk(int chunk) {
  const int first = chunk * kChunk;
  Chunk c{};
  for (int j = 0; j < kChunk; ++j) {
    const float angle = static_cast<float>((first + j) * (2.0 * kPi / 65536.0));
    c[j] = static_cast<float>(table_sine(static_cast<double>(angle)));
  }
  return c;
}

template <int N>
constexpr Chunk kChunkN = build_chunk(N);

template <int N>
constexpr void copy_chunk(std::array<float, 65536>& t) {
  for (int j = 0; j < kChunk; ++j) t[N * kChunk + j] = kChunkN<N>[j];
}

template <int... N>
constexpr std::array<float, 65536> join_chunks(std::integer_sequence<int, N...>) {
  std::array<float, 65536> t{};
  (copy_chunk<N>(t), ...);
  return t;
}

}  // namespace

constexpr std::array<float, 65536> SIN_TABLE = join_chunks(std::make_integer_sequence<int, 65536 / kChunk>{});

static_assert(SIN_TABLE[0] == 0.0f);
static_assert(SIN_TABLE[16384] == 1.0f);
static_assert(SIN_TABLE[49152] == -1.0f);

namespace {

// Truncation toward zero with the processor's answer (0x80000000) for NaN
// and out-of-range values; a C++ cast would be undefined there.
inline int32_t truncate_to_int(double v) {
  return _mm_cvttsd_si32(_mm_set_sd(v));
}

inline float table_lookup(double scaled) {
  return SIN_TABLE[static_cast<uint32_t>(truncate_to_int(scaled)) & 0xFFFFu];
}

}  // namespace

float math_sqrtf(float x) {
  return static_cast<float>(std::sqrt(static_cast<double>(x)));
}
float math_sinf(float x) {
  return static_cast<float>(std::sin(static_cast<double>(x)));
}
float math_cosf(float x) {
  return static_cast<float>(std::cos(static_cast<double>(x)));
}
float math_tanf(float x) {
  return static_cast<float>(std::tan(static_cast<double>(x)));
}
float math_asinf(float x) {
  return static_cast<float>(std::asin(static_cast<double>(x)));
}
float math_acosf(float x) {
  return static_cast<float>(std::acos(static_cast<double>(x)));
}
float math_atan2f(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}
float math_fabsf(float x) {
  return std::fabs(x);
}
float math_inv_sqrtf(float x) {
  return 1.0f / math_sqrtf(x);
}

// The product stays in double: rounding it to float would move indices
// across table steps.
float math_sin_tab(float radians) {
  return table_lookup(static_cast<double>(radians) * static_cast<double>(SIN_TABLE_PER_RADIAN));
}
float math_cos_tab(float radians) {
  return table_lookup(static_cast<double>(radians) * static_cast<double>(SIN_TABLE_PER_RADIAN) + 16384.0);
}
float math_sin_tab_deg(float degrees) {
  return table_lookup(static_cast<double>(degrees) * static_cast<double>(SIN_TABLE_PER_DEGREE));
}
float math_cos_tab_deg(float degrees) {
  return table_lookup(static_cast<double>(degrees) * static_cast<double>(SIN_TABLE_PER_DEGREE) + 16384.0);
}

float math_fast_rsqrt(float x) {
  return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
}
// rcp(rsqrt(0)) = rcp(+inf) = 0, so 0 maps to 0 without a test.
float math_fast_sqrt(float x) {
  return _mm_cvtss_f32(_mm_rcp_ss(_mm_rsqrt_ss(_mm_set_ss(x))));
}

float math_lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

float math_clamp(float x, float lo, float hi) {
  if (lo > x) return lo;
  if (x > hi) return hi;
  return x;
}

float math_clamp01(float x) {
  return math_clamp(x, 0.0f, 1.0f);
}

namespace {

template <typename T>
void index_max_min(const T* values, int count, int* max_index_out, int* min_index_out) {
  int imax = 0;
  int imin = 0;
  // An empty array has no element 0 to read; both indices stay 0.
  if (count > 0) {
    T vmax = values[0];
    T vmin = values[0];
    for (int i = 1; i < count; ++i) {
      if (values[i] > vmax) {
        vmax = values[i];
        imax = i;
      }
      if (values[i] < vmin) {
        vmin = values[i];
        imin = i;
      }
    }
  }
  if (max_index_out) *max_index_out = imax;
  if (min_index_out) *min_index_out = imin;
}

}  // namespace

void math_index_max_min_int(const int32_t* values, int count, int* max_index_out, int* min_index_out) {
  index_max_min(values, count, max_index_out, min_index_out);
}

void math_index_max_min_float(const float* values, int count, int* max_index_out, int* min_index_out) {
  index_max_min(values, count, max_index_out, min_index_out);
}
