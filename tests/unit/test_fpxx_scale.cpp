// The scales of perturbed records: plain doubles down to about 1e-289,
// scaled doubles below, and a distance factor that turns estimates from
// derivatives relative to h into pixels at any depth.
#include <gtest/gtest.h>

#include <cmath>

#include "fpxx_step.h"
#include "utility.h"

namespace {

TEST(fpxx_scale, plain_and_deep_views) {
  const struct {
    const char *radius;
    int height;
    bool deep;
  } cases[] = {{"1e-20", 360, false}, {"1e-289", 36, false}, {"1e-290", 36, true},
               {"1e-307", 36, true},  {"1e-5000", 4, true}};
  for (const auto &c : cases) {
    mpfr_temp r(64), spacing(64);
    mpfr_set_str(r, c.radius, 10, MPFR_RNDN);
    fpxx_scale s = fpxx_scale_for(r, c.height);
    EXPECT_EQ(s.deep, c.deep) << c.radius;
    // Offsets in units of 2^s0 are near 1 in a deep view, and the plain
    // views keep ordinary doubles.
    EXPECT_EQ(s.s0, c.deep ? mpfr_get_exp(r) : 0) << c.radius;
    // pxs = h / spacing with h = 2^lh: the pixel spacing in units of h is
    // within [1, 2), so pxs lies in (0.5, 1].
    mpfr_mul_2ui(spacing, r, 1, MPFR_RNDN);
    mpfr_div_ui(spacing, spacing, (unsigned long) c.height, MPFR_RNDN);
    EXPECT_EQ(s.lh, mpfr_get_exp(spacing) - 1) << c.radius;
    mpfr_mul_2si(spacing, spacing, -s.lh, MPFR_RNDN);
    EXPECT_DOUBLE_EQ(s.pxs, 1.0 / mpfr_get_d(spacing, MPFR_RNDN)) << c.radius;
    EXPECT_GT(s.pxs, 0.5);
    EXPECT_LE(s.pxs, 1.0);
  }
}

}  // namespace
