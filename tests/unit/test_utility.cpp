// Numeric rules every view obeys: bits per pixel, centre precision, radius
// validity and the mapping of pixel positions to the complex plane.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "parse.h"
#include "utility.h"

namespace {

struct radius_case {
  double radius;
  int height;
  int bits;
};

TEST(utility, pxbits_table) {
  const radius_case cases[] = {
      {2.0, 720, 11},                   // 10 + 2 - 1
      {std::ldexp(1.0, -20), 720, 32},  // 10 + 2 + 20
      {1.0, 1024, 12},                  // exact power of two height: ceil(log2) = 10
      {1.5, 1025, 13},                  // log2 1025 rounds up to 11; floor(log2 1.5) = 0
      {1e-12, 360, 51},                 // 9 + 2 + 40
  };
  for (const radius_case &c : cases) {
    mpfr_temp r(53);
    mpfr_set_d(r, c.radius, MPFR_RNDN);
    EXPECT_EQ(pxbits(r, c.height), c.bits) << "radius " << c.radius << " height " << c.height;
  }
}

TEST(utility, precision_for_radius_table) {
  const struct {
    double radius;
    int bits;
  } cases[] = {{2.0, 53}, {std::ldexp(1.0, -40), 56}, {std::ldexp(1.0, -100), 116},
               {1e-100, 349}, {1e10, 53}};
  for (const auto &c : cases) {
    mpfr_temp r(53);
    mpfr_set_d(r, c.radius, MPFR_RNDN);
    EXPECT_EQ(precision_for_radius(r), c.bits) << c.radius;
  }
}

TEST(utility, precision_for_radius_beyond_double_range) {
  mpfr_temp r(53);
  mpfr_set_str(r, "1e-1000", 10, MPFR_RNDN);
  // -log2(1e-1000) = 3321.9, so 16 more rounds up to 3338.
  EXPECT_EQ(precision_for_radius(r), 3338);
}

TEST(utility, radius_validity) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double radius;
    bool valid;
  } cases[] = {{0.0, false}, {-0.0, false}, {-1.0, false}, {inf, false}, {-inf, false},
               {std::nan(""), false}, {2.0, true}, {1e-300, true}, {5e-324, true}};
  for (const auto &c : cases) {
    mpfr_temp r(53);
    mpfr_set_d(r, c.radius, MPFR_RNDN);
    EXPECT_EQ(radius_is_valid(r), c.valid) << c.radius;
  }
}

// Maps (i, j) of a width x height image at centre (cx, cy) radius r to doubles.
static void map(double cx, double cy, double r, int w, int h, double i, double j,
                double *x, double *y, mpfr_prec_t *px = nullptr) {
  mpfr_temp mx(53), my(53), mcx(60), mcy(70), mr(53);
  mpfr_set_d(mcx, cx, MPFR_RNDN);
  mpfr_set_d(mcy, cy, MPFR_RNDN);
  mpfr_set_d(mr, r, MPFR_RNDN);
  pixel_coordinate(mx, my, w, h, mcx, mcy, mr, i, j);
  *x = mpfr_get_d(mx, MPFR_RNDN);
  *y = mpfr_get_d(my, MPFR_RNDN);
  if (px) {
    px[0] = mpfr_get_prec(mx);
    px[1] = mpfr_get_prec(my);
  }
}

TEST(utility, pixel_coordinate_centre_and_corners) {
  double x, y;
  mpfr_prec_t prec[2];
  map(-0.75, 0.25, 2.0, 1280, 720, 640, 360, &x, &y, prec);
  EXPECT_EQ(x, -0.75);
  EXPECT_EQ(y, 0.25);
  EXPECT_EQ(prec[0], 68);  // centre precision plus 8 bits
  EXPECT_EQ(prec[1], 78);
  // Top-left corner: the imaginary axis points up while rows grow down.
  map(0, 0, 2.0, 1280, 720, 0, 0, &x, &y);
  EXPECT_DOUBLE_EQ(x, -2.0 * 1280 / 720);
  EXPECT_DOUBLE_EQ(y, 2.0);
  // Bottom-right corner.
  map(0, 0, 2.0, 1280, 720, 1280, 720, &x, &y);
  EXPECT_DOUBLE_EQ(x, 2.0 * 1280 / 720);
  EXPECT_DOUBLE_EQ(y, -2.0);
  // Centre of the first pixel.
  map(1, 1, 1.0, 4, 2, 0.5, 0.5, &x, &y);
  EXPECT_DOUBLE_EQ(x, 1 - 1.5);
  EXPECT_DOUBLE_EQ(y, 1 + 0.5);
}

TEST(utility, pixel_coordinate_keeps_deep_centre) {
  // The offset must be added in MPFR at the centre's precision: a double
  // sum would lose the centre's low bits at this depth.
  mpfr_temp cx(200), cy(200), r(53), x(53), y(53), expect(200);
  mpfr_set_str(cx, "-1.7499999999999999999999999999999999999991", 10, MPFR_RNDN);
  mpfr_set_str(cy, "0.0000000000000000000000000000000000000003", 10, MPFR_RNDN);
  mpfr_set_str(r, "1e-38", 10, MPFR_RNDN);
  pixel_coordinate(x, y, 100, 100, cx, cy, r, 50, 0);  // top edge, centre column
  EXPECT_EQ(mpfr_cmp(x, cx), 0);
  mpfr_add(expect, cy, r, MPFR_RNDN);
  mpfr_sub(expect, y, expect, MPFR_RNDN);
  mpfr_div(expect, expect, r, MPFR_RNDN);
  EXPECT_LT(std::fabs(mpfr_get_d(expect, MPFR_RNDN)), 1e-15);
}

}  // namespace
