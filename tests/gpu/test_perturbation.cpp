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

// At a deep reference the coefficients are iterated at fewer bits than the
// reference orbit: they must still be those of the series iterated wholly
// at the reference's precision, as doubles.
TEST_F(perturbation_test, series_coefficients_match_full_precision) {
  const mpfr_prec_t prec = 1100;
  mpfr_temp radius(53), x(prec), y(prec);
  mpfr_set_str(radius, "1e-300", 10, MPFR_RNDN);
  mpfr_set_str(x, "3e-301", 10, MPFR_RNDN);
  mpfr_set_str(y, "1.0000000000000000000000000000000000000000001", 10, MPFR_RNDN);
  // where the orbit runs on a thread of its own, an abort still stops the
  // series at once
  abort_after a;
  a.limit = 3;
  EXPECT_FALSE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, &a, abort_after_fn));
  EXPECT_EQ(a.calls, 4);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  int n = rs.fpxx_approx.n;
  ASSERT_GT(n, 100);
  // z, a, b, c, u, v, w and one work value, all at the reference's precision
  mpfr_block<16> v(prec);
  // complex values as (re, im) index pairs into v
  enum { Z = 0, A = 2, B = 4, C = 6, U = 8, V = 10, W = 12, T = 14 };
  for (int k = 0; k < 16; ++k) mpfr_set_zero(v[k], 1);
  mpfr_set(v[Z], x, MPFR_RNDN);
  mpfr_set(v[Z + 1], y, MPFR_RNDN);
  mpfr_set_ui(v[A], 1, MPFR_RNDN);
  mpfr_temp re(prec), im(prec), s(prec);
  // acc += k p q
  auto muladd = [&](int acc, int p, int q, long k) {
    mpfr_fmms(re, v[p], v[q], v[p + 1], v[q + 1], MPFR_RNDN);
    mpfr_fmma(im, v[p], v[q + 1], v[p + 1], v[q], MPFR_RNDN);
    mpfr_mul_si(re, re, k, MPFR_RNDN);
    mpfr_mul_si(im, im, k, MPFR_RNDN);
    mpfr_add(v[acc], v[acc], re, MPFR_RNDN);
    mpfr_add(v[acc + 1], v[acc + 1], im, MPFR_RNDN);
  };
  for (int k = 0; k < n; ++k) {
    // new values from old ones, the newest first so that each sees the old
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, W, 2), muladd(T, A, C, 2), muladd(T, A, V, 2), muladd(T, B, U, 2);
    mpfr_swap(v[W], v[T]), mpfr_swap(v[W + 1], v[T + 1]);
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, V, 2), muladd(T, A, U, 2), muladd(T, A, B, 2);
    mpfr_swap(v[V], v[T]), mpfr_swap(v[V + 1], v[T + 1]);
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, U, 2), muladd(T, A, A, 2);
    mpfr_swap(v[U], v[T]), mpfr_swap(v[U + 1], v[T + 1]);
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, C, 2), muladd(T, A, B, 2);
    mpfr_swap(v[C], v[T]), mpfr_swap(v[C + 1], v[T + 1]);
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, B, 2), muladd(T, A, A, 1);
    mpfr_swap(v[B], v[T]), mpfr_swap(v[B + 1], v[T + 1]);
    mpfr_set_ui(v[T], 1, MPFR_RNDN);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, A, 2);
    mpfr_swap(v[A], v[T]), mpfr_swap(v[A + 1], v[T + 1]);
    mpfr_set(v[T], x, MPFR_RNDN);
    mpfr_set(v[T + 1], y, MPFR_RNDN);
    muladd(T, Z, Z, 1);
    mpfr_swap(v[Z], v[T]), mpfr_swap(v[Z + 1], v[T + 1]);
  }
  const int coefficients[6] = {A, B, C, U, V, W};
  for (int k = 0; k < (DE ? 6 : 3); ++k) {
    mpfr_set_ui(s, 1, MPFR_RNDN);
    for (int power = 0; power <= k % 3; ++power) mpfr_mul(s, s, radius, MPFR_RNDN);
    for (int part = 0; part < 2; ++part) {
      mpfr_mul(re, v[coefficients[k] + part], s, MPFR_RNDN);
      double want = mpfr_get_d(re, MPFR_RNDN);
      EXPECT_NEAR(rs.fpxx_approx.values[k][part], want, 1e-14 * std::fabs(want))
          << "coefficient " << k << " part " << part << " after " << n << " iterations";
    }
  }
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
