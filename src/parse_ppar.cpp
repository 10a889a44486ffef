// parse_ppar: the corners and center-mag entries of fractal parameter files.
// In both, the first matching line decides: a file whose first entry is
// unusable is not rescued by a later one. The radius comes from the height
// alone (the width only places the centre).
#include "parse_ppar.h"

#include <cstring>
#include <string>

#include "logging.h"
#include "parse.h"
#include "utility.h"

// The rest of the first line that starts with `key`, or null.
static char *parse_ppar_find_entry(std::string &text, const char *key) {
  size_t n = strlen(key);
  char *cursor = &text[0];
  while (char *line = parse_line(&cursor))
    if (strncmp(line, key, n) == 0) return line + n;
  return nullptr;
}

// Cuts the next field off the cursor, treating a run of slashes as one
// separator; null when no field is left.
static char *parse_ppar_next_field(char **cursor) {
  if (!*cursor) return nullptr;
  char *p = *cursor + strspn(*cursor, "/");
  if (!*p) {
    *cursor = nullptr;
    return nullptr;
  }
  char *end = p + strcspn(p, "/");
  if (*end) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return p;
}

bool parse_ppar_corners(const char *source, int length, mpfr_t cx, mpfr_t cy,
                        mpfr_t cz) {
  (void) length;
  std::string text(source);
  char *corners = parse_ppar_find_entry(text, "corners=");
  if (!corners) return false;
  log_debug("parse_ppar: corners = %s\n", corners);
  char *cursor = corners;
  char *sxmin = parse_ppar_next_field(&cursor);
  char *sxmax = parse_ppar_next_field(&cursor);
  char *symin = parse_ppar_next_field(&cursor);
  char *symax = parse_ppar_next_field(&cursor);
  // All four corners are needed; further fields are ignored.
  if (!symax) return false;
  log_debug("parse_ppar: sxmin = %s ; sxmax = %s ; symin = %s ; symax = %s\n",
            sxmin, sxmax, symin, symax);
  mpfr_temp xmin(256), xmax(256), ymin(256), ymax(256), dx(256), dy(256);
  parse_number(xmin, sxmin);
  parse_number(xmax, sxmax);
  parse_number(ymin, symin);
  parse_number(ymax, symax);
  log_debug("parse_ppar: xmin = %Re\n", (mpfr_ptr) xmin);
  log_debug("parse_ppar: xmax = %Re\n", (mpfr_ptr) xmax);
  log_debug("parse_ppar: ymin = %Re\n", (mpfr_ptr) ymin);
  log_debug("parse_ppar: ymax = %Re\n", (mpfr_ptr) ymax);
  mpfr_sub(dx, xmax, xmin, MPFR_RNDN);
  mpfr_sub(dy, ymax, ymin, MPFR_RNDN);
  log_debug("parse_ppar: dx = %Re\n", (mpfr_ptr) dx);
  log_debug("parse_ppar: dy = %Re\n", (mpfr_ptr) dy);
  mpfr_div_2ui(dx, dx, 1, MPFR_RNDN);
  mpfr_div_2ui(dy, dy, 1, MPFR_RNDN);
  mpfr_set_prec(cz, 53);
  mpfr_abs(cz, dy, MPFR_RNDN);
  log_debug("parse_ppar: radius = cz = %Re\n", cz);
  if (!radius_is_valid(cz)) return false;
  mpfr_prec_t p = precision_for_radius(cz);
  if (p > parse_precision_max) return false;
  mpfr_set_prec(cy, p);
  mpfr_add(cy, ymin, dy, MPFR_RNDN);
  log_debug("parse_ppar: cy = %Re\n", cy);
  mpfr_set_prec(cx, p);
  mpfr_add(cx, xmin, dx, MPFR_RNDN);
  log_debug("parse_ppar: cx = %Re\n", cx);
  return true;
}

bool parse_ppar_center(const char *source, int length, mpfr_t cx, mpfr_t cy,
                       mpfr_t cz) {
  (void) length;
  std::string text(source);
  char *value = parse_ppar_find_entry(text, "center-mag=");
  if (!value) return false;
  log_debug("parse_ppar1: center-mag = %s\n", value);
  char *cursor = value;
  char *sx = parse_separator(&cursor, '/');
  char *sy = parse_separator(&cursor, '/');
  char *sz = cursor;  // the rest
  if (!sx || !sy || !sz) return false;
  log_debug("parse_ppar1: sx = %s\n", sx);
  log_debug("parse_ppar1: sy = %s\n", sy);
  log_debug("parse_ppar1: sz = %s\n", sz);
  if (char *extra = strchr(sz, '/')) {
    log_debug("parse_ppar1: warning unsupported extra fields in center-mag: %s\n",
              extra);
    *extra = 0;
  }
  mpfr_set_prec(cz, 53);
  parse_number(cz, sz);
  mpfr_ui_div(cz, 1, cz, MPFR_RNDN);
  if (!radius_is_valid(cz)) return false;
  if (!parse_center(cx, cy, sx, sy, cz)) return false;
  log_debug("parse_ppar1: cx = %Re\n", cx);
  log_debug("parse_ppar1: cy = %Re\n", cy);
  log_debug("parse_ppar1: cz = %Re\n", cz);
  return true;
}
