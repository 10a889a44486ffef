// parse_mdz: the two mdz view files. The corners file states the centre's
// precision itself, and the aspect ratio (width over height) turns the
// width into the height, so no ymin is stored.
#include "parse_mdz.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "parse.h"
#include "utility.h"

// The precision a corners file asks for, or 0 when it is not one MPFR
// accepts or is beyond parse_precision_max. Text that is not a number reads
// as 0 and so fails too.
static mpfr_prec_t parse_mdz_read_precision(const char *text) {
  errno = 0;
  long long p = strtoll(text, nullptr, 10);
  if (errno == ERANGE || p < MPFR_PREC_MIN || p > parse_precision_max) return 0;
  return (mpfr_prec_t) p;
}

bool parse_mdz_corners(const char *source, int length, mpfr_t cx, mpfr_t cy,
                       mpfr_t cz) {
  (void) length;
  static const char *const keys[] = {"precision ", "aspect ", "xmin ", "xmax ",
                                     "ymax "};
  const char *values[5];
  std::string text(source);
  if (!parse_key_values(text, keys, values, 5)) return false;
  mpfr_prec_t p = parse_mdz_read_precision(values[0]);
  if (!p) return false;
  double aspect = strtod(values[1], nullptr);
  mpfr_set_prec(cx, p);
  mpfr_set_prec(cy, p);
  mpfr_set_prec(cz, 53);
  mpfr_temp xmin(p), xmax(p), ymax(p), w(p);
  // The half-height is kept at full precision for the centre; only the
  // stored radius is rounded to 53 bits.
  mpfr_temp r(p > 53 ? p : 53);
  parse_number(xmin, values[2]);
  parse_number(xmax, values[3]);
  parse_number(ymax, values[4]);
  mpfr_add(cx, xmin, xmax, MPFR_RNDN);
  mpfr_div_2ui(cx, cx, 1, MPFR_RNDN);
  mpfr_sub(w, xmax, xmin, MPFR_RNDN);
  mpfr_div_d(r, w, 2 * aspect, MPFR_RNDN);
  mpfr_set(cz, r, MPFR_RNDN);
  if (!radius_is_valid(cz)) return false;
  mpfr_sub(cy, ymax, r, MPFR_RNDN);
  return true;
}

bool parse_mdz_center(const char *source, int length, mpfr_t cx, mpfr_t cy,
                      mpfr_t cz) {
  (void) length;
  static const char *const keys[] = {"aspect ", "cx ", "cy ", "size "};
  const char *values[4];
  std::string text(source);
  if (!parse_key_values(text, keys, values, 4)) return false;
  double aspect = strtod(values[0], nullptr);
  mpfr_set_prec(cz, 53);
  parse_number(cz, values[3]);
  mpfr_div_d(cz, cz, 2 * aspect, MPFR_RNDN);
  // The sign of the aspect (or of the size) says nothing about the height.
  mpfr_abs(cz, cz, MPFR_RNDN);
  if (!radius_is_valid(cz)) return false;
  return parse_center(cx, cy, values[1], values[2], cz);
}
