// parse_mdz: key-value view files with space-separated keys, either by
// corners ("precision", "aspect", "xmin", "xmax", "ymax") or by centre
// ("aspect", "cx", "cy", "size").
#pragma once

#include <mpfr.h>

bool parse_mdz_corners(const char *source, int length, mpfr_t cx, mpfr_t cy,
                       mpfr_t cz);
bool parse_mdz_center(const char *source, int length, mpfr_t cx, mpfr_t cy,
                      mpfr_t cz);
