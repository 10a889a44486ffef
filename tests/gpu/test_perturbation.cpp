// The host side of perturbation that the render record owns: reference
// orbit chunks for orbits known in closed form, and the series
// approximation's skip, including references whose coefficients settle.
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "atom.h"
#include "bla.h"
#include "gl_context.h"
#include "utility.h"

namespace {

class perturbation_test : public render_fixture {};

// The words of a texel: low then high word of the real part, then of the
// imaginary part.
void expect_texel(const GLuint *t, double re, double im) {
  uint64_t a, b;
  memcpy(&a, &re, 8);
  memcpy(&b, &im, 8);
  EXPECT_EQ(t[0], (GLuint) (a & 0xffffffffu));
  EXPECT_EQ(t[1], (GLuint) (a >> 32));
  EXPECT_EQ(t[2], (GLuint) (b & 0xffffffffu));
  EXPECT_EQ(t[3], (GLuint) (b >> 32));
}

TEST_F(perturbation_test, orbit_chunks_in_closed_form) {
  const struct {
    double c, z0;
    double z_later;  // every value after the first
  } cases[] = {{0, 0, 0}, {-2, -2, 2}};
  for (const auto &c : cases) {
    mpfr_temp cx(53), cy(53), zx(53), zy(53);
    mpfr_set_d(cx, c.c, MPFR_RNDN);
    mpfr_set_d(cy, 0, MPFR_RNDN);
    mpfr_set_d(zx, c.z0, MPFR_RNDN);
    mpfr_set_d(zy, 0, MPFR_RNDN);
    fpxx_step_start(&rs.fpxx_step, rs.vbo[0], rs.escaperadius2, zx, zy, cx, cy, true,
                    fpxx_scale{false, 0, 0, 1.0}, 0, false, false, floatexp{0.0, 0});
    for (int k = 0; k < 3; ++k) {
      fpxx_step_orbit *chunk = fpxx_step_take(&rs.fpxx_step);
      ASSERT_NE(chunk, nullptr);
      for (int i = 0; i < FPXX_STEP_ITERS; ++i)
        expect_texel(chunk->buffer[i], k == 0 && i == 0 ? c.z0 : c.z_later, 0);
      free(chunk);
    }
  }
}

// The doubles of the orbit of c = (cx, cy) from Z_0 = 0, iterated the
// plain way at `prec` bits, and their values for the merged steps.
struct mpfr_orbit {
  std::vector<GLuint> words;  // four per value, as a texel holds them
  std::vector<floatexp_complex> values;
};

mpfr_orbit orbit_of(const char *cx, const char *cy, mpfr_prec_t prec, long length) {
  mpfr_orbit o;
  mpfr_temp x(prec), y(prec), zx(prec), zy(prec), x2(prec), y2(prec);
  mpfr_set_str(x, cx, 10, MPFR_RNDN);
  mpfr_set_str(y, cy, 10, MPFR_RNDN);
  mpfr_set_zero(zx, 1);
  mpfr_set_zero(zy, 1);
  for (long k = 0; k < length; ++k) {
    GLuint w[4];
    fpxx_u2(&w[0], zx);
    fpxx_u2(&w[2], zy);
    o.words.insert(o.words.end(), w, w + 4);
    o.values.push_back(floatexp_complex_from_mpfr(zx, zy));
    mpfr_sqr(x2, zx, MPFR_RNDN);
    mpfr_sqr(y2, zy, MPFR_RNDN);
    mpfr_mul(zy, zx, zy, MPFR_RNDN);
    mpfr_mul_2ui(zy, zy, 1, MPFR_RNDN);
    mpfr_add(zy, zy, y, MPFR_RNDN);
    mpfr_sub(zx, x2, y2, MPFR_RNDN);
    mpfr_add(zx, zx, x, MPFR_RNDN);
  }
  return o;
}

// The orbit is computed ahead on a thread of its own where there are cores
// for it, and the render stops that thread at the end of every pass and
// render and on every new reference, with chunks computed but not yet
// taken; a pass's orbit may begin before its first slice starts. What the list receives must still be the orbit, value for value,
// and its merged steps those of the orbit's values appended one by one: a
// halted worker goes on where it stopped, a new reference drops what the
// old one had computed ahead, and the worker never computes past where it
// was told. The references are parabolic points (the cusp between the
// cardioid and the period-2 disc, and the root of the period-3 disc),
// whose orbits stay bounded, change at every iteration, and amplify no
// rounding: the stage's 256 bits and the test's 512 give the same doubles.
TEST_F(perturbation_test, orbit_computed_ahead_holds_across_halts_and_new_references) {
  const struct {
    const char *x, *y;
  } refs[] = {{"-0.75", "0"}, {"-0.125", "0.649519052838329"}};
  const floatexp dc_max = {1.0, -100};
  const int L = FPXX_STEP_ITERS;
  fpxx_step &s = rs.fpxx_step;
  for (bool bla : {false, true}) {
    SCOPED_TRACE(bla ? "with merged steps" : "without");
    // Each reference replaces the last one's orbit while that runs ahead:
    // the first as the first slice starts; the second begun early for
    // itself (as while the series is made), which the first slice takes
    // up; the third begun early for another reference, which it must not.
    const struct {
      int ref, early;
    } cases[] = {{0, -1}, {1, 1}, {0, 1}};
    for (const auto &c : cases) {
      const int r = c.ref;
      SCOPED_TRACE(std::string(refs[r].x) + (c.early < 0 ? "" : " begun early"));
      mpfr_temp cx(256), cy(256), zero(256), ex(256), ey(256);
      mpfr_set_str(cx, refs[r].x, 10, MPFR_RNDN);
      mpfr_set_str(cy, refs[r].y, 10, MPFR_RNDN);
      mpfr_set_str(ex, refs[c.early < 0 ? r : c.early].x, 10, MPFR_RNDN);
      mpfr_set_str(ey, refs[c.early < 0 ? r : c.early].y, 10, MPFR_RNDN);
      mpfr_set_zero(zero, 1);
      fpxx_step_aim(&s, 40 * L);
      if (c.early >= 0) {
        fpxx_step_orbit_begin(&s, ex, ey, bla, dc_max, 8 * L);
        // Until the worker has got there (on a loaded machine that may
        // take a while), where there is one.
        for (int k = 0; k < 10000 && atom_threads_usable() && fpxx_step_computed(&s) < 8; ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      fpxx_step_start(&s, rs.vbo[0], rs.escaperadius2, zero, zero, cx, cy, true,
                      fpxx_scale{false, 0, 0, 1.0}, 1, false, bla, dc_max);
      // Nothing of an old orbit is left, and a new one goes no farther
      // than the first draw's chunks (records start at index 1: two).
      EXPECT_EQ(s.chunks, 0);
      if (c.early == r)
        EXPECT_EQ(fpxx_step_computed(&s), atom_threads_usable() ? 8 : 0);
      else
        EXPECT_LE(fpxx_step_computed(&s), 2);
      // Told to go 12 chunks ahead, taken from in between halts.
      fpxx_step_aim(&s, 12 * L);
      const int taken[] = {3, 2, 4};
      for (int n : taken) {
        for (int k = 0; k < n; ++k) {
          fpxx_step_orbit *chunk = fpxx_step_take(&s);
          ASSERT_NE(chunk, nullptr);
          fpxx_step_append(&s, chunk);
        }
        fpxx_step_halt(&s);
        EXPECT_LE(fpxx_step_computed(&s), 12);
        EXPECT_GE(fpxx_step_computed(&s), s.chunks);
      }
      // All 12 taken: the worker, had it gone on, would have had the time
      // for more.
      for (int k = 0; k < 3; ++k) fpxx_step_append(&s, fpxx_step_take(&s));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fpxx_step_halt(&s);
      EXPECT_EQ(fpxx_step_computed(&s), 12);
      const long n = s.chunks * L;
      ASSERT_EQ(n, 12 * L);
      mpfr_orbit want = orbit_of(refs[r].x, refs[r].y, 512, n);
      // Chunks of the orbit differ from each other: one taken twice or
      // left out would show.
      for (long k = L; k < n; k += L)
        ASSERT_NE(memcmp(&want.words[4 * (k - L)], &want.words[4 * k], 16), 0) << k;
      long wrong = 0, first_wrong = -1;
      long k = 0;
      for (const fpxx_step_orbit *chunk = s.orbit; chunk; chunk = chunk->next)
        for (int i = 0; i < L; ++i, ++k)
          if (memcmp(chunk->buffer[i], &want.words[4 * k], 16) != 0) {
            wrong += 1;
            if (first_wrong < 0) first_wrong = k;
          }
      EXPECT_EQ(wrong, 0) << "first at " << first_wrong;
      if (!bla) {
        EXPECT_EQ(s.bla->length, 0);
        continue;
      }
      bla_table *one_by_one = bla_table_new(dc_max, bla_epsilon);
      for (const floatexp_complex &v : want.values) bla_table_append(one_by_one, v);
      ASSERT_EQ(s.bla->length, one_by_one->length);
      ASSERT_EQ(s.bla->levels.size(), one_by_one->levels.size());
      long differing = 0;
      for (size_t l = 0; l < one_by_one->levels.size(); ++l) {
        ASSERT_EQ(s.bla->levels[l].size(), one_by_one->levels[l].size()) << l;
        for (size_t j = 0; j < one_by_one->levels[l].size(); ++j)
          differing += memcmp(&s.bla->levels[l][j], &one_by_one->levels[l][j], sizeof(bla_step)) != 0;
      }
      EXPECT_EQ(differing, 0);
      bla_table_delete(one_by_one);
    }
  }
}

// The series loop ends even when its coefficients settle: a reference at 0
// keeps Z = 0 and the accuracy test never fails at a small radius.
TEST_F(perturbation_test, series_ends_when_coefficients_settle) {
  mpfr_temp radius(53), x(200), y(200);
  mpfr_set_str(radius, "1e-30", 10, MPFR_RNDN);
  mpfr_set_d(x, 0, MPFR_RNDN);
  mpfr_set_d(y, 0, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  EXPECT_LT(rs.fpxx_approx.n, 10);
  // A reference near a parabolic point: |a| grows ever more slowly.
  mpfr_set_d(x, -0.75, MPFR_RNDN);
  mpfr_set_str(y, "1e-25", 10, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  EXPECT_LE(rs.fpxx_approx.n, 1 << 16);
}

struct abort_after {
  int calls = 0, limit;
};

bool abort_after_fn(void *data) {
  abort_after *a = (abort_after *) data;
  return ++a->calls > a->limit;
}

// At a deep reference the coefficients are iterated at fewer bits than the
// reference orbit: they must still be those of the series iterated wholly
// at the reference's precision, as doubles.
TEST_F(perturbation_test, series_coefficients_match_full_precision) {
  const mpfr_prec_t prec = 1100;
  mpfr_temp radius(53), x(prec), y(prec);
  mpfr_set_str(radius, "1e-300", 10, MPFR_RNDN);
  mpfr_set_str(x, "3e-301", 10, MPFR_RNDN);
  mpfr_set_str(y, "1.0000000000000000000000000000000000000000001", 10, MPFR_RNDN);
  // where the orbit runs on a thread of its own, an abort still stops the
  // series at once
  abort_after a;
  a.limit = 3;
  EXPECT_FALSE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, &a, abort_after_fn));
  EXPECT_EQ(a.calls, 4);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  int n = rs.fpxx_approx.n;
  ASSERT_GT(n, 100);
  // z, a, b, c, u, v, w and one work value, all at the reference's precision
  mpfr_block<16> v(prec);
  // complex values as (re, im) index pairs into v
  enum { Z = 0, A = 2, B = 4, C = 6, U = 8, V = 10, W = 12, T = 14 };
  for (int k = 0; k < 16; ++k) mpfr_set_zero(v[k], 1);
  mpfr_set(v[Z], x, MPFR_RNDN);
  mpfr_set(v[Z + 1], y, MPFR_RNDN);
  mpfr_set_ui(v[A], 1, MPFR_RNDN);
  mpfr_temp re(prec), im(prec), s(prec);
  // acc += k p q
  auto muladd = [&](int acc, int p, int q, long k) {
    mpfr_fmms(re, v[p], v[q], v[p + 1], v[q + 1], MPFR_RNDN);
    mpfr_fmma(im, v[p], v[q + 1], v[p + 1], v[q], MPFR_RNDN);
    mpfr_mul_si(re, re, k, MPFR_RNDN);
    mpfr_mul_si(im, im, k, MPFR_RNDN);
    mpfr_add(v[acc], v[acc], re, MPFR_RNDN);
    mpfr_add(v[acc + 1], v[acc + 1], im, MPFR_RNDN);
  };
  for (int k = 0; k < n; ++k) {
    // new values from old ones, the newest first so that each sees the old
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, W, 2), muladd(T, A, C, 2), muladd(T, A, V, 2), muladd(T, B, U, 2);
    mpfr_swap(v[W], v[T]), mpfr_swap(v[W + 1], v[T + 1]);
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, V, 2), muladd(T, A, U, 2), muladd(T, A, B, 2);
    mpfr_swap(v[V], v[T]), mpfr_swap(v[V + 1], v[T + 1]);
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, U, 2), muladd(T, A, A, 2);
    mpfr_swap(v[U], v[T]), mpfr_swap(v[U + 1], v[T + 1]);
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, C, 2), muladd(T, A, B, 2);
    mpfr_swap(v[C], v[T]), mpfr_swap(v[C + 1], v[T + 1]);
    mpfr_set_zero(v[T], 1);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, B, 2), muladd(T, A, A, 1);
    mpfr_swap(v[B], v[T]), mpfr_swap(v[B + 1], v[T + 1]);
    mpfr_set_ui(v[T], 1, MPFR_RNDN);
    mpfr_set_zero(v[T + 1], 1);
    muladd(T, Z, A, 2);
    mpfr_swap(v[A], v[T]), mpfr_swap(v[A + 1], v[T + 1]);
    mpfr_set(v[T], x, MPFR_RNDN);
    mpfr_set(v[T + 1], y, MPFR_RNDN);
    muladd(T, Z, Z, 1);
    mpfr_swap(v[Z], v[T]), mpfr_swap(v[Z + 1], v[T + 1]);
  }
  const int coefficients[6] = {A, B, C, U, V, W};
  for (int k = 0; k < (DE ? 6 : 3); ++k) {
    mpfr_set_ui(s, 1, MPFR_RNDN);
    for (int power = 0; power <= k % 3; ++power) mpfr_mul(s, s, radius, MPFR_RNDN);
    for (int part = 0; part < 2; ++part) {
      mpfr_mul(re, v[coefficients[k] + part], s, MPFR_RNDN);
      double want = mpfr_get_d(re, MPFR_RNDN);
      EXPECT_NEAR(rs.fpxx_approx.values[k][part], want, 1e-14 * std::fabs(want))
          << "coefficient " << k << " part " << part << " after " << n << " iterations";
    }
  }
}

