// parse_gif: finds every "fractint001" application identifier in a GIF file
// and walks the data sub-blocks after it for the picture information block
// ("Fractal" and a NUL), which holds the fractal type and the corners as
// little-endian doubles. Only the two Mandelbrot types are accepted. All
// offsets are signed and checked against the file length before a byte is
// read, so a block cut short by the end of the file is never read past it.
#include "parse_gif.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "logging.h"
#include "parse.h"

enum { type_mandelbrot1 = 0, type_mandelbrot2 = 4 };

// Offsets within the information sub-block, counted from its length byte.
enum {
  gif_info_id = 1,
  gif_info_type = 11,
  gif_info_xmin = 13,
  gif_info_xmax = 21,
  gif_info_ymin = 29,
  gif_info_ymax = 37,
  gif_info_creal = 45,
  gif_info_cimag = 53,
  gif_info_version = 79,
  gif_info_end = 81  // one past the last field
};

static int parse_gif_read_i16(const unsigned char *p) {
  return (int16_t) (uint16_t) (p[0] | (p[1] << 8));
}

static double parse_gif_read_double(const unsigned char *p) {
  uint64_t u = 0;
  for (int k = 7; k >= 0; k--) u = (u << 8) | p[k];
  double d;
  memcpy(&d, &u, sizeof d);
  return d;
}

// Walks the sub-blocks that start at `block`; true when one gave a view.
// `visited` marks the sub-blocks earlier walks have been through: a walk
// that joins one follows the same chain to the same outcome (no view), so
// it stops there, and a file full of identifiers costs linear time, not
// quadratic.
static bool parse_gif_walk_blocks(const unsigned char *bytes, int64_t length,
                                  int64_t block, std::vector<bool> &visited,
                                  mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  // A sub-block is only looked at when all its fields lie inside the file.
  for (; block < length - gif_info_end; block += bytes[block] + 1) {
    if (visited[block]) break;
    visited[block] = true;
    const unsigned char *b = bytes + block;
    if (b[0] == 0) break;
    if (memcmp(b + gif_info_id, "Fractal", 8) != 0) continue;  // with its NUL
    int version = parse_gif_read_i16(b + gif_info_version);
    int type = parse_gif_read_i16(b + gif_info_type);
    log_debug("fractint gif Fractal\n");
    log_debug("fractint gif version %d\n", version);
    log_debug("fractint gif type %d\n", type);
    (void) version;
    if (type != type_mandelbrot1 && type != type_mandelbrot2) continue;
    double xmin = parse_gif_read_double(b + gif_info_xmin);
    double xmax = parse_gif_read_double(b + gif_info_xmax);
    double ymin = parse_gif_read_double(b + gif_info_ymin);
    double ymax = parse_gif_read_double(b + gif_info_ymax);
    double creal = parse_gif_read_double(b + gif_info_creal);
    double cimag = parse_gif_read_double(b + gif_info_cimag);
    log_debug("fractint gif coords %e %e %e %e %e %e\n", xmin, xmax, ymin, ymax,
              creal, cimag);
    (void) creal;
    (void) cimag;
    double x = (xmin + xmax) * 0.5;
    double y = (ymin + ymax) * 0.5;
    double z = std::fabs(ymax - ymin) * 0.5;
    log_debug("fractint gif xyz %.20e %.20e %e\n", x, y, z);
    // z > 0 alone would let an infinite height through as the radius.
    if (z > 0 && std::isfinite(z)) {
      mpfr_set_prec(cx, 53);
      mpfr_set_prec(cy, 53);
      mpfr_set_prec(cz, 53);
      mpfr_set_d(cx, x, MPFR_RNDN);
      mpfr_set_d(cy, y, MPFR_RNDN);
      mpfr_set_d(cz, z, MPFR_RNDN);
      return true;
    }
  }
  return false;
}

bool parse_gif(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  const unsigned char *bytes = (const unsigned char *) source;
  if (length < 3 || memcmp(bytes, "GIF", 3) != 0) return false;
  log_debug("fractint gif GIF\n");
  const int64_t n = length;
  std::vector<bool> visited;
  for (int64_t i = 0; i < n - 11; i++) {
    if (memcmp(bytes + i, "fractint001", 11) != 0) continue;
    log_debug("fractint gif fractint001\n");
    if (visited.empty()) visited.resize((size_t) n);
    if (parse_gif_walk_blocks(bytes, n, i + 11, visited, cx, cy, cz)) return true;
  }
  return false;
}
