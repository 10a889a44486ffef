// parse_sft: key-value view files that store the radius directly.
#include "parse_sft.h"

#include <string>

#include "parse.h"

bool parse_sft(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  (void) length;
  static const char *const keys[] = {"r=", "i=", "s="};
  const char *values[3];
  std::string text(source);
  if (!parse_key_values(text, keys, values, 3)) return false;
  return parse_view(cx, cy, cz, values[0], values[1], values[2]);
}
