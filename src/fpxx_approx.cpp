// fpxx_approx: the series approximation of perturbed records.
#include "fpxx_approx.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "logging.h"
#include "shader.h"
#include "shaders.h"
#include "utility.h"

// All complex fields of the record, for initialising, resizing and clearing
// alike.
static std::array<fpxx_complex *, 20> fpxx_approx_fields(fpxx_approx *s) {
  return {&s->p,  &s->z,  &s->a,  &s->b,  &s->c,  &s->u,  &s->v,  &s->w,  &s->z2, &s->a2,
          &s->b2, &s->c2, &s->u2, &s->v2, &s->w2, &s->t1, &s->t2, &s->ab, &s->aa, &s->zl};
}

// Looks up the locations of a build of the approximation program.
static void fpxx_approx_program_locations(fpxx_approx_program *p) {
  shader_locate_uniforms(p->program, {{&p->iters, "iters"},
                                      {&p->radius, "radius"},
                                      {&p->abcuvw, "abcuvw"},
                                      {&p->scale, "scale"},
                                      {&p->dz0, "dz0"},
                                      {&p->seed_radius, "seed_radius"},
                                      {&p->seed_center, "seed_center"},
                                      {&p->seeds, "seeds"},
                                      {&p->slice_width, "slice_width"}});
  p->c0 = glGetAttribLocation(p->program, "c0");
  gl_check();
  glGenVertexArrays(1, &p->vao);
  gl_check();
}

// Builds the approximation program's vertex stage from its text with
// `defines` before it.
static void fpxx_approx_program_begin(fpxx_approx_program *p, const char *name,
                                      const char *defines) {
  std::string vert = std::string(defines) + fpxx_approx_skip + fpxx_approx_vert;
  p->program = compile_program_tf(name, vert.c_str(), nullptr, nullptr, 5, fpxx_approx_varyings);
  fpxx_approx_program_locations(p);
}

// Whether the pass over the pixels can make `count` records (building it
// at the first call): storage buffers written from fragments, a block and
// a buffer texture large enough, and a program that links.
static bool fpxx_approx_pixels_usable(fpxx_approx *s, GLuint count) {
  if (s->pixels_usable == 0) {
    s->pixels_usable = -1;
    GLint blocks = 0;
    if (GLEW_VERSION_4_3 || GLEW_ARB_shader_storage_buffer_object) {
      glGetIntegerv(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &blocks);
      gl_check();
    }
    if (blocks >= 1) {
      glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &s->pixels_most_bytes);
      gl_check();
      glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &s->pixels_most_texels);
      gl_check();
      std::string frag = std::string("#extension GL_ARB_shader_storage_buffer_object : require\n") +
                         fpxx_approx_skip + fpxx_approx_frag;
      s->pixels.program =
          compile_program("fpxx_approx_pixels", fp32_init_scatter_vert, nullptr, frag.c_str());
      GLint linked = GL_FALSE;
      if (s->pixels.program) {
        glGetProgramiv(s->pixels.program, GL_LINK_STATUS, &linked);
        gl_check();
      }
      if (linked == GL_TRUE) {
        fpxx_approx_program_locations(&s->pixels);
        glGenTextures(1, &s->seeds_tex);
        gl_check();
        s->pixels_usable = 1;
      }
    }
  }
  int stride = point_record_size(point_record_fpxx);
  return s->pixels_usable > 0 && (GLint64) count * stride <= s->pixels_most_bytes &&
         (GLint64) count <= (GLint64) s->pixels_most_texels;
}