// The series's orbit runs ahead on threads of its own as precision and
// cores allow, at deep zooms one for each part of its values: on any
// number of cores the skip, the coefficients and the reference's value
// must be the same bits as on one, and an abort must still stop it at once.
TEST_F(perturbation_test, series_is_the_same_on_any_number_of_cores) {
  const struct {
    const char *name, *x, *y, *radius;
    mpfr_prec_t prec;
  } cases[] = {
      // a long skip at low precision: the orbit on the calling thread
      {"period 3", "-1.754877666246692760049508896358528691894606617772793143989", "0",
       "1e-20", 200},
      // deep: the orbit on a thread of its own
      {"deep", "3e-301", "1.0000000000000000000000000000000000000000001", "1e-300", 1100},
      // deeper: each part of the orbit's values on a thread of its own
      {"deeper", "3e-1001", "1", "1e-1000", 5200},
  };
  auto same = [](const fpxx_complex &p, const fpxx_complex &q) {
    return mpfr_get_prec(p.x) == mpfr_get_prec(q.x) && mpfr_equal_p(p.x, q.x) &&
           mpfr_equal_p(p.y, q.y);
  };
  fpxx_complex kept[7];
  for (fpxx_complex &k : kept) mpfr_inits2(53, k.x, k.y, (mpfr_ptr) nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    mpfr_temp radius(53), x(c.prec), y(c.prec);
    mpfr_set_str(radius, c.radius, 10, MPFR_RNDN);
    mpfr_set_str(x, c.x, 10, MPFR_RNDN);
    mpfr_set_str(y, c.y, 10, MPFR_RNDN);
    fpxx_approx &s = rs.fpxx_approx;
    atom_threads_assume(1);
    ASSERT_TRUE(fpxx_approx_series(&s, radius, x, y, true, 0, nullptr, nullptr));
    int n = s.n;
    ASSERT_GT(n, 100);
    double values[6][2];
    memcpy(values, s.values, sizeof values);
    const fpxx_complex *fields[7] = {&s.z, &s.a, &s.b, &s.c, &s.u, &s.v, &s.w};
    for (int k = 0; k < 7; ++k) {
      mpfr_set_prec(kept[k].x, mpfr_get_prec(fields[k]->x));
      mpfr_set_prec(kept[k].y, mpfr_get_prec(fields[k]->y));
      mpfr_set(kept[k].x, fields[k]->x, MPFR_RNDN);
      mpfr_set(kept[k].y, fields[k]->y, MPFR_RNDN);
    }
    for (int cores : {2, 3, 4, 64}) {
      SCOPED_TRACE(cores);
      atom_threads_assume(cores);
      ASSERT_TRUE(fpxx_approx_series(&s, radius, x, y, true, 0, nullptr, nullptr));
      EXPECT_EQ(s.n, n);
      EXPECT_EQ(memcmp(values, s.values, sizeof values), 0);
      for (int k = 0; k < (DE ? 7 : 4); ++k) EXPECT_TRUE(same(*fields[k], kept[k])) << k;
      // stopped halfway, with the orbit's threads ahead
      abort_after a;
      a.limit = n / 2;
      EXPECT_FALSE(fpxx_approx_series(&s, radius, x, y, true, 0, &a, abort_after_fn));
      EXPECT_EQ(a.calls, n / 2 + 1);
    }
  }
  atom_threads_assume(0);
  for (fpxx_complex &k : kept) mpfr_clears(k.x, k.y, (mpfr_ptr) nullptr);
}

