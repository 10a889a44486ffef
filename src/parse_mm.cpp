// parse_mm: a view written as "X +", "Y i" and "R @" lines. Each line's
// last character names its role, so the lines may come in any order and
// other lines are ignored; a role met again replaces the earlier value.
#include "parse_mm.h"

#include <cstring>
#include <string>

#include "parse.h"

bool parse_mm(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  (void) length;
  std::string text(source);
  char *cursor = &text[0];
  const char *sx = nullptr, *sy = nullptr, *sz = nullptr;
  while (char *line = parse_line(&cursor)) {
    size_t n = strlen(line);
    if (n <= 2 || line[n - 2] != ' ') continue;
    const char **role = nullptr;
    switch (line[n - 1]) {
      case '+': role = &sx; break;
      case 'i': role = &sy; break;
      case '@': role = &sz; break;
      default: continue;
    }
    line[n - 2] = 0;
    *role = line;
  }
  if (!sx || !sy || !sz) return false;
  return parse_view(cx, cy, cz, sx, sy, sz);
}
