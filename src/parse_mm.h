// parse_mm: three-line view files whose lines end in " +" (real part),
// " i" (imaginary part) and " @" (radius), in any order.
#pragma once

#include <mpfr.h>

bool parse_mm(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz);
