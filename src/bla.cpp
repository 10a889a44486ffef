// bla: tables of merged linear perturbed steps.
#include "bla.h"

#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>

#include "utility.h"

const double bla_epsilon = 1.0 / (double) (1LL << 40);

bla_table *bla_table_new(floatexp dc_max, double epsilon) {
  bla_table *t = new bla_table;
  t->dc_max = dc_max;
  t->epsilon = epsilon;
  t->length = 0;
  return t;
}

void bla_table_delete(bla_table *t) { delete t; }

void bla_table_clear(bla_table *t, floatexp dc_max) {
  for (std::vector<bla_step> &level : t->levels) level.clear();
  t->dc_max = dc_max;
  t->length = 0;
}

bla_step bla_step_single(floatexp_complex z, floatexp dc_max, double epsilon) {
  bla_step s;
  s.a = floatexp_complex_make(2 * z.x, 2 * z.y, z.e);
  s.b = floatexp_complex_make(1, 0, 0);
  floatexp abs_z = floatexp_complex_abs(z);
  floatexp r = floatexp_sub(floatexp_mul(floatexp_from_double(epsilon), abs_z), dc_max);
  bool near = floatexp_cmp(abs_z, floatexp_from_double(2.0)) <= 0;
  s.r = near && r.m > 0 ? r : floatexp{0.0, 0};
  return s;
}

bla_step bla_step_merge(const bla_step &x, const bla_step &y, floatexp dc_max) {
  bla_step s;
  s.a = floatexp_complex_mul(y.a, x.a);
  s.b = floatexp_complex_add(floatexp_complex_mul(y.a, x.b), y.b);
  floatexp ry = floatexp_sub(y.r, floatexp_mul(floatexp_complex_abs(x.b), dc_max));
  floatexp ax = floatexp_complex_abs(x.a);
  floatexp r = ry.m > 0 && ax.m > 0 ? floatexp_div(ry, ax) : floatexp{0.0, 0};
  // A radius that is not a number (an overflowed product) allows nothing.
  s.r = r.m > 0 ? floatexp_min(x.r, r) : floatexp{0.0, 0};
  return s;
}

// Appends the merged steps of the levels from `from` on whose spans the
// table's new length completes: that of level l whenever the length is a
// multiple of 2^l (the levels below `from` have theirs already).
static void bla_table_merge_from(bla_table *t, size_t from) {
  for (size_t l = from; (t->length & ((1L << l) - 1)) == 0; ++l) {
    if (t->levels.size() <= l) t->levels.emplace_back();
    const std::vector<bla_step> &below = t->levels[l - 1];
    size_t k = below.size();
    t->levels[l].push_back(bla_step_merge(below[k - 2], below[k - 1], t->dc_max));
  }
}

void bla_table_append(bla_table *t, floatexp_complex z) {
  if (t->levels.empty()) t->levels.emplace_back();
  t->levels[0].push_back(bla_step_single(z, t->dc_max, t->epsilon));
  t->length += 1;
  bla_table_merge_from(t, 1);
}

void bla_block_build(bla_block *b, const floatexp_complex *z, floatexp dc_max, double epsilon) {
  for (int k = 0; k < BLA_BLOCK; ++k) b->steps[k] = bla_step_single(z[k], dc_max, epsilon);
  // Level l follows level l - 1, each step the merge of two below it.
  bla_step *below = b->steps;
  for (int l = 1; l <= BLA_BLOCK_LEVELS; ++l) {
    int n = BLA_BLOCK >> l;
    bla_step *level = below + 2 * n;
    for (int k = 0; k < n; ++k) level[k] = bla_step_merge(below[2 * k], below[2 * k + 1], dc_max);
    below = level;
  }
}

void bla_table_append_block(bla_table *t, const bla_block *b) {
  assert(t->length % BLA_BLOCK == 0);
  if (t->levels.size() <= BLA_BLOCK_LEVELS) t->levels.resize(BLA_BLOCK_LEVELS + 1);
  const bla_step *level = b->steps;
  for (int l = 0; l <= BLA_BLOCK_LEVELS; ++l) {
    int n = BLA_BLOCK >> l;
    t->levels[l].insert(t->levels[l].end(), level, level + n);
    level += n;
  }
  t->length += BLA_BLOCK;
  bla_table_merge_from(t, BLA_BLOCK_LEVELS + 1);
}

const bla_step *bla_table_find(const bla_table *t, long m, floatexp dz_abs, long end, int *level) {
  if (m < 0 || m >= t->length) return nullptr;
  // The highest level whose span m starts: the number of trailing zero
  // bits of m (any level for m = 0).
  int top = (int) t->levels.size() - 1;
  for (int l = top; l >= 0; --l) {
    long span = 1L << l;
    if (m % span != 0 || m + span > end) continue;
    const std::vector<bla_step> &steps = t->levels[l];
    size_t k = (size_t) (m >> l);
    if (k >= steps.size()) continue;
    if (floatexp_cmp(dz_abs, steps[k].r) < 0) {
      *level = l;
      return &steps[k];
    }
  }
  return nullptr;
}

