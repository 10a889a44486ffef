// Parameter-file parsing on large inputs of the shapes that cost the text
// parsers most: for each shape the whole format dispatch runs on a file of
// the largest size read whole and on one a quarter of that, and the ratio
// of the two times shows whether the cost grows linearly (about 4) or worse
// (16 for a quadratic walk). Prints time and throughput per shape.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <mpfr.h>

#include "logging.h"
#include "parse.h"

namespace {

// A text of about `size` bytes made of `unit` repeated.
std::string repeat(const std::string &unit, size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() + unit.size() <= size) s += unit;
  return s;
}

// Seconds for one dispatch over `text`, the best of three.
double time_parse(const std::string &text) {
  mpfr_t cx, cy, cz;
  mpfr_inits2(53, cx, cy, cz, (mpfr_ptr) nullptr);
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    std::string why;
    parse_with(text.c_str(), (int) text.size(), parse_request(), &why, cx, cy, cz);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  mpfr_clears(cx, cy, cz, (mpfr_ptr) nullptr);
  return best;
}

}  // namespace

int main() {
  log_target = fopen("/dev/null", "w");
  log_level = LOG_NOTICE;
  const struct {
    const char *name;
    std::string unit;
  } shapes[] = {
      {"newlines", "\n"},
      {"continued lines", "\\\n"},
      {"classic entries", "Name { ; note\n  reset=2004 type=julia maxiter=512 \\\n   inside=0 }\n"},
      {"open braces", "{"},
      {"key words", " type= corners= center-mag="},
      {"XaoS forms", "(maxiter 100) (view 0 0 1 1) ; c\n"},
      {"unclosed forms", "(view "},
      {"kfr keys", "Re: 0\nIm: 0\n"},
  };
  const size_t full = (size_t) parse_file_max, quarter = full / 4;
  printf("%-18s %10s %10s %10s %8s\n", "shape", "4 MB s", "1 MB s", "MB/s", "ratio");
  for (const auto &shape : shapes) {
    double big = time_parse(repeat(shape.unit, full));
    double small = time_parse(repeat(shape.unit, quarter));
    printf("%-18s %10.4f %10.4f %10.1f %8.2f\n", shape.name, big, small,
           (double) full / big / 1e6, big / small);
  }
  return 0;
}