// The pass over the slice's pixels: the record of pixel k into record k of
// vbo[0], from seed k in vbo[1]. The uniforms of the series are set.
static void fpxx_approx_pixels(fpxx_approx *s, GLuint count, const GLuint *vbo,
                               const fpxx_approx_seeds *seeds) {
  const fpxx_approx_program *p = &s->pixels;
  glUseProgram(p->program);
  gl_check();
  glUniform1i(p->seeds, texture_unit_records);
  gl_check();
  glUniform1i(p->slice_width, seeds->width);
  gl_check();
  glUseProgram(0);
  gl_check();
  glActiveTexture(GL_TEXTURE0 + texture_unit_records);
  gl_check();
  glBindTexture(GL_TEXTURE_BUFFER, s->seeds_tex);
  gl_check();
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, vbo[1]);
  gl_check();
  glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, vbo[0], 0,
                    (GLsizeiptr) count * point_record_size(point_record_fpxx));
  gl_check();
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  gl_check();
  glBindFramebuffer(GL_FRAMEBUFFER, seeds->fbo);
  gl_check();
  glViewport(0, 0, seeds->width, seeds->height);
  gl_check();
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  gl_check();
  shader_quad_draw(p->vao, p->program);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_check();
  // The step reads the records as vertex attributes.
  glMemoryBarrier(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_TRANSFORM_FEEDBACK_BARRIER_BIT |
                  GL_BUFFER_UPDATE_BARRIER_BIT);
  gl_check();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_check();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  gl_check();
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
  gl_check();
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, 0);
  gl_check();
  glBindTexture(GL_TEXTURE_BUFFER, 0);
  gl_check();
  glActiveTexture(GL_TEXTURE0 + texture_unit_colour);
  gl_check();
  log_debug("VBO approx: %d -> %d by pixels\n", vbo[1], vbo[0]);
}

void fpxx_approx_begin(fpxx_approx *s) {
  fpxx_approx_program_begin(&s->from_records, "fpxx_approx", "");
  // The builds that read seeds are made at their first use.
  s->from_seeds = fpxx_approx_program{};
  s->pixels = fpxx_approx_program{};
  s->seeds_tex = 0;
  s->pixels_usable = 0;
  for (fpxx_complex *f : fpxx_approx_fields(s)) mpfr_inits2(53, f->x, f->y, (mpfr_ptr) nullptr);
  mpfr_init2(s->delta4, 53);
  s->n = 0;
  s->too_deep = false;
}

void fpxx_approx_end(fpxx_approx *s) {
  for (fpxx_approx_program *p : {&s->from_records, &s->from_seeds, &s->pixels}) {
    glDeleteVertexArrays(1, &p->vao);
    gl_check();
    glDeleteProgram(p->program);
    gl_check();
  }
  glDeleteTextures(1, &s->seeds_tex);
  gl_check();
  for (fpxx_complex *f : fpxx_approx_fields(s)) mpfr_clears(f->x, f->y, (mpfr_ptr) nullptr);
  mpfr_clear(s->delta4);
}

// o = p * q (o may alias neither), each real product rounded on its own.
static void cmul(fpxx_complex *o, const fpxx_complex *p, const fpxx_complex *q, mpfr_t t) {
  atom_complex_mul_rounded(o->x, o->y, p->x, p->y, q->x, q->y, t);
}

// o = p^2 (o may not alias p), with exactly the roundings of cmul(o, p, p).
static void csqr(fpxx_complex *o, const fpxx_complex *p, mpfr_t t) {
  atom_complex_sqr_rounded(o->x, o->y, p->x, p->y, t);
}

static void cadd(fpxx_complex *o, const fpxx_complex *p, const fpxx_complex *q) {
  mpfr_add(o->x, p->x, q->x, MPFR_RNDN);
  mpfr_add(o->y, p->y, q->y, MPFR_RNDN);
}

// o = 2 p, exactly.
static void cdouble(fpxx_complex *o, const fpxx_complex *p) {
  mpfr_mul_2ui(o->x, p->x, 1, MPFR_RNDN);
  mpfr_mul_2ui(o->y, p->y, 1, MPFR_RNDN);
}

static void cswap(fpxx_complex *p, fpxx_complex *q) {
  mpfr_swap(p->x, q->x);
  mpfr_swap(p->y, q->y);
}

static void cset(fpxx_complex *o, const fpxx_complex *p) {
  mpfr_set(o->x, p->x, MPFR_RNDN);
  mpfr_set(o->y, p->y, MPFR_RNDN);
}

static bool cequal(const fpxx_complex *p, const fpxx_complex *q) {
  return mpfr_equal_p(p->x, q->x) && mpfr_equal_p(p->y, q->y);
}

// o = |p|^2, with u as work space.
static void cnorm_mpfr(mpfr_t o, const fpxx_complex *p, mpfr_t u) {
  mpfr_sqr(o, p->x, MPFR_RNDN);
  mpfr_sqr(u, p->y, MPFR_RNDN);
  mpfr_add(o, o, u, MPFR_RNDN);
}

