// The bilinear approximation table against MPFR: every step the table
// offers, applied to a difference below its radius, lands where the exact
// perturbed iteration lands, and the long steps cover most of an orbit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bla.h"
#include "utility.h"

namespace {

// A complex MPFR value for the exact iteration.
struct mpc {
  mpfr_temp x, y;
  explicit mpc(mpfr_prec_t p) : x(p), y(p) {}
};

// dz <- 2 Z dz + dz^2 + dc, exactly enough at p bits.
void perturbed_step(mpc &dz, const mpc &z, const mpc &dc, mpfr_prec_t p) {
  mpfr_temp sx(p), sy(p), t(p), u(p);
  // (2 Z + dz) dz + dc
  mpfr_mul_2ui(sx, z.x, 1, MPFR_RNDN);
  mpfr_add(sx, sx, dz.x, MPFR_RNDN);
  mpfr_mul_2ui(sy, z.y, 1, MPFR_RNDN);
  mpfr_add(sy, sy, dz.y, MPFR_RNDN);
  mpfr_fmms(t, sx, dz.x, sy, dz.y, MPFR_RNDN);
  mpfr_fmma(u, sx, dz.y, sy, dz.x, MPFR_RNDN);
  mpfr_add(dz.x, t, dc.x, MPFR_RNDN);
  mpfr_add(dz.y, u, dc.y, MPFR_RNDN);
}

// |a - b| / |b| for a floatexp complex against MPFR.
double relative_error(floatexp_complex a, const mpc &b, mpfr_prec_t p) {
  mpfr_temp ax(p), ay(p), n(p), d(p);
  floatexp_to_mpfr(ax, floatexp_complex_re(a));
  floatexp_to_mpfr(ay, floatexp_complex_im(a));
  mpfr_sub(ax, ax, b.x, MPFR_RNDN);
  mpfr_sub(ay, ay, b.y, MPFR_RNDN);
  mpfr_hypot(n, ax, ay, MPFR_RNDN);
  mpfr_hypot(d, b.x, b.y, MPFR_RNDN);
  mpfr_div(n, n, d, MPFR_RNDN);
  return mpfr_get_d(n, MPFR_RNDN);
}

TEST(bla, merge_of_two_single_steps) {
  // Z_0 = 0.5, Z_1 = -0.25 + i: A = 2 Z_1 2 Z_0, B = 2 Z_1 + 1.
  floatexp dc = floatexp_from_double(1e-12);
  bla_step x = bla_step_single(floatexp_complex_make(0.5, 0, 0), dc, 1e-6);
  bla_step y = bla_step_single(floatexp_complex_make(-0.25, 1, 0), dc, 1e-6);
  EXPECT_DOUBLE_EQ(floatexp_to_double(x.r), 1e-6 * 0.5 - 1e-12);
  bla_step s = bla_step_merge(x, y, dc);
  EXPECT_DOUBLE_EQ(floatexp_to_double(floatexp_complex_re(s.a)), -0.5);
  EXPECT_DOUBLE_EQ(floatexp_to_double(floatexp_complex_im(s.a)), 2.0);
  EXPECT_DOUBLE_EQ(floatexp_to_double(floatexp_complex_re(s.b)), 0.5);
  EXPECT_DOUBLE_EQ(floatexp_to_double(floatexp_complex_im(s.b)), 2.0);
  // r = min(r_x, (r_y - |B_x| dc) / |A_x|) with |A_x| = 1, |B_x| = 1.
  double ry = 1e-6 * std::hypot(-0.25, 1.0) - 1e-12;
  EXPECT_DOUBLE_EQ(floatexp_to_double(s.r), std::min(1e-6 * 0.5 - 1e-12, ry - 1e-12));
  // A zero reference value allows no step at all.
  EXPECT_EQ(bla_step_single(floatexp_complex_make(0, 0, 0), dc, 1e-6).r.m, 0.0);
}

// The orbit of c = i (0, i, -1 + i, -i, -1 + i, ...) with offsets of 1e-1000:
// far below the double range, where A and B of long spans are far above it.
TEST(bla, steps_agree_with_exact_iteration) {
  const mpfr_prec_t p = 4000;
  const long length = 4096;
  mpc c(p), z(p), dc(p), dz(p);
  mpfr_set_ui(c.x, 0, MPFR_RNDN);
  mpfr_set_ui(c.y, 1, MPFR_RNDN);
  mpfr_set_str(dc.x, "3e-1000", 10, MPFR_RNDN);
  mpfr_set_str(dc.y, "-4e-1000", 10, MPFR_RNDN);
  mpfr_temp m(53);
  mpfr_hypot(m, dc.x, dc.y, MPFR_RNDN);
  floatexp dc_abs = floatexp_from_mpfr(m);
  bla_table *t = bla_table_new(dc_abs, bla_epsilon);
  std::vector<mpc *> orbit;
  mpfr_set_ui(z.x, 0, MPFR_RNDN);
  mpfr_set_ui(z.y, 0, MPFR_RNDN);
  for (long k = 0; k < length; ++k) {
    mpc *v = new mpc(p);
    mpfr_set(v->x, z.x, MPFR_RNDN);
    mpfr_set(v->y, z.y, MPFR_RNDN);
    orbit.push_back(v);
    bla_table_append(t, floatexp_complex_from_mpfr(z.x, z.y));
    // Z <- Z^2 + c
    mpfr_temp x2(p), y2(p);
    mpfr_sqr(x2, z.x, MPFR_RNDN);
    mpfr_sqr(y2, z.y, MPFR_RNDN);
    mpfr_mul(z.y, z.x, z.y, MPFR_RNDN);
    mpfr_mul_2ui(z.y, z.y, 1, MPFR_RNDN);
    mpfr_add(z.y, z.y, c.y, MPFR_RNDN);
    mpfr_sub(z.x, x2, y2, MPFR_RNDN);
    mpfr_add(z.x, z.x, c.x, MPFR_RNDN);
  }
  EXPECT_EQ(t->length, length);
  EXPECT_EQ(t->levels.size(), 13u);  // spans 1 .. 4096
  EXPECT_EQ(t->levels[12].size(), 1u);
  // From dz_0 = 0 at m = 0, iterate to |dz| ~ 1e-6 alternating table steps
  // and ordinary ones, comparing each table step with the exact iteration.
  mpfr_set_ui(dz.x, 0, MPFR_RNDN);
  mpfr_set_ui(dz.y, 0, MPFR_RNDN);
  floatexp_complex dcf = floatexp_complex_from_mpfr(dc.x, dc.y);
  long mi = 0, skipped = 0, single = 0, worst_level = 0;
  double worst = 0;
  for (;;) {
    mpfr_hypot(m, dz.x, dz.y, MPFR_RNDN);
    if (mpfr_cmp_d(m, 1e-6) > 0 || mi >= length - 1) break;
    int level = -1;
    const bla_step *s = bla_table_find(t, mi, floatexp_from_mpfr(m), length, &level);
    if (!s) {
      perturbed_step(dz, *orbit[mi], dc, p);
      mi += 1;
      single += 1;
      continue;
    }
    floatexp_complex approx = bla_step_apply(s, floatexp_complex_from_mpfr(dz.x, dz.y), dcf);
    long span = 1L << level;
    for (long k = 0; k < span; ++k) perturbed_step(dz, *orbit[mi + k], dc, p);
    mi += span;
    skipped += span;
    double e = relative_error(approx, dz, p);
    if (e > worst) {
      worst = e;
      worst_level = level;
    }
  }
  // The difference grows by about 2.4 a step: some 2600 iterations, most
  // of them inside long table steps, each within a small multiple of
  // epsilon of the exact value.
  EXPECT_GT(mi, 2000);
  EXPECT_GT(skipped, 10 * single) << "skipped " << skipped << " single " << single;
  EXPECT_LT(worst, 64 * bla_epsilon) << "level " << worst_level;
  // No step is offered past the end, nor from outside the table.
  int level = 0;
  EXPECT_EQ(bla_table_find(t, length, floatexp_from_double(0), length, &level), nullptr);
  // Nothing is valid from Z_0 = 0; from 1024 with the end at 2000 the
  // longest span that fits is 512.
  EXPECT_EQ(bla_table_find(t, 0, floatexp_make(0.5, -4000), length, &level), nullptr);
  ASSERT_NE(bla_table_find(t, 1024, floatexp_make(0.5, -4000), 2000, &level), nullptr);
  EXPECT_EQ(level, 9);
  for (mpc *v : orbit) delete v;
  bla_table_delete(t);
}

}  // namespace

