// parse_ppar: fractal parameter files, which give a view either by the
// corners of the picture ("corners=xmin/xmax/ymin/ymax") or by its centre and
// magnification ("center-mag=X/Y/M").
#pragma once

#include <mpfr.h>

bool parse_ppar_corners(const char *source, int length, mpfr_t cx, mpfr_t cy,
                        mpfr_t cz);
bool parse_ppar_center(const char *source, int length, mpfr_t cx, mpfr_t cy,
                       mpfr_t cz);