// |p|^2 as a double.
static double cnorm(const fpxx_complex *p, mpfr_t t, mpfr_t u) {
  cnorm_mpfr(t, p, u);
  return mpfr_get_d(t, MPFR_RNDN);
}

// Stores the coefficients as doubles for offsets measured in radii: the
// power-k coefficient times radius^k, the ones of the difference times
// 2^-sz and those of the derivative times 2^(lh - st) (h = 2^lh, relative
// to the records' scales 2^sz and 2^st). The terms themselves are small, so
// these stay in the double range at any depth, where the coefficients alone
// overflow.
static void fpxx_approx_store(fpxx_approx *s, const mpfr_t radius, long lh, long sz, long st,
                              mpfr_t t, mpfr_t scale) {
  const fpxx_complex *coefficients[6] = {&s->a, &s->b, &s->c, &s->u, &s->v, &s->w};
  for (int k = 0; k < (DE ? 6 : 3); ++k) {
    mpfr_set_ui_2exp(scale, 1, k < 3 ? -sz : lh - st, MPFR_RNDN);
    for (int power = 0; power <= k % 3; ++power) mpfr_mul(scale, scale, radius, MPFR_RNDN);
    mpfr_mul(t, coefficients[k]->x, scale, MPFR_RNDN);
    s->values[k][0] = mpfr_get_d(t, MPFR_RNDN);
    mpfr_mul(t, coefficients[k]->y, scale, MPFR_RNDN);
    s->values[k][1] = mpfr_get_d(t, MPFR_RNDN);
  }
}

// The reference orbit of the series, Z_0 = c_ref, Z_(k+1) = Z_k^2 + c_ref, at
// the reference's precision. From `fpxx_approx_paired_bits` on, a second
// thread computes it ahead of the series, which meanwhile iterates the
// coefficients; from `fpxx_approx_split_bits` on, where its products cost
// many hand-offs each, two threads make one part of every value each (the
// real part's two squares, the imaginary part's product), each value once
// both parts of the one before are made. The values are the same either
// way: each part comes from the same operations.
class fpxx_approx_orbit {
 public:
  // threads: 0 (computed as asked for), 1 or 2 threads ahead
  fpxx_approx_orbit(const fpxx_complex *c, int threads) : c_(c) {
    mpfr_prec_t p = mpfr_get_prec(c->x);
    mpfr_inits2(p, z_.x, z_.y, zz_.x, zz_.y, t_, sx_.a, sx_.b, sy_.a, sy_.b, (mpfr_ptr) nullptr);
    cset(&z_, c);
    if (threads < 1) return;
    ring_.resize(ring_size);
    for (fpxx_complex &v : ring_) mpfr_inits2(p, v.x, v.y, (mpfr_ptr) nullptr);
    cset(&ring_[0], c);
    for (atom_counter *n : {&produced_[0], &produced_[1], &consumed_})
      n->n.store(1, std::memory_order_relaxed);
    try {
      if (threads == 1) {
        workers_.emplace_back([this]() { ahead(both); });
      } else {
        workers_.emplace_back([this]() { ahead(real); });
        workers_.emplace_back([this]() { ahead(imaginary); });
      }
    } catch (const std::system_error &) {
      // no thread to be had: computed as it is asked for
      stop_.store(true, std::memory_order_relaxed);
      for (std::thread &w : workers_) w.join();
      workers_.clear();
    }
  }
  ~fpxx_approx_orbit() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread &w : workers_) w.join();
    for (fpxx_complex &v : ring_) mpfr_clears(v.x, v.y, (mpfr_ptr) nullptr);
    mpfr_clears(z_.x, z_.y, zz_.x, zz_.y, t_, sx_.a, sx_.b, sy_.a, sy_.b, (mpfr_ptr) nullptr);
  }
  fpxx_approx_orbit(const fpxx_approx_orbit &) = delete;
  fpxx_approx_orbit &operator=(const fpxx_approx_orbit &) = delete;

  // Z_(k+1) into o, for k = 0, 1, 2, ... in turn.
  void next(fpxx_complex *o) {
    if (workers_.empty()) {
      csqr(&zz_, &z_, t_);
      cadd(o, &zz_, c_);
      cset(&z_, o);
      return;
    }
    atom_wait(produced_[0].n, taken_ + 2, stop_);
    atom_wait(produced_[1].n, taken_ + 2, stop_);
    cset(o, &ring_[(taken_ + 1) % ring_size]);
    taken_ += 1;
    consumed_.n.store(taken_ + 1, std::memory_order_release);
  }

 private:
  static const long ring_size = 32;
  enum part { real = 1, imaginary = 2, both = 3 };
  // A worker: its parts of Z_(k+1) into the ring once both parts of Z_k are
  // made, and once the slot's value has been taken and Z_(k+1 - ring_size)
  // read for the value after it. Each part has its own scratch values.
  void ahead(int parts) {
    for (long k = 0;; ++k) {
      if (!atom_wait(consumed_.n, k + 3 - ring_size, stop_) ||
          !atom_wait(produced_[0].n, k + 1, stop_) || !atom_wait(produced_[1].n, k + 1, stop_))
        return;
      const fpxx_complex *z = &ring_[k % ring_size];
      fpxx_complex *o = &ring_[(k + 1) % ring_size];
      // the roundings of csqr and cadd, part by part
      if (parts & real) {
        mpfr_sqr(sx_.a, z->x, MPFR_RNDN);
        mpfr_sqr(sx_.b, z->y, MPFR_RNDN);
        mpfr_sub(sx_.a, sx_.a, sx_.b, MPFR_RNDN);
        mpfr_add(o->x, sx_.a, c_->x, MPFR_RNDN);
      }
      if (parts & imaginary) {
        mpfr_mul(sy_.a, z->x, z->y, MPFR_RNDN);
        mpfr_mul_2ui(sy_.a, sy_.a, 1, MPFR_RNDN);
        mpfr_add(o->y, sy_.a, c_->y, MPFR_RNDN);
      }
      if (parts & real) produced_[0].n.store(k + 2, std::memory_order_release);
      if (parts & imaginary) produced_[1].n.store(k + 2, std::memory_order_release);
    }
  }
  const fpxx_complex *c_;
  // the last value, a square and scratch, when computed as asked for
  fpxx_complex z_, zz_;
  mpfr_t t_;
  // the workers' scratch values, the real part's and the imaginary part's,
  // on cache lines of their own
  struct alignas(64) scratch {
    mpfr_t a, b;
  };
  scratch sx_, sy_;
  std::vector<fpxx_complex> ring_;
  // parts of values made (real, imaginary), and values taken, each on a
  // cache line of its own
  atom_counter produced_[2], consumed_;
  std::atomic<bool> stop_{false};
  long taken_ = 0;
  std::vector<std::thread> workers_;
};

