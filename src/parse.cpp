// parse: file loading, format dispatch, line splitting and radius rules.
#include "parse.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging.h"
#include "parse_gif.h"
#include "parse_kfr.h"
#include "parse_mdz.h"
#include "parse_mm.h"
#include "parse_png.h"
#include "parse_ppar.h"
#include "parse_ppm.h"
#include "parse_sft.h"

// Formats in the order they are tried; the first that recognises the file
// wins. The order decides files that fit two formats: a parameter file with
// both corners and center-mag is read by its corners, and a file with every
// mdz key is read as mdz corners.
static const parse_format_t parse_formats[] = {
    parse_ppm,          parse_png,         parse_gif,
    parse_mm,           parse_ppar_corners, parse_ppar_center,
    parse_kfr,          parse_sft,         parse_mdz_corners,
    parse_mdz_center,
};

bool load_parameter_file(const char *filename, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  int length = 0;
  char *buffer = load_file(filename, &length);
  if (!buffer) {
    log_error("failed to load file: %s\n", filename);
    return false;
  }
  bool ok = parse(buffer, length, cx, cy, cz);
  if (ok)
    log_notice("loaded parameter file: %s\n", filename);
  else
    log_error("failed to parse file: %s\n", filename);
  free(buffer);
  return ok;
}

char *load_file(const char *filename, int *length) {
  assert(filename);
  // Opened without blocking and checked before reading: a FIFO would block
  // the open itself, and directories and devices have no length to read.
  int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size >= 0x7fffffff) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return nullptr;
  }
  long len = (long) st.st_size;
  char *buffer = (char *) malloc((size_t) len + 1);
  if (!buffer) {
    fclose(f);
    return nullptr;
  }
  if (fread(buffer, (size_t) len, 1, f) != 1) {
    free(buffer);
    fclose(f);
    return nullptr;
  }
  buffer[len] = 0;
  fclose(f);
  *length = (int) len;
  return buffer;
}

bool parse(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  if (!source || length < 0) return false;
  // A centre that is not a finite number (text "nan", or NaN doubles in an
  // image) would render garbage: such a view is no view.
  for (parse_format_t format : parse_formats)
    if (format(source, length, cx, cy, cz) && center_is_valid(cx, cy)) return true;
  return false;
}

bool center_is_valid(const mpfr_t cx, const mpfr_t cy) {
  return mpfr_number_p(cx) && mpfr_number_p(cy);
}

char *parse_separator(char **source, char separator) {
  if (!source || !*source) return nullptr;
  char *piece = *source;
  char *at = strchr(piece, separator);
  if (at) {
    *at = 0;
    *source = at + 1;
  } else {
    *source = nullptr;
  }
  return piece;
}

char *parse_line(char **source) {
  char *line = parse_separator(source, '\n');
  if (!line) return nullptr;
  char *cr = strrchr(line, '\r');
  if (cr) *cr = 0;
  if ((unsigned char) line[0] == 0xEF && (unsigned char) line[1] == 0xBB &&
      (unsigned char) line[2] == 0xBF)
    line += 3;
  return line;
}

void parse_number(mpfr_t x, const char *text) {
  // mpfr_strtofr rather than mpfr_set_str: the latter leaves the value
  // untouched (NaN after a precision change) for an empty text, where every
  // other non-number reads as zero.
  mpfr_strtofr(x, text, nullptr, 10, MPFR_RNDN);
}

bool parse_radius(mpfr_t cz, const char *text) {
  mpfr_set_prec(cz, 53);
  parse_number(cz, text);
  return radius_is_valid(cz);
}

bool parse_center(mpfr_t cx, mpfr_t cy, const char *sx, const char *sy,
                  const mpfr_t cz) {
  mpfr_prec_t p = precision_for_radius(cz);
  if (p > parse_precision_max) return false;
  mpfr_set_prec(cx, p);
  mpfr_set_prec(cy, p);
  parse_number(cx, sx);
  parse_number(cy, sy);
  return true;
}

bool parse_view(mpfr_t cx, mpfr_t cy, mpfr_t cz, const char *sx,
                const char *sy, const char *sz) {
  return parse_radius(cz, sz) && parse_center(cx, cy, sx, sy, cz);
}

bool parse_key_values(std::string &text, const char *const *keys,
                      const char **values, int count) {
  for (int k = 0; k < count; k++) values[k] = nullptr;
  char *cursor = &text[0];
  while (char *line = parse_line(&cursor)) {
    for (int k = 0; k < count; k++) {
      size_t n = strlen(keys[k]);
      if (strncmp(line, keys[k], n) == 0) values[k] = line + n;
    }
  }
  for (int k = 0; k < count; k++)
    if (!values[k]) return false;
  return true;
}

bool radius_is_valid(const mpfr_t radius) {
  return mpfr_regular_p(radius) && mpfr_sgn(radius) > 0;
}

int precision_for_radius(const mpfr_t radius) {
  assert(radius_is_valid(radius));
  mpfr_t d;
  mpfr_init2(d, 53);
  mpfr_log2(d, radius, MPFR_RNDN);
  double dd = mpfr_get_d(d, MPFR_RNDN);
  mpfr_clear(d);
  return (int) std::ceil(std::fmax(53.0, 16.0 - dd));
}
