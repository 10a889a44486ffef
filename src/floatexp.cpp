// floatexp: double mantissa, separate exponent.
#include "floatexp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

// Exponent differences beyond this leave the smaller operand of a sum
// wholly below the larger one's last bit.
static const long floatexp_shift_limit = 110;

floatexp floatexp_make(double m, long e) {
  if (m == 0) return {0.0, 0};
  if (!std::isfinite(m)) return {m, 0};
  int k = 0;
  double f = std::frexp(m, &k);
  return {f, e + k};
}

floatexp floatexp_from_double(double d) { return floatexp_make(d, 0); }

floatexp floatexp_from_mpfr(const mpfr_t v) {
  if (mpfr_zero_p(v)) return {0.0, 0};
  if (!mpfr_number_p(v)) return {mpfr_get_d(v, MPFR_RNDN), 0};
  long e = 0;
  double m = mpfr_get_d_2exp(&e, v, MPFR_RNDN);
  // Rounding can carry the mantissa up to exactly 1.
  return floatexp_make(m, e);
}

// 2^k for a k of a normal double's range, built from its bits: exact, and
// far cheaper than ldexp, which the merged steps of the bilinear
// approximation call millions of times.
static double floatexp_pow2(int k) {
  uint64_t bits = (uint64_t) (k + 1023) << 52;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// Where 2^k is itself a normal double the product with it is rounded once,
// as ldexp rounds: the same double, at a fraction of ldexp's cost.
double floatexp_ldexp_double(double m, long k) {
  if (k >= -1022 && k <= 1023) return m * floatexp_pow2((int) k);
  if (k > 4096) k = 4096;
  if (k < -4096) k = -4096;
  return std::ldexp(m, (int) k);
}

double floatexp_to_double(floatexp a) { return floatexp_ldexp_double(a.m, a.e); }

void floatexp_to_mpfr(mpfr_t out, floatexp a) {
  mpfr_set_d(out, a.m, MPFR_RNDN);
  if (mpfr_number_p(out)) {
    if (a.e >= 0)
      mpfr_mul_2ui(out, out, (unsigned long) a.e, MPFR_RNDN);
    else
      mpfr_div_2ui(out, out, (unsigned long) -a.e, MPFR_RNDN);
  }
}

floatexp floatexp_mul(floatexp a, floatexp b) { return floatexp_make(a.m * b.m, a.e + b.e); }

floatexp floatexp_div(floatexp a, floatexp b) { return floatexp_make(a.m / b.m, a.e - b.e); }

floatexp floatexp_add(floatexp a, floatexp b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  if (a.e < b.e) std::swap(a, b);
  long d = a.e - b.e;
  if (d > floatexp_shift_limit) return a;
  return floatexp_make(a.m + std::ldexp(b.m, (int) -d), a.e);
}

floatexp floatexp_sub(floatexp a, floatexp b) { return floatexp_add(a, {-b.m, b.e}); }

floatexp floatexp_ldexp(floatexp a, long k) {
  if (a.m == 0 || !std::isfinite(a.m)) return a;
  return {a.m, a.e + k};
}

floatexp floatexp_sqrt(floatexp a) {
  // An even exponent halves exactly.
  double m = a.m;
  long e = a.e;
  if (e % 2 != 0) {
    m *= 2;
    e -= 1;
  }
  return floatexp_make(std::sqrt(m), e / 2);
}

floatexp floatexp_abs(floatexp a) { return {std::fabs(a.m), a.e}; }

int floatexp_cmp(floatexp a, floatexp b) {
  floatexp d = floatexp_sub(a, b);
  return d.m > 0 ? 1 : d.m < 0 ? -1 : 0;
}

floatexp floatexp_min(floatexp a, floatexp b) { return floatexp_cmp(a, b) <= 0 ? a : b; }
floatexp floatexp_max(floatexp a, floatexp b) { return floatexp_cmp(a, b) >= 0 ? a : b; }

floatexp_complex floatexp_complex_make(double x, double y, long e) {
  double big = std::max(std::fabs(x), std::fabs(y));
  if (big == 0) return {0.0, 0.0, 0};
  if (!std::isfinite(big)) return {x, y, 0};
  int k = 0;
  std::frexp(big, &k);
  if (k > -1000 && k < 1000) {
    double scale = floatexp_pow2(-k);
    return {x * scale, y * scale, e + k};
  }
  return {std::ldexp(x, -k), std::ldexp(y, -k), e + k};
}

floatexp_complex floatexp_complex_from_mpfr(const mpfr_t x, const mpfr_t y) {
  floatexp a = floatexp_from_mpfr(x), b = floatexp_from_mpfr(y);
  long e = std::max(a.m == 0 ? LONG_MIN : a.e, b.m == 0 ? LONG_MIN : b.e);
  if (e == LONG_MIN) return {a.m, b.m, 0};
  return floatexp_complex_make(floatexp_ldexp_double(a.m, a.e - e),
                               floatexp_ldexp_double(b.m, b.e - e), e);
}

floatexp_complex floatexp_complex_mul(floatexp_complex a, floatexp_complex b) {
  return floatexp_complex_make(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x, a.e + b.e);
}

floatexp_complex floatexp_complex_add(floatexp_complex a, floatexp_complex b) {
  if (a.x == 0 && a.y == 0) return b;
  if (b.x == 0 && b.y == 0) return a;
  if (a.e < b.e) std::swap(a, b);
  long d = a.e - b.e;
  if (d > floatexp_shift_limit) return a;
  return floatexp_complex_make(a.x + std::ldexp(b.x, (int) -d), a.y + std::ldexp(b.y, (int) -d),
                               a.e);
}

floatexp_complex floatexp_complex_scale(floatexp_complex a, floatexp s) {
  return floatexp_complex_make(a.x * s.m, a.y * s.m, a.e + s.e);
}

floatexp floatexp_complex_abs(floatexp_complex a) {
  // The larger part lies in [0.5, 1) (normal form), so the squares can
  // neither overflow nor lose the result: hypot's care is not needed.
  return floatexp_make(std::sqrt(a.x * a.x + a.y * a.y), a.e);
}

floatexp floatexp_complex_re(floatexp_complex a) { return floatexp_make(a.x, a.e); }
floatexp floatexp_complex_im(floatexp_complex a) { return floatexp_make(a.y, a.e); }
