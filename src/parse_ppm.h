// parse_ppm: reads the view back from an image this program saved, whose
// first comment line states it as "vastelorbium X + Y i @ R".
#pragma once

#include <mpfr.h>

bool parse_ppm(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz);
