// Period search and nucleus search: known nuclei and sizes, a deep minibrot
// checked by iterating its orbit independently, escapes, aborts, and the
// winding helpers.
#include <gtest/gtest.h>

#include <sched.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "atom.h"
#include "parse.h"
#include "utility.h"

namespace {

// Abort callback that answers true on its limit-th call and counts calls.
struct abort_after {
  int limit;
  int calls;
};

bool abort_after_fn(void *data) {
  abort_after *a = (abort_after *) data;
  return ++a->calls >= a->limit;
}

void set(mpfr_t v, const char *s) { ASSERT_EQ(mpfr_set_str(v, s, 10, MPFR_RNDN), 0) << s; }

// z = the k-th iterate of 0 under z^2 + c, and dc its derivative by c, at
// the precision of zx.
void iterate(mpfr_t zx, mpfr_t zy, mpfr_t dx, mpfr_t dy, const mpfr_t cx,
             const mpfr_t cy, unsigned k) {
  mpfr_prec_t prec = mpfr_get_prec(zx);
  mpfr_temp t(prec), u(prec);
  mpfr_set_ui(zx, 0, MPFR_RNDN);
  mpfr_set_ui(zy, 0, MPFR_RNDN);
  mpfr_set_ui(dx, 0, MPFR_RNDN);
  mpfr_set_ui(dy, 0, MPFR_RNDN);
  for (unsigned n = 0; n < k; ++n) {
    // dc <- 2 z dc + 1
    mpfr_fmms(t, zx, dx, zy, dy, MPFR_RNDN);
    mpfr_fmma(u, zx, dy, zy, dx, MPFR_RNDN);
    mpfr_mul_2ui(dx, t, 1, MPFR_RNDN);
    mpfr_add_ui(dx, dx, 1, MPFR_RNDN);
    mpfr_mul_2ui(dy, u, 1, MPFR_RNDN);
    // z <- z^2 + c
    mpfr_fmms(t, zx, zx, zy, zy, MPFR_RNDN);
    mpfr_mul(u, zx, zy, MPFR_RNDN);
    mpfr_mul_2ui(u, u, 1, MPFR_RNDN);
    mpfr_add(zx, t, cx, MPFR_RNDN);
    mpfr_add(zy, u, cy, MPFR_RNDN);
  }
}

// base-2 exponent of |x + y i| (about log2), very negative for 0
long log2_abs(const mpfr_t x, const mpfr_t y) {
  mpfr_temp m(64);
  mpfr_hypot(m, x, y, MPFR_RNDN);
  if (mpfr_zero_p(m)) return LONG_MIN / 2;
  return (long) mpfr_get_exp(m);
}

// Newton step length |z_p / z_p'| at c, computed at twice c's precision:
// how far c is from a root of z_p.
long log2_newton_residual(const mpfr_t cx, const mpfr_t cy, unsigned p) {
  mpfr_prec_t prec = 2 * mpfr_get_prec(cx);
  mpfr_temp zx(prec), zy(prec), dx(prec), dy(prec);
  iterate(zx, zy, dx, dy, cx, cy, p);
  return log2_abs(zx, zy) - log2_abs(dx, dy);
}

// Independent estimate of a minibrot's scale from its nucleus, 1 / |b l^2|
// with l the product of 2 z_k and b the sum of 1 / l over the cycle; the
// bond point of the main cardioid sits 0.75 of this scale from the nucleus.
void bond_distance_estimate(mpfr_t out, const mpfr_t cx, const mpfr_t cy,
                            unsigned p) {
  mpfr_prec_t prec = mpfr_get_prec(cx);
  mpfr_temp zx(prec), zy(prec), lx(prec), ly(prec), bx(prec), by(prec), t(prec),
      u(prec), v(prec);
  mpfr_set_ui(zx, 0, MPFR_RNDN);
  mpfr_set_ui(zy, 0, MPFR_RNDN);
  mpfr_set_ui(lx, 1, MPFR_RNDN);
  mpfr_set_ui(ly, 0, MPFR_RNDN);
  mpfr_set_ui(bx, 1, MPFR_RNDN);
  mpfr_set_ui(by, 0, MPFR_RNDN);
  for (unsigned k = 1; k < p; ++k) {
    mpfr_fmms(t, zx, zx, zy, zy, MPFR_RNDN);
    mpfr_mul(u, zx, zy, MPFR_RNDN);
    mpfr_mul_2ui(u, u, 1, MPFR_RNDN);
    mpfr_add(zx, t, cx, MPFR_RNDN);
    mpfr_add(zy, u, cy, MPFR_RNDN);
    mpfr_fmms(t, zx, lx, zy, ly, MPFR_RNDN);
    mpfr_fmma(u, zx, ly, zy, lx, MPFR_RNDN);
    mpfr_mul_2ui(lx, t, 1, MPFR_RNDN);
    mpfr_mul_2ui(ly, u, 1, MPFR_RNDN);
    mpfr_fmma(v, lx, lx, ly, ly, MPFR_RNDN);
    mpfr_div(t, lx, v, MPFR_RNDN);
    mpfr_div(u, ly, v, MPFR_RNDN);
    mpfr_add(bx, bx, t, MPFR_RNDN);
    mpfr_sub(by, by, u, MPFR_RNDN);
  }
  mpfr_fmma(v, lx, lx, ly, ly, MPFR_RNDN);
  mpfr_hypot(t, bx, by, MPFR_RNDN);
  mpfr_mul(t, t, v, MPFR_RNDN);
  mpfr_ui_div(t, 1, t, MPFR_RNDN);
  mpfr_mul_d(out, t, 0.75, MPFR_RNDN);
}

// |a - b| / |b| as a double
double relative_difference(const mpfr_t a, const mpfr_t b) {
  mpfr_temp d(64);
  mpfr_sub(d, a, b, MPFR_RNDN);
  mpfr_div(d, d, b, MPFR_RNDN);
  return std::fabs(mpfr_get_d(d, MPFR_RNDN));
}

struct nucleus_case {
  const char *cx, *cy;
  double r;
  unsigned period;
  double nx, ny;
  double size;  // NaN: not checked
};

TEST(atom, known_nuclei_and_sizes) {
  const double unchecked = std::numeric_limits<double>::quiet_NaN();
  const nucleus_case cases[] = {
      {"0", "0", 0.5, 1, 0.0, 0.0, 0.75},            // bond point -0.75
      {"-1", "0", 0.1, 2, -1.0, 0.0, 0.25},          // bond point -1.25
      {"-1.75", "0", 0.01, 3, -1.754877666246693, 0.0, unchecked},
      {"-0.12", "0.74", 0.01, 3, -0.122561166876654, 0.744861766619744, unchecked},
      {"-0.12", "-0.74", 0.01, 3, -0.122561166876654, -0.744861766619744, unchecked},
      {"-1.94", "0", 0.001, 4, -1.940799806529485, 0.0, unchecked},
  };
  for (const nucleus_case &c : cases) {
    SCOPED_TRACE(std::string(c.cx) + " " + c.cy);
    mpfr_temp x(61), y(61), r(53), z(53);
    set(x, c.cx);
    set(y, c.cy);
    mpfr_set_d(r, c.r, MPFR_RNDN);
    unsigned p = boxperiod(x, y, r, 100000, nullptr, nullptr);
    ASSERT_EQ(p, c.period);
    {
      // at a deep view's precision the corners are iterated as offsets
      // from the centre: the same period
      mpfr_temp dx(600), dy(600);
      set(dx, c.cx);
      set(dy, c.cy);
      EXPECT_EQ(boxperiod(dx, dy, r, 100000, nullptr, nullptr), c.period);
    }
    EXPECT_EQ(muatom((int) p, x, y, z, nullptr, nullptr), 1);
    EXPECT_NEAR(mpfr_get_d(x, MPFR_RNDN), c.nx, 1e-14);
    EXPECT_NEAR(mpfr_get_d(y, MPFR_RNDN), c.ny, 1e-14);
    if (!std::isnan(c.size)) {
      EXPECT_NEAR(mpfr_get_d(z, MPFR_RNDN), c.size, 1e-15);
    }
    EXPECT_GT(mpfr_get_d(z, MPFR_RNDN), 0.0);
    // the nucleus is good to nearly the precision it comes back with
    long bits = (long) mpfr_get_prec(x);
    EXPECT_LT(log2_newton_residual(x, y, p), -bits + 40);
  }
}

// A box close to the preperiodic point i: the lowest period whose box image
// winds around 0 belongs to a minibrot far smaller than the box, which the
// search must still resolve. At 1e-300 the nucleus's last Newton steps are
// thousands of bits finer than the box, and the size hundreds of bits finer
// than those steps' updates.
struct deep_case {
  const char *name;
  const char *r, *x, *dy;  // radius, centre x + (1 + dy) i
};

class deep_minibrot : public ::testing::TestWithParam<deep_case> {
 protected:
  void SetUp() override {
    set(r, GetParam().r);
    prec = precision_for_radius(r) + 8;
    mpfr_set_prec(cx, prec);
    mpfr_set_prec(cy, prec);
    set(cx, GetParam().x);
    set(cy, GetParam().dy);
    mpfr_add_ui(cy, cy, 1, MPFR_RNDN);
  }
  mpfr_temp r{53}, cx{53}, cy{53};
  mpfr_prec_t prec = 0;
};

TEST_P(deep_minibrot, nucleus_is_a_periodic_point_inside_the_box) {
  unsigned p = boxperiod(cx, cy, r, 100000, nullptr, nullptr);
  ASSERT_GT(p, 10u);
  mpfr_temp x(prec), y(prec), z(53);
  mpfr_set(x, cx, MPFR_RNDN);
  mpfr_set(y, cy, MPFR_RNDN);
  ASSERT_EQ(muatom((int) p, x, y, z, nullptr, nullptr), 1);

  // inside the box
  mpfr_temp d(53);
  mpfr_sub(d, x, cx, MPFR_RNDN);
  EXPECT_LE(mpfr_cmpabs(d, r), 0);
  mpfr_sub(d, y, cy, MPFR_RNDN);
  EXPECT_LE(mpfr_cmpabs(d, r), 0);

  // z_p(nucleus) is 0 to within the size, many times over
  long size_exp = mpfr_get_exp(z);
  EXPECT_LT(log2_newton_residual(x, y, p), size_exp - 60);
  long bits = (long) mpfr_get_prec(x);
  EXPECT_LT(log2_newton_residual(x, y, p), -bits + 40);

  // p is the least period: no earlier iterate comes back near 0
  {
    mpfr_prec_t hp = mpfr_get_prec(x);
    mpfr_temp zx(hp), zy(hp), t(hp), u(hp);
    mpfr_set_ui(zx, 0, MPFR_RNDN);
    mpfr_set_ui(zy, 0, MPFR_RNDN);
    for (unsigned k = 1; k < p; k += 1) {
      mpfr_fmms(t, zx, zx, zy, zy, MPFR_RNDN);
      mpfr_mul(u, zx, zy, MPFR_RNDN);
      mpfr_mul_2ui(u, u, 1, MPFR_RNDN);
      mpfr_add(zx, t, x, MPFR_RNDN);
      mpfr_add(zy, u, y, MPFR_RNDN);
      ASSERT_GT(log2_abs(zx, zy), -20) << "iterate " << k;
    }
  }

  // the size agrees with an estimate made in a different way
  mpfr_temp estimate(mpfr_get_prec(x));
  bond_distance_estimate(estimate, x, y, p);
  EXPECT_LT(relative_difference(z, estimate), 1e-6);
}

// A view of the size of that minibrot, a little off its nucleus, as a user
// zoomed in on it would have: one Newton step would already look converged
// at this precision, so this checks that the size is resolved for real.
TEST_P(deep_minibrot, view_on_the_minibrot_resolves_nucleus_and_size) {
  unsigned p = boxperiod(cx, cy, r, 100000, nullptr, nullptr);
  ASSERT_GT(p, 0u);
  mpfr_temp nx(prec), ny(prec), size(53);
  mpfr_set(nx, cx, MPFR_RNDN);
  mpfr_set(ny, cy, MPFR_RNDN);
  ASSERT_EQ(muatom((int) p, nx, ny, size, nullptr, nullptr), 1);

  mpfr_temp vr(53);
  mpfr_set(vr, size, MPFR_RNDN);
  mpfr_prec_t vprec = precision_for_radius(vr) + 8;
  mpfr_temp vx(vprec), vy(vprec), off(53), vz(53);
  mpfr_mul_d(off, vr, 0.3, MPFR_RNDN);
  mpfr_add(vx, nx, off, MPFR_RNDN);
  mpfr_mul_d(off, vr, -0.2, MPFR_RNDN);
  mpfr_add(vy, ny, off, MPFR_RNDN);
  mpfr_temp bx(vprec), by(vprec);
  mpfr_set(bx, vx, MPFR_RNDN);
  mpfr_set(by, vy, MPFR_RNDN);
  ASSERT_EQ(boxperiod(bx, by, vr, 100000, nullptr, nullptr), p);
  EXPECT_EQ(muatom((int) p, vx, vy, vz, nullptr, nullptr), 1);

  mpfr_temp dx(2 * vprec), dy(2 * vprec);
  mpfr_sub(dx, vx, nx, MPFR_RNDN);
  mpfr_sub(dy, vy, ny, MPFR_RNDN);
  EXPECT_LT(log2_abs(dx, dy), (long) mpfr_get_exp(size) - 60);
  EXPECT_LT(relative_difference(vz, size), 1e-12);
}

// Every bit of the size is meaningful: asking for 200 bits makes the search
// resolve the size far beyond 53, and rounded to 53 bits it is the size the
// 53-bit search gave, up to the last bit. A bond search that stopped before
// it converged would leave an error there.
TEST_P(deep_minibrot, size_is_good_to_its_last_bit) {
  unsigned p = boxperiod(cx, cy, r, 100000, nullptr, nullptr);
  ASSERT_GT(p, 10u);
  mpfr_temp x(prec), y(prec), z(53), xf(prec), yf(prec), zf(200);
  mpfr_set(x, cx, MPFR_RNDN);
  mpfr_set(y, cy, MPFR_RNDN);
  mpfr_set(xf, cx, MPFR_RNDN);
  mpfr_set(yf, cy, MPFR_RNDN);
  ASSERT_EQ(muatom((int) p, x, y, z, nullptr, nullptr), 1);
  ASSERT_EQ(muatom((int) p, xf, yf, zf, nullptr, nullptr), 1);
  EXPECT_GT(mpfr_get_prec(xf), mpfr_get_prec(x));
  mpfr_temp d(200);
  mpfr_sub(d, zf, z, MPFR_RNDN);
  mpfr_div(d, d, z, MPFR_RNDN);
  EXPECT_LE(std::fabs(mpfr_get_d(d, MPFR_RNDN)), std::ldexp(1.0, -52));
}

// The nucleus search raises its precision only as far as the size asks
// for: with the size known but not yet resolved, it goes to the precision
// that resolves it (and a margin), not to twice the last one, which would
// cost several times all the passes before it.
TEST_P(deep_minibrot, nucleus_precision_follows_the_size) {
  unsigned p = boxperiod(cx, cy, r, 100000, nullptr, nullptr);
  ASSERT_GT(p, 10u);
  mpfr_temp x(prec), y(prec), z(53);
  mpfr_set(x, cx, MPFR_RNDN);
  mpfr_set(y, cy, MPFR_RNDN);
  ASSERT_EQ(muatom((int) p, x, y, z, nullptr, nullptr), 1);
  long need = 53 + 32 - (long) mpfr_get_exp(z);  // what the resolution rule asks for
  long bits = (long) mpfr_get_prec(x);
  ASSERT_GT(need, (long) prec) << "the case must need more than the view's precision";
  EXPECT_GE(bits, need);
  EXPECT_LE(bits, need + 128);
}

TEST_P(deep_minibrot, abort_stops_the_period_search_at_once) {
  unsigned p = boxperiod(cx, cy, r, 100000, nullptr, nullptr);
  ASSERT_GT(p, 10u);
  // the callback runs once per period after the winding test
  const struct {
    int limit;
    unsigned result;
    int calls;
  } cases[] = {{1, 0, 1}, {100, 0, 100}, {(int) p - 1, 0, (int) p - 1},
               {(int) p, p, (int) p - 1}};
  for (const auto &c : cases) {
    abort_after a{c.limit, 0};
    EXPECT_EQ(boxperiod(cx, cy, r, 100000, &a, abort_after_fn), c.result) << c.limit;
    EXPECT_EQ(a.calls, c.calls) << c.limit;
  }
}

// The callback runs once per inner iteration of every Newton step, also
// while a step's derivative runs on a second thread: an abort anywhere in
// the search stops it at that call, with the estimate so far written back.
TEST_P(deep_minibrot, abort_stops_the_nucleus_search_at_once) {
  unsigned p = boxperiod(cx, cy, r, 100000, nullptr, nullptr);
  ASSERT_GT(p, 10u);
  abort_after whole{INT_MAX, 0};
  {
    mpfr_temp x(prec), y(prec), z(53);
    mpfr_set(x, cx, MPFR_RNDN);
    mpfr_set(y, cy, MPFR_RNDN);
    ASSERT_EQ(muatom((int) p, x, y, z, &whole, abort_after_fn), 1);
  }
  for (int limit : {1, (int) p + 1, whole.calls / 2, whole.calls - 1, whole.calls}) {
    SCOPED_TRACE(limit);
    mpfr_temp x(prec), y(prec), z(53), d(53);
    mpfr_set(x, cx, MPFR_RNDN);
    mpfr_set(y, cy, MPFR_RNDN);
    abort_after a{limit, 0};
    EXPECT_EQ(muatom((int) p, x, y, z, &a, abort_after_fn), 0);
    EXPECT_EQ(a.calls, limit);
    ASSERT_TRUE(mpfr_number_p(x) && mpfr_number_p(y));
    mpfr_sub(d, x, cx, MPFR_RNDN);
    EXPECT_LE(mpfr_cmpabs(d, r), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(depths, deep_minibrot,
                         ::testing::Values(deep_case{"at_1e_100", "1e-100", "3e-101", "7e-101"},
                                           deep_case{"at_1e_300", "1e-300", "3e-301", "0"}),
                         [](const ::testing::TestParamInfo<deep_case> &i) {
                           return std::string(i.param.name);
                         });

// Runs f with the calling thread, and so the threads it starts, allowed
// only the first `cores` of the cores it may use now.
void with_cores(int cores, const std::function<void()> &f) {
  cpu_set_t all, some;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&some);
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < cores; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &some);
      ++n;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
  f();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// a and b are equal, or both NaN
bool same_bits(mpfr_srcptr a, mpfr_srcptr b) {
  return mpfr_equal_p(a, b) || (mpfr_nan_p(a) && mpfr_nan_p(b));
}

// What a period search and a nucleus search from its result gave, and the
// calls of their abort callbacks.
struct search_result {
  unsigned period = 0;
  int box_calls = 0, atom_calls = 0, ok = -1;
  mpfr_temp x{53}, y{53}, z{53};
};

void search(search_result *s, const char *cx, const char *cy, const char *r, mpfr_prec_t prec,
            int box_limit, int atom_limit = INT_MAX) {
  mpfr_temp rv(53);
  set(rv, r);
  if (prec == 0) prec = precision_for_radius(rv) + 8;
  mpfr_set_prec(s->x, prec);
  mpfr_set_prec(s->y, prec);
  set(s->x, cx);
  set(s->y, cy);
  abort_after box{box_limit, 0};
  s->period = boxperiod(s->x, s->y, rv, 100000, &box, abort_after_fn);
  s->box_calls = box.calls;
  if (s->period == 0) return;
  abort_after atom{atom_limit, 0};
  s->ok = muatom((int) s->period, s->x, s->y, s->z, &atom, abort_after_fn);
  s->atom_calls = atom.calls;
}

// The searches spread their orbits over as many threads as the machine
// has cores for: the iterate's and the derivative's parts of each
// iteration at high precision, the box's corners at low precision, which
// run ahead of the winding tests, and the bond search's chains of
// derivatives, which run ahead of each other. Whatever the number of
// cores, the period, the nucleus and the size are the same to the last
// bit, and the abort callback is called as often, also when it stops a box
// search or a bond search whose parts run ahead.
TEST(atom, searches_are_the_same_on_any_number_of_cores) {
  ASSERT_TRUE(atom_threads_usable() || utility_cores() == 1);
  // as on an idle machine, whatever else runs beside the test
  atom_threads_assume(INT_MAX);
  const struct {
    const char *name, *cx, *cy, *r;
    mpfr_prec_t prec;  // 0: the view's
  } cases[] = {
      // deep: the nucleus's first step splits both its parts' products
      // (some 3300 bits), and the box's corners are offsets from the centre
      {"1e-1000", "3e-1001", "1", "1e-1000", 0},
      // beside a minibrot of period 998, whose bond search runs at the
      // lowest precision it has
      {"period 998", "-0.743643887037158870778064543493642575047609962321255",
       "0.131825904205312292821097354874767265262988599679043", "2.5e-15", 0},
      // a period over 10000 at low precision, and at a deep one, where the
      // centre escapes while the corners go on (the nucleus search is lost
      // there: NaN either way)
      {"centre escapes", "-0.75", "0.1", "0.1", 0},
      {"centre escapes, deep", "-0.75", "0.1", "0.1", 600},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    search_result alone;
    with_cores(1, [&]() { search(&alone, c.cx, c.cy, c.r, c.prec, INT_MAX); });
    ASSERT_GT(alone.period, 600u);
    // Stopped halfway through the last bond step, where a size is found:
    // the last calls are that step's, one per iteration.
    int bond_limit = alone.atom_calls - (int) alone.period / 2;
    search_result alone_stopped;
    if (alone.ok == 1) {
      with_cores(1, [&]() {
        search(&alone_stopped, c.cx, c.cy, c.r, c.prec, INT_MAX, bond_limit);
      });
      EXPECT_EQ(alone_stopped.ok, 0);
      EXPECT_EQ(alone_stopped.atom_calls, bond_limit);
    }
    for (int cores : {2, 3, 4, 64}) {
      SCOPED_TRACE(cores);
      search_result spread;
      with_cores(cores, [&]() { search(&spread, c.cx, c.cy, c.r, c.prec, INT_MAX); });
      EXPECT_EQ(spread.period, alone.period);
      EXPECT_EQ(spread.box_calls, alone.box_calls);
      EXPECT_EQ(spread.ok, alone.ok);
      EXPECT_EQ(spread.atom_calls, alone.atom_calls);
      EXPECT_EQ(mpfr_get_prec(spread.x), mpfr_get_prec(alone.x));
      EXPECT_TRUE(same_bits(spread.x, alone.x) && same_bits(spread.y, alone.y));
      EXPECT_TRUE(same_bits(spread.z, alone.z));
      // stopped while the corners run ahead on their threads
      search_result stopped;
      int limit = (int) alone.period - 3;
      with_cores(cores, [&]() { search(&stopped, c.cx, c.cy, c.r, c.prec, limit); });
      EXPECT_EQ(stopped.period, 0u);
      EXPECT_EQ(stopped.box_calls, limit);
      if (alone.ok != 1) continue;
      search_result bond_stopped;
      with_cores(cores, [&]() {
        search(&bond_stopped, c.cx, c.cy, c.r, c.prec, INT_MAX, bond_limit);
      });
      EXPECT_EQ(bond_stopped.ok, 0);
      EXPECT_EQ(bond_stopped.atom_calls, bond_limit);
      // the nucleus so far, and the size of an earlier pass
      EXPECT_TRUE(same_bits(bond_stopped.x, alone_stopped.x) &&
                  same_bits(bond_stopped.y, alone_stopped.y));
      EXPECT_TRUE(same_bits(bond_stopped.z, alone_stopped.z));
    }
  }
  atom_threads_assume(0);
}

TEST(atom, boxperiod_limits) {
  mpfr_temp x(61), y(61), r(53);
  set(x, "-1.75");
  set(y, "0");
  mpfr_set_d(r, 0.01, MPFR_RNDN);
  const struct {
    unsigned maxperiod, result;
    int calls;
  } cases[] = {{0, 0, 0}, {2, 0, 2}, {3, 3, 2}, {UINT_MAX, 3, 2}};
  for (const auto &c : cases) {
    abort_after a{INT_MAX, 0};
    EXPECT_EQ(boxperiod(x, y, r, c.maxperiod, &a, abort_after_fn), c.result) << c.maxperiod;
    EXPECT_EQ(a.calls, c.calls) << c.maxperiod;
  }
}

TEST(atom, boxperiod_stops_when_a_corner_escapes) {
  // outside the set: the corners leave |x|, |y| < 1024 within a few periods
  const struct {
    const char *x, *y;
    double r;
  } cases[] = {{"1", "1", 0.1}, {"0.3", "0.5", 0.01}, {"-2.5", "0", 0.1}};
  // also at a deep view's precision, where the corners are offsets from
  // the centre until it escapes
  for (mpfr_prec_t prec : {61, 600}) {
    for (const auto &c : cases) {
      mpfr_temp x(prec), y(prec), r(53);
      set(x, c.x);
      set(y, c.y);
      mpfr_set_d(r, c.r, MPFR_RNDN);
      abort_after a{INT_MAX, 0};
      EXPECT_EQ(boxperiod(x, y, r, 100000, &a, abort_after_fn), 0u) << c.x << " " << prec;
      EXPECT_LT(a.calls, 100) << c.x << " " << prec;
    }
  }
}

// A box whose centre lies outside the set while its corners lie inside:
// the centre's orbit escapes long before any period is found, and at a deep
// view's precision the corners, iterated as offsets from it until then, go
// on by themselves to the period found at a low precision.
TEST(atom, boxperiod_goes_on_when_the_centre_escapes) {
  unsigned periods[2] = {0, 0};
  const mpfr_prec_t precs[2] = {61, 600};
  for (int k = 0; k < 2; ++k) {
    mpfr_temp x(precs[k]), y(precs[k]), r(53);
    set(x, "-0.75");
    set(y, "0.1");
    mpfr_set_d(r, 0.1, MPFR_RNDN);
    periods[k] = boxperiod(x, y, r, 100000, nullptr, nullptr);
  }
  EXPECT_GT(periods[0], 1000u);
  EXPECT_EQ(periods[1], periods[0]);
}

TEST(atom, muatom_abort_writes_the_estimate_so_far) {
  // period 1 from 0.1 + 0.05i: the first Newton step lands on 0 exactly
  // (call 1), the second confirms it (call 2), the bond search follows
  const struct {
    int limit;
    double x, y;
  } cases[] = {{1, 0.1, 0.05}, {2, 0.0, 0.0}, {3, 0.0, 0.0}, {4, 0.0, 0.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    mpfr_temp x(61), y(61), z(53);
    mpfr_set_d(x, 0.1, MPFR_RNDN);
    mpfr_set_d(y, 0.05, MPFR_RNDN);
    abort_after a{c.limit, 0};
    EXPECT_EQ(muatom(1, x, y, z, &a, abort_after_fn), 0);
    EXPECT_EQ(a.calls, c.limit);
    EXPECT_EQ(mpfr_get_d(x, MPFR_RNDN), c.x);
    EXPECT_EQ(mpfr_get_d(y, MPFR_RNDN), c.y);
    EXPECT_EQ(mpfr_get_prec(x), 61);
    EXPECT_TRUE(mpfr_nan_p(z)) << "no size was found";
  }
}

TEST(atom, muatom_abort_in_a_long_period) {
  // the callback runs p times per Newton step: stopping inside the second
  // step leaves the result of the first
  mpfr_temp x(61), y(61), z(53), x1(61), y1(61), z1(53);
  set(x, "-1.94");
  set(y, "0");
  set(x1, "-1.94");
  set(y1, "0");
  abort_after once{5, 0};  // period 4: calls 1-4 are step 1
  EXPECT_EQ(muatom(4, x1, y1, z1, &once, abort_after_fn), 0);
  // one Newton step by hand
  mpfr_temp zx(61), zy(61), dx(61), dy(61), t(61);
  iterate(zx, zy, dx, dy, x, y, 4);
  mpfr_div(t, zx, dx, MPFR_RNDN);  // all real here
  mpfr_sub(x, x, t, MPFR_RNDN);
  EXPECT_LT(relative_difference(x1, x), 1e-14);
  EXPECT_TRUE(mpfr_zero_p(y1));
  // and that is not yet the nucleus that the whole search reaches
  set(z, "0");
  mpfr_temp xc(61), yc(61);
  set(xc, "-1.94");
  set(yc, "0");
  ASSERT_EQ(muatom(4, xc, yc, z, nullptr, nullptr), 1);
  EXPECT_GT(relative_difference(x1, xc), 1e-10);
}

TEST(atom, muatom_rejects_a_period_below_1) {
  for (int p : {0, -3}) {
    mpfr_temp x(61), y(61), z(53);
    set(x, "-1");
    set(y, "0.25");
    abort_after a{INT_MAX, 0};
    EXPECT_EQ(muatom(p, x, y, z, &a, abort_after_fn), 0);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(mpfr_get_d(x, MPFR_RNDN), -1.0);
    EXPECT_EQ(mpfr_get_d(y, MPFR_RNDN), 0.25);
  }
}

struct segment_case {
  double ax, ay, bx, by;
  int crosses;
};

TEST(atom, crosses_positive_real_axis_cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const segment_case cases[] = {
      {1, -1, 1, 1, 1},     // upward through x = 1
      {1, 1, 1, -1, 1},     // downward through x = 1
      {-1, -1, -1, 1, 0},   // through the negative axis
      {1, 1, 2, 1, 0},      // no change of side
      {3, -1, -1, 1, 1},    // slanted, meets the axis at 1
      {-3, -1, 1, 1, 0},    // slanted, meets the axis at -1
      {-2, 1, 2, -1, 0},    // through the origin: not positive
      {1, -1, 1, 0, 1},     // ends on the axis: the axis counts as above
      {1, 0, 1, 1, 0},      // starts on the axis and stays above
      {1, 0, 1, -1, 1},     // starts on the axis and goes below
      {1, nan, 1, 1, 0},    // NaN counts as above
      {1, nan, 1, -1, 0},   // and never makes a crossing point
  };
  for (const segment_case &c : cases) {
    mpfr_temp ax(53), ay(53), bx(53), by(53);
    mpfr_set_d(ax, c.ax, MPFR_RNDN);
    mpfr_set_d(ay, c.ay, MPFR_RNDN);
    mpfr_set_d(bx, c.bx, MPFR_RNDN);
    mpfr_set_d(by, c.by, MPFR_RNDN);
    EXPECT_EQ(crosses_positive_real_axis(ax, ay, bx, by), c.crosses)
        << "(" << c.ax << ", " << c.ay << ") -> (" << c.bx << ", " << c.by << ")";
  }
}

TEST(atom, surrounds_origin_cases) {
  const struct {
    double p[8];
    int surrounds;
    const char *what;
  } cases[] = {
      {{-1, -1, 1, -1, 1, 1, -1, 1}, 1, "square around 0, counter-clockwise"},
      {{-1, 1, 1, 1, 1, -1, -1, -1}, 1, "square around 0, clockwise"},
      {{2, -1, 3, -1, 3, 1, 2, 1}, 0, "square right of 0"},
      {{-3, -1, -2, -1, -2, 1, -3, 1}, 0, "square left of 0"},
      {{-1, 1, 1, 1, 1, 2, -1, 2}, 0, "square above 0"},
      {{1, 0, 0, 1, -1, 0, 0, -1}, 1, "diamond with a vertex on the positive axis"},
      {{2, 0, 3, 1, 1, 1, 3, -1}, 0, "touches the axis from above and below at one vertex"},
      {{1, 0, 2, 1, 3, 0, 2, -1}, 0, "diamond right of 0 with vertices on the axis"},
  };
  for (const auto &c : cases) {
    mpfr_t v[8];
    for (int k = 0; k < 8; ++k) {
      mpfr_init2(v[k], 53);
      mpfr_set_d(v[k], c.p[k], MPFR_RNDN);
    }
    EXPECT_EQ(surrounds_origin(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]),
              c.surrounds)
        << c.what;
    for (int k = 0; k < 8; ++k) mpfr_clear(v[k]);
  }
}

TEST(atom, did_escaped_cases) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double x, y;
    int escaped;
  } cases[] = {
      {0, 0, 0},           {1023.99, -1023.99, 0}, {1024, 0, 1}, {0, -1024, 1},
      {-2048.5, 3, 1},     {1e-300, 0, 0},         {nan, 0, 1},  {0, nan, 1},
      {inf, 0, 1},         {0, -inf, 1},
  };
  for (const auto &c : cases) {
    mpfr_temp x(53), y(53);
    mpfr_set_d(x, c.x, MPFR_RNDN);
    mpfr_set_d(y, c.y, MPFR_RNDN);
    EXPECT_EQ(did_escaped(x, y), c.escaped) << c.x << " " << c.y;
  }
  // far below the range of doubles: still not escaped
  mpfr_temp tiny(53), zero(53);
  set(tiny, "1e-100000");
  mpfr_set_ui(zero, 0, MPFR_RNDN);
  EXPECT_EQ(did_escaped(tiny, zero), 0);
}

}  // namespace
