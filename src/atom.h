// atom: placement of the first reference of a deep render on a nucleus.
//
// A reference orbit that escapes early spoils every pixel that is compared
// with it, while the orbit of a nucleus of a hyperbolic component is periodic
// and stays bounded forever. So the first reference is put on the nucleus of
// the lowest period p whose p-th iterate image of a box around the view centre
// winds around 0 (boxperiod), found by Newton's method in MPFR at a precision
// that is raised until the component's size is resolved (muatom).
//
// Both searches can take long at deep zooms; they call an abort callback in
// their inner loops so that the user interface stays responsive and the time
// budget applies.
#pragma once

#include <mpfr.h>

#include <atomic>
#include <vector>

// Returns true when long CPU work must stop.
typedef bool (*abort_t)(void *abort_data);

// Lowest period in 1 .. maxperiod whose iterated box (centre cx + cy i,
// half-side r) winds around 0; 0 when none is found, a corner escapes, or the
// callback (may be null) asked to stop.
unsigned boxperiod(const mpfr_t cx, const mpfr_t cy, const mpfr_t r,
                   unsigned maxperiod, void *abort_data, abort_t abort_fn);

// What a nucleus search did, for measuring it: the precision of each of its
// refinements and the seconds each took (its nucleus search, which may have
// begun on a second thread during the refinement before, counted from its
// taking), its Newton steps for the nucleus (and how many of them ran below
// the full precision), those for the bond point, and the orbits of the
// nucleus it computed on their own; and the seconds of its bond searches.
struct atom_stats {
  std::vector<long> pass_bits;
  std::vector<double> pass_seconds;
  double bond_seconds = 0;
  int nucleus_steps = 0, reduced_steps = 0, bond_steps = 0, orbits = 0;
};

// Moves x + y i onto the nucleus of the given period and writes the distance
// from the nucleus to its bond point (the component's size) into z, at z's
// precision. Returns 1 on success, 0 on failure or abort; x and y always
// receive the last nucleus estimate (they may come back with more precision),
// and z is NaN when no size was found. With `stats`, adds what it did there.
int muatom(int period, mpfr_t x, mpfr_t y, mpfr_t z, void *abort_data,
           abort_t abort_fn, atom_stats *stats = nullptr);

// 1 when the closed polygon a -> b -> c -> d -> a winds around 0, judged by
// the parity of its crossings of the positive real axis.
int surrounds_origin(const mpfr_t ax, const mpfr_t ay, const mpfr_t bx,
                     const mpfr_t by, const mpfr_t cx, const mpfr_t cy,
                     const mpfr_t dx, const mpfr_t dy);

// 1 when the segment from a to b crosses the positive real axis. A point on
// the axis counts as lying above it, so a polygon that passes through the
// axis at a vertex is counted once and one that only touches it from one
// side is counted twice or not at all.
int crosses_positive_real_axis(const mpfr_t ax, const mpfr_t ay,
                               const mpfr_t bx, const mpfr_t by);

// Waits, yielding the processor, until `count` has reached `least` or
// `stop` is set; false when stopped. The long orbits of the searches and
// the series hand values from one thread to another with it.
bool atom_wait(const std::atomic<long> &count, long least, const std::atomic<bool> &stop);

// Whether the long CPU work may run a second thread beside the main one:
// A count that threads hand work over by, on a cache line of its own: a
// neighbour's writes would otherwise pass the line from core to core.
struct alignas(64) atom_counter {
  std::atomic<long> n{0};
};

// MPFR keeps its state per thread, and the machine has a second core.
bool atom_threads_usable();

// Makes the searches count `idle` of the cores this process may use as
// free of other work (0, as at start: ask the system at each search), so
// that a test or a measurement spreads the same way on a busy machine.
void atom_threads_assume(int idle);

// The cores long CPU work may spread over now, its own thread's among them:
// those atom_threads_assume said to count as free, else utility_idle_cores.
int atom_idle_cores();

// r = a * b for complex values, each of the four real products rounded on
// its own, with u as scratch; r and u share no storage with a or b. At a
// few thousand bits four rounded products cost about a quarter less than
// two exact sums of products.
void atom_complex_mul_rounded(mpfr_ptr rx, mpfr_ptr ry, mpfr_srcptr ax, mpfr_srcptr ay,
                              mpfr_srcptr bx, mpfr_srcptr by, mpfr_ptr u);
// r = a * a as atom_complex_mul_rounded, to the same values: the doubled
// product is exact, and squares cost two thirds of products.
void atom_complex_sqr_rounded(mpfr_ptr rx, mpfr_ptr ry, mpfr_srcptr ax, mpfr_srcptr ay,
                              mpfr_ptr u);

// 1 when |x| >= 1024 or |y| >= 1024 or either is not a finite number.
int did_escaped(const mpfr_t x, const mpfr_t y);
