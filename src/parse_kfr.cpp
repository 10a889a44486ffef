// parse_kfr: key-value view files with a zoom factor instead of a radius.
// The file's imaginary axis grows downward, so its Im is negated here.
#include "parse_kfr.h"

#include <string>

#include "parse.h"
#include "utility.h"

bool parse_kfr(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  (void) length;
  static const char *const keys[] = {"Re: ", "Im: ", "Zoom: "};
  const char *values[3];
  std::string text(source);
  if (!parse_key_values(text, keys, values, 3)) return false;
  mpfr_set_prec(cz, 53);
  {
    mpfr_temp zoom(53);
    parse_number(zoom, values[2]);
    mpfr_ui_div(cz, 2, zoom, MPFR_RNDN);
  }
  if (!radius_is_valid(cz)) return false;
  if (!parse_center(cx, cy, values[0], values[1], cz)) return false;
  mpfr_neg(cy, cy, MPFR_RNDN);
  return true;
}
