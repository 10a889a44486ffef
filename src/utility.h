// utility: integer min/max, the bits a pixel needs at a zoom depth, the
// mapping from pixel positions to points of the complex plane, a small
// owner for MPFR temporaries in host code, and the one-line form of outside
// text.
#pragma once

#include <string>

#include <mpfr.h>

int min(int a, int b);
int max(int a, int b);

// Mantissa bits needed to tell neighbouring pixels apart at this radius.
int pxbits(const mpfr_t radius, int height);

// Sets x + y i to the point under pixel position (i, j) of a width x height
// image (j grows downward); x and y take the centre's precision plus 8 bits.
void pixel_coordinate(mpfr_t x, mpfr_t y, int width, int height,
                      const mpfr_t centerx, const mpfr_t centery,
                      const mpfr_t radius, double i, double j);

// The largest coordinate a pixel of any view may have. The shallowest method
// computes in single-precision floats, which end at 3.4e38; beyond that the
// pixel positions overflow and every pixel would pass for interior.
#define VIEW_COORDINATE_MAX 1e38

// Whether every pixel of the width x height view around (centerx, centery)
// with this radius lies within VIEW_COORDINATE_MAX of 0 on both axes.
bool view_is_representable(const mpfr_t centerx, const mpfr_t centery, const mpfr_t radius,
                           int width, int height);

// An mpfr_t that is initialised on construction and cleared on destruction,
// for temporaries whose lifetime is one scope.
struct mpfr_temp {
  mpfr_t v;
  explicit mpfr_temp(mpfr_prec_t prec) { mpfr_init2(v, prec); }
  ~mpfr_temp() { mpfr_clear(v); }
  mpfr_temp(const mpfr_temp &) = delete;
  mpfr_temp &operator=(const mpfr_temp &) = delete;
  operator mpfr_ptr() { return v; }
  operator mpfr_srcptr() const { return v; }
};

// `text` as one line: control characters become C escapes (\n, \t, \r,
// \x1b, ...) and a backslash becomes two, so outside text (a file name, say)
// can neither start a line of its own in a file header nor be mistaken for
// an escape it did not contain.
std::string utility_escape_controls(const char *text);
