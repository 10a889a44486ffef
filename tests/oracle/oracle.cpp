// oracle: the iteration image computed on the CPU with MPFR.
#include "oracle.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <thread>

#include "utility.h"

const double oracle_escape_radius2 = 524288.0 * 0.69314718055994530942;

namespace {

// Working values of one thread, allocated once and reused for every point.
struct oracle_work {
  mpfr_t x, y, x2, y2, xy, m, dx, dy, t, u, a, b;
  explicit oracle_work(mpfr_prec_t p) {
    mpfr_inits2(p, x, y, x2, y2, xy, m, dx, dy, t, u, a, b, (mpfr_ptr) nullptr);
  }
  ~oracle_work() { mpfr_clears(x, y, x2, y2, xy, m, dx, dy, t, u, a, b, (mpfr_ptr) nullptr); }
  oracle_work(const oracle_work &) = delete;
  oracle_work &operator=(const oracle_work &) = delete;
};

// True when c lies strictly inside the main cardioid or the disc of radius
// 1/4 about -1, tested exactly as the renderer does (strict inequalities, so
// the cusp 0.25 and the boundaries are iterated).
bool oracle_interior(oracle_work &w, const mpfr_t cx, const mpfr_t cy) {
  // x = cx - 1/4, q = x^2 + y^2: inside the cardioid when q (q + x) < y^2 / 4.
  mpfr_sub_d(w.a, cx, 0.25, MPFR_RNDN);
  mpfr_sqr(w.y2, cy, MPFR_RNDN);
  mpfr_sqr(w.b, w.a, MPFR_RNDN);
  mpfr_add(w.b, w.b, w.y2, MPFR_RNDN);
  mpfr_add(w.t, w.b, w.a, MPFR_RNDN);
  mpfr_mul(w.t, w.t, w.b, MPFR_RNDN);
  mpfr_div_2ui(w.u, w.y2, 2, MPFR_RNDN);
  if (mpfr_less_p(w.t, w.u)) return true;
  // (cx + 1)^2 + y^2 < 1/16: inside the period-2 disc.
  mpfr_add_ui(w.a, cx, 1, MPFR_RNDN);
  mpfr_sqr(w.a, w.a, MPFR_RNDN);
  mpfr_add(w.a, w.a, w.y2, MPFR_RNDN);
  return mpfr_cmp_d(w.a, 0.0625) < 0;
}

oracle_texel oracle_point(oracle_work &w, const mpfr_t cx, const mpfr_t cy,
                          int max_iterations, bool de, mpfr_srcptr pixels_per_unit) {
  oracle_texel r{false, false, -1, -1.0, -1.0, 0.0, 0.0};
  if (oracle_interior(w, cx, cy)) {
    r.interior = true;
    return r;
  }
  mpfr_set_zero(w.x, 1);
  mpfr_set_zero(w.y, 1);
  mpfr_set_zero(w.x2, 1);
  mpfr_set_zero(w.y2, 1);
  mpfr_set_zero(w.dx, 1);
  mpfr_set_zero(w.dy, 1);
  for (int n = 1; n <= max_iterations; ++n) {
    if (de) {
      // dz <- 2 z dz + 1, from the z before this iteration; fmma/fmms round
      // each sum of products once.
      mpfr_fmms(w.t, w.x, w.dx, w.y, w.dy, MPFR_RNDN);
      mpfr_fmma(w.u, w.x, w.dy, w.y, w.dx, MPFR_RNDN);
      mpfr_mul_2ui(w.dx, w.t, 1, MPFR_RNDN);
      mpfr_add_ui(w.dx, w.dx, 1, MPFR_RNDN);
      mpfr_mul_2ui(w.dy, w.u, 1, MPFR_RNDN);
    }
    // z <- z^2 + c, with x^2 and y^2 kept from the magnitude of the last step.
    mpfr_mul(w.xy, w.x, w.y, MPFR_RNDN);
    mpfr_sub(w.x, w.x2, w.y2, MPFR_RNDN);
    mpfr_add(w.x, w.x, cx, MPFR_RNDN);
    mpfr_mul_2ui(w.y, w.xy, 1, MPFR_RNDN);
    mpfr_add(w.y, w.y, cy, MPFR_RNDN);
    mpfr_sqr(w.x2, w.x, MPFR_RNDN);
    mpfr_sqr(w.y2, w.y, MPFR_RNDN);
    mpfr_add(w.m, w.x2, w.y2, MPFR_RNDN);
    if (mpfr_cmp_d(w.m, oracle_escape_radius2) > 0) {
      r.escaped = true;
      r.n = n;
      r.z2 = mpfr_get_d(w.m, MPFR_RNDN);
      double logz2 = std::log(r.z2);
      double f = std::log2(logz2 / std::log(oracle_escape_radius2));
      r.i = n + 1 - std::min(std::max(f, 0.00001), 0.99999);
      r.d = 0.0;
      if (de) {
        // |dz| can exceed a double in deep views, so |z| / |dz| and the
        // scale to pixels are formed in MPFR.
        mpfr_sqr(w.a, w.dx, MPFR_RNDN);
        mpfr_sqr(w.b, w.dy, MPFR_RNDN);
        mpfr_add(w.b, w.a, w.b, MPFR_RNDN);
        r.dz2 = mpfr_get_d(w.b, MPFR_RNDN);
        mpfr_div(w.a, w.m, w.b, MPFR_RNDN);
        mpfr_sqrt(w.a, w.a, MPFR_RNDN);
        if (pixels_per_unit) mpfr_mul(w.a, w.a, pixels_per_unit, MPFR_RNDN);
        r.d = logz2 * mpfr_get_d(w.a, MPFR_RNDN);
      }
      return r;
    }
  }
  return r;
}

}  // namespace