bool fpxx_approx_series(fpxx_approx *s, const mpfr_t radius, const mpfr_t refx,
                        const mpfr_t refy, bool series_approx, long lh, void *abort_data,
                        abort_t abort_fn) {
  s->too_deep = false;
  mpfr_sqr(s->delta4, radius, MPFR_RNDN);
  mpfr_sqr(s->delta4, s->delta4, MPFR_RNDN);
  mpfr_prec_t p = mpfr_get_prec(refx);
  // Only the reference orbit needs the reference's precision: it cannot be
  // iterated with fewer bits than the point it follows, whose neighbours
  // part from it exponentially. The coefficients are only ever used as
  // doubles (or applied to offsets that are doubles), so a few hundred bits
  // carry them with a wide margin for the errors their recurrences gather;
  // at deep zooms, where the reference has thousands of bits, that makes
  // the series many times cheaper.
  mpfr_prec_t pc = std::min<mpfr_prec_t>(p, fpxx_approx_coefficient_bits);
  for (fpxx_complex *f : fpxx_approx_fields(s)) {
    mpfr_prec_t q = f == &s->p || f == &s->z || f == &s->z2 ? p : pc;
    mpfr_set_prec(f->x, q);
    mpfr_set_prec(f->y, q);
  }
  mpfr_set(s->p.x, refx, MPFR_RNDN);
  mpfr_set(s->p.y, refy, MPFR_RNDN);
  cset(&s->z, &s->p);
  cset(&s->zl, &s->z);
  mpfr_set_ui(s->a.x, 1, MPFR_RNDN);
  mpfr_set_ui(s->a.y, 0, MPFR_RNDN);
  fpxx_complex *zeroed[] = {&s->b, &s->c, &s->u, &s->v, &s->w};
  for (fpxx_complex *q : zeroed) {
    mpfr_set_ui(q->x, 0, MPFR_RNDN);
    mpfr_set_ui(q->y, 0, MPFR_RNDN);
  }
  // The accuracy test divides squared magnitudes of coefficients, which
  // are exact in 2 pc bits; the quotient needs no more than a margin
  // beyond them (a ratio closer than 2^-570 to the bound is decided as it
  // may fall), where the reference's precision made the test cost more
  // than the coefficients' products at deep zooms.
  mpfr_prec_t pt = std::min<mpfr_prec_t>(p, 2 * pc + 64);
  mpfr_temp t(pt), t2(pt), t3(pt), tc(pc);
  // Only cores that no other work holds are worth a thread of the orbit:
  // each hand-off would wait for a thread without one to be given a core.
  int orbit_threads = 0;
  if (series_approx && p >= fpxx_approx_paired_bits && atom_threads_usable())
    orbit_threads = p >= fpxx_approx_split_bits && atom_idle_cores() >= 3 ? 2 : 1;
  fpxx_approx_orbit orbit(&s->p, orbit_threads);
  // The loop ends when the cubic term stops being negligible or the
  // reference grows. When the coefficients settle (a reference at 0, or a
  // view where no point ever moves away from the reference) it would run
  // forever; further iterations are then of no use, since skipping helps
  // only while some pixel's difference is still growing towards escape,
  // and that makes |a| grow exponentially. So the series stops when the
  // state repeats exactly, or when |a| has not doubled for as many
  // iterations as it took to reach its last doubling (and at least 4096):
  // growth that slow (near a parabolic point) means escapes lie beyond any
  // reachable iteration count, or nowhere at all.
  long a_record = 1;  // binary exponent of the largest |a|^2 recorded
  int record_k = 0;
  int accepted = 0;
  for (;;) {
    if (abort_fn && abort_fn(abort_data)) return false;
    if (!series_approx) break;
    // a b and a^2 serve two coefficients each
    cmul(&s->ab, &s->a, &s->b, tc);
    cmul(&s->aa, &s->a, &s->a, tc);
    if (DE) {
      // w2 = 2 (z w + a c + a v + b u)
      cmul(&s->t1, &s->zl, &s->w, tc);
      cmul(&s->t2, &s->a, &s->c, tc);
      cadd(&s->t1, &s->t1, &s->t2);
      cmul(&s->t2, &s->a, &s->v, tc);
      cadd(&s->t1, &s->t1, &s->t2);
      cmul(&s->t2, &s->b, &s->u, tc);
      cadd(&s->t1, &s->t1, &s->t2);
      cdouble(&s->w2, &s->t1);
      // v2 = 2 (z v + a u + a b)
      cmul(&s->t1, &s->zl, &s->v, tc);
      cmul(&s->t2, &s->a, &s->u, tc);
      cadd(&s->t1, &s->t1, &s->t2);
      cadd(&s->t1, &s->t1, &s->ab);
      cdouble(&s->v2, &s->t1);
      // u2 = 2 (z u + a^2)
      cmul(&s->t1, &s->zl, &s->u, tc);
      cadd(&s->t1, &s->t1, &s->aa);
      cdouble(&s->u2, &s->t1);
    }
    // c2 = 2 (z c + a b)
    cmul(&s->t1, &s->zl, &s->c, tc);
    cadd(&s->t1, &s->t1, &s->ab);
    cdouble(&s->c2, &s->t1);
    // b2 = 2 z b + a^2
    cmul(&s->t1, &s->zl, &s->b, tc);
    cdouble(&s->t1, &s->t1);
    cadd(&s->b2, &s->t1, &s->aa);
    // a2 = 2 z a + 1
    cmul(&s->t1, &s->zl, &s->a, tc);
    cdouble(&s->a2, &s->t1);
    mpfr_add_ui(s->a2.x, s->a2.x, 1, MPFR_RNDN);
    // z2 = z^2 + p
    orbit.next(&s->z2);
    // The test is made in MPFR: at deep zooms radius^4 and the squared
    // coefficients leave the double range long before the ratio does.
    cnorm_mpfr(t, &s->c2, t2);
    cnorm_mpfr(t3, &s->a2, t2);
    mpfr_div(t, t, t3, MPFR_RNDN);
    mpfr_mul(t, t, s->delta4, MPFR_RNDN);
    bool accurate = mpfr_number_p(t) && mpfr_cmp_d(t, 1.0e-40) < 0;
    // Z rounded to the coefficients' precision decides the magnitude test
    // as well as the full value would, and serves the next products.
    cset(&s->zl, &s->z2);
    bool bounded = !(cnorm(&s->zl, tc, t2) > 5.0);
    if (!(accurate && bounded)) break;
    bool settled = cequal(&s->z2, &s->z) && cequal(&s->a2, &s->a) && cequal(&s->b2, &s->b) &&
                   cequal(&s->c2, &s->c) &&
                   (!DE || (cequal(&s->u2, &s->u) && cequal(&s->v2, &s->v) && cequal(&s->w2, &s->w)));
    // The candidates become the values; the old values' storage takes the
    // next candidates.
    fpxx_complex *taken[][2] = {{&s->z, &s->z2}, {&s->a, &s->a2}, {&s->b, &s->b2},
                                {&s->c, &s->c2}, {&s->u, &s->u2}, {&s->v, &s->v2},
                                {&s->w, &s->w2}};
    for (int k = 0; k < (DE ? 7 : 4); ++k) cswap(taken[k][0], taken[k][1]);
    accepted += 1;
    // |a| doubled: its squared magnitude's binary exponent grew by two.
    long a_exp = mpfr_zero_p(t3) ? LONG_MIN : (long) mpfr_get_exp(t3);
    if (a_exp >= a_record + 2) {
      a_record = a_exp;
      record_k = accepted;
    }
    if (settled || (accepted >= 4096 && accepted - record_k > record_k)) break;
  }
  // the coefficients of the last accepted iteration
  fpxx_approx_store(s, radius, lh, 0, 0, t, t3);
  // The skip is the number of accepted iterations, so a reference whose
  // first candidate fails skips nothing.
  s->n = accepted;
  log_info("approx skip: %d\n", s->n);
  return true;
}

