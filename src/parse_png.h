// parse_png: PNG images whose text chunks name this program as their
// Software and state the view in their Title ("X + Y i @ R").
#pragma once

#include <mpfr.h>

bool parse_png(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz);