namespace {

// The table of the orbit of c for offsets up to dc_max; the orbits used
// here are exact in doubles.
bla_table *orbit_table(double cx, double cy, long length, floatexp dc_max) {
  bla_table *t = bla_table_new(dc_max, bla_epsilon);
  double x = 0, y = 0;
  for (long k = 0; k < length; ++k) {
    bla_table_append(t, floatexp_complex_make(x, y, 0));
    double x2 = x * x - y * y + cx;
    y = 2 * x * y + cy;
    x = x2;
  }
  return t;
}

// Whether a record can take a merged step before it escapes decides
// whether a view is stepped with merged steps at all: near the preperiodic
// point i every difference grows about 2.4-fold an iteration, so records
// that start with differences of 1e-300 take long steps at once, while
// those that start 780 iterations later (where a series would leave them,
// at about 1e-7) escape before any step could hold them. On the cycle of
// -1, which returns to 0 every other iteration, no step is ever valid and
// nothing escapes: undecided, as is a start past the table's end.
TEST(bla, a_record_reaches_a_merged_step_or_escapes_first) {
  const struct {
    const char *what;
    double cx, cy;
    long first;
    double dc;
    bool rebase;
    int want;
  } cases[] = {
      {"tiny differences near i", 0, 1, 0, 1e-300, false, 1},
      {"tiny differences near i, rebasing", 0, 1, 1, 1e-300, true, 1},
      {"differences of 1e-7 near i", 0, 1, 780, 1e-300, false, 0},
      {"differences of 1e-7 near i, rebasing", 0, 1, 780, 1e-300, true, 0},
      {"the cycle of -1", -1, 0, 1, 1e-20, true, -1},
      {"a start past the table", 0, 1, 1025, 1e-300, false, -1},
  };
  for (const auto &c : cases) {
    floatexp dc = floatexp_from_double(c.dc);
    bla_table *t = orbit_table(c.cx, c.cy, 1024, dc);
    EXPECT_EQ(bla_table_reaches(t, c.first, dc, c.rebase, 16), c.want) << c.what;
    bla_table_delete(t);
  }
}

double unpack_double(const uint32_t *w) {
  uint64_t u = (uint64_t) w[0] | ((uint64_t) w[1] << 32);
  double d;
  memcpy(&d, &u, sizeof d);
  return d;
}

int32_t unpack_int(uint32_t w) {
  int32_t i;
  memcpy(&i, &w, sizeof i);
  return i;
}

// No step is valid from a reference value beyond 2, where a point may
// escape inside the step.
// A table that takes its steps a block at a time (built apart, as the
// thread that computes the orbit does) holds exactly the steps of one that
// takes its values one by one: every level, every entry, bit for bit. The
// values are an orbit of a point beside the cardioid's cusp, which stays
// bounded and keeps changing, with exponents far outside the double range
// on some of them so that the merged radii differ from span to span.
TEST(bla, blocks_make_the_table_values_make_one_by_one) {
  const floatexp dc_max = {0.75, -70};
  const long blocks = 5;  // level 10 gets a step, and level 9 two
  std::vector<floatexp_complex> z;
  double x = 0, y = 0;
  for (long k = 0; k < blocks * BLA_BLOCK; ++k) {
    z.push_back(floatexp_complex_make(x, y, k % 13 == 0 ? -200 : 0));
    double x2 = x * x - y * y + 0.2501;
    y = 2 * x * y + 0.0001;
    x = x2;
  }
  bla_table *single = bla_table_new(dc_max, bla_epsilon);
  for (const floatexp_complex &v : z) bla_table_append(single, v);
  bla_table *blocked = bla_table_new(floatexp{0.0, 0}, bla_epsilon);
  // Storage left over from an earlier orbit must not show.
  for (int k = 0; k < 3 * BLA_BLOCK; ++k) bla_table_append(blocked, z[(size_t) k / 3]);
  bla_table_clear(blocked, dc_max);
  bla_block block;
  for (long b = 0; b < blocks; ++b) {
    bla_block_build(&block, &z[(size_t) (b * BLA_BLOCK)], dc_max, bla_epsilon);
    bla_table_append_block(blocked, &block);
  }
  EXPECT_EQ(blocked->length, single->length);
  ASSERT_EQ(single->levels.size(), 11u);
  ASSERT_EQ(blocked->levels.size(), single->levels.size());
  long valid = 0;
  for (size_t l = 0; l < single->levels.size(); ++l) {
    ASSERT_EQ(blocked->levels[l].size(), single->levels[l].size()) << "level " << l;
    for (size_t k = 0; k < single->levels[l].size(); ++k) {
      const bla_step &a = blocked->levels[l][k], &b = single->levels[l][k];
      EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << "level " << l << " step " << k;
      valid += l > 0 && a.r.m > 0;
    }
  }
  // The merged steps are not all alike (no radius of 0 everywhere).
  EXPECT_GT(valid, 100);
  bla_table_delete(single);
  bla_table_delete(blocked);
}

TEST(bla, no_step_from_beyond_two) {
  floatexp dc = floatexp_from_double(1e-30);
  EXPECT_GT(bla_step_single(floatexp_complex_make(0, 2, 0), dc, 1e-6).r.m, 0.0);
  EXPECT_EQ(bla_step_single(floatexp_complex_make(0, 2.001, 0), dc, 1e-6).r.m, 0.0);
  bla_step x = bla_step_single(floatexp_complex_make(0.5, 0, 0), dc, 1e-6);
  bla_step y = bla_step_single(floatexp_complex_make(-3, 0, 0), dc, 1e-6);
  EXPECT_EQ(bla_step_merge(x, y, dc).r.m, 0.0);
}

// The device's form of a step: doubles for plain views, where a step that
// leaves the double range is never valid; mantissas and exponents for deep
// ones.
TEST(bla, steps_packed_for_the_device) {
  bla_step s;
  s.a = floatexp_complex_make(0.75, -0.5, 3);   // 6 - 4i
  s.b = floatexp_complex_make(0.5, 0.25, -2);   // 0.125 + 0.0625i
  s.r = floatexp_make(0.5, -1000);
  uint32_t w[16];
  bla_step_pack(w, s, false);
  EXPECT_EQ(unpack_double(w + 0), 6.0);
  EXPECT_EQ(unpack_double(w + 2), -4.0);
  EXPECT_EQ(unpack_double(w + 4), 0.125);
  EXPECT_EQ(unpack_double(w + 6), 0.0625);
  EXPECT_EQ(unpack_double(w + 8), std::ldexp(0.5, -1000));
  const struct {
    const char *what;
    floatexp_complex a;
    floatexp r;
  } invalid[] = {{"A beyond the double range", floatexp_complex_make(0.75, 0, 1100), s.r},
                 {"r below it", s.a, floatexp_make(0.5, -1100)},
                 {"r = 0", s.a, floatexp{0.0, 0}}};
  for (const auto &c : invalid) {
    bla_step t = s;
    t.a = c.a;
    t.r = c.r;
    bla_step_pack(w, t, false);
    EXPECT_EQ(unpack_double(w + 8), 0.0) << c.what;
  }
  s.a.e = 5000;
  s.r = floatexp_make(0.5, -4000);
  bla_step_pack(w, s, true);
  EXPECT_EQ(unpack_double(w + 0), 0.75);
  EXPECT_EQ(unpack_double(w + 6), 0.25);
  EXPECT_EQ(unpack_double(w + 8), 0.5);
  EXPECT_EQ(unpack_int(w[10]), -4000);  // r
  EXPECT_EQ(unpack_int(w[11]), 5000);   // A
  EXPECT_EQ(unpack_int(w[12]), -2);     // B
  // Levels 1, 2, ... one after the other: 2048 entries of level 1, 1024
  // of level 2, ..., the one entry of level 12 last.
  EXPECT_EQ(bla_device_base(4096, 1), 0);
  EXPECT_EQ(bla_device_base(4096, 2), 2048);
  EXPECT_EQ(bla_device_base(4096, 12), 4094);
}

// The largest offset: the reference's distance from the centre plus the
// centre's from a corner.
TEST(bla, largest_offset_of_a_view) {
  mpfr_temp cx(200), cy(200), r(53), rx(200), ry(200);
  mpfr_set_str(cx, "1e-40", 10, MPFR_RNDN);
  mpfr_set_ui(cy, 1, MPFR_RNDN);
  mpfr_set_str(r, "1e-40", 10, MPFR_RNDN);
  mpfr_set_str(rx, "4e-40", 10, MPFR_RNDN);
  mpfr_set_ui(ry, 1, MPFR_RNDN);
  // 16 x 12 pixels: the corner is 1e-40 * sqrt(1 + (4/3)^2) = 5/3 e-40 away.
  double d = floatexp_to_double(bla_dc_max(cx, cy, r, 16, 12, rx, ry));
  EXPECT_NEAR(d, 3e-40 + 5e-40 / 3, 1e-46);
  EXPECT_GE(d, 3e-40 + 5e-40 / 3);
}

}  // namespace