// Evaluates the series per record in MPFR through mapped buffers, for
// coefficients too large for doubles.
static void fpxx_approx_cpu(fpxx_approx *s, GLuint count, const GLuint *vbo, int pass,
                            const mpfr_t refx, long lh) {
  log_debug("approx CPU (overflow risk)\n");
  log_debug("VBO approx: %d -> %d\n", vbo[1], vbo[0]);
  int stride = point_record_size(point_record_fpxx) / 8;
  GLsizeiptr bytes = (GLsizeiptr) count * stride * 8;
  glBindBuffer(GL_ARRAY_BUFFER, vbo[1]);
  gl_check();
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, vbo[0]);
  gl_check();
  const double *in = (const double *) glMapBufferRange(GL_ARRAY_BUFFER, 0, bytes, GL_MAP_READ_BIT);
  gl_check();
  if (!in) {
    log_error("CPU-based series approximation initialisation failed\n");
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return;
  }
  if (pass == 0 && in[0] == 0 && in[1] == 0) {
    log_warn("approx delta(z)_0 == 0, rendering will probably fail\n");
    s->too_deep = true;
  }
  double *out = (double *) glMapBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, bytes,
                                            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
  gl_check();
  if (!out) {
    glUnmapBuffer(GL_ARRAY_BUFFER);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    log_error("CPU-based series approximation initialisation failed\n");
    return;
  }
  mpfr_prec_t p = mpfr_get_prec(refx);
  fpxx_complex dc, dc2, dc3, dz, ddz, t;
  fpxx_complex *work[] = {&dc, &dc2, &dc3, &dz, &ddz, &t};
  for (fpxx_complex *w : work) mpfr_inits2(p, w->x, w->y, (mpfr_ptr) nullptr);
  mpfr_temp r(p);
  for (GLuint k = 0; k < count; ++k) {
    const double *i = in + (size_t) k * stride;
    double *o = out + (size_t) k * stride;
    mpfr_set_d(dc.x, i[0], MPFR_RNDN);
    mpfr_set_d(dc.y, i[1], MPFR_RNDN);
    cmul(&dc2, &dc, &dc, r);
    cmul(&dc3, &dc, &dc2, r);
    cmul(&dz, &s->a, &dc, r);
    cmul(&t, &s->b, &dc2, r);
    cadd(&dz, &dz, &t);
    cmul(&t, &s->c, &dc3, r);
    cadd(&dz, &dz, &t);
    o[0] = i[0];
    o[1] = i[1];
    o[2] = (double) s->n;
    o[3] = 0;
    o[4] = mpfr_get_d(dz.x, MPFR_RNDN);
    o[5] = mpfr_get_d(dz.y, MPFR_RNDN);
    if (DE) {
      // The whole derivative: the reference's, a, and the series in the
      // offset, relative to h.
      cmul(&ddz, &s->u, &dc, r);
      cmul(&t, &s->v, &dc2, r);
      cadd(&ddz, &ddz, &t);
      cmul(&t, &s->w, &dc3, r);
      cadd(&ddz, &ddz, &t);
      cadd(&ddz, &ddz, &s->a);
      mpfr_mul_2si(ddz.x, ddz.x, lh, MPFR_RNDN);
      mpfr_mul_2si(ddz.y, ddz.y, lh, MPFR_RNDN);
      o[6] = mpfr_get_d(ddz.x, MPFR_RNDN);
      o[7] = mpfr_get_d(ddz.y, MPFR_RNDN);
      o[8] = 0;
    } else {
      o[6] = 0;
    }
    // No periodicity checkpoint reached yet: the state matches no orbit.
    int per = point_record_per_offset(point_record_fpxx) / 8;
    for (int c = 0; c < 4; ++c) o[per + c] = 1.0e30;
    // Plain doubles: no scales; the record's value is the reference's
    // n + 1 iterations after 0.
    o[per + 4] = o[per + 5] = o[per + 6] = 0;
    o[per + 7] = (double) s->n + 1;
  }
  if (count > 0) {
    if (DE)
      log_debug("approx out: c %e %e z %e %e dz %e %e\n", out[0], out[1], out[4], out[5], out[6],
                out[7]);
    else
      log_debug("approx out: c %e %e z %e %e\n", out[0], out[1], out[4], out[5]);
  }
  for (fpxx_complex *w : work) mpfr_clears(w->x, w->y, (mpfr_ptr) nullptr);
  GLboolean ok_out = glUnmapBuffer(GL_TRANSFORM_FEEDBACK_BUFFER);
  gl_check();
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
  gl_check();
  GLboolean ok_in = glUnmapBuffer(GL_ARRAY_BUFFER);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  if (!ok_out || !ok_in) log_error("CPU-based series approximation initialisation failed\n");
}

