// parse_ppm: this program's own PPM images. Only the first two header lines
// are read; the metadata lines after the view line are for people.
#include "parse_ppm.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "parse.h"

bool parse_ppm(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  (void) length;
  std::string text(source);
  char *cursor = &text[0];
  const char *magic = parse_line(&cursor);
  if (!magic || strcmp(magic, "P6") != 0) return false;
  const char *comment = parse_line(&cursor);
  if (!comment) return false;
  size_t n = strlen(comment);
  if (n <= 20) return false;
  // Every token is shorter than the line it comes from.
  std::vector<char> sx(n + 1), sy(n + 1), sz(n + 1);
  if (sscanf(comment, "# vastelorbium %s + %s i @ %s", sx.data(), sy.data(),
             sz.data()) != 3)
    return false;
  return parse_view(cx, cy, cz, sx.data(), sy.data(), sz.data());
}
