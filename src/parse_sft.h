// parse_sft: "r=", "i=", "s=" view files (real part, imaginary part, radius).
#pragma once

#include <mpfr.h>

bool parse_sft(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz);
