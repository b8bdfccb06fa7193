/*
 * Pins the scalar helpers down to exact table entries, edge values and tie rules. The sine table
 * is checked first, then its scale factors, and then the lookups, whose expected results are read
 * from the same table by index. Later tests cover values outside a function's domain, approximate
 * roots, clamping with swapped bounds, and index searches with ties, NaN or no elements.
 */
#include "math/scalar.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "support/math_fixtures.h"

TEST(SineTable, QuarterPointsAndHalfTurn) {
  EXPECT_EQ(SIN_TABLE[0], 0.0f);
  EXPECT_EQ(SIN_TABLE[16384], 1.0f);
  EXPECT_EQ(SIN_TABLE[49152], -1.0f);
  // The sine of the float nearest π, not 0.
  EXPECT_EQ(SIN_TABLE[32768], static_cast<float>(std::sin(static_cast<double>(3.14159265358979f))));
  EXPECT_NEAR(SIN_TABLE[32768], -8.742278e-8f, 1e-13f);
}

TEST(SineTable, EveryEntryWithinBound) {
  for (int i = 0; i < 65536; ++i) {
    const double exact = std::sin(2.0 * M_PI * i / 65536.0);
    ASSERT_LE(std::fabs(SIN_TABLE[i] - exact), 2.5e-7) << "entry " << i;
  }
}

TEST(SineTable, ScaleFactorsAre65535Steps) {
  uint32_t r, d;
  // Comparing bits leaves no rounding slack. The factors are 65535 / 2π, about 10430.22, and 65535
  // / 360, about 182.04, although the table has 65536 entries per turn.
  std::memcpy(&r, &SIN_TABLE_PER_RADIAN, 4);
  std::memcpy(&d, &SIN_TABLE_PER_DEGREE, 4);
  EXPECT_EQ(r, 0x4622F8E0u);
  EXPECT_EQ(d, 0x43360AABu);
}

TEST(SineTable, LookupIndices) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float (*fn)(float);
    float arg;
    // Scaling then truncation gives the index: 90 degrees is 90 × 182.04 = 16383.75, so 16383, one
    // short of the peak. The cosine cases imply that the quarter turn of 16384 is added before the
    // integer conversion, because NaN still ends at 0 and not at 16384.
    int index;
  } cases[] = {
      {math_sin_tab, 0.0f, 0},
      {math_sin_tab, 1.5707964f, 16383},
      {math_sin_tab, 3.1415927f, 32767},
      {math_sin_tab, 6.2831855f, 65534},
      {math_sin_tab, -0.0001f, 65535},  // scales to -1.04: wraps to the top
      {math_sin_tab, -0.00005f, 0},     // scaled value in (-1, 0) truncates to 0
      {math_sin_tab, nan, 0},           // conversion gives 0x80000000
      {math_sin_tab, 1e30f, 0},         // out of the 32-bit range: same
      {math_sin_tab, -1e30f, 0},
      {math_cos_tab, 0.0f, 16384},
      {math_cos_tab, nan, 0},
      {math_sin_tab_deg, 90.0f, 16383},
      {math_cos_tab_deg, 0.0f, 16384},
      {math_sin_tab_deg, -1.0f, 65536 - 182},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.arg), SIN_TABLE[c.index]) << "argument " << c.arg;
  // Around half a turn neighbouring entries differ, so the index is exact.
  EXPECT_NE(SIN_TABLE[32767], SIN_TABLE[32768]);
  EXPECT_NE(SIN_TABLE[65534], SIN_TABLE[65535]);
  EXPECT_EQ(math_cos_tab(0.0f), 1.0f);
}

TEST(Scalar, WrappersFollowTheRuntime) {
  EXPECT_EQ(math_inv_sqrtf(0.0f), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(math_asinf(1.5f)));
  EXPECT_TRUE(std::isnan(math_acosf(-1.5f)));
  EXPECT_EQ(math_atan2f(0.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(math_atan2f(1.0f, 0.0f), 1.5707964f);
  EXPECT_EQ(math_sqrtf(2.0f), std::sqrt(2.0f));
  EXPECT_EQ(math_inv_sqrtf(4.0f), 0.5f);
}

TEST(Scalar, FastRoots) {
  // Zero needs its own check: a root formed as x times 1/sqrt(x) would be 0 × infinity, which is
  // NaN.
  EXPECT_EQ(math_fast_sqrt(0.0f), 0.0f);
  EXPECT_NEAR(math_fast_sqrt(4.0f), 2.0f, 2e-3f);
  for (float x : {0.01f, 1.0f, 3.0f, 1234.5f}) {
    // Multiplying by the true root makes the error relative, so one bound of about 3.7e-4 suits
    // inputs from 0.01 to 1234.5.
    EXPECT_NEAR(math_fast_rsqrt(x) * std::sqrt(x), 1.0f, 1.5f / 4096.0f) << x;
    EXPECT_NEAR(math_fast_sqrt(x) / std::sqrt(x), 1.0f, 3.0f / 4096.0f) << x;
  }
}

TEST(Scalar, ClampTestsLowerBoundFirst) {
  struct Case {
    float x, lo, hi, expected;
  } cases[] = {{5, 0, 1, 1}, {-1, 0, 1, 0}, {0.5f, 1, 0, 1}, {2, 1, 0, 0}, {0.25f, 0, 1, 0.25f}};
  for (const Case& c : cases) EXPECT_EQ(math_clamp(c.x, c.lo, c.hi), c.expected) << c.x << " " << c.lo;
  EXPECT_TRUE(std::isnan(math_clamp01(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(math_clamp01(1.5f), 1.0f);
  EXPECT_EQ(math_lerp(2.0f, 4.0f, 1.5f), 5.0f);
}

TEST(Scalar, IndexMaxMin) {
  const int32_t ints[] = {3, 7, 7, 1, 1};
  int mx = -1, mn = -1;
  math_index_max_min_int(ints, 5, &mx, &mn);
  // Ties keep the earliest index: 7 stands at 1 and 2, and 1 stands at 3 and 4.
  EXPECT_EQ(mx, 1);
  EXPECT_EQ(mn, 3);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with NaN are false, so the entries at 1 and 4 never replace a candidate; the array
  // starts with an ordinary number.
  const float floats[] = {2.0f, nan, 5.0f, -1.0f, nan};
  math_index_max_min_float(floats, 5, &mx, &mn);
  EXPECT_EQ(mx, 2);
  EXPECT_EQ(mn, 3);

  // Null outputs are skipped; one element gives 0, 0.
  math_index_max_min_int(ints, 1, nullptr, &mn);
  EXPECT_EQ(mn, 0);
  // An empty array is not read at all.
  mx = mn = -1;
  math_index_max_min_float(nullptr, 0, &mx, &mn);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(mn, 0);
}
