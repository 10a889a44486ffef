// Times the search that places the first reference of a deep render, on the
// deep standard views, the way a render of WIDTH x HEIGHT starts it: the
// period of the box around the view, then the nucleus and its size. Prints
// per view the period, the seconds of each search, the inner iterations the
// nucleus search ran (the calls of its abort callback), whether the size was
// resolved, the nucleus's precision and a digest of its exact value, so
// that two builds can be checked for placing the same reference; then the
// Newton steps of the nucleus search (for the nucleus, how many of those at
// reduced precision, for the bond point), the orbits it computed on their
// own, the precision and seconds of each of its refinements, and the
// seconds of its bond searches.
//
// Usage: bench_atom [WIDTH HEIGHT [VIEW ...]], VIEW a name from the table.
#include <mpfr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "atom.h"
#include "parse.h"
#include "stopwatch.h"
#include "utility.h"
#include "bench_views.h"

// Counts the inner iterations of a search; never stops it.
static bool bench_atom_count(void *data) {
  ++*(long *) data;
  return false;
}

// A digest of the exact value of v: its precision's worth of hexadecimal
// digits, so that a difference in the last bit shows.
static size_t bench_atom_digest(mpfr_srcptr v) {
  mpfr_exp_t e = 0;
  char *s = mpfr_get_str(nullptr, &e, 16, 0, v, MPFR_RNDN);
  std::string text = std::string(s) + "@" + std::to_string((long) e);
  mpfr_free_str(s);
  return std::hash<std::string>()(text);
}

int main(int argc, char **argv) {
  int width = 1280, height = 720;
  if (argc >= 3) {
    width = atoi(argv[1]);
    height = atoi(argv[2]);
  }
  std::vector<std::string> chosen(argv + (argc >= 3 ? 3 : argc), argv + argc);
  printf("%-11s %7s %9s %9s %12s %3s %6s %16s %16s %14s  %s\n", "view", "period", "box s",
         "atom s", "atom iters", "ok", "bits", "x digest", "y digest", "size",
         "steps: nucleus (reduced) bond orbits; pass bits (seconds); bond s");
  stopwatch *clock = stopwatch_new();
  for (const bench_view &v : bench_views) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), v.name) == chosen.end())
      continue;
    mpfr_temp r(53);
    mpfr_set_str(r, v.r, 10, MPFR_RNDN);
    // Only views that the program renders by perturbation search.
    if (precision_for_radius(r) <= 53 && chosen.empty()) continue;
    mpfr_temp cx(precision_for_radius(r)), cy(precision_for_radius(r));
    mpfr_set_str(cx, v.x, 10, MPFR_RNDN);
    mpfr_set_str(cy, v.y, 10, MPFR_RNDN);
    // As the render's slice start does: the pixel beside the centre, and
    // the radius at 53 bits as the box's half-side and the size's precision.
    mpfr_temp x(53), y(53);
    pixel_coordinate(x, y, width, height, cx, cy, r, width * 0.5 + 0.5, height * 0.5 + 0.5);
    long calls = 0;
    stopwatch_reset(clock);
    unsigned period = boxperiod(x, y, r, 100000, &calls, bench_atom_count);
    double box_seconds = stopwatch_elapsed(clock);
    calls = 0;
    int ok = 0;
    stopwatch_reset(clock);
    atom_stats stats;
    if (period != 0) ok = muatom((int) period, x, y, r, &calls, bench_atom_count, &stats);
    double atom_seconds = stopwatch_elapsed(clock);
    printf("%-11s %7u %9.4f %9.4f %12ld %3d %6ld %016zx %016zx ", v.name, period, box_seconds,
           atom_seconds, calls, ok, (long) mpfr_get_prec(x), bench_atom_digest(x),
           bench_atom_digest(y));
    mpfr_printf("%14.8Re  %d (%d) %d %d;", r.v, stats.nucleus_steps, stats.reduced_steps,
                stats.bond_steps, stats.orbits);
    for (size_t k = 0; k < stats.pass_bits.size(); ++k)
      printf(" %ld (%.4f s)", stats.pass_bits[k],
             k < stats.pass_seconds.size() ? stats.pass_seconds[k] : 0.0);
    printf("; %.4f\n", stats.bond_seconds);
    fflush(stdout);
  }
  stopwatch_delete(clock);
  return 0;
}
