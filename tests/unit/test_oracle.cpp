// The CPU reference of the iteration image, checked against values known in
// closed form and against laws of the iteration, never against itself.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "oracle.h"
#include "utility.h"

namespace {

const double er2 = 524288 * std::log(2.0);

// The continuous value for escape index n and |z|^2 = z2.
double continuous(int n, double z2) {
  double f = std::log2(std::log(z2) / std::log(er2));
  return n + 1 - std::fmin(std::fmax(f, 0.00001), 0.99999);
}

oracle_texel at(double x, double y, int iterations = 10000, bool de = true, int prec = 53) {
  mpfr_temp cx(prec), cy(prec);
  mpfr_set_d(cx, x, MPFR_RNDN);
  mpfr_set_d(cy, y, MPFR_RNDN);
  return oracle_pixel(cx, cy, prec, iterations, de);
}

TEST(oracle, escape_radius) { EXPECT_DOUBLE_EQ(oracle_escape_radius2, er2); }

TEST(oracle, points_with_orbits_in_closed_form) {
  // Orbits by hand from z = 0, dz = 0 with dz <- 2 z dz + 1 before z <- z^2 + c:
  //   c = 2:  z 2, 6, 38, 1446;    dz 1, 5, 61, 4637
  //   c = -3: z -3, 6, 33, 1086;   dz 1, -5, -59, -3893
  //   c = 4:  z 4, 20, 404, 163220; dz 1, 9, 361, 291689
  //   c = 1000: |z|^2 = 10^6 > er2 at once; dz 1
  const struct {
    double c;
    int n;
    double z, dz;
  } cases[] = {{2, 4, 1446, 4637}, {-3, 4, 1086, -3893}, {4, 4, 163220, 291689}, {1000, 1, 1000, 1}};
  for (const auto &c : cases) {
    oracle_texel t = at(c.c, 0);
    ASSERT_TRUE(t.escaped) << c.c;
    EXPECT_FALSE(t.interior);
    EXPECT_EQ(t.n, c.n) << c.c;
    EXPECT_EQ(t.z2, c.z * c.z) << c.c;
    EXPECT_EQ(t.dz2, c.dz * c.dz) << c.c;
    EXPECT_NEAR(t.i, continuous(c.n, c.z * c.z), 1e-12) << c.c;
    EXPECT_NEAR(t.d, std::log(c.z * c.z) * std::fabs(c.z / c.dz), 1e-12) << c.c;
  }
}

TEST(oracle, continuous_value_is_clamped_inside_the_escape_step) {
  // c = 10^6: |z|^2 = 10^12 > er2^2 at once, so log2(ln|z|^2 / ln er2) > 1.
  EXPECT_DOUBLE_EQ(at(1e6, 0).i, 1 + 1 - 0.99999);
  // Just beyond the escape radius (sqrt er2 = 602.8339315279...): the
  // fraction is about 0 and clamped from below.
  oracle_texel edge = at(602.83393153, 0);
  EXPECT_EQ(edge.n, 1);
  EXPECT_DOUBLE_EQ(edge.i, 1 + 1 - 0.00001);
  // Just inside it the point needs a second iteration.
  EXPECT_EQ(at(602.83393152, 0).n, 2);
}

TEST(oracle, distance_estimate_brackets_the_true_distance) {
  // The estimate D = 2 |z| ln|z| / |dz| satisfies D / 4 <= distance <= D.
  // c = -3 is at distance exactly 1 from the set (whose leftmost point is -2).
  oracle_texel t = at(-3, 0);
  EXPECT_LE(t.d / 4, 1.0);
  EXPECT_GE(t.d, 1.0);
  // Scaled to pixels by the given factor.
  mpfr_temp cx(53), cy(53), pxs(53);
  mpfr_set_d(cx, -3, MPFR_RNDN);
  mpfr_set_d(cy, 0, MPFR_RNDN);
  mpfr_set_d(pxs, 180, MPFR_RNDN);
  EXPECT_NEAR(oracle_pixel(cx, cy, 53, 100, true, pxs).d, 180 * t.d, 1e-9);
  // Without distance estimates the value is 0 and dz is not tracked.
  oracle_texel plain = at(-3, 0, 100, false);
  EXPECT_EQ(plain.d, 0.0);
  EXPECT_EQ(plain.n, 4);
  EXPECT_EQ(plain.i, t.i);
}

TEST(oracle, points_that_never_escape) {
  const struct {
    double x, y;
    bool interior;
  } cases[] = {
      {0, 0, true},           // centre of the cardioid
      {-1, 0, true},          // centre of the period-2 disc
      {-0.1, 0.6, true},      // inside the cardioid, off the axis
      {-1.2, 0.1, true},      // inside the period-2 disc
      {-2, 0, false},         // tip: z runs -2, 2, 2, 2, ...
      {0.25, 0, false},       // cusp: the strict cardioid test is false there
      {-1.75, 0, false},      // period-3 component, not covered by the test
      {-0.75, 0, false},      // where cardioid and disc touch
  };
  for (const auto &c : cases) {
    oracle_texel t = at(c.x, c.y, 2000);
    EXPECT_FALSE(t.escaped) << c.x << "," << c.y;
    EXPECT_EQ(t.interior, c.interior) << c.x << "," << c.y;
    EXPECT_EQ(t.n, -1);
    EXPECT_EQ(t.i, -1.0);
    EXPECT_EQ(t.d, -1.0);
  }
}

TEST(oracle, slow_escape_past_the_cusp) {
  // Beyond the cusp, c = 1/4 + e, the orbit crawls through the gap near 1/2
  // in about pi / sqrt(e) iterations.
  for (double e : {1e-4, 1e-6}) {
    const double expect = M_PI / std::sqrt(e);
    oracle_texel t = at(0.25 + e, 0, 100000);
    ASSERT_TRUE(t.escaped) << e;
    EXPECT_GE(t.n, expect) << e;
    EXPECT_LE(t.n, expect + 5) << e;
    // Just below its escape index the limit leaves it unescaped.
    EXPECT_FALSE(at(0.25 + e, 0, t.n - 1).escaped) << e;
    EXPECT_EQ(at(0.25 + e, 0, t.n).n, t.n) << e;
  }
}

TEST(oracle, iterates_at_the_requested_precision) {
  // c = -2 - e leaves the repelling fixed point 2 four times farther each
  // step, so it escapes after about log4(1/e) iterations, and dividing e by
  // 4^5 takes exactly 5 more. A double cannot even hold c = -2 - 1e-40.
  for (int k : {0, 5}) {
    mpfr_temp cx(200), cy(200), e(200);
    mpfr_set_str(e, "1e-40", 10, MPFR_RNDN);
    mpfr_div_2ui(e, e, 2 * k, MPFR_RNDN);
    mpfr_set_si(cx, -2, MPFR_RNDN);
    mpfr_sub(cx, cx, e, MPFR_RNDN);
    mpfr_set_zero(cy, 1);
    oracle_texel deep = oracle_pixel(cx, cy, 200, 1000, false);
    ASSERT_TRUE(deep.escaped) << k;
    const double steps = std::log(1e40) / std::log(4.0);  // about 66.4
    EXPECT_GT(deep.n, steps + k);
    EXPECT_LT(deep.n, steps + k + 8);
    if (k == 5) {
      mpfr_set_str(e, "1e-40", 10, MPFR_RNDN);
      mpfr_set_si(cx, -2, MPFR_RNDN);
      mpfr_sub(cx, cx, e, MPFR_RNDN);
      EXPECT_NEAR(deep.i - oracle_pixel(cx, cy, 200, 1000, false).i, 5.0, 1e-6);
    }
    // At 53 bits the point is -2 itself and never escapes.
    EXPECT_FALSE(oracle_pixel(cx, cy, 53, 1000, false).escaped) << k;
  }
}

TEST(oracle, image_columns_from_the_left) {
  // A 5 x 1 image at radius 1 about 0 has its pixel centres at -4, -2, 0, 2, 4.
  std::vector<oracle_texel> img = oracle_image("0", "0", "1", 5, 1, 64, 1000, true);
  ASSERT_EQ(img.size(), 5u);
  EXPECT_EQ(img[0].n, 4);  // -4: z -4, 12, 140, 19596
  EXPECT_EQ(img[0].z2, 19596.0 * 19596.0);
  EXPECT_FALSE(img[1].escaped);  // -2
  EXPECT_FALSE(img[1].interior);
  EXPECT_TRUE(img[2].interior);  // 0
  EXPECT_EQ(img[3].n, 4);        // 2
  EXPECT_EQ(img[3].z2, 1446.0 * 1446.0);
  // Distances in pixels: height / (2 radius) = 0.5 pixels per unit.
  EXPECT_NEAR(img[3].d, 0.5 * std::log(1446.0 * 1446.0) * 1446 / 4637, 1e-12);
  EXPECT_EQ(img[4].z2, 163220.0 * 163220.0);  // 4
}

TEST(oracle, image_rows_from_the_bottom) {
  // A 1 x 5 image at radius 5 about 2 + 4i: pixel centres 2 + (2Y) i, so the
  // bottom row, stored first, is c = 2.
  std::vector<oracle_texel> img = oracle_image("2", "4", "5", 1, 5, 64, 1000, true);
  ASSERT_EQ(img.size(), 5u);
  EXPECT_EQ(img[0].n, 4);
  EXPECT_EQ(img[0].z2, 1446.0 * 1446.0);
  EXPECT_EQ(img[0].dz2, 4637.0 * 4637.0);
  // The top row is c = 2 + 8i: z 2 + 8i, -58 + 40i, 1766 - 4632i.
  EXPECT_EQ(img[4].n, 3);
  EXPECT_EQ(img[4].z2, 1766.0 * 1766.0 + 4632.0 * 4632.0);
}

TEST(oracle, whole_set_image) {
  // The whole set at 96 x 64: mirror symmetric about the real axis, escaped
  // texels carry a continuous value inside (n, n + 1) and a positive distance,
  // and the interior test catches the middle of the picture.
  const int w = 96, h = 64;
  std::vector<oracle_texel> img = oracle_image("-0.75", "0", "1.25", w, h, 53, 2000, true);
  ASSERT_EQ(img.size(), (size_t) w * h);
  int escaped = 0, interior = 0;
  for (int Y = 0; Y < h; ++Y)
    for (int X = 0; X < w; ++X) {
      const oracle_texel &t = img[Y * w + X];
      const oracle_texel &m = img[(h - 1 - Y) * w + X];
      EXPECT_EQ(t.n, m.n) << X << "," << Y;
      EXPECT_EQ(t.escaped, t.n >= 1);
      if (t.escaped) {
        ++escaped;
        EXPECT_GE(t.i - t.n, 0.00001 - 1e-12);
        EXPECT_LE(t.i - t.n, 0.99999 + 1e-12);
        EXPECT_GT(t.d, 0);
      }
      interior += t.interior;
    }
  EXPECT_TRUE(img[(h / 2) * w + w / 2].interior);  // about -0.74 + 0.02 i
  EXPECT_GT(escaped, w * h / 2);
  EXPECT_GT(interior, w * h / 10);
}

}  // namespace
