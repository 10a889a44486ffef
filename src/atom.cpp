// atom: the period search over a box and the Newton searches for a nucleus
// and its bond point, all in MPFR with rounding to nearest.
#include "atom.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <vector>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "utility.h"

namespace {


bool atom_aborted(void *abort_data, abort_t abort_fn) {
  return abort_fn && abort_fn(abort_data);
}

// r = a * b; r shares no storage with a or b. Each part is rounded once.
void complex_mul(mpfr_ptr rx, mpfr_ptr ry, mpfr_srcptr ax, mpfr_srcptr ay,
                 mpfr_srcptr bx, mpfr_srcptr by) {
  mpfr_fmms(rx, ax, bx, ay, by, MPFR_RNDN);
  mpfr_fmma(ry, ax, by, ay, bx, MPFR_RNDN);
}

// r = a * a; r shares no storage with a.
void complex_sqr(mpfr_ptr rx, mpfr_ptr ry, mpfr_srcptr ax, mpfr_srcptr ay) {
  mpfr_fmms(rx, ax, ax, ay, ay, MPFR_RNDN);
  mpfr_mul(ry, ax, ay, MPFR_RNDN);
  mpfr_mul_2ui(ry, ry, 1, MPFR_RNDN);
}

// r = a * a for the long orbits of the searches, as (x + y)(x - y) and
// 2 x y: two products cost about three quarters of two squares and a
// product at a few thousand bits, and the error stays within a few units
// in the last place of |a|^2. The two parts depend only on a, so that two
// threads may make one each: the real part into rx with u as scratch, the
// imaginary one into ry. r and u share no storage with a.
void complex_sqr_orbit_x(mpfr_ptr rx, mpfr_srcptr ax, mpfr_srcptr ay, mpfr_ptr u) {
  mpfr_add(u, ax, ay, MPFR_RNDN);
  mpfr_sub(rx, ax, ay, MPFR_RNDN);
  mpfr_mul(rx, rx, u, MPFR_RNDN);
}

void complex_sqr_orbit_y(mpfr_ptr ry, mpfr_srcptr ax, mpfr_srcptr ay) {
  mpfr_mul(ry, ax, ay, MPFR_RNDN);
  mpfr_mul_2ui(ry, ry, 1, MPFR_RNDN);
}

void complex_sqr_orbit(mpfr_ptr rx, mpfr_ptr ry, mpfr_srcptr ax, mpfr_srcptr ay) {
  complex_sqr_orbit_x(rx, ax, ay, ry);
  complex_sqr_orbit_y(ry, ax, ay);
}

// r = a / b, with t as scratch; r and t share no storage with a or b.
void complex_div(mpfr_ptr rx, mpfr_ptr ry, mpfr_srcptr ax, mpfr_srcptr ay,
                 mpfr_srcptr bx, mpfr_srcptr by, mpfr_ptr t) {
  mpfr_fmma(t, bx, bx, by, by, MPFR_RNDN);
  mpfr_fmma(rx, ax, bx, ay, by, MPFR_RNDN);
  mpfr_div(rx, rx, t, MPFR_RNDN);
  mpfr_fmms(ry, ay, bx, ax, by, MPFR_RNDN);
  mpfr_div(ry, ry, t, MPFR_RNDN);
}

// True when a Newton update from vold to vnew is below about half a unit in
// the last place of 1 at the precision of the scratch values a and b: the
// difference of the two, rounded to that precision, vanishes when it is added
// to 1 and taken away again. Measuring against 1 rather than against the
// values makes the test absolute, which is what a coordinate near the set
// needs; NaN never agrees.
bool atom_agrees(mpfr_srcptr vnew, mpfr_srcptr vold, mpfr_ptr a, mpfr_ptr b) {
  mpfr_set(a, vnew, MPFR_RNDN);
  mpfr_set(b, vold, MPFR_RNDN);
  mpfr_sub(a, a, b, MPFR_RNDN);
  mpfr_add_ui(a, a, 1, MPFR_RNDN);
  mpfr_sub_ui(a, a, 1, MPFR_RNDN);
  return mpfr_zero_p(a);
}

// The exponent that atom_difference_exponent gives equal values or a NaN.
const long atom_no_exponent = LONG_MIN / 4;

// The base-2 exponent of a - b, computed in t; atom_no_exponent when the
// difference is zero or not a number.
long atom_difference_exponent(mpfr_srcptr a, mpfr_srcptr b, mpfr_ptr t) {
  mpfr_sub(t, a, b, MPFR_RNDN);
  return mpfr_regular_p(t) ? (long) mpfr_get_exp(t) : atom_no_exponent;
}

// The precision of the bond search's values, at least: see atom_bond. The
// size needs a few bits, and its decisions its exponent; the offsets carry
// it with a wide margin, also those from an estimate a little short of the
// nucleus (see atom_nucleus).
const mpfr_prec_t atom_bond_bits = 256;

// Seconds since `t`.
double atom_seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Threads kept for the lanes of a search's orbits (see atom_orbit): a
// search runs dozens of orbits of a few milliseconds each, and starting
// threads for every one would cost a good part of what they save. Between
// jobs the threads sleep.
struct atom_crew {
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable wake, done;
  std::function<void(int)> job;  // called with the thread's number, from 1
  long generation = 0;           // of the job under way
  int busy = 0;                  // threads still at it
  bool quit = false;
};

// A thread of the crew, begun when the job of generation `seen` was the
// last one started.
void atom_crew_serve(atom_crew *c, int number, long seen) {
  std::unique_lock<std::mutex> hold(c->lock);
  for (;;) {
    c->wake.wait(hold, [&]() { return c->quit || c->generation != seen; });
    if (c->quit) return;
    seen = c->generation;
    std::function<void(int)> job = c->job;
    hold.unlock();
    job(number);
    hold.lock();
    if (--c->busy == 0) c->done.notify_one();
  }
}

// Makes the crew at least `size` threads strong, between jobs; false when
// no more threads could be had (those there are stay).
bool atom_crew_grow(atom_crew *c, int size) {
  try {
    while ((int) c->threads.size() < size) {
      int number = (int) c->threads.size() + 1;
      long generation = c->generation;  // only the thread that starts jobs writes it
      c->threads.emplace_back(
          [c, number, generation]() { atom_crew_serve(c, number, generation); });
    }
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

// Starts job(1) ... job(size) on the crew's first `size` threads (any
// others wake only to find nothing to do).
void atom_crew_start(atom_crew *c, int size, std::function<void(int)> job) {
  std::lock_guard<std::mutex> hold(c->lock);
  c->job = [job, size](int number) {
    if (number <= size) job(number);
  };
  c->busy = (int) c->threads.size();
  ++c->generation;
  c->wake.notify_all();
}

// Waits for the job under way to end.
void atom_crew_finish(atom_crew *c) {
  std::unique_lock<std::mutex> hold(c->lock);
  c->done.wait(hold, [&]() { return c->busy == 0; });
}

void atom_crew_end(atom_crew *c) {
  {
    std::lock_guard<std::mutex> hold(c->lock);
    c->quit = true;
    c->wake.notify_all();
  }
  for (std::thread &t : c->threads) t.join();
  c->threads.clear();
}

// Waits until `count` has reached `least`, as atom_wait does, but only when
// `seen`, the value last read of it, is below `enough` (at most `least`):
// a chain running ahead thus asks for the others' progress once per run
// of values, not at every one.
bool atom_wait_from(const std::atomic<long> &count, long enough, long least, long &seen,
                    const std::atomic<bool> &stop) {
  if (seen >= enough) return true;
  if (!atom_wait(count, least, stop)) return false;
  seen = count.load(std::memory_order_acquire);
  return true;
}

// The values of the nucleus search. n (the nucleus) survives a refinement
// with its value rounded to the new precision; the iterate, its derivative
// and the scratch values are recomputed at every Newton step. The orbit of
// the last step's estimate is kept at the bond search's lower precision,
// which reads it as its reference.
struct atom_work {
  mpfr_t nx, ny;
  mpfr_t zx, zy;  // p-th iterate
  mpfr_t dx, dy;  // its derivative by n
  mpfr_t t[5];
  mpfr_t px, py;  // n at the precision of a Newton step
  // The iterates handed between the lanes of an orbit (see atom_orbit);
  // the scratch values of the iterate's real part and of its imaginary
  // one; the derivative's other buffer (D_k is in dx, dy for even k, here
  // for odd k); and the scratch values of each of the derivative's parts:
  // a product, and the iterate at the derivative's precision.
  std::vector<__mpfr_struct> ring;
  atom_crew crew;  // the lanes' threads, begun when the first orbit needs them
  mpfr_t sqr_x, sqr_u, sqr_y;
  mpfr_t dnx, dny;
  mpfr_t s0, s1;
  mpfr_t ax_d, ay_d, ax_e, ay_e;
  mpfr_t agree_a, agree_b;  // the agreement test, at reduced precision
  // What the nucleus's Newton steps have learnt, across passes: the bits
  // of the last update, whether it was made wholly at full precision (its
  // derivative too), and log2 of the quadratic convergence factor (-1
  // while unknown).
  long last_g, gain;
  bool last_full;
  atom_stats *stats;  // null when not measured
  bool keep_orbit;    // whether this Newton step keeps its orbit
  // Set while this search runs ahead beside another (see atom_ahead): its
  // orbits then leave a core to the bond search.
  const std::atomic<bool> *beside = nullptr;
  // Z_1 ... Z_p of the orbit of c0, the estimate that the last nucleus step
  // started from (Z_1 = c0), all real parts and then all imaginary ones
  // (see atom_orbit_x), and the offset n - c0 of the nucleus estimate from
  // it.
  std::vector<__mpfr_struct> orbit;
  mpfr_t offx, offy;
  // c0 itself, and the c0 of the last bond point found (at the nucleus's
  // precision)
  mpfr_t cx, cy, bond_cx, bond_cy;
  // The bond search, as offsets from c0: of w (a point of the cycle), of b
  // (the bond point) and of the iterate from the reference orbit; its
  // derivatives; and scratch values.
  mpfr_t wx, wy, bx, by, ex, ey;
  mpfr_t dwx, dwy;    // by the start point w
  mpfr_t dwwx, dwwy;  // second derivative by w
  mpfr_t dbx, dby;    // by the parameter b
  mpfr_t dwbx, dwby;  // mixed derivative by w and b
  mpfr_t u[10];
};

// The real and imaginary parts of Z_(k+1) in the kept orbit, which holds
// all real parts and then all imaginary ones.
mpfr_ptr atom_orbit_x(atom_work *m, long k) { return &m->orbit[k]; }
mpfr_ptr atom_orbit_y(atom_work *m, long k) { return &m->orbit[m->orbit.size() / 2 + k]; }

// The iterates the ring between an orbit's two chains holds.
const long atom_ring = 128;

// The bond search's values, at `low` bits.
std::vector<mpfr_ptr> atom_work_low(atom_work *m) {
  std::vector<mpfr_ptr> v = {m->offx, m->offy, m->wx,   m->wy,   m->bx,  m->by,
                             m->ex,   m->ey,   m->dwx,  m->dwy,  m->dwwx, m->dwwy,
                             m->dbx,  m->dby,  m->dwbx, m->dwby};
  for (mpfr_t &w : m->u) v.push_back(w);
  return v;
}

void atom_work_begin(atom_work *m, mpfr_prec_t bits, mpfr_prec_t low, int period) {
  mpfr_inits2(bits, m->nx, m->ny, m->zx, m->zy, m->dx, m->dy, m->cx, m->cy, m->bond_cx,
              m->bond_cy, m->px, m->py, m->s0, m->s1, m->ax_d, m->ay_d, m->ax_e, m->ay_e,
              m->sqr_x, m->sqr_u, m->sqr_y, m->dnx, m->dny, (mpfr_ptr) 0);
  m->ring.resize(2 * atom_ring);
  for (__mpfr_struct &v : m->ring) mpfr_init2(&v, bits);
  m->last_g = 0;
  m->gain = -1;
  m->last_full = false;
  for (mpfr_t &v : m->t) mpfr_init2(v, bits);
  mpfr_inits2(MPFR_PREC_MIN, m->agree_a, m->agree_b, (mpfr_ptr) 0);
  for (mpfr_ptr v : atom_work_low(m)) mpfr_init2(v, low);
  m->orbit.resize(2 * (size_t) std::max(period, 0));
  for (__mpfr_struct &v : m->orbit) {
    mpfr_init2(&v, low);
    mpfr_set_zero(&v, 1);
  }
}

void atom_work_end(atom_work *m) {
  atom_crew_end(&m->crew);
  mpfr_clears(m->nx, m->ny, m->zx, m->zy, m->dx, m->dy, m->cx, m->cy, m->bond_cx, m->bond_cy,
              m->px, m->py, m->s0, m->s1, m->ax_d, m->ay_d, m->ax_e, m->ay_e, m->sqr_x,
              m->sqr_u, m->sqr_y, m->dnx, m->dny, (mpfr_ptr) 0);
  for (__mpfr_struct &v : m->ring) mpfr_clear(&v);
  for (mpfr_t &v : m->t) mpfr_clear(v);
  mpfr_clears(m->agree_a, m->agree_b, (mpfr_ptr) 0);
  for (mpfr_ptr v : atom_work_low(m)) mpfr_clear(v);
  for (__mpfr_struct &v : m->orbit) mpfr_clear(&v);
}

// Sets the bond search's precision, keeping the values of its w and b.
void atom_work_lower(atom_work *m, mpfr_prec_t low) {
  if (mpfr_get_prec(m->wx) == low) return;
  for (mpfr_ptr v : atom_work_low(m)) {
    if (v == m->wx || v == m->wy || v == m->bx || v == m->by)
      mpfr_prec_round(v, low, MPFR_RNDN);
    else
      mpfr_set_prec(v, low);
  }
  for (__mpfr_struct &v : m->orbit) mpfr_set_prec(&v, low);
}

// Raises the working precision, keeping the values of n and of the
// references.
void atom_work_raise(atom_work *m, mpfr_prec_t bits) {
  for (mpfr_ptr v : {m->nx, m->ny, m->cx, m->cy, m->bond_cx, m->bond_cy})
    mpfr_prec_round(v, bits, MPFR_RNDN);
  for (mpfr_ptr v : {m->zx, m->zy, m->dx, m->dy}) mpfr_set_prec(v, bits);
  for (mpfr_t &v : m->t) mpfr_set_prec(v, bits);
}

bool atom_agrees(atom_work *m, mpfr_srcptr vnew, mpfr_srcptr vold) {
  return atom_agrees(vnew, vold, m->agree_a, m->agree_b);
}

// Outcome of a Newton search: two estimates agreed, no agreement within 100
// steps (or the estimate was lost), or the abort callback asked to stop.
enum atom_newton { atom_converged, atom_diverged, atom_stopped };

// The precision of the derivative from which it runs on a thread of its
// own: below it a product costs too little against handing values over.
const mpfr_prec_t atom_paired_bits = 1024;

// The precision from which the iterate's two parts, and the derivative's
// (at its own precision), are each made on a thread of their own: one
// product apiece, which there costs well above the hand-off of a value
// from one core to another (about a third of a microsecond each way on a
// virtual machine of 15 cores, as much as a product of 1000 bits; at 2000
// bits the split gained nothing there, at 3300 a sixth of the search).
const mpfr_prec_t atom_split_bits = 3072;

// The lanes of one orbit. Lane 0 is the calling thread, the others are
// threads of their own; each part of the iterate A and of the derivative D
// is made by one lane. The iterates pass through m's ring, the derivative
// through two buffers (D_k in dx, dy for even k, in dnx, dny for odd k).
// Each part's progress is counted on a cache line of its own: `made` the
// iterates whole up to A_(n-1) when n, `used` the derivatives up to D_n,
// which is also the number of iterates the derivative no longer needs.
struct atom_lanes {
  atom_work *m;
  long period, slots;
  mpfr_srcptr cx, cy;
  bool derivative;
  int iterate_lane[2] = {0, 0}, derivative_lane[2] = {0, 0};
  atom_counter made[2], used[2];
  std::atomic<bool> stop{false};
};

mpfr_ptr atom_lanes_slot(atom_lanes *o, long k, int part) {
  return &o->m->ring[2 * (k & (o->slots - 1)) + part];  // slots: a power of two
}

// Part `part` (0 real, 1 imaginary) of A_(k+1) = A_k^2 + c, kept in the
// orbit when m->keep_orbit.
void atom_lanes_iterate(atom_lanes *o, long k, int part) {
  atom_work *m = o->m;
  mpfr_srcptr ax = atom_lanes_slot(o, k, 0), ay = atom_lanes_slot(o, k, 1);
  mpfr_ptr r = atom_lanes_slot(o, k + 1, part);
  if (part == 0) {
    complex_sqr_orbit_x(m->sqr_x, ax, ay, m->sqr_u);
    mpfr_add(r, m->sqr_x, o->cx, MPFR_RNDN);
  } else {
    complex_sqr_orbit_y(m->sqr_y, ax, ay);
    mpfr_add(r, m->sqr_y, o->cy, MPFR_RNDN);
  }
  if (m->keep_orbit) mpfr_set(part ? atom_orbit_y(m, k) : atom_orbit_x(m, k), r, MPFR_RNDN);
}

// Part `part` of D_(k+1) = 2 A_k D_k + 1, at D's precision: A_k is first
// rounded to it when that is lower than its own (once when one lane makes
// both parts).
void atom_lanes_derive(atom_lanes *o, long k, int part) {
  atom_work *m = o->m;
  mpfr_srcptr ax = atom_lanes_slot(o, k, 0), ay = atom_lanes_slot(o, k, 1);
  mpfr_ptr dx = (k & 1) ? m->dnx : m->dx, dy = (k & 1) ? m->dny : m->dy;
  mpfr_ptr ex = (k & 1) ? m->dx : m->dnx, ey = (k & 1) ? m->dy : m->dny;
  if (mpfr_get_prec(ax) != mpfr_get_prec(dx)) {
    bool own = part == 1 && o->derivative_lane[0] != o->derivative_lane[1];
    mpfr_ptr rx = own ? m->ax_e : m->ax_d, ry = own ? m->ay_e : m->ay_d;
    if (part == 0 || own) {
      mpfr_set(rx, ax, MPFR_RNDN);
      mpfr_set(ry, ay, MPFR_RNDN);
    }
    ax = rx;
    ay = ry;
  }
  if (part == 0) {
    mpfr_fmms(m->s0, ax, dx, ay, dy, MPFR_RNDN);
    mpfr_mul_2ui(ex, m->s0, 1, MPFR_RNDN);
    mpfr_add_ui(ex, ex, 1, MPFR_RNDN);
  } else {
    mpfr_fmma(m->s1, ax, dy, ay, dx, MPFR_RNDN);
    mpfr_mul_2ui(ey, m->s1, 1, MPFR_RNDN);
  }
}

// Runs lane `lane` of the orbit: its parts of every iteration in order,
// each once what it reads is made and what it overwrites is used. Lane 0
// calls the abort callback once per iteration. False when stopped.
bool atom_lanes_run(atom_lanes *o, int lane, void *abort_data, abort_t abort_fn) {
  for (long k = 0; k < o->period; ++k) {
    if (lane == 0 && atom_aborted(abort_data, abort_fn)) return false;
    for (int q = 0; q < 2; ++q) {
      if (o->iterate_lane[q] != lane) continue;
      // A_k whole, and the slot of A_(k+1), which held A_(k+1-slots), used
      if (!atom_wait(o->made[1 - q].n, k + 1, o->stop)) return false;
      if (o->derivative && (!atom_wait(o->used[0].n, k + 2 - o->slots, o->stop) ||
                            !atom_wait(o->used[1].n, k + 2 - o->slots, o->stop)))
        return false;
      atom_lanes_iterate(o, k, q);
      o->made[q].n.store(k + 2, std::memory_order_release);
    }
    if (!o->derivative) continue;
    for (int q = 0; q < 2; ++q) {
      if (o->derivative_lane[q] != lane) continue;
      // A_k whole, D_k whole, and D_(k-1), whose buffer D_(k+1) takes, used
      if (!atom_wait(o->made[0].n, k + 1, o->stop) || !atom_wait(o->made[1].n, k + 1, o->stop) ||
          !atom_wait(o->used[1 - q].n, k, o->stop))
        return false;
      atom_lanes_derive(o, k, q);
      o->used[q].n.store(k + 1, std::memory_order_release);
    }
  }
  return true;
}

// The p-th iterate A of 0 under z^2 + c into (zx, zy), with `derivative`
// also its derivative D by c into (dx, dy), at the precisions those values
// have, keeping A_1 ... A_p in the orbit when m->keep_orbit; false when the
// abort callback asked to stop. The iterate's chain (two products per
// iteration) is the critical path: at high precision its two parts are
// made on two threads, and the derivative (a complex product) follows it
// on one or two threads of its own; at lower precision the derivative
// alone may follow on a second thread, and below that everything runs on
// the calling thread. Each value comes from the same operations whichever
// thread makes it, so the results are the same to the last bit.
bool atom_orbit(atom_work *m, int period, mpfr_srcptr cx, mpfr_srcptr cy, bool derivative,
                void *abort_data, abort_t abort_fn) {
  mpfr_prec_t prec = mpfr_get_prec(m->zx), dprec = mpfr_get_prec(m->dx);
  atom_lanes o;
  o.m = m;
  o.period = period;
  o.cx = cx;
  o.cy = cy;
  o.derivative = derivative;
  int lanes = 1;
  // Only cores that no other work holds are worth a lane: each hand-off
  // would wait for a thread without one to be given a core.
  int cores = atom_threads_usable() && period >= 64 &&
                      (prec >= atom_split_bits || dprec >= atom_paired_bits)
                  ? atom_idle_cores()
                  : 1;
  // a bond search running beside this one holds a core
  if (m->beside && m->beside->load(std::memory_order_relaxed)) cores -= 1;
  bool split = cores >= 3 && prec >= atom_split_bits;
  if (split) o.iterate_lane[1] = lanes++;
  if (derivative && cores >= 2 && (split || dprec >= atom_paired_bits)) {
    o.derivative_lane[0] = o.derivative_lane[1] = lanes++;
    if (split && cores >= 4 && dprec >= atom_split_bits) o.derivative_lane[1] = lanes++;
  }
  for (mpfr_ptr v : {m->sqr_x, m->sqr_u, m->sqr_y}) mpfr_set_prec(v, prec);
  for (mpfr_ptr v : {m->dnx, m->dny, m->s0, m->s1, m->ax_d, m->ay_d, m->ax_e, m->ay_e})
    mpfr_set_prec(v, dprec);
  if (lanes > 1 && !atom_crew_grow(&m->crew, lanes - 1)) {
    // fewer threads than lanes to be had: all on the calling thread
    lanes = 1;
    o.iterate_lane[1] = o.derivative_lane[0] = o.derivative_lane[1] = 0;
  }
  // On one lane the derivative takes A_k right after A_(k+1) is made: two
  // slots.
  o.slots = lanes > 1 ? atom_ring : 2;
  for (long k = 0; k < o.slots; ++k) {
    mpfr_set_prec(&m->ring[2 * k], prec);
    mpfr_set_prec(&m->ring[2 * k + 1], prec);
  }
  mpfr_set_ui(atom_lanes_slot(&o, 0, 0), 0, MPFR_RNDN);
  mpfr_set_ui(atom_lanes_slot(&o, 0, 1), 0, MPFR_RNDN);
  mpfr_set_ui(m->dx, 0, MPFR_RNDN);
  mpfr_set_ui(m->dy, 0, MPFR_RNDN);
  for (int q = 0; q < 2; ++q) {
    o.made[q].n.store(1, std::memory_order_relaxed);
    o.used[q].n.store(0, std::memory_order_relaxed);
  }
  if (lanes > 1)
    atom_crew_start(&m->crew, lanes - 1,
                    [&o](int lane) { atom_lanes_run(&o, lane, nullptr, nullptr); });
  bool going = atom_lanes_run(&o, 0, abort_data, abort_fn);
  if (!going) o.stop.store(true, std::memory_order_relaxed);
  if (lanes > 1) atom_crew_finish(&m->crew);
  if (!going) return false;
  mpfr_set(m->zx, atom_lanes_slot(&o, period, 0), MPFR_RNDN);
  mpfr_set(m->zy, atom_lanes_slot(&o, period, 1), MPFR_RNDN);
  if (derivative && (period & 1)) {
    mpfr_swap(m->dx, m->dnx);
    mpfr_swap(m->dy, m->dny);
  }
  return true;
}

// The number of bits of 2^-g in a Newton update of binary exponent u: its
// size as a count of the bits it resolves; 0 for a zero or lost update.
long atom_update_bits(long u) { return u == atom_no_exponent ? 0 : -u; }

// Newton's method for the root n of the p-th iterate of 0 under z^2 + n.
// n holds the last estimate whatever the outcome; on convergence the orbit
// and the offset are those of the last step.
//
// Near a root the error after a step is about K e^2 for an error e before
// it, so an update of 2^-g leaves about 2^-(2g - G), with G = log2 K learnt
// from two updates in a row (m->gain). A step far from the root resolves
// few bits, and only the bits it resolves need computing: it runs at the
// precision of the error it leaves (with a guard for the rounding that p
// iterations gather), not at the nucleus's full precision. Only steps at
// full precision can confirm agreement, and one whose successor would only
// confirm it is taken as agreed when the error it leaves lies far below
// the tolerance.
atom_newton atom_nucleus(atom_work *m, int period, void *abort_data, abort_t abort_fn) {
  mpfr_ptr t0 = m->t[0], t1 = m->t[1], t2 = m->t[2], t3 = m->t[3], t4 = m->t[4];
  const long bits = (long) mpfr_get_prec(m->nx);
  const long h = (long) mpfr_get_prec(m->agree_a);
  long guard = 64;
  for (int p = period; p > 0; p >>= 1) guard += 1;
  bool force_full = false;
  for (int step = 0; step < 100; ++step) {
    long prec = bits, expect = 0, least = 0;
    if (!force_full && m->gain >= 0 && m->last_g > 0) {
      expect = 2 * m->last_g - m->gain;  // the bits of this step's update
      long after = 2 * expect - m->gain;  // and of the error it leaves
      if (expect > m->last_g && after + guard < bits) prec = std::max(after + guard, 2 * guard);
      least = expect;
    } else if (!force_full) {
      // Without a factor learnt yet, a search that has been converging
      // leaves an error no larger than its last update.
      least = m->last_g;
    }
    force_full = false;
    // The update is A / D, so a relative error of 2^-e in D moves the new
    // estimate by 2^-e of the update: D needs only the bits below the
    // update that the step must get right, for an update of `least` bits.
    long dprec = least > 0 ? std::min(prec, std::max(prec - least, 0L) + 2 * guard) : prec;
    for (mpfr_ptr v : {m->zx, m->zy, t0, t1, t2, t3, t4, m->px, m->py})
      mpfr_set_prec(v, (mpfr_prec_t) prec);
    for (mpfr_ptr v : {m->dx, m->dy, m->s0, m->s1, m->ax_d, m->ay_d})
      mpfr_set_prec(v, (mpfr_prec_t) dprec);
    mpfr_set(m->px, m->nx, MPFR_RNDN);
    mpfr_set(m->py, m->ny, MPFR_RNDN);
    // only a step at full precision can end the search
    bool full = prec == bits;
    m->keep_orbit = full;
    if (!atom_orbit(m, period, m->px, m->py, true, abort_data, abort_fn)) return atom_stopped;
    complex_div(t2, t3, m->zx, m->zy, m->dx, m->dy, t4);
    mpfr_sub(t2, m->px, t2, MPFR_RNDN);
    mpfr_sub(t3, m->py, t3, MPFR_RNDN);
    if (m->stats) {
      m->stats->nucleus_steps += 1;
      m->stats->reduced_steps += full ? 0 : 1;
    }
    bool same = full && atom_agrees(m, t2, m->nx) && atom_agrees(m, t3, m->ny);
    long g = atom_update_bits(std::max(atom_difference_exponent(t2, m->px, t4),
                                       atom_difference_exponent(t3, m->py, t4)));
    // the offset of the new estimate from the one whose orbit was kept
    mpfr_sub(m->offx, t2, m->px, MPFR_RNDN);
    mpfr_sub(m->offy, t3, m->py, MPFR_RNDN);
    mpfr_set(m->cx, m->px, MPFR_RNDN);
    mpfr_set(m->cy, m->py, MPFR_RNDN);
    mpfr_set(m->nx, t2, MPFR_RNDN);
    mpfr_set(m->ny, t3, MPFR_RNDN);
    // D was precise enough when the update was no larger than it allowed
    // for, within the guard.
    bool adequate = dprec == prec || (g > 0 && g >= least - guard);
    bool whole = full && adequate;
    if (!adequate || (!full && (g == 0 || g < expect - 8))) {
      // less progress than foreseen (or none to measure): the next step
      // runs at full precision and learns again
      force_full = true;
    } else if (whole && m->last_full && m->last_g > 0 && g > 0) {
      m->gain = std::max(0L, 2 * m->last_g - g);
    }
    bool foreseen = !same && full && m->gain >= 0 && m->last_g > 0 && g >= m->last_g + 8 &&
                    2 * g - m->gain > h + 32;
    m->last_g = g;
    m->last_full = whole;
    if (foreseen) {
      // The kept orbit is then that of an estimate as far from the nucleus
      // as this last update. The bond search works in offsets from it, of a
      // few hundred bits: when the update is too large for those to resolve
      // sizes down to this pass's tolerance, with a margin for the errors
      // the bond's Newton system gathers, the bond search needs the orbit of
      // the nucleus estimate itself.
      mpfr_exp_t resolved = -(mpfr_exp_t) h + (mpfr_exp_t) mpfr_get_prec(m->offx) - 128;
      if (g >= -(long) resolved) return atom_converged;
      if (m->stats) m->stats->orbits += 1;
      m->keep_orbit = true;
      if (!atom_orbit(m, period, m->nx, m->ny, false, abort_data, abort_fn)) return atom_stopped;
      mpfr_set_zero(m->offx, 1);
      mpfr_set_zero(m->offy, 1);
      mpfr_set(m->cx, m->nx, MPFR_RNDN);
      mpfr_set(m->cy, m->ny, MPFR_RNDN);
      return atom_converged;
    }
    if (same) return atom_converged;
    // once the estimate is lost, further steps cannot bring it back
    if (!mpfr_number_p(m->nx) || !mpfr_number_p(m->ny)) return atom_diverged;
  }
  return atom_diverged;
}

// True when a bond search update from vold to vnew (offsets of `low` bits)
// is below half a unit in the last place of 1 at h bits, the tolerance of
// the nucleus, or lies within the last bits that the offsets carry.
bool atom_bond_agrees(mpfr_srcptr vnew, mpfr_srcptr vold, mpfr_prec_t h, mpfr_ptr d) {
  mpfr_sub(d, vnew, vold, MPFR_RNDN);
  if (mpfr_zero_p(d)) return true;
  if (!mpfr_regular_p(d)) return false;
  if (mpfr_get_exp(d) <= -(mpfr_exp_t) h - 1) return true;
  mpfr_exp_t scale = std::max(mpfr_regular_p(vnew) ? mpfr_get_exp(vnew) : mpfr_get_emin(),
                              mpfr_regular_p(vold) ? mpfr_get_exp(vold) : mpfr_get_emin());
  return mpfr_get_exp(d) <= scale - (mpfr_exp_t) mpfr_get_prec(d) + 8;
}

// The chains of a bond step's recurrences, in the order in which a lane
// that runs several of them makes its part of an iteration: each reads
// only values of chains before it in this order, and its own.
enum atom_chain { atom_chain_e, atom_chain_dw, atom_chain_db, atom_chain_dww, atom_chain_dwb,
                  atom_chains };

// The values of iteration k a bond step's chains hand to each other pass
// through rings of this many slots (a power of two), and a chain that
// catches up with a slower one waits for this many slots to come free.
// A chain tells the others of its progress once per `atom_bond_batch`
// iterations (and before it waits), since every such word read on another
// core costs its writer a transfer of the cache line.
const long atom_bond_ring = 128, atom_bond_room = 64, atom_bond_batch = 16;

// Values at one precision whose headers and digits lie in one block of
// whole cache lines, which no other thread's values share: the chains of
// a bond step write theirs at every iteration, and values of two chains in
// one line would pass it from core to core at each write.
struct atom_values {
  __mpfr_struct *v = nullptr;
  void *block = nullptr;
};

void atom_values_begin(atom_values *a, size_t n, mpfr_prec_t prec) {
  size_t digits = mpfr_custom_get_size(prec);
  size_t heads = (n * sizeof(__mpfr_struct) + 63) / 64 * 64;
  a->block = aligned_alloc(64, (heads + n * digits + 63) / 64 * 64);
  if (!a->block) throw std::bad_alloc();
  a->v = (__mpfr_struct *) a->block;
  for (size_t k = 0; k < n; ++k) {
    void *d = (char *) a->block + heads + k * digits;
    mpfr_custom_init(d, prec);
    mpfr_custom_init_set(&a->v[k], MPFR_ZERO_KIND, 0, prec, d);
  }
}

void atom_values_end(atom_values *a) {
  free(a->block);
  a->block = nullptr;
  a->v = nullptr;
}

// One bond step's iteration, split into chains that run ahead of each other
// through rings: the chain of e makes A_k = Z_k + e_k, which all the others
// read, those of dw and db hand dw_k and db_k on, and dww and dwb only take.
// Each chain has its own scratch values and running value (e, dww or dwb)
// and, on a cache line of its own, the count of iterations it has told the
// others it has done; each remembers what it last read of the others'
// counts, so that a chain running ahead reads them once per run of values
// rather than at every iteration.
struct atom_bond_lanes {
  atom_work *m;
  long period = 0, slots = 2;
  int lane_of[atom_chains] = {0, 0, 0, 0, 0};
  bool alone = true;  // all chains on the calling thread
  // A_k, dw_k and db_k in slot k % slots, real parts and then imaginary ones
  atom_values a, dw, db;
  struct alignas(64) chain {
    atom_values values;  // 5 scratch values, then the running value's two parts
    long done = 0;       // iterations done
    long seen[atom_chains];
  };
  chain chains[atom_chains];
  atom_counter told[atom_chains];
  std::atomic<bool> stop{false};
};

void atom_bond_lanes_begin(atom_bond_lanes *o, atom_work *m, long period, long slots) {
  mpfr_prec_t low = mpfr_get_prec(m->ex);
  o->m = m;
  o->period = period;
  o->slots = slots;
  for (atom_values *r : {&o->a, &o->dw, &o->db}) atom_values_begin(r, 2 * slots, low);
  for (auto &c : o->chains) atom_values_begin(&c.values, 7, low);
}

void atom_bond_lanes_end(atom_bond_lanes *o) {
  for (atom_values *r : {&o->a, &o->dw, &o->db}) atom_values_end(r);
  for (auto &c : o->chains) atom_values_end(&c.values);
}

mpfr_ptr atom_bond_slot(atom_bond_lanes *o, atom_values &ring, long k, int part) {
  return &ring.v[part * o->slots + (k & (o->slots - 1))];
}

// The running value of chain c, part `part`.
mpfr_ptr atom_bond_own(atom_bond_lanes *o, int c, int part) {
  return &o->chains[c].values.v[5 + part];
}

// Sets the start of a bond step: e_0 = w, dw_0 = 1, and the other
// derivatives 0.
void atom_bond_lanes_start(atom_bond_lanes *o) {
  atom_work *m = o->m;
  mpfr_set(atom_bond_own(o, atom_chain_e, 0), m->wx, MPFR_RNDN);
  mpfr_set(atom_bond_own(o, atom_chain_e, 1), m->wy, MPFR_RNDN);
  mpfr_set_ui(atom_bond_slot(o, o->dw, 0, 0), 1, MPFR_RNDN);
  mpfr_set_ui(atom_bond_slot(o, o->dw, 0, 1), 0, MPFR_RNDN);
  mpfr_set_ui(atom_bond_slot(o, o->db, 0, 0), 0, MPFR_RNDN);
  mpfr_set_ui(atom_bond_slot(o, o->db, 0, 1), 0, MPFR_RNDN);
  for (int c : {atom_chain_dww, atom_chain_dwb})
    for (int part = 0; part < 2; ++part) mpfr_set_ui(atom_bond_own(o, c, part), 0, MPFR_RNDN);
  for (int c = 0; c < atom_chains; ++c) {
    o->told[c].n.store(0, std::memory_order_relaxed);
    o->chains[c].done = 0;
    for (long &v : o->chains[c].seen) v = 0;
  }
}

// Tells the others the progress of every chain of `lane`.
void atom_bond_tell(atom_bond_lanes *o, int lane) {
  for (int c = 0; c < atom_chains; ++c)
    if (o->lane_of[c] == lane) o->told[c].n.store(o->chains[c].done, std::memory_order_release);
}

// For chain `reader`: true at once when chain `read` was last seen to have
// done `enough` iterations; otherwise, having told the others the progress
// of its lane (which they may be waiting for), waits until `read` has done
// `least` (at least `enough`). False when stopped.
bool atom_bond_wait_for(atom_bond_lanes *o, int reader, int read, long enough, long least) {
  // on one lane the chains' order alone keeps every value in time
  if (o->alone) return true;
  long &seen = o->chains[reader].seen[read];
  if (seen >= enough) return true;
  seen = o->told[read].n.load(std::memory_order_acquire);
  if (seen >= enough) return true;
  atom_bond_tell(o, o->lane_of[reader]);
  if (!atom_wait(o->told[read].n, least, o->stop)) return false;
  seen = o->told[read].n.load(std::memory_order_acquire);
  return true;
}

// Waits until chain `read` has done `least` iterations, for chain `reader`.
bool atom_bond_wait(atom_bond_lanes *o, int reader, int read, long least) {
  return atom_bond_wait_for(o, reader, read, least, least);
}

// Waits until the chains that read a ring value of chain `writer` have done
// `least` iterations, so that its slot may take a new value. Once it has
// to wait, it waits for room to run ahead again, but never for more than
// the writer has done (`k`), which those chains may need.
bool atom_bond_wait_room(atom_bond_lanes *o, int writer, long least, long k) {
  long room = std::min(least + atom_bond_room, k);
  for (int c = writer + 1; c < atom_chains; ++c) {
    bool reads = writer == atom_chain_e || (writer == atom_chain_dw && c != atom_chain_db) ||
                 (writer == atom_chain_db && c == atom_chain_dwb);
    if (reads && !atom_bond_wait_for(o, writer, c, least, room)) return false;
  }
  return true;
}

// Makes chain c's part of iteration k, once what it reads is made and the
// slot it writes is free; false when stopped. The operations are those of
// the whole iteration on one thread, so the values are the same whichever
// thread makes them.
bool atom_bond_chain_step(atom_bond_lanes *o, int c, long k) {
  atom_work *m = o->m;
  __mpfr_struct *v = o->chains[c].values.v;
  mpfr_ptr t0 = &v[0], t1 = &v[1], t2 = &v[2], t3 = &v[3], t4 = &v[4], ox = &v[5], oy = &v[6];
  mpfr_srcptr ax = atom_bond_slot(o, o->a, k, 0), ay = atom_bond_slot(o, o->a, k, 1);
  if (c != atom_chain_e && !atom_bond_wait(o, c, atom_chain_e, k + 1)) return false;
  switch (c) {
    case atom_chain_e: {
      // A_k goes into the slot of A_(k-slots)
      if (!atom_bond_wait_room(o, c, k + 1 - o->slots, k)) return false;
      mpfr_srcptr zx = atom_orbit_x(m, k), zy = atom_orbit_y(m, k);
      mpfr_ptr rx = atom_bond_slot(o, o->a, k, 0), ry = atom_bond_slot(o, o->a, k, 1);
      // the iterate A = Z + e
      mpfr_add(rx, zx, ox, MPFR_RNDN);
      mpfr_add(ry, zy, oy, MPFR_RNDN);
      // e <- (Z + A) e + (b - c0): the offset of A^2 + b from Z^2 + c0
      mpfr_add(t2, zx, rx, MPFR_RNDN);
      mpfr_add(t3, zy, ry, MPFR_RNDN);
      atom_complex_mul_rounded(t0, t1, t2, t3, ox, oy, t4);
      mpfr_add(ox, t0, m->bx, MPFR_RNDN);
      mpfr_add(oy, t1, m->by, MPFR_RNDN);
      break;
    }
    case atom_chain_dw:
    case atom_chain_db: {
      atom_values &ring = c == atom_chain_dw ? o->dw : o->db;
      // the new value goes into the slot of the one slots - 1 before it
      if (!atom_bond_wait_room(o, c, k + 2 - o->slots, k)) return false;
      mpfr_ptr nx = atom_bond_slot(o, ring, k + 1, 0), ny = atom_bond_slot(o, ring, k + 1, 1);
      atom_complex_mul_rounded(t0, t1, ax, ay, atom_bond_slot(o, ring, k, 0),
                               atom_bond_slot(o, ring, k, 1), t4);
      if (c == atom_chain_dw) {
        // dw <- 2 A dw
        mpfr_mul_2ui(nx, t0, 1, MPFR_RNDN);
        mpfr_mul_2ui(ny, t1, 1, MPFR_RNDN);
      } else {
        // db <- 2 A db + 1
        mpfr_mul_2ui(nx, t0, 1, MPFR_RNDN);
        mpfr_add_ui(nx, nx, 1, MPFR_RNDN);
        mpfr_mul_2ui(ny, t1, 1, MPFR_RNDN);
      }
      break;
    }
    case atom_chain_dww: {
      if (!atom_bond_wait(o, c, atom_chain_dw, k)) return false;
      // dww <- 2 (dw^2 + A dww)
      atom_complex_sqr_rounded(t0, t1, atom_bond_slot(o, o->dw, k, 0),
                               atom_bond_slot(o, o->dw, k, 1), t4);
      atom_complex_mul_rounded(t2, t3, ax, ay, ox, oy, t4);
      mpfr_add(ox, t0, t2, MPFR_RNDN);
      mpfr_mul_2ui(ox, ox, 1, MPFR_RNDN);
      mpfr_add(oy, t1, t3, MPFR_RNDN);
      mpfr_mul_2ui(oy, oy, 1, MPFR_RNDN);
      break;
    }
    default: {
      if (!atom_bond_wait(o, c, atom_chain_dw, k) || !atom_bond_wait(o, c, atom_chain_db, k))
        return false;
      // dwb <- 2 (A dwb + dw db)
      atom_complex_mul_rounded(t0, t1, ax, ay, ox, oy, t4);
      atom_complex_mul_rounded(t2, t3, atom_bond_slot(o, o->dw, k, 0),
                               atom_bond_slot(o, o->dw, k, 1), atom_bond_slot(o, o->db, k, 0),
                               atom_bond_slot(o, o->db, k, 1), t4);
      mpfr_add(ox, t0, t2, MPFR_RNDN);
      mpfr_mul_2ui(ox, ox, 1, MPFR_RNDN);
      mpfr_add(oy, t1, t3, MPFR_RNDN);
      mpfr_mul_2ui(oy, oy, 1, MPFR_RNDN);
      break;
    }
  }
  o->chains[c].done = k + 1;
  if ((k + 1) % atom_bond_batch == 0 || k + 1 == o->period)
    o->told[c].n.store(k + 1, std::memory_order_release);
  return true;
}

// Runs lane `lane` of a bond step: its chains' parts of every iteration in
// order. Lane 0 calls the abort callback once per iteration. False when
// stopped.
bool atom_bond_lanes_run(atom_bond_lanes *o, int lane, void *abort_data, abort_t abort_fn) {
  for (long k = 0; k < o->period; ++k) {
    if (lane == 0 && atom_aborted(abort_data, abort_fn)) return false;
    for (int c = 0; c < atom_chains; ++c)
      if (o->lane_of[c] == lane && !atom_bond_chain_step(o, c, k)) return false;
  }
  return true;
}

// Splits the chains over up to `cores` lanes so that the slowest lane
// makes as few products per iteration as can be had (e: 4, dw: 4, db: 4,
// dww: 7, dwb: 8); returns the number of lanes.
int atom_bond_lanes_split(atom_bond_lanes *o, int cores) {
  static const int splits[4][atom_chains] = {
      {0, 0, 0, 0, 0},  // one lane
      {0, 0, 1, 0, 1},  // e, dw, dww: 15; db, dwb: 12
      {0, 1, 0, 1, 2},  // e, db: 8; dw, dww: 11; dwb: 8
      {0, 1, 1, 2, 3},  // e: 4; dw, db: 8; dww: 7; dwb: 8
  };
  int lanes = std::max(1, std::min(cores, 4));
  std::copy(splits[lanes - 1], splits[lanes - 1] + atom_chains, o->lane_of);
  o->alone = lanes == 1;
  return lanes;
}

// The period from which a bond step runs its chains on several threads:
// below it the threads' wake-up costs about what they save.
const int atom_bond_threaded_period = 256;

// One bond step's iteration from w and b: A_p's offset e from the orbit of
// c0 into (ex, ey), and its derivatives into dw, dww, db and dwb; false
// when the abort callback asked to stop.
bool atom_bond_iterate(atom_bond_lanes *o, int lanes, void *abort_data, abort_t abort_fn) {
  atom_work *m = o->m;
  atom_bond_lanes_start(o);
  o->stop.store(false, std::memory_order_relaxed);
  if (lanes > 1)
    atom_crew_start(&m->crew, lanes - 1,
                    [o](int lane) { atom_bond_lanes_run(o, lane, nullptr, nullptr); });
  bool going = atom_bond_lanes_run(o, 0, abort_data, abort_fn);
  if (!going) o->stop.store(true, std::memory_order_relaxed);
  if (lanes > 1) atom_crew_finish(&m->crew);
  if (!going) return false;
  mpfr_set(m->ex, atom_bond_own(o, atom_chain_e, 0), MPFR_RNDN);
  mpfr_set(m->ey, atom_bond_own(o, atom_chain_e, 1), MPFR_RNDN);
  mpfr_set(m->dwwx, atom_bond_own(o, atom_chain_dww, 0), MPFR_RNDN);
  mpfr_set(m->dwwy, atom_bond_own(o, atom_chain_dww, 1), MPFR_RNDN);
  mpfr_set(m->dwbx, atom_bond_own(o, atom_chain_dwb, 0), MPFR_RNDN);
  mpfr_set(m->dwby, atom_bond_own(o, atom_chain_dwb, 1), MPFR_RNDN);
  mpfr_set(m->dwx, atom_bond_slot(o, o->dw, o->period, 0), MPFR_RNDN);
  mpfr_set(m->dwy, atom_bond_slot(o, o->dw, o->period, 1), MPFR_RNDN);
  mpfr_set(m->dbx, atom_bond_slot(o, o->db, o->period, 0), MPFR_RNDN);
  mpfr_set(m->dby, atom_bond_slot(o, o->db, o->period, 1), MPFR_RNDN);
  return true;
}

// Newton's method in two complex variables for the bond point b, where the
// period-p cycle through w has multiplier -1: A(w, b) = w and dA/dw = -1,
// with A the p-th iterate of w under z^2 + b. Started from w = b = n, or
// with `warm` from the w and b of the last search: a bond point found by the
// previous pass lies near this one's, so Newton's method from it may need a
// step fewer (beside the period-998 minibrot it does).
//
// The bond point lies a component's size from the nucleus, which at a deep
// zoom is thousands of bits below the nucleus's own scale, but it decides
// only the size, which needs a few bits. So the search works in offsets
// from the orbit of c0 that the nucleus search left (perturbation: with
// A = Z + e, e <- (Z + A) e + (b - c0)), at a precision that carries the
// size with a wide margin, independent of the nucleus's precision: each of
// its steps then costs a small fraction of a nucleus step.
atom_newton atom_bond(atom_work *m, int period, mpfr_prec_t h, bool warm, void *abort_data,
                      abort_t abort_fn) {
  mpfr_ptr t0 = m->u[0], t1 = m->u[1], t2 = m->u[2], t3 = m->u[3], t4 = m->u[4],
           t5 = m->u[5], t6 = m->u[6], t7 = m->u[7], t8 = m->u[8], t9 = m->u[9];
  if (warm) {
    // the last w and b, moved to offsets from the present c0
    mpfr_sub(m->zx, m->bond_cx, m->cx, MPFR_RNDN);
    mpfr_sub(m->zy, m->bond_cy, m->cy, MPFR_RNDN);
    mpfr_add(m->wx, m->wx, m->zx, MPFR_RNDN);
    mpfr_add(m->wy, m->wy, m->zy, MPFR_RNDN);
    mpfr_add(m->bx, m->bx, m->zx, MPFR_RNDN);
    mpfr_add(m->by, m->by, m->zy, MPFR_RNDN);
  } else {
    // w = b = n, as offsets from c0
    mpfr_set(m->wx, m->offx, MPFR_RNDN);
    mpfr_set(m->wy, m->offy, MPFR_RNDN);
    mpfr_set(m->bx, m->offx, MPFR_RNDN);
    mpfr_set(m->by, m->offy, MPFR_RNDN);
  }
  mpfr_set(m->bond_cx, m->cx, MPFR_RNDN);
  mpfr_set(m->bond_cy, m->cy, MPFR_RNDN);
  // The chains of each step's iteration run on threads of their own when
  // cores that no other work holds can be had, on the calling thread
  // otherwise (where two slots hold a ring's values).
  atom_bond_lanes o;
  int cores = atom_threads_usable() && period >= atom_bond_threaded_period ? atom_idle_cores() : 1;
  int lanes = atom_bond_lanes_split(&o, cores);
  if (lanes > 1 && !atom_crew_grow(&m->crew, lanes - 1)) lanes = atom_bond_lanes_split(&o, 1);
  atom_bond_lanes_begin(&o, m, period, lanes > 1 ? atom_bond_ring : 2);
  std::unique_ptr<atom_bond_lanes, void (*)(atom_bond_lanes *)> hold(&o, atom_bond_lanes_end);
  long last_u = atom_no_exponent, least_u = LONG_MAX / 2;
  int stalled = 0;
  for (int step = 0; step < 100; ++step) {
    if (m->stats) m->stats->bond_steps += 1;
    if (!atom_bond_iterate(&o, lanes, abort_data, abort_fn)) return atom_stopped;
    // F = A - w = (Z_(p+1) - Z_1) + e - (w - c0), where Z_(p+1) - Z_1 = Z_p^2
    mpfr_srcptr zpx = atom_orbit_x(m, period - 1), zpy = atom_orbit_y(m, period - 1);
    complex_sqr(t0, t1, zpx, zpy);
    mpfr_add(t0, t0, m->ex, MPFR_RNDN);
    mpfr_add(t1, t1, m->ey, MPFR_RNDN);
    mpfr_sub(t0, t0, m->wx, MPFR_RNDN);
    mpfr_sub(t1, t1, m->wy, MPFR_RNDN);
    // Jacobian determinant (dw - 1) dwb - dww db
    mpfr_sub_ui(t4, m->dwx, 1, MPFR_RNDN);
    complex_mul(t2, t3, t4, m->dwy, m->dwbx, m->dwby);
    complex_mul(t5, t6, m->dwwx, m->dwwy, m->dbx, m->dby);
    mpfr_sub(t2, t2, t5, MPFR_RNDN);
    mpfr_sub(t3, t3, t6, MPFR_RNDN);
    // w' = w - (dwb F - db (dw + 1)) / det, into (t6, t7)
    complex_mul(t4, t5, m->dwbx, m->dwby, t0, t1);
    mpfr_add_ui(t8, m->dwx, 1, MPFR_RNDN);
    complex_mul(t6, t7, m->dbx, m->dby, t8, m->dwy);
    mpfr_sub(t4, t4, t6, MPFR_RNDN);
    mpfr_sub(t5, t5, t7, MPFR_RNDN);
    complex_div(t6, t7, t4, t5, t2, t3, t8);
    mpfr_sub(t6, m->wx, t6, MPFR_RNDN);
    mpfr_sub(t7, m->wy, t7, MPFR_RNDN);
    // b' = b - ((dw - 1)(dw + 1) - dww F) / det, into (dwb); db and dwb are
    // free now
    complex_sqr(t4, t5, m->dwx, m->dwy);
    mpfr_sub_ui(t4, t4, 1, MPFR_RNDN);
    complex_mul(m->dbx, m->dby, m->dwwx, m->dwwy, t0, t1);
    mpfr_sub(t4, t4, m->dbx, MPFR_RNDN);
    mpfr_sub(t5, t5, m->dby, MPFR_RNDN);
    complex_div(m->dwbx, m->dwby, t4, t5, t2, t3, t8);
    mpfr_sub(m->dwbx, m->bx, m->dwbx, MPFR_RNDN);
    mpfr_sub(m->dwby, m->by, m->dwby, MPFR_RNDN);
    bool same = atom_bond_agrees(m->dwbx, m->bx, h, t9) &&
                atom_bond_agrees(m->dwby, m->by, h, t9) && atom_bond_agrees(t6, m->wx, h, t9) &&
                atom_bond_agrees(t7, m->wy, h, t9);
    // Once the iteration converges quadratically, the error left after an
    // update of size 2^u is about K 2^(2u), with K about the inverse of the
    // component's size. When that lies far below the agreement tolerance,
    // the step that would only confirm it is left out; the updates must
    // have been shrinking fast for the estimate to hold.
    long u = std::max(std::max(atom_difference_exponent(m->dwbx, m->bx, t9),
                               atom_difference_exponent(m->dwby, m->by, t9)),
                      std::max(atom_difference_exponent(t6, m->wx, t9),
                               atom_difference_exponent(t7, m->wy, t9)));
    long size = std::max(atom_difference_exponent(m->offx, m->dwbx, t9),
                         atom_difference_exponent(m->offy, m->dwby, t9));
    if (!same && step > 0 && u != atom_no_exponent && size != atom_no_exponent &&
        u <= last_u - 8 && 2 * u - size + 16 < -(long) h - 16)
      same = true;
    last_u = u;
    // Far from its root Newton's method wanders: updates that stop
    // shrinking for several steps will not converge within the limit.
    if (u <= least_u - 4) {
      least_u = u;
      stalled = 0;
    } else if (++stalled >= 3 && !same) {
      return atom_diverged;
    }
    mpfr_swap(m->bx, m->dwbx);
    mpfr_swap(m->by, m->dwby);
    mpfr_swap(m->wx, t6);
    mpfr_swap(m->wy, t7);
    if (same) return atom_converged;
    if (!mpfr_number_p(m->bx) || !mpfr_number_p(m->by) ||
        !mpfr_number_p(m->wx) || !mpfr_number_p(m->wy))
      return atom_diverged;
  }
  return atom_diverged;
}

// The next refinement's nucleus search, run ahead on a second thread while
// the bond search of the present one decides whether it is needed: when
// that ends with the size unknown or unresolved, the next refinement
// doubles the precision, and its nucleus search depends only on the
// nucleus just found. Its own values, so that the two share nothing but
// what they read before it starts. The abort callback stays on the calling
// thread: the search ahead counts its calls (`made`), and once it is taken
// the calling thread makes them, one per count, as the search would have.
struct atom_ahead {
  atom_work m;
  atom_stats stats;
  std::atomic<long> made{0};
  std::atomic<bool> stop{false}, finished{false};
  // While the bond search runs beside it, which may well make it needless,
  // it leaves that search a core of its own.
  std::atomic<bool> beside{true};
  atom_newton result = atom_diverged;
  std::thread worker;
  bool begun = false;  // m holds values
  ~atom_ahead();
};

// The search ahead's abort callback: counts the call, and stops it when
// asked to.
bool atom_ahead_count(void *data) {
  atom_ahead *a = (atom_ahead *) data;
  a->made.fetch_add(1, std::memory_order_release);
  return a->stop.load(std::memory_order_relaxed);
}

// Starts the nucleus search of the refinement at `bits` from the nucleus
// and what the Newton steps have learnt in m, as the search loop would
// begin it; false when no thread can be had.
bool atom_ahead_start(atom_ahead *a, const atom_work *m, mpfr_prec_t bits, mpfr_prec_t low,
                      int period) {
  atom_work_begin(&a->m, bits, std::min(bits, low), period);
  a->begun = true;
  mpfr_set(a->m.nx, m->nx, MPFR_RNDN);
  mpfr_set(a->m.ny, m->ny, MPFR_RNDN);
  mpfr_prec_t h = std::max<mpfr_prec_t>(bits - 32, MPFR_PREC_MIN);
  mpfr_set_prec(a->m.agree_a, h);
  mpfr_set_prec(a->m.agree_b, h);
  a->m.last_g = m->last_g;
  a->m.gain = m->gain;
  a->m.last_full = m->last_full;
  a->m.stats = m->stats ? &a->stats : nullptr;
  a->m.beside = &a->beside;
  try {
    a->worker = std::thread([a, period]() {
      a->result = atom_nucleus(&a->m, period, a, atom_ahead_count);
      a->finished.store(true, std::memory_order_release);
    });
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

// Stops the search ahead, if it runs, and frees its values.
void atom_ahead_end(atom_ahead *a) {
  a->stop.store(true, std::memory_order_relaxed);
  if (a->worker.joinable()) a->worker.join();
  if (a->begun) atom_work_end(&a->m);
  a->begun = false;
}

atom_ahead::~atom_ahead() { atom_ahead_end(this); }

// Takes the search ahead as the nucleus search of m's refinement (m raised
// to its precision): makes the abort callback's calls as it counts them,
// waits for its end and moves its nucleus, orbit and what it learnt into m.
// Its outcome, or atom_stopped when the callback asked to stop (m then has
// its estimate so far).
atom_newton atom_ahead_take(atom_ahead *a, atom_work *m, void *abort_data, abort_t abort_fn) {
  long used = 0;
  bool stopped = false;
  a->beside.store(false, std::memory_order_relaxed);
  for (int spin = 0;; ++spin) {
    bool finished = a->finished.load(std::memory_order_acquire);
    long made = a->made.load(std::memory_order_acquire);
    for (; used < made && !stopped; ++used) stopped = atom_aborted(abort_data, abort_fn);
    if (stopped || (finished && used == made)) break;
    if (spin > 64) std::this_thread::yield();
  }
  if (stopped) a->stop.store(true, std::memory_order_relaxed);
  a->worker.join();
  atom_work &w = a->m;
  for (auto v : {std::make_pair(m->nx, w.nx), std::make_pair(m->ny, w.ny),
                 std::make_pair(m->zx, w.zx), std::make_pair(m->zy, w.zy),
                 std::make_pair(m->dx, w.dx), std::make_pair(m->dy, w.dy),
                 std::make_pair(m->cx, w.cx), std::make_pair(m->cy, w.cy),
                 std::make_pair(m->offx, w.offx), std::make_pair(m->offy, w.offy)})
    mpfr_swap(v.first, v.second);
  std::swap(m->orbit, w.orbit);
  m->last_g = w.last_g;
  m->gain = w.gain;
  m->last_full = w.last_full;
  if (m->stats) {
    m->stats->nucleus_steps += a->stats.nucleus_steps;
    m->stats->reduced_steps += a->stats.reduced_steps;
    m->stats->orbits += a->stats.orbits;
  }
  return stopped ? atom_stopped : a->result;
}

}  // namespace

bool atom_wait(const std::atomic<long> &count, long least, const std::atomic<bool> &stop) {
  for (int spin = 0; count.load(std::memory_order_acquire) < least; ++spin) {
    if (stop.load(std::memory_order_relaxed)) return false;
    if (spin > 64) std::this_thread::yield();
  }
  return true;
}

void atom_complex_mul_rounded(mpfr_ptr rx, mpfr_ptr ry, mpfr_srcptr ax, mpfr_srcptr ay,
                              mpfr_srcptr bx, mpfr_srcptr by, mpfr_ptr u) {
  mpfr_mul(rx, ax, bx, MPFR_RNDN);
  mpfr_mul(u, ay, by, MPFR_RNDN);
  mpfr_sub(rx, rx, u, MPFR_RNDN);
  mpfr_mul(ry, ax, by, MPFR_RNDN);
  mpfr_mul(u, ay, bx, MPFR_RNDN);
  mpfr_add(ry, ry, u, MPFR_RNDN);
}

void atom_complex_sqr_rounded(mpfr_ptr rx, mpfr_ptr ry, mpfr_srcptr ax, mpfr_srcptr ay,
                              mpfr_ptr u) {
  mpfr_sqr(rx, ax, MPFR_RNDN);
  mpfr_sqr(u, ay, MPFR_RNDN);
  mpfr_sub(rx, rx, u, MPFR_RNDN);
  mpfr_mul(ry, ax, ay, MPFR_RNDN);
  mpfr_mul_2ui(ry, ry, 1, MPFR_RNDN);
}

// The cores atom_threads_assume said to count as free; 0 to ask the
// system. The module's only mutable global.
static std::atomic<int> atom_assumed_idle{0};

int atom_idle_cores() {
  int assumed = atom_assumed_idle.load(std::memory_order_relaxed);
  return assumed > 0 ? std::min(assumed, utility_cores()) : utility_idle_cores();
}

void atom_threads_assume(int idle) { atom_assumed_idle.store(std::max(idle, 0)); }

bool atom_threads_usable() {
  static const bool usable = mpfr_buildopt_tls_p() && utility_cores() > 1;
  return usable;
}

int did_escaped(const mpfr_t x, const mpfr_t y) {
  if (!mpfr_number_p(x) || !mpfr_number_p(y)) return 1;
  // the exponent of zero is meaningless, and zero never escapes
  if (mpfr_regular_p(x) && mpfr_get_exp(x) > 10) return 1;
  if (mpfr_regular_p(y) && mpfr_get_exp(y) > 10) return 1;
  return 0;
}

int crosses_positive_real_axis(const mpfr_t ax, const mpfr_t ay,
                               const mpfr_t bx, const mpfr_t by) {
  // Half-open sides: a point on the axis is above it. A polygon through the
  // axis at a vertex thus changes side once, where signs of -1, 0 and +1
  // would count both edges at that vertex and lose the crossing. NaN has
  // sign 0 (MPFR raises its range flag) and so counts as above too.
  bool a_below = mpfr_sgn(ay) < 0;
  bool b_below = mpfr_sgn(by) < 0;
  if (a_below == b_below) return 0;
  mpfr_prec_t prec = mpfr_get_prec(ax);
  mpfr_temp dx(prec), dy(prec), q(prec);
  mpfr_sub(dx, bx, ax, MPFR_RNDN);
  mpfr_sub(dy, by, ay, MPFR_RNDN);
  // The segment meets the axis at ax - ay dx / dy, which is positive exactly
  // when dy ax - dx ay has the sign of dy.
  mpfr_fmms(q, dy, ax, dx, ay, MPFR_RNDN);
  int side = mpfr_sgn(dy.v);  // 0 only for NaN, as the ends are on two sides
  return side != 0 && mpfr_sgn(q.v) == side;
}

int surrounds_origin(const mpfr_t ax, const mpfr_t ay, const mpfr_t bx,
                     const mpfr_t by, const mpfr_t cx, const mpfr_t cy,
                     const mpfr_t dx, const mpfr_t dy) {
  int crossings = crosses_positive_real_axis(ax, ay, bx, by) +
                  crosses_positive_real_axis(bx, by, cx, cy) +
                  crosses_positive_real_axis(cx, cy, dx, dy) +
                  crosses_positive_real_axis(dx, dy, ax, ay);
  return crossings & 1;
}

namespace {

// The precision from which the period search iterates the box's centre
// alone at full precision and its corners as offsets from it.
const mpfr_prec_t atom_box_offset_bits = 512;

// The periods an orbit of the period search may run ahead of the winding
// tests on a thread of its own (a power of two), and the room it waits for
// once it is that far ahead: it then writes its values in runs, which the tests read from
// cache lines it no longer writes.
const long atom_box_ring = 256, atom_box_room = 64;

// The periods the search makes on the calling thread alone before it
// spreads over threads.
const long atom_box_alone = 1024;

// One orbit of the period search: a corner of the box, or its centre. Its
// values z_1, z_2, ... pass through a ring (z_n in slot n % slots, real
// parts and then imaginary ones), each with flags saying whether it escaped
// and whether it lies below the real axis, which is all that most winding
// tests need.
struct atom_box_orbit {
  std::vector<__mpfr_struct> ring;
  std::vector<unsigned char> flags;
  mpfr_t cx, cy;  // its point
  mpfr_t t0, t1;  // scratch at the search's precision
  // A corner iterated as its offset from the centre's orbit O: the offset
  // e, O of the period before at e's precision, and scratch values.
  mpfr_t ex, ey, lx, ly, u0, u1, u2, u3;
  bool offsets = false;
  bool subtract_x = false, subtract_y = false;  // the corner's side of the centre
  bool threaded = false;  // on a thread of its own, else on the calling one
  long last = LONG_MAX;  // the period after which it makes no values (it escaped)
  // what its lane last read of the others' progress
  long seen_centre = 0, seen_tested = 0, seen_made[4] = {0, 0, 0, 0};
  alignas(64) std::atomic<long> made{0};  // periods whose values are in the ring
};

const unsigned char atom_box_escaped = 1, atom_box_below = 2;

// The period search: the four corners counter-clockwise from the lower
// left, and at deep zooms the centre, each advanced by the calling thread
// or by a thread of its own. The calling thread alone makes the winding
// tests and the abort callback's calls, in order of the periods.
struct atom_box {
  atom_box_orbit orbit[5];
  int orbits = 4;  // 5 with the centre
  long slots = 2, maxperiod = 0;
  mpfr_t dr;  // the half-side, at the offsets' precision
  alignas(64) std::atomic<long> tested{0};  // periods the winding tests are done with
  std::atomic<bool> stop{false};
};

const int atom_box_centre = 4;

// The slot of period n: the rings hold a power of two of them.
long atom_box_slot(const atom_box *b, long n) { return n & (b->slots - 1); }

mpfr_ptr atom_box_x(atom_box *b, atom_box_orbit *o, long n) { return &o->ring[atom_box_slot(b, n)]; }
mpfr_ptr atom_box_y(atom_box *b, atom_box_orbit *o, long n) {
  return &o->ring[b->slots + atom_box_slot(b, n)];
}

void atom_box_begin(atom_box *b, mpfr_srcptr cx, mpfr_srcptr cy, mpfr_srcptr r, long slots) {
  mpfr_prec_t prec = mpfr_get_prec(cx);
  b->slots = slots;
  b->orbits = prec >= atom_box_offset_bits ? 5 : 4;
  mpfr_init2(b->dr, atom_bond_bits);
  mpfr_set(b->dr, r, MPFR_RNDN);
  for (int j = 0; j < 5; ++j) {
    atom_box_orbit *o = &b->orbit[j];
    o->ring.resize(2 * slots);
    for (__mpfr_struct &v : o->ring) mpfr_init2(&v, prec);
    o->flags.assign(slots, 0);
    mpfr_inits2(prec, o->cx, o->cy, o->t0, o->t1, (mpfr_ptr) 0);
    mpfr_inits2(atom_bond_bits, o->ex, o->ey, o->lx, o->ly, o->u0, o->u1, o->u2, o->u3,
                (mpfr_ptr) 0);
    for (mpfr_ptr v : {atom_box_x(b, o, 0), atom_box_y(b, o, 0), o->ex, o->ey, o->lx, o->ly})
      mpfr_set_ui(v, 0, MPFR_RNDN);
    o->offsets = j != atom_box_centre && b->orbits == 5;
    o->subtract_x = j == 0 || j == 3;
    o->subtract_y = j == 0 || j == 1;
    if (j == atom_box_centre) {
      mpfr_set(o->cx, cx, MPFR_RNDN);
      mpfr_set(o->cy, cy, MPFR_RNDN);
    } else {
      (o->subtract_x ? mpfr_sub : mpfr_add)(o->cx, cx, r, MPFR_RNDN);
      (o->subtract_y ? mpfr_sub : mpfr_add)(o->cy, cy, r, MPFR_RNDN);
    }
  }
}

void atom_box_end(atom_box *b) {
  mpfr_clear(b->dr);
  for (atom_box_orbit &o : b->orbit) {
    for (__mpfr_struct &v : o.ring) mpfr_clear(&v);
    mpfr_clears(o.cx, o.cy, o.t0, o.t1, o.ex, o.ey, o.lx, o.ly, o.u0, o.u1, o.u2, o.u3,
                (mpfr_ptr) 0);
  }
}

// Makes z_n of orbit j once its ring has room and, for a corner iterated
// as an offset, the centre's z_n is made; false when stopped. At deep zooms
// the four corner orbits differ from the centre's only far below its
// leading bits: the centre's orbit O is iterated at full precision and
// each corner's as its offset e from it, e <- (2 O + e) e + (corner -
// centre), in a few hundred bits, which carries the box's shape with a
// wide margin; the corners' values O + e are formed at full precision for
// the tests. Once the centre escapes, offsets as large as the orbit would
// lose their bits, and the corners go on at full precision from where they
// are.
bool atom_box_step(atom_box *b, int j, long n) {
  atom_box_orbit *o = &b->orbit[j], *c = &b->orbit[atom_box_centre];
  // The slot of z_n held z_(n-slots), which the tests (the centre's: the
  // corners) must be done with. Once that is waited for, the orbit waits
  // for room to run ahead again, but never for more than what it has made.
  long free = n - b->slots, room = std::min(free + atom_box_room, n - 1);
  if (j == atom_box_centre) {
    for (int k = 0; k < 4; ++k)
      if (!atom_wait_from(b->orbit[k].made, free, room, o->seen_made[k], b->stop)) return false;
  } else if (!atom_wait_from(b->tested, free, room, o->seen_tested, b->stop)) {
    return false;
  }
  mpfr_ptr zx = atom_box_x(b, o, n), zy = atom_box_y(b, o, n);
  if (j != atom_box_centre && o->offsets) {
    if (!atom_wait_from(c->made, n, n, o->seen_centre, b->stop)) return false;
    // e <- (2 O + e) e + d, with the orbit before its update
    mpfr_mul_2ui(o->u0, o->lx, 1, MPFR_RNDN);
    mpfr_add(o->u0, o->u0, o->ex, MPFR_RNDN);
    mpfr_mul_2ui(o->u1, o->ly, 1, MPFR_RNDN);
    mpfr_add(o->u1, o->u1, o->ey, MPFR_RNDN);
    complex_mul(o->u2, o->u3, o->u0, o->u1, o->ex, o->ey);
    (o->subtract_x ? mpfr_sub : mpfr_add)(o->ex, o->u2, b->dr, MPFR_RNDN);
    (o->subtract_y ? mpfr_sub : mpfr_add)(o->ey, o->u3, b->dr, MPFR_RNDN);
    mpfr_srcptr ox = atom_box_x(b, c, n), oy = atom_box_y(b, c, n);
    mpfr_add(zx, ox, o->ex, MPFR_RNDN);
    mpfr_add(zy, oy, o->ey, MPFR_RNDN);
    mpfr_set(o->lx, ox, MPFR_RNDN);
    mpfr_set(o->ly, oy, MPFR_RNDN);
    o->offsets = !did_escaped(ox, oy);
  } else {
    complex_sqr_orbit(o->t0, o->t1, atom_box_x(b, o, n - 1), atom_box_y(b, o, n - 1));
    mpfr_add(zx, o->t0, o->cx, MPFR_RNDN);
    mpfr_add(zy, o->t1, o->cy, MPFR_RNDN);
  }
  bool escaped = did_escaped(zx, zy);
  if (escaped) o->last = n;
  o->flags[atom_box_slot(b, n)] =
      (escaped ? atom_box_escaped : 0) | (mpfr_sgn(zy) < 0 ? atom_box_below : 0);
  o->made.store(n, std::memory_order_release);
  return true;
}

// Makes the values of period n of the orbits left to the calling thread,
// the centre first.
void atom_box_here(atom_box *b, long n) {
  for (int j = b->orbits - 1; j >= 0; --j)
    if (!b->orbit[j].threaded && b->orbit[j].last >= n) atom_box_step(b, j, n);
}

// An orbit on a thread of its own: its periods from `first`, in order,
// until it escapes, the last period is made or the search stops.
void atom_box_run(atom_box *b, int j, long first) {
  for (long n = first; n <= b->maxperiod && b->orbit[j].last >= n; ++n)
    if (!atom_box_step(b, j, n)) return;
}

// Gives up to `threads` of the orbits still going after period n to
// threads of their own, as far as threads can be had; the
// others stay on the calling thread.
void atom_box_spread(atom_box *b, std::vector<std::thread> *workers, long n, int threads) {
  // wider rings, holding the values of period n, which the next reads
  for (int j = 0; j < 5; ++j) {
    atom_box_orbit *o = &b->orbit[j];
    std::vector<__mpfr_struct> ring(2 * atom_box_ring);
    for (long k = 0; k < atom_box_ring; ++k) {
      mpfr_init2(&ring[k], mpfr_get_prec(o->cx));
      mpfr_init2(&ring[atom_box_ring + k], mpfr_get_prec(o->cx));
    }
    mpfr_swap(&ring[n & (atom_box_ring - 1)], atom_box_x(b, o, n));
    mpfr_swap(&ring[atom_box_ring + (n & (atom_box_ring - 1))], atom_box_y(b, o, n));
    for (__mpfr_struct &v : o->ring) mpfr_clear(&v);
    o->ring.swap(ring);
    o->flags.assign(atom_box_ring, 0);
  }
  b->slots = atom_box_ring;
  workers->reserve(b->orbits);
  try {
    for (int j = 0; j < b->orbits && (int) workers->size() < threads; ++j) {
      if (b->orbit[j].last <= n) continue;
      workers->emplace_back([b, j, n]() { atom_box_run(b, j, n + 1); });
      b->orbit[j].threaded = true;
    }
  } catch (const std::system_error &) {
    // no more threads to be had: the orbits left go on here
  }
}

}  // namespace

unsigned boxperiod(const mpfr_t cx, const mpfr_t cy, const mpfr_t r,
                   unsigned maxperiod, void *abort_data, abort_t abort_fn) {
  atom_box b;
  // Once the search has gone on for a while (threads take longer to start
  // than short searches take), orbits run ahead on threads of their own,
  // as many as there are cores that no other work holds, while the calling
  // thread tests the periods and makes the orbits left, one period at a
  // time, by the same operations. Only the corners at a view's own
  // precision: as offsets, every corner needs the centre's values of each
  // period, whose hand-off from core to core costs more than it saves.
  bool threads = atom_threads_usable() && mpfr_get_prec(cx) < atom_box_offset_bits;
  atom_box_begin(&b, cx, cy, r, 2);
  b.maxperiod = maxperiod;
  std::vector<std::thread> workers;
  unsigned result = 0;
  long seen[4] = {0, 0, 0, 0};
  for (long n = 1; n <= (long) maxperiod; ++n) {
    atom_box_here(&b, n);
    // the corners in order: an escape of an earlier one ends the search
    bool escaped = false;
    unsigned char below = 0;
    for (int k = 0; k < 4 && !escaped; ++k) {
      atom_wait_from(b.orbit[k].made, n, n, seen[k], b.stop);
      unsigned char f = b.orbit[k].flags[atom_box_slot(&b, n)];
      escaped = f & atom_box_escaped;
      below |= (f & atom_box_below) << k;
    }
    if (escaped) break;
    // with all four on one side of the real axis no edge crosses it
    if (below != 0 && below != 0x1e && surrounds_origin(atom_box_x(&b, &b.orbit[0], n),
                   atom_box_y(&b, &b.orbit[0], n), atom_box_x(&b, &b.orbit[1], n),
                   atom_box_y(&b, &b.orbit[1], n), atom_box_x(&b, &b.orbit[2], n),
                   atom_box_y(&b, &b.orbit[2], n), atom_box_x(&b, &b.orbit[3], n),
                   atom_box_y(&b, &b.orbit[3], n))) {
      result = (unsigned) n;
      break;
    }
    if (atom_aborted(abort_data, abort_fn)) break;
    b.tested.store(n, std::memory_order_release);
    if (threads && n == atom_box_alone) {
      int spare = atom_idle_cores() - 1;
      if (spare >= 2) atom_box_spread(&b, &workers, n, spare);
    }
  }
  b.stop.store(true, std::memory_order_relaxed);
  for (std::thread &w : workers) w.join();
  atom_box_end(&b);
  return result;
}

int muatom(int period, mpfr_t x, mpfr_t y, mpfr_t z, void *abort_data, abort_t abort_fn,
           atom_stats *stats) {
  // The larger of the two precisions, so that both parts start as exact copies.
  mpfr_prec_t bits = std::max(mpfr_get_prec(x), mpfr_get_prec(y));
  // A size still unresolved at 8 times the start precision is a failure; the
  // bound keeps a hopeless search from doubling its precision without end.
  const mpfr_prec_t max_bits = 8 * bits;
  atom_work m;
  // The bond search's precision: enough for the size with a margin, but
  // never more than the nucleus has, where it would gain nothing.
  const mpfr_prec_t low = std::max<mpfr_prec_t>(atom_bond_bits, mpfr_get_prec(z) + 64);
  atom_work_begin(&m, bits, std::min(bits, low), period);
  m.stats = stats;
  mpfr_set(m.nx, x, MPFR_RNDN);
  mpfr_set(m.ny, y, MPFR_RNDN);
  mpfr_temp s(mpfr_get_prec(z));  // NaN until a size is found
  int ok = 0;
  bool warm = false;  // w and b hold the bond point of the previous pass
  // The next refinement's nucleus search when it runs ahead (see
  // atom_ahead), and whether this refinement's was taken from one.
  std::unique_ptr<atom_ahead> ahead;
  bool taken = false;
  std::chrono::steady_clock::time_point began;  // of the refinement under way
  while (period >= 1) {
    // Newton agreement is absolute at 32 bits below the working precision.
    // At a deep view that is coarser than the view itself, so the estimates
    // of a first pass can be rough; the size decides below whether they are
    // good enough.
    mpfr_prec_t h = std::max<mpfr_prec_t>(bits - 32, MPFR_PREC_MIN);
    mpfr_set_prec(m.agree_a, h);
    mpfr_set_prec(m.agree_b, h);
    atom_work_lower(&m, std::min(bits, low));
    if (stats) stats->pass_bits.push_back((long) bits);
    began = std::chrono::steady_clock::now();
    atom_newton nucleus = taken ? atom_ahead_take(ahead.get(), &m, abort_data, abort_fn)
                                : atom_nucleus(&m, period, abort_data, abort_fn);
    if (ahead) ahead.reset();
    taken = false;
    if (nucleus != atom_converged) break;
    // While the bond search decides whether another refinement follows,
    // the one it most often asks for begins on a second thread.
    if (atom_threads_usable() && period >= 64 && 2 * bits <= max_bits) {
      ahead.reset(new atom_ahead);
      if (!atom_ahead_start(ahead.get(), &m, 2 * bits, low, period)) ahead.reset();
    }
    // The bond point decides only the size, never the nucleus; should the
    // search from the last one fail, it is made again from the nucleus.
    atom_newton bond = atom_diverged;
    std::chrono::steady_clock::time_point bond_began = std::chrono::steady_clock::now();
    if (warm) bond = atom_bond(&m, period, h, true, abort_data, abort_fn);
    if (bond == atom_diverged) bond = atom_bond(&m, period, h, false, abort_data, abort_fn);
    if (stats) stats->bond_seconds += atom_seconds_since(bond_began);
    warm = bond == atom_converged;
    if (bond == atom_stopped) break;
    if (bond == atom_converged) {
      // |n - b|, both as offsets from c0
      mpfr_sub(m.u[0], m.offx, m.bx, MPFR_RNDN);
      mpfr_sub(m.u[1], m.offy, m.by, MPFR_RNDN);
      mpfr_hypot(m.u[2], m.u[0], m.u[1], MPFR_RNDN);
      mpfr_set(s, m.u[2], MPFR_RNDN);
      // Resolved when the agreement tolerance of this pass, 2^-(bits - 32),
      // lies prec(z) bits below the size, so that every bit z receives is
      // meaningful; a zero size is not resolved.
      if (!mpfr_zero_p(s) &&
          (mpfr_exp_t) mpfr_get_prec(z) + 32 <= mpfr_get_exp(s) + (mpfr_exp_t) bits) {
        ok = 1;
        break;
      }
    }
    // Unresolved, or the bond point was lost: near a small component the
    // cycle's multiplier needs many more bits than the view's radius, so a
    // failed bond search is retried with more precision too. Once a size is
    // known, so is the precision the rule above asks for: it is taken, with
    // a margin, when it is less than double the present one. (A size just
    // short of resolution would otherwise cost a pass at twice the
    // precision, several times the cost of all the passes before it.)
    mpfr_prec_t next = 2 * bits;
    if (bond == atom_converged && !mpfr_zero_p(s)) {
      mpfr_exp_t need = (mpfr_exp_t) mpfr_get_prec(z) + 32 - mpfr_get_exp(s) + 64;
      need = (need + 63) / 64 * 64;
      if (need > (mpfr_exp_t) bits && need < (mpfr_exp_t) next) next = (mpfr_prec_t) need;
    }
    if (next > max_bits) break;
    taken = ahead && next == 2 * bits;
    if (!taken) ahead.reset();
    if (stats) stats->pass_seconds.push_back(atom_seconds_since(began));
    bits = next;
    atom_work_raise(&m, bits);
  }
  if (stats && stats->pass_seconds.size() < stats->pass_bits.size())
    stats->pass_seconds.push_back(atom_seconds_since(began));
  ahead.reset();
  utility_copy(x, m.nx);
  utility_copy(y, m.ny);
  mpfr_set(z, s, MPFR_RNDN);
  atom_work_end(&m);
  return ok;
}