// The binary exponent of the larger part of p (0 when p is 0).
static long fpxx_approx_exponent(const fpxx_complex *p) {
  long e = LONG_MIN;
  if (mpfr_regular_p(p->x)) e = mpfr_get_exp(p->x);
  if (mpfr_regular_p(p->y) && mpfr_get_exp(p->y) > e) e = mpfr_get_exp(p->y);
  return e == LONG_MIN ? 0 : e;
}

bool fpxx_approx_prepare(fpxx_approx *s, const mpfr_t radius, const mpfr_t refx, const mpfr_t refy,
                         bool series_approx, bool initial_slice, const fpxx_scale &scale,
                         void *abort_data, abort_t abort_fn) {
  if (initial_slice &&
      !fpxx_approx_series(s, radius, refx, refy, series_approx, scale.lh, abort_data, abort_fn))
    return false;
  // The records' starting scales and the derivative's constant term: in a
  // deep view the difference is about a * radius and the whole derivative
  // about a (the reference's own), so the records start at those exponents
  // with the coefficients scaled to match.
  double sc[2] = {0, 0}, dz0[2] = {0, 0};
  if (scale.deep) {
    long ea = fpxx_approx_exponent(&s->a);
    long sz = ea + mpfr_get_exp(radius), st = ea + scale.lh;
    mpfr_temp t(mpfr_get_prec(s->a.x)), u(53);
    fpxx_approx_store(s, radius, scale.lh, sz, st, t, u);
    mpfr_mul_2si(t, s->a.x, scale.lh - st, MPFR_RNDN);
    dz0[0] = mpfr_get_d(t, MPFR_RNDN);
    mpfr_mul_2si(t, s->a.y, scale.lh - st, MPFR_RNDN);
    dz0[1] = mpfr_get_d(t, MPFR_RNDN);
    sc[0] = (double) sz;
    sc[1] = (double) st;
  } else {
    // Plain records hold the whole derivative too, relative to h: its
    // constant term is the reference's, a h.
    mpfr_temp t(mpfr_get_prec(s->a.x));
    mpfr_mul_2si(t, s->a.x, scale.lh, MPFR_RNDN);
    dz0[0] = mpfr_get_d(t, MPFR_RNDN);
    mpfr_mul_2si(t, s->a.y, scale.lh, MPFR_RNDN);
    dz0[1] = mpfr_get_d(t, MPFR_RNDN);
  }
  s->sc[0] = sc[0];
  s->sc[1] = sc[1];
  s->dz0[0] = dz0[0];
  s->dz0[1] = dz0[1];
  s->deep = scale.deep;
  if (initial_slice) {
    mpfr_temp unit(53);
    mpfr_mul_2si(unit, radius, -scale.s0, MPFR_RNDN);
    s->unit = mpfr_get_d(unit, MPFR_RNDN);
  }
  int K = DE ? 6 : 3;
  bool ok = true;
  for (int k = 0; k < K; ++k)
    for (int c = 0; c < 2; ++c)
      if (!(std::fabs(s->values[k][c]) <= 1.0e144)) ok = false;
  s->fits = ok;
  return true;
}

