// oracle: an independent CPU computation, in MPFR, of what the renderer
// writes into the iteration image. It iterates z -> z^2 + c from z = 0 at a
// chosen precision, so its results do not depend on the float or double
// arithmetic of the GPU, and GPU images can be checked against it.
//
// Per point it gives the escape index n (iterations until |z|^2 first
// exceeds the squared escape radius er2 = 524288 ln 2), the continuous value
// i = n + 1 - clamp(log2(ln|z|^2 / ln er2), 0.00001, 0.99999) and the
// distance estimate ln|z|^2 * |z| / |dz| (dz <- 2 z dz + 1, updated before z)
// scaled to pixels. Points of the main cardioid and the period-2 disc are
// recognised by the same exact test the renderer applies and not iterated.
#pragma once

#include <mpfr.h>

#include <vector>

// The renderer's squared escape radius, 524288 * ln 2.
extern const double oracle_escape_radius2;

struct oracle_texel {
  bool escaped;   // |z|^2 exceeded er2 within the iteration limit
  bool interior;  // caught by the cardioid / period-2 disc test (not iterated)
  int n;          // escape index, at least 1; -1 when not escaped
  double i;       // continuous iteration value in (n, n + 1); -1 when not escaped
  double d;       // distance estimate (see the functions); 0 without distance
                  // estimates; -1 when not escaped
  double z2;      // |z|^2 at the escape (0 when not escaped)
  double dz2;     // |dz|^2 at the escape (0 when not escaped or without estimates);
                  // infinite when it overflows a double (d stays accurate)
};

// One point c = cx + cy i, iterated at `precision_bits` for at most
// `max_iterations` iterations. The distance estimate is in units of the
// complex plane, multiplied by `pixels_per_unit` when that is given.
oracle_texel oracle_pixel(const mpfr_t cx, const mpfr_t cy, int precision_bits,
                          int max_iterations, bool de,
                          const mpfr_t pixels_per_unit = nullptr);

// The whole iteration image of a width x height view, in texture layout:
// element [Y * width + X] is column X from the left and row Y from the
// BOTTOM. Texel (X, Y) is the point
//   c = centre + radius * ((2X + 1 - width) / height, (2Y + 1 - height) / height)
// computed at `precision_bits`, and distance estimates are in pixels
// (times height / (2 radius)). Rows are shared out over the machine's cores.
std::vector<oracle_texel> oracle_image(const mpfr_t centerx, const mpfr_t centery,
                                       const mpfr_t radius, int width, int height,
                                       int precision_bits, int max_iterations, bool de);
// The same with the view given as decimal strings, read at `precision_bits`.
std::vector<oracle_texel> oracle_image(const char *centerx, const char *centery,
                                       const char *radius, int width, int height,
                                       int precision_bits, int max_iterations, bool de);
