// parse_ppar: fractal parameter files, which give a view either by the
// corners of the picture ("corners=xmin/xmax/ymin/ymax") or by its centre and
// magnification ("center-mag=X/Y/M"), in entries "Name { ... }" of which
// the first of the Mandelbrot set (or the one asked for) is read.
#pragma once

#include <string>

#include <mpfr.h>

#include "parse.h"

// The readers the dispatcher calls: the request may name the entry to read,
// and `why` says what is wrong with a parameter file that has no usable
// entry (only other fractal types, no entry of the name asked for).
bool parse_ppar_corners_request(const char *source, int length, const parse_request &request,
                                std::string &why, mpfr_t cx, mpfr_t cy, mpfr_t cz);
bool parse_ppar_center_request(const char *source, int length, const parse_request &request,
                               std::string &why, mpfr_t cx, mpfr_t cy, mpfr_t cz);

// True when the file has an entry of this name (case aside), so that asking
// for it by name means something.
bool parse_ppar_has_entry(const char *source, const char *name);

// The same with the default request: the first Mandelbrot set entry.

bool parse_ppar_corners(const char *source, int length, mpfr_t cx, mpfr_t cy,
                        mpfr_t cz);
bool parse_ppar_center(const char *source, int length, mpfr_t cx, mpfr_t cy,
                       mpfr_t cz);
