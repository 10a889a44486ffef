// Fuzz target for everything that reads a parameter file: the whole format
// dispatch, every text and image parser (the classic parameter layout and
// XaoS position files included) and the line splitting they share.
// The input is copied into a heap buffer of exactly its length plus a NUL,
// as the file loader gives it, so any read past the end is caught. DEBUG
// lines are on (to a sink) so their formatting of hostile text runs too.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mpfr.h>

#include "logging.h"
#include "parse.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  (void) argc;
  (void) argv;
  log_target = fopen("/dev/null", "w");
  if (!log_target) abort();
  log_level = LOG_DEBUG;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= (size_t) INT_MAX) return 0;
  char *buffer = (char *) malloc(size + 1);
  if (!buffer) return 0;
  if (size) memcpy(buffer, data, size);
  buffer[size] = 0;
  mpfr_t cx, cy, cz;
  mpfr_inits2(53, cx, cy, cz, (mpfr_ptr) nullptr);
  // The default request, and one that names an entry and asks for a tall
  // picture, so the entry lookup and the rectangle fitting run too.
  parse_request named;
  named.entry = "Name";
  named.aspect = 0.25;
  for (const parse_request &request : {parse_request(), named}) {
    std::string why;
    if (parse_with(buffer, (int) size, request, &why, cx, cy, cz)) {
      // What every caller relies on: an accepted view has a valid radius
      // and a finite centre of bounded precision.
      if (!radius_is_valid(cz)) abort();
      if (!center_is_valid(cx, cy)) abort();
      if (mpfr_get_prec(cx) > parse_precision_max) abort();
      if (mpfr_get_prec(cy) > parse_precision_max) abort();
    } else {
      // A reason goes into a log line: it must be one line of text.
      for (char c : why)
        if ((unsigned char) c < 0x20) abort();
    }
  }
  mpfr_clears(cx, cy, cz, (mpfr_ptr) nullptr);
  free(buffer);
  return 0;
}