bool fpxx_approx_on_gpu(const fpxx_approx *s) { return s->fits || s->deep; }

void fpxx_approx_records(fpxx_approx *s, GLuint *active_count, const GLuint *vbo, GLuint query,
                         int pass, const mpfr_t refx, long lh, const fpxx_approx_seeds *seeds) {
  if (*active_count == 0) return;
  bool ok = s->fits;
  double sc[2] = {s->sc[0], s->sc[1]}, dz0[2] = {s->dz0[0], s->dz0[1]};
  int K = DE ? 6 : 3;
  if (!ok && s->deep) {
    // Scaled to the records' own exponents the coefficients fit doubles
    // unless something is not a number: the image cannot be trusted.
    if (pass == 0) s->too_deep = true;
    log_warn("approx coefficients out of range in a deep view\n");
  } else if (!ok) {
    fpxx_approx_cpu(s, *active_count, vbo, pass, refx, lh);
    return;
  }
  log_debug("approx GPU\n");
  bool pixels = seeds && fpxx_approx_pixels_usable(s, *active_count);
  if (seeds && !pixels && !s->from_seeds.program)
    fpxx_approx_program_begin(&s->from_seeds, "fpxx_approx_seeds", "#define FROM_SEEDS 1\n");
  const fpxx_approx_program *p =
      pixels ? &s->pixels : seeds ? &s->from_seeds : &s->from_records;
  glUseProgram(p->program);
  gl_check();
  glUniform2dv(p->abcuvw, K, &s->values[0][0]);
  gl_check();
  glUniform1i(p->iters, s->n);
  gl_check();
  glUniform1d(p->radius, s->unit);
  gl_check();
  glUniform2d(p->scale, sc[0], sc[1]);
  gl_check();
  glUniform2d(p->dz0, dz0[0], dz0[1]);
  gl_check();
  if (seeds) {
    // The offsets exactly as the init stage makes them from the seeds.
    glUniform1d(p->seed_radius, seeds->radius);
    gl_check();
    glUniform2d(p->seed_center, seeds->dx, seeds->dy);
    gl_check();
  }
  glUseProgram(0);
  gl_check();
  if (pixels) {
    fpxx_approx_pixels(s, *active_count, vbo, seeds);
    return;
  }
  glBindVertexArray(p->vao);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, vbo[1]);
  gl_check();
  if (seeds)
    glVertexAttribPointer(p->c0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  else
    glVertexAttribLPointer(p->c0, 2, GL_DOUBLE, point_record_size(point_record_fpxx), nullptr);
  gl_check();
  glEnableVertexAttribArray(p->c0);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  glBindVertexArray(0);
  gl_check();
  GLuint before = *active_count;
  *active_count = shader_feedback_draw(p->vao, p->program, vbo[0], query, *active_count);
  log_debug("approx active_count: %d -> %d\n", before, *active_count);
  (void) before;
  log_debug("VBO approx: %d -> %d\n", vbo[1], vbo[0]);
}

