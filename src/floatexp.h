// floatexp: extended-range numbers for deep zooms, a double mantissa with a
// separate integer exponent, so that offsets, perturbed values and the
// merged steps of the bilinear approximation keep their precision far below
// the double range (1e-308) and far above it.
//
// A real value is m * 2^e with 0.5 <= |m| < 1, or m = 0 with e = 0 (the
// normal form; every function returns normal values). A complex value
// shares one exponent between its parts, x * 2^e + i y * 2^e, with the
// larger part in [0.5, 1) or both zero: the parts of the complex numbers of
// a perturbed orbit have similar sizes, and one exponent halves the work.
//
// The exponent is a long, so the range ends near 2^(+-2^62); MPFR's own
// exponent range is smaller. Infinities and NaNs are not represented: a
// non-finite input becomes a mantissa that is not finite, which every
// operation passes on, so it shows up in the result instead of being lost.
#pragma once

#include <mpfr.h>

struct floatexp {
  double m;
  long e;
};

struct floatexp_complex {
  double x, y;
  long e;
};

// Normal form of m * 2^e.
floatexp floatexp_make(double m, long e);
floatexp floatexp_from_double(double d);
floatexp floatexp_from_mpfr(const mpfr_t v);
// The nearest double; 0 or infinite outside the double range.
double floatexp_to_double(floatexp a);
// m 2^k as the nearest double, saturating: far outside the double range
// the result is 0 or infinite (a part of a floatexp_complex, say, with its
// shared exponent).
double floatexp_ldexp_double(double m, long k);
// Sets the MPFR value (at its own precision) to a.
void floatexp_to_mpfr(mpfr_t out, floatexp a);
floatexp floatexp_mul(floatexp a, floatexp b);
floatexp floatexp_div(floatexp a, floatexp b);
floatexp floatexp_add(floatexp a, floatexp b);
floatexp floatexp_sub(floatexp a, floatexp b);
floatexp floatexp_ldexp(floatexp a, long k);
floatexp floatexp_sqrt(floatexp a);
floatexp floatexp_abs(floatexp a);
// -1, 0 or 1 as a is less than, equal to or greater than b.
int floatexp_cmp(floatexp a, floatexp b);
floatexp floatexp_min(floatexp a, floatexp b);
floatexp floatexp_max(floatexp a, floatexp b);

floatexp_complex floatexp_complex_make(double x, double y, long e);
floatexp_complex floatexp_complex_from_mpfr(const mpfr_t x, const mpfr_t y);
floatexp_complex floatexp_complex_mul(floatexp_complex a, floatexp_complex b);
floatexp_complex floatexp_complex_add(floatexp_complex a, floatexp_complex b);
floatexp_complex floatexp_complex_scale(floatexp_complex a, floatexp s);
// |a|, the Euclidean magnitude.
floatexp floatexp_complex_abs(floatexp_complex a);
// The parts as extended reals.
floatexp floatexp_complex_re(floatexp_complex a);
floatexp floatexp_complex_im(floatexp_complex a);
