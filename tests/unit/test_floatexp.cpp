// Extended-range arithmetic against MPFR: results far outside the double
// range keep double precision, the normal form holds after every operation,
// and the conversions saturate where doubles end.
#include <gtest/gtest.h>

#include <cmath>

#include "floatexp.h"
#include "utility.h"

namespace {

// Relative difference between a floatexp and an MPFR value, in MPFR.
double relative_error(floatexp got, const mpfr_t want) {
  mpfr_temp g(200), d(200);
  floatexp_to_mpfr(g, got);
  if (mpfr_zero_p(want)) return mpfr_zero_p(g) ? 0.0 : INFINITY;
  mpfr_sub(d, g, want, MPFR_RNDN);
  mpfr_div(d, d, want, MPFR_RNDN);
  return std::fabs(mpfr_get_d(d, MPFR_RNDN));
}

void expect_normal(floatexp a) {
  if (a.m == 0) {
    EXPECT_EQ(a.e, 0);
  } else {
    EXPECT_GE(std::fabs(a.m), 0.5);
    EXPECT_LT(std::fabs(a.m), 1.0);
  }
}

TEST(floatexp, arithmetic_against_mpfr) {
  const char *values[] = {"1.2345678901234567e-5000", "-7.5e-400", "3.1415926535897932",
                          "-2.5e+1000", "6.02214076e+23", "1e-320", "0.1"};
  const struct {
    const char *name;
    floatexp (*f)(floatexp, floatexp);
    int (*g)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
  } ops[] = {{"mul", floatexp_mul, mpfr_mul},
             {"div", floatexp_div, mpfr_div},
             {"add", floatexp_add, mpfr_add},
             {"sub", floatexp_sub, mpfr_sub}};
  for (const char *p : values) {
    for (const char *q : values) {
      mpfr_temp a(53), b(53), want(200);
      mpfr_set_str(a, p, 10, MPFR_RNDN);
      mpfr_set_str(b, q, 10, MPFR_RNDN);
      floatexp fa = floatexp_from_mpfr(a), fb = floatexp_from_mpfr(b);
      for (const auto &op : ops) {
        op.g(want, a, b, MPFR_RNDN);
        floatexp got = op.f(fa, fb);
        expect_normal(got);
        // One rounding of the double mantissa; a sum whose terms cancel
        // exactly gives an exact zero.
        EXPECT_LE(relative_error(got, want), 2.3e-16) << p << ' ' << op.name << ' ' << q;
      }
    }
  }
}

TEST(floatexp, conversions_and_edges) {
  mpfr_temp v(53);
  mpfr_set_str(v, "1e-400", 10, MPFR_RNDN);
  floatexp tiny = floatexp_from_mpfr(v);
  expect_normal(tiny);
  EXPECT_EQ(floatexp_to_double(tiny), 0.0);
  mpfr_temp shifted(53);
  mpfr_mul_2ui(shifted, v, 2000, MPFR_RNDN);
  EXPECT_EQ(floatexp_to_double(floatexp_ldexp(tiny, 2000)), mpfr_get_d(shifted, MPFR_RNDN));
  EXPECT_TRUE(std::isinf(floatexp_to_double(floatexp_ldexp(tiny, 1000000))));
  // Round trips of doubles are exact, subnormals included.
  for (double d : {1.0, -0.75, 5e-324, 1.7976931348623157e308, 0.0}) {
    floatexp f = floatexp_from_double(d);
    expect_normal(f);
    EXPECT_EQ(floatexp_to_double(f), d);
  }
  // A sum across an exponent gap of thousands keeps the larger term.
  floatexp big = floatexp_from_double(3.0);
  EXPECT_EQ(floatexp_to_double(floatexp_add(big, tiny)), 3.0);
  EXPECT_EQ(floatexp_sub(big, big).m, 0.0);
  // Comparison and square root far outside doubles.
  EXPECT_LT(floatexp_cmp(tiny, floatexp_ldexp(tiny, 1)), 0);
  EXPECT_GT(floatexp_cmp(floatexp_abs(floatexp_make(-1, -1000)), tiny), 0);
  EXPECT_EQ(floatexp_cmp(tiny, tiny), 0);
  mpfr_temp want(200);
  mpfr_set_str(want, "1e-200", 10, MPFR_RNDN);
  EXPECT_LE(relative_error(floatexp_sqrt(tiny), want), 2.3e-16);
  floatexp odd = floatexp_sqrt(floatexp_make(0.5, -4001));  // 2^-4002 -> 2^-2001
  EXPECT_EQ(odd.m, 0.5);
  EXPECT_EQ(odd.e, -2000);
  // A value that is not a number stays one.
  EXPECT_TRUE(std::isnan(floatexp_mul(floatexp_from_double(NAN), big).m));
}

TEST(floatexp, complex_against_mpfr) {
  // (a + bi)(c + di) and sums with parts of very different sizes and
  // exponents far below doubles.
  mpfr_temp ax(200), ay(200), bx(200), by(200), t(200), u(200), wx(200), wy(200);
  mpfr_set_str(ax, "1.5e-3000", 10, MPFR_RNDN);
  mpfr_set_str(ay, "-2.25e-3001", 10, MPFR_RNDN);
  mpfr_set_str(bx, "-3.75e+700", 10, MPFR_RNDN);
  mpfr_set_str(by, "1.125e+701", 10, MPFR_RNDN);
  floatexp_complex a = floatexp_complex_from_mpfr(ax, ay), b = floatexp_complex_from_mpfr(bx, by);
  EXPECT_LT(std::max(std::fabs(a.x), std::fabs(a.y)), 1.0);
  EXPECT_GE(std::max(std::fabs(a.x), std::fabs(a.y)), 0.5);
  floatexp_complex p = floatexp_complex_mul(a, b);
  mpfr_mul(t, ax, bx, MPFR_RNDN);
  mpfr_mul(u, ay, by, MPFR_RNDN);
  mpfr_sub(wx, t, u, MPFR_RNDN);
  mpfr_mul(t, ax, by, MPFR_RNDN);
  mpfr_mul(u, ay, bx, MPFR_RNDN);
  mpfr_add(wy, t, u, MPFR_RNDN);
  EXPECT_LE(relative_error(floatexp_complex_re(p), wx), 1e-15);
  EXPECT_LE(relative_error(floatexp_complex_im(p), wy), 1e-15);
  // |a| = sqrt(ax^2 + ay^2).
  mpfr_hypot(t, ax, ay, MPFR_RNDN);
  EXPECT_LE(relative_error(floatexp_complex_abs(a), t), 2.3e-16);
  // p + a: a vanishes beside p; p + p doubles.
  floatexp_complex s = floatexp_complex_add(p, a);
  EXPECT_EQ(s.x, p.x);
  EXPECT_EQ(s.e, p.e);
  floatexp_complex twice = floatexp_complex_add(p, p);
  EXPECT_EQ(twice.x, p.x);
  EXPECT_EQ(twice.e, p.e + 1);
  floatexp_complex scaled = floatexp_complex_scale(a, floatexp_make(0.5, 3001));
  mpfr_mul_2si(t, ax, 3000, MPFR_RNDN);
  EXPECT_LE(relative_error(floatexp_complex_re(scaled), t), 2.3e-16);
}

}  // namespace