oracle_texel oracle_pixel(const mpfr_t cx, const mpfr_t cy, int precision_bits,
                          int max_iterations, bool de, const mpfr_t pixels_per_unit) {
  oracle_work w(precision_bits);
  mpfr_temp x(precision_bits), y(precision_bits);
  mpfr_set(x, cx, MPFR_RNDN);
  mpfr_set(y, cy, MPFR_RNDN);
  return oracle_point(w, x, y, max_iterations, de, pixels_per_unit);
}

std::vector<oracle_texel> oracle_image(const mpfr_t centerx, const mpfr_t centery,
                                       const mpfr_t radius, int width, int height,
                                       int precision_bits, int max_iterations, bool de) {
  assert(width > 0 && height > 0);
  std::vector<oracle_texel> image((size_t) width * height);
  // MPFR keeps its caches per thread only when built thread-safe.
  unsigned threads = mpfr_buildopt_tls_p() ? std::thread::hardware_concurrency() : 1;
  threads = std::max(1u, std::min({threads, 16u, (unsigned) height}));
  auto rows = [&](unsigned first) {
    {
      oracle_work w(precision_bits);
      mpfr_temp cx(precision_bits), cy(precision_bits), pxs(precision_bits);
      // Pixels per unit of the plane: height / (2 radius).
      mpfr_ui_div(pxs, (unsigned long) height, radius, MPFR_RNDN);
      mpfr_div_2ui(pxs, pxs, 1, MPFR_RNDN);
      for (int Y = (int) first; Y < height; Y += (int) threads) {
        // The integer factors are exact; each product and quotient rounds once.
        mpfr_mul_si(cy, radius, 2L * Y + 1 - height, MPFR_RNDN);
        mpfr_div_si(cy, cy, height, MPFR_RNDN);
        mpfr_add(cy, cy, centery, MPFR_RNDN);
        for (int X = 0; X < width; ++X) {
          mpfr_mul_si(cx, radius, 2L * X + 1 - width, MPFR_RNDN);
          mpfr_div_si(cx, cx, height, MPFR_RNDN);
          mpfr_add(cx, cx, centerx, MPFR_RNDN);
          image[(size_t) Y * width + X] = oracle_point(w, cx, cy, max_iterations, de, pxs);
        }
      }
    }
    mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
  };
  if (threads == 1) {
    rows(0);
  } else {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(rows, t);
    for (std::thread &t : pool) t.join();
  }
  return image;
}

std::vector<oracle_texel> oracle_image(const char *centerx, const char *centery,
                                       const char *radius, int width, int height,
                                       int precision_bits, int max_iterations, bool de) {
  mpfr_temp cx(precision_bits), cy(precision_bits), r(precision_bits);
  int bad = mpfr_set_str(cx, centerx, 10, MPFR_RNDN) | mpfr_set_str(cy, centery, 10, MPFR_RNDN) |
            mpfr_set_str(r, radius, 10, MPFR_RNDN);
  assert(bad == 0 && "view strings must be decimal numbers");
  (void) bad;
  return oracle_image(cx, cy, r, width, height, precision_bits, max_iterations, de);
}