int bla_table_reaches(const bla_table *t, long first, floatexp dc, bool rebase, long align) {
  if (t->levels.empty() || first > t->length) return -1;
  const std::vector<bla_step> &single = t->levels[0];
  const floatexp escaped = floatexp_from_double(4.0);
  floatexp d{0.0, 0};
  // |dz| <- |A_m| |dz| + |dz|^2 + |dc|, with A_m = 2 Z_m.
  auto step = [&](long m) {
    d = floatexp_add(floatexp_add(floatexp_mul(floatexp_complex_abs(single[(size_t) m].a), d),
                                  floatexp_mul(d, d)),
                     dc);
  };
  for (long m = 0; m < first; ++m) step(m);
  // Each index is visited at most once between rebases, and a rebase
  // needs the bound to fall below |Z|: the walk ends within a few times
  // the table's length.
  long budget = 4 * t->length;
  for (long m = first; m < t->length && budget > 0; --budget) {
    if (floatexp_cmp(d, escaped) >= 0) return 0;
    int level = 0;
    if (m % align == 0 && bla_table_find(t, m, d, t->length, &level) && level >= 1) return 1;
    floatexp z = floatexp_ldexp(floatexp_complex_abs(single[(size_t) m].a), -1);
    if (rebase && m > 0 && floatexp_cmp(z, d) < 0) {
      // The record's full value, at most |Z_m| + |dz|, becomes its
      // difference from Z_0 = 0.
      d = floatexp_add(z, d);
      m = 0;
    }
    step(m);
    m += 1;
  }
  return -1;
}

floatexp_complex bla_step_apply(const bla_step *s, floatexp_complex dz, floatexp_complex dc) {
  return floatexp_complex_add(floatexp_complex_mul(s->a, dz), floatexp_complex_mul(s->b, dc));
}

floatexp bla_dc_max(const mpfr_t centerx, const mpfr_t centery, const mpfr_t radius, int width,
                    int height, const mpfr_t refx, const mpfr_t refy) {
  mpfr_prec_t p = mpfr_get_prec(refx);
  if (mpfr_get_prec(centerx) > p) p = mpfr_get_prec(centerx);
  mpfr_temp dx(p), dy(p), d(53), corner(53);
  mpfr_sub(dx, centerx, refx, MPFR_RNDN);
  mpfr_sub(dy, centery, refy, MPFR_RNDN);
  mpfr_hypot(d, dx, dy, MPFR_RNDU);
  // The corner lies radius * sqrt(1 + (w / h)^2) from the centre.
  double aspect = (double) width / (double) height;
  mpfr_mul_d(corner, radius, std::sqrt(1.0 + aspect * aspect) * 1.0000001, MPFR_RNDU);
  mpfr_add(d, d, corner, MPFR_RNDU);
  return floatexp_from_mpfr(d);
}

int bla_device_texels(bool deep) { return deep ? 4 : 3; }

long bla_device_base(long capacity, int level) { return capacity - (capacity >> (level - 1)); }

// The two words of a double, low first.
static void bla_pack_double(uint32_t *out, double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  out[0] = (uint32_t) (u & 0xffffffffu);
  out[1] = (uint32_t) (u >> 32);
}

void bla_step_pack(uint32_t *out, const bla_step &s, bool deep) {
  int words = 4 * bla_device_texels(deep);
  memset(out, 0, sizeof(uint32_t) * (size_t) words);
  if (s.r.m <= 0) return;  // never valid: all zero
  if (deep) {
    const long exponents[3] = {s.r.e, s.a.e, s.b.e};
    for (long e : exponents)
      if (e < INT_MIN / 2 || e > INT_MAX / 2) return;
    bla_pack_double(out + 0, s.a.x);
    bla_pack_double(out + 2, s.a.y);
    bla_pack_double(out + 4, s.b.x);
    bla_pack_double(out + 6, s.b.y);
    bla_pack_double(out + 8, s.r.m);
    for (int k = 0; k < 3; ++k) {
      int32_t e = (int32_t) exponents[k];
      memcpy(out + 10 + k, &e, sizeof e);
    }
    return;
  }
  const double v[5] = {floatexp_ldexp_double(s.a.x, s.a.e), floatexp_ldexp_double(s.a.y, s.a.e),
                       floatexp_ldexp_double(s.b.x, s.b.e), floatexp_ldexp_double(s.b.y, s.b.e),
                       floatexp_to_double(s.r)};
  for (double d : v)
    if (!std::isfinite(d)) return;
  if (!(v[4] > 0)) return;
  for (int k = 0; k < 5; ++k) bla_pack_double(out + 2 * k, v[k]);
}
