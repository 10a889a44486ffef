// parse_kfr: "Re: ", "Im: " and "Zoom: " view files, whose imaginary axis
// points the other way and whose zoom is 2 over the radius.
#pragma once

#include <mpfr.h>

bool parse_kfr(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz);
