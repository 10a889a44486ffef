// parse_xaos: XaoS position files, whose last "(view X Y W H)" gives the
// picture: centre X - Y i (XaoS's imaginary axis points down) and the radius
// that shows the whole W x H rectangle at the request's aspect.
#pragma once

#include <string>

#include <mpfr.h>

#include "parse.h"

// The reader the dispatcher calls; `why` says why a position file of
// another fractal (formula, Julia set, plane) cannot be loaded.
bool parse_xaos_request(const char *source, int length, const parse_request &request,
                        std::string &why, mpfr_t cx, mpfr_t cy, mpfr_t cz);
// The same at the default aspect.
bool parse_xaos(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz);
