// parse_gif: GIF images carrying a fractint application extension, whose
// picture information block stores the corners of the view as doubles.
#pragma once

#include <mpfr.h>

bool parse_gif(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz);
