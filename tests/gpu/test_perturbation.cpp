// The host side of perturbation that the render record owns: reference
// orbit chunks for orbits known in closed form, and the series
// approximation's skip, including references whose coefficients settle.
#include <cmath>
#include <cstring>

#include "gl_context.h"
#include "utility.h"

namespace {

class perturbation_test : public render_fixture {};

// The words of a texel: low then high word of the real part, then of the
// imaginary part.
void expect_texel(const GLuint *t, double re, double im) {
  uint64_t a, b;
  memcpy(&a, &re, 8);
  memcpy(&b, &im, 8);
  EXPECT_EQ(t[0], (GLuint) (a & 0xffffffffu));
  EXPECT_EQ(t[1], (GLuint) (a >> 32));
  EXPECT_EQ(t[2], (GLuint) (b & 0xffffffffu));
  EXPECT_EQ(t[3], (GLuint) (b >> 32));
}

TEST_F(perturbation_test, orbit_chunks_in_closed_form) {
  const struct {
    double c, z0;
    double z_later;  // every value after the first
  } cases[] = {{0, 0, 0}, {-2, -2, 2}};
  for (const auto &c : cases) {
    mpfr_temp cx(53), cy(53), zx(53), zy(53);
    mpfr_set_d(cx, c.c, MPFR_RNDN);
    mpfr_set_d(cy, 0, MPFR_RNDN);
    mpfr_set_d(zx, c.z0, MPFR_RNDN);
    mpfr_set_d(zy, 0, MPFR_RNDN);
    fpxx_step_start(&rs.fpxx_step, rs.vbo[0], rs.escaperadius2, zx, zy, cx, cy, true,
                    fpxx_scale{false, 0, 0, 1.0}, 0, false, false, floatexp{0.0, 0});
    for (int k = 0; k < 3; ++k) {
      fpxx_step_orbit *chunk = fpxx_step_chunk(&rs.fpxx_step);
      ASSERT_NE(chunk, nullptr);
      for (int i = 0; i < FPXX_STEP_ITERS; ++i)
        expect_texel(chunk->buffer[i], k == 0 && i == 0 ? c.z0 : c.z_later, 0);
      free(chunk);
    }
  }
}

// The series loop ends even when its coefficients settle: a reference at 0
// keeps Z = 0 and the accuracy test never fails at a small radius.
TEST_F(perturbation_test, series_ends_when_coefficients_settle) {
  mpfr_temp radius(53), x(200), y(200);
  mpfr_set_str(radius, "1e-30", 10, MPFR_RNDN);
  mpfr_set_d(x, 0, MPFR_RNDN);
  mpfr_set_d(y, 0, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  EXPECT_LT(rs.fpxx_approx.n, 10);
  // A reference near a parabolic point: |a| grows ever more slowly.
  mpfr_set_d(x, -0.75, MPFR_RNDN);
  mpfr_set_str(y, "1e-25", 10, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  EXPECT_LE(rs.fpxx_approx.n, 1 << 16);
}

struct abort_after {
  int calls = 0, limit;
};

bool abort_after_fn(void *data) {
  abort_after *a = (abort_after *) data;
  return ++a->calls > a->limit;
}

TEST_F(perturbation_test, series_skip_and_abort) {
  mpfr_temp radius(53), x(200), y(200);
  mpfr_set_str(radius, "1e-20", 10, MPFR_RNDN);
  // A reference whose candidate fails the magnitude test at once skips nothing.
  mpfr_set_d(x, 2, MPFR_RNDN);
  mpfr_set_d(y, 0, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  EXPECT_EQ(rs.fpxx_approx.n, 0);
  // Switched off: skip 0 with the coefficients of a fresh record.
  mpfr_set_d(x, -1.75, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, false, 0, nullptr, nullptr));
  EXPECT_EQ(rs.fpxx_approx.n, 0);
  // The coefficients are stored for offsets in radii: a = 1 times 1e-20.
  EXPECT_EQ(rs.fpxx_approx.values[0][0], 1e-20);
  EXPECT_EQ(rs.fpxx_approx.values[1][0], 0.0);
  // Switched on at a nucleus of period 3 the skip is long; an abort stops it.
  mpfr_set_str(x, "-1.754877666246692760049508896358528691894606617772793143989", 10, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  EXPECT_GT(rs.fpxx_approx.n, 10);
  abort_after a;
  a.limit = 3;
  EXPECT_FALSE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, &a, abort_after_fn));
  EXPECT_EQ(a.calls, 4);
}

}  // namespace