TEST_F(perturbation_test, series_skip_and_abort) {
  mpfr_temp radius(53), x(200), y(200);
  mpfr_set_str(radius, "1e-20", 10, MPFR_RNDN);
  // A reference whose candidate fails the magnitude test at once skips nothing.
  mpfr_set_d(x, 2, MPFR_RNDN);
  mpfr_set_d(y, 0, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  EXPECT_EQ(rs.fpxx_approx.n, 0);
  // Switched off: skip 0 with the coefficients of a fresh record.
  mpfr_set_d(x, -1.75, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, false, 0, nullptr, nullptr));
  EXPECT_EQ(rs.fpxx_approx.n, 0);
  // The coefficients are stored for offsets in radii: a = 1 times 1e-20.
  EXPECT_EQ(rs.fpxx_approx.values[0][0], 1e-20);
  EXPECT_EQ(rs.fpxx_approx.values[1][0], 0.0);
  // Switched on at a nucleus of period 3 the skip is long; an abort stops it.
  mpfr_set_str(x, "-1.754877666246692760049508896358528691894606617772793143989", 10, MPFR_RNDN);
  ASSERT_TRUE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, nullptr, nullptr));
  EXPECT_GT(rs.fpxx_approx.n, 10);
  abort_after a;
  a.limit = 3;
  EXPECT_FALSE(fpxx_approx_series(&rs.fpxx_approx, radius, x, y, true, 0, &a, abort_after_fn));
  EXPECT_EQ(a.calls, 4);
}

}  // namespace
