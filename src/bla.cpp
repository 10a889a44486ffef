// bla: tables of merged linear perturbed steps.
#include "bla.h"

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
  floatexp r = floatexp_sub(floatexp_mul(floatexp_from_double(epsilon), floatexp_complex_abs(z)),
                            dc_max);
  s.r = r.m > 0 ? r : floatexp{0.0, 0};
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

void bla_table_append(bla_table *t, floatexp_complex z) {
  if (t->levels.empty()) t->levels.emplace_back();
  t->levels[0].push_back(bla_step_single(z, t->dc_max, t->epsilon));
  t->length += 1;
  // The new entry completes the span of level l whenever the length is a
  // multiple of 2^l.
  for (size_t l = 1; (t->length & ((1L << l) - 1)) == 0; ++l) {
    if (t->levels.size() <= l) t->levels.emplace_back();
    const std::vector<bla_step> &below = t->levels[l - 1];
    size_t k = below.size();
    t->levels[l].push_back(bla_step_merge(below[k - 2], below[k - 1], t->dc_max));
  }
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

floatexp_complex bla_step_apply(const bla_step *s, floatexp_complex dz, floatexp_complex dc) {
  return floatexp_complex_add(floatexp_complex_mul(s->a, dz), floatexp_complex_mul(s->b, dc));
}
