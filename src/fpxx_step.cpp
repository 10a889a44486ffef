// fpxx_step: reference orbit chunks and the perturbed step draw.
#include "fpxx_step.h"

#include <condition_variable>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "atom.h"
#include "bla.h"
#include "logging.h"
#include "shader.h"
#include "shaders.h"
#include "step_ended.h"
#include "stopwatch.h"
#include "utility.h"

void fpxx_u2(GLuint *o, const mpfr_t i) {
  double d = mpfr_get_d(i, MPFR_RNDN);
  // The bits of the double, copied rather than read through a union, which
  // C++ leaves undefined.
  uint64_t u;
  static_assert(sizeof u == sizeof d, "a double is 64 bits");
  memcpy(&u, &d, sizeof u);
  o[0] = (GLuint) (u & 0xffffffffu);
  o[1] = (GLuint) (u >> 32);
}

// The orbit computed ahead. On a software renderer the step draw's
// vertex work runs on the render thread, and so did the orbit's MPFR
// iterations before each draw; a worker thread computes the next chunks
// during the draws instead, into a queue that the render thread takes
// from. The render thread sets how far the worker may go (`aim`, in
// chunks from the orbit's start): where the next draw will probably need
// the orbit to reach, never farther, since beside periodic references the
// orbit is held short on purpose and an orbit left to run costs its
// memory and table entries for nothing.
//
// Invariants: `made` = chunks in the list + chunks queued; the MPFR state
// of the fpxx_step stands after the newest chunk made; while `running`
// only the worker touches it (and calloc's the chunks), and everything
// here is read and written under `lock`. The worker stops when it reaches
// the aim, when it is told to stop, or when memory runs out (`failed`).
struct fpxx_step_ahead {
  std::mutex lock;
  std::condition_variable wake;   // the worker's: a farther aim, or stop
  std::condition_variable ready;  // the render thread's: a chunk queued, or failed
  std::thread thread;
  bool running = false;  // started and not yet joined
  bool stop = false;
  bool failed = false;
  bool steps = false;    // the chunks carry their merged steps
  long aim = 0;
  long made = 0;
  long wanted = 0;  // the render thread waits until this many are made
  fpxx_step_orbit *head = nullptr, *tail = nullptr;  // made, not yet taken
  fpxx_step_steps *steps_head = nullptr, *steps_tail = nullptr;  // theirs
};

// Frees one chunk's merged steps.
static void fpxx_step_steps_delete(fpxx_step_steps *steps) {
  if (!steps) return;
  free(steps->block);
  free(steps);
}

// Appends `item` at the tail of the singly linked list from *head to *tail.
template <typename T>
static void fpxx_step_push(T **head, T **tail, T *item) {
  item->next = nullptr;
  if (*tail)
    (*tail)->next = item;
  else
    *head = item;
  *tail = item;
}

// Takes the item at the head of that list off it (null when it is empty).
template <typename T>
static T *fpxx_step_pop(T **head, T **tail) {
  T *item = *head;
  if (!item) return nullptr;
  *head = item->next;
  if (!*head) *tail = nullptr;
  return item;
}

// The worker: chunks until the aim, then waits for a farther one.
static void fpxx_step_ahead_run(fpxx_step *s) {
  fpxx_step_ahead *a = s->ahead;
  std::unique_lock<std::mutex> hold(a->lock);
  while (!a->stop) {
    if (a->made >= a->aim) {
      a->wake.wait(hold);
      continue;
    }
    bool with_steps = a->steps;
    hold.unlock();
    fpxx_step_steps *steps = nullptr;
    fpxx_step_orbit *chunk = fpxx_step_chunk(s, with_steps ? &steps : nullptr);
    hold.lock();
    if (!chunk) {
      a->failed = true;
      a->ready.notify_one();
      break;
    }
    fpxx_step_push(&a->head, &a->tail, chunk);
    if (steps) fpxx_step_push(&a->steps_head, &a->steps_tail, steps);
    a->made += 1;
    // One wake-up for all the chunks the render thread waits for: on a
    // loaded machine each costs it a scheduling delay.
    if (a->made >= a->wanted) a->ready.notify_one();
  }
  hold.unlock();
  // MPFR's caches of this thread go with it.
  mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
}

// Starts the worker if it is not running and has work (lock held); false
// when no thread could be had, and the render thread computes instead.
static bool fpxx_step_ahead_start(fpxx_step *s) {
  fpxx_step_ahead *a = s->ahead;
  if (a->running || a->failed || a->made >= a->aim) return a->running;
  try {
    a->thread = std::thread(fpxx_step_ahead_run, s);
  } catch (const std::system_error &) {
    return false;
  }
  a->running = true;
  return true;
}

// Raises the aim to `chunks` (lock held) and sets the worker going, a
// halted one short of its aim too; false when no worker runs.
static bool fpxx_step_ahead_go(fpxx_step *s, long chunks) {
  fpxx_step_ahead *a = s->ahead;
  if (chunks > a->aim) a->aim = chunks;
  if (!a->running) return fpxx_step_ahead_start(s);
  a->wake.notify_one();
  return true;
}

void fpxx_step_aim(fpxx_step *s, long entries) {
  fpxx_step_ahead *a = s->ahead;
  if (!a) return;
  std::lock_guard<std::mutex> hold(a->lock);
  fpxx_step_ahead_go(s, (entries + FPXX_STEP_ITERS - 1) / FPXX_STEP_ITERS);
}

// Waits until the worker has made the orbit's first `chunks` chunks (or
// can make no more), in one wait however many are missing.
static void fpxx_step_ahead_wait(fpxx_step *s, long chunks) {
  fpxx_step_ahead *a = s->ahead;
  if (!a) return;
  std::unique_lock<std::mutex> hold(a->lock);
  if (!fpxx_step_ahead_go(s, chunks)) return;
  a->wanted = chunks;
  a->ready.wait(hold, [a, chunks] { return a->made >= chunks || a->failed; });
  a->wanted = 0;
}

long fpxx_step_computed(fpxx_step *s) {
  fpxx_step_ahead *a = s->ahead;
  if (!a) return s->chunks;
  std::lock_guard<std::mutex> hold(a->lock);
  return a->made;
}

void fpxx_step_halt(fpxx_step *s) {
  fpxx_step_ahead *a = s->ahead;
  if (!a || !a->running) return;
  // The worker finishes the chunk it is on: that wait is the orbit's.
  stopwatch_reset(s->orbit_time);
  {
    std::lock_guard<std::mutex> hold(a->lock);
    a->stop = true;
    a->wake.notify_one();
  }
  a->thread.join();
  a->running = false;
  a->stop = false;
  s->orbit_seconds += stopwatch_elapsed(s->orbit_time);
}

fpxx_step_orbit *fpxx_step_take(fpxx_step *s) {
  fpxx_step_ahead *a = s->ahead;
  fpxx_step_orbit *chunk = nullptr;
  fpxx_step_steps *steps = nullptr;
  bool computed_here = true;
  if (a) {
    std::unique_lock<std::mutex> hold(a->lock);
    // The chunk wanted next is made or on its way.
    bool going = fpxx_step_ahead_go(s, a->head ? a->aim : a->made + 1);
    if (a->head || going) {
      a->ready.wait(hold, [a] { return a->head || a->failed; });
      if (!a->head) return nullptr;
      chunk = fpxx_step_pop(&a->head, &a->tail);
      if (a->steps_head && a->steps_head->chunk == chunk)
        steps = fpxx_step_pop(&a->steps_head, &a->steps_tail);
      computed_here = false;
    } else if (a->failed) {
      return nullptr;
    }
  }
  if (computed_here) {
    chunk = fpxx_step_chunk(s, s->bla_on ? &steps : nullptr);
    if (!chunk) return nullptr;
    if (a) {
      std::lock_guard<std::mutex> hold(a->lock);
      a->made += 1;
    }
  }
  // In the orbit's order, whoever computed them.
  if (steps && s->bla_on) bla_table_append_block(s->bla, steps->block);
  fpxx_step_steps_delete(steps);
  return chunk;
}

// Frees a chain of chunks.
static void fpxx_step_free_chunks(fpxx_step_orbit *c) {
  while (c) {
    fpxx_step_orbit *next = c->next;
    free(c);
    c = next;
  }
}

// Frees the whole orbit, the worker's queue with it (the worker stopped
// first).
static void fpxx_step_free(fpxx_step *s) {
  fpxx_step_halt(s);
  fpxx_step_free_chunks(s->orbit);
  s->orbit = nullptr;
  s->last = nullptr;
  s->pending = nullptr;
  s->chunks = 0;
  if (fpxx_step_ahead *a = s->ahead) {
    fpxx_step_free_chunks(a->head);
    a->head = a->tail = nullptr;
    while (fpxx_step_steps *steps = fpxx_step_pop(&a->steps_head, &a->steps_tail))
      fpxx_step_steps_delete(steps);
    a->made = 0;
    a->aim = 0;
    a->failed = false;
  }
}

void fpxx_step_append(fpxx_step *s, fpxx_step_orbit *chunk) {
  fpxx_step_push(&s->orbit, &s->last, chunk);
  s->chunks += 1;
  if (!s->pending) s->pending = chunk;
}

fpxx_scale fpxx_scale_for(const mpfr_t radius, int height, long deep_exponent) {
  fpxx_scale scale;
  scale.deep = mpfr_get_exp(radius) < deep_exponent;
  scale.s0 = scale.deep ? mpfr_get_exp(radius) : 0;
  mpfr_temp spacing(53);
  mpfr_mul_2ui(spacing, radius, 1, MPFR_RNDN);
  mpfr_div_ui(spacing, spacing, (unsigned long) height, MPFR_RNDN);
  // h is a power of two near the spacing, so scaling by it is exact; in a
  // plain view it must stay a normal double.
  scale.lh = mpfr_get_exp(spacing) - 1;
  if (!scale.deep && scale.lh < -1021) scale.lh = -1021;
  mpfr_mul_2si(spacing, spacing, -scale.lh, MPFR_RNDN);
  scale.pxs = 1.0 / mpfr_get_d(spacing, MPFR_RNDN);
  return scale;
}

// The step's storage buffer of counts: skipped iterations (with a carry
// word), single ones (with a carry word), the farthest orbit index, and
// the two counts of the records that ended (from word 5).
static const int FPXX_STEP_COUNTS = 7;
static const int FPXX_STEP_ENDED = 5;

// Compiles one of the two step programs and looks up its locations; with
// `counting` the program adds its records' counts to the storage buffer.
static void fpxx_step_program_begin(fpxx_step_program *p, bool deep, bool bla, bool counting) {
  std::string text = (counting ? step_ended_text(FPXX_STEP_COUNTS, FPXX_STEP_ENDED) +
                                     "#define FPXX_COUNT 1\n"
                                : "") +
                     (deep ? "#define FPXX_DEEP 1\n" : "") + (bla ? "#define FPXX_BLA 1\n" : "") +
                     fpxx_step_vert;
  static const char *const names[2][2] = {{"fpxx_step", "fpxx_step_bla"},
                                          {"fpxx_step_deep", "fpxx_step_deep_bla"}};
  p->program = compile_program_tf(names[deep][bla], text.c_str(), nullptr, nullptr, 5,
                                  fpxx_step_varyings);
  shader_locate_uniforms(p->program, {{&p->er2, "er2"},
                                      {&p->zdz0s, "zdz0s"},
                                      {&p->iters, "iters"},
                                      {&p->s0, "s0"},
                                      {&p->lh, "lh"},
                                      {&p->rebase, "rebase"},
                                      {&p->period, "period"},
                                      {&p->orbit_end, "orbit_end"},
                                      {&p->hd, "hd"},
                                      {&p->bla0s, "bla0s"},
                                      {&p->bla_cap, "bla_cap"},
                                      {&p->bla_top, "bla_top"},
                                      {&p->bla_end, "bla_end"},
                                      {&p->bla_eps2, "bla_eps2"}});
  shader_locate_attributes(p->program, {{&p->cne0, "cne0"},
                                        {&p->zdz0, "zdz0"},
                                        {&p->err0, "err0"},
                                        {&p->per0, "per0"},
                                        {&p->sc0, "sc0"}});
  glGenVertexArrays(1, &p->vao);
  gl_check();
}

static void fpxx_step_program_end(fpxx_step_program *p) {
  glDeleteProgram(p->program);
  gl_check();
  p->program = 0;
  glDeleteVertexArrays(1, &p->vao);
  gl_check();
  p->vao = 0;
}

// A buffer texture of 32-bit unsigned quadruples on texture unit `unit`,
// with room for `bytes` in its buffer.
static void fpxx_step_buffer_texture(GLuint *texture, GLuint *buffer, GLsizeiptr bytes, int unit) {
  glGenBuffers(1, buffer);
  gl_check();
  glBindBuffer(GL_TEXTURE_BUFFER, *buffer);
  gl_check();
  glBufferData(GL_TEXTURE_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
  gl_check();
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  gl_check();
  glGenTextures(1, texture);
  gl_check();
  glActiveTexture(GL_TEXTURE0 + unit);
  gl_check();
  glBindTexture(GL_TEXTURE_BUFFER, *texture);
  gl_check();
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, *buffer);
  gl_check();
}

static void fpxx_step_buffer_texture_end(GLuint *texture, GLuint *buffer) {
  glDeleteTextures(1, texture);
  gl_check();
  *texture = 0;
  glDeleteBuffers(1, buffer);
  gl_check();
  *buffer = 0;
}


// Bytes of the table's storage for `capacity` orbit values: fewer than one
// entry a value (the merged steps alone), at the deep views' size of an
// entry, so that one storage serves both programs.
static GLsizeiptr fpxx_step_bla_bytes(long capacity) {
  return (GLsizeiptr) capacity * bla_device_texels(true) * 4 * sizeof(GLuint);
}


void fpxx_step_begin(fpxx_step *s) {
  s->counting = step_ended_can();
  for (int k = 0; k < 4; ++k)
    fpxx_step_program_begin(&s->programs[k], k >= 2, k % 2 == 1, s->counting);
  s->program = &s->programs[0];
  // The whole orbit computed so far lives in the storage, since with
  // rebasing each record reads the orbit at its own index. It grows by
  // doubling up to the texel limit (OpenGL promises 65536 texels, that is
  // 256 chunks; drivers offer far more).
  GLint texels = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
  gl_check();
  s->max_capacity = (long) texels / FPXX_STEP_ITERS * FPXX_STEP_ITERS;
  s->max_chunks = FPXX_STEP_MAX_CHUNKS;
  if (s->max_chunks * FPXX_STEP_ITERS > s->max_capacity)
    s->max_chunks = (int) (s->max_capacity / FPXX_STEP_ITERS);
  if (s->max_chunks < 1) s->max_chunks = 1;
  s->capacity = 16 * FPXX_STEP_ITERS;
  if (s->capacity > s->max_capacity) s->capacity = s->max_capacity;
  fpxx_step_buffer_texture(&s->zdz0t, &s->zdz0b, (GLsizeiptr) s->capacity * 4 * sizeof(GLuint),
                           texture_unit_orbit);
  // The table of merged steps: about one entry per orbit value, in a
  // storage that grows with the orbit's.
  s->bla_max_capacity = 1;
  while (s->bla_max_capacity * 2 * bla_device_texels(true) <= (long) texels &&
         s->bla_max_capacity < (1L << 28))
    s->bla_max_capacity *= 2;
  s->bla_capacity = 4096;
  if (s->bla_capacity > s->bla_max_capacity) s->bla_capacity = s->bla_max_capacity;
  fpxx_step_buffer_texture(&s->bla0t, &s->bla0b, fpxx_step_bla_bytes(s->bla_capacity),
                           texture_unit_bla);
  s->bla = bla_table_new(floatexp{0.0, 0}, bla_epsilon);
  s->bla_on = false;
  s->counts = s->counting ? step_ended_buffer_new(FPXX_STEP_COUNTS) : 0;
  mpfr_inits2(53, s->cx, s->cy, s->zx, s->zy, s->t1, s->t2, (mpfr_ptr) nullptr);
  s->orbit = nullptr;
  s->last = nullptr;
  s->pending = nullptr;
  s->chunks = 0;
  s->farthest_before = 0;
  s->begun_early = false;
  // A second core computes the orbit ahead (MPFR must keep its state per
  // thread for that).
  s->ahead = atom_threads_usable() ? new fpxx_step_ahead : nullptr;
  s->reach = 0;
  s->rebase = false;
  s->period = 0;
  s->vbo = 0;
  s->escaperadius2 = 0;
  s->scale = fpxx_scale{false, 0, 0, 1.0};
  s->orbit_time = stopwatch_new();
  s->orbit_seconds = 0;
}

void fpxx_step_end(fpxx_step *s) {
  // The worker reads the table's bound: it stops before anything goes.
  fpxx_step_halt(s);
  for (fpxx_step_program &p : s->programs) fpxx_step_program_end(&p);
  fpxx_step_buffer_texture_end(&s->zdz0t, &s->zdz0b);
  fpxx_step_buffer_texture_end(&s->bla0t, &s->bla0b);
  step_ended_buffer_delete(&s->counts);
  bla_table_delete(s->bla);
  s->bla = nullptr;
  fpxx_step_free(s);
  delete s->ahead;
  s->ahead = nullptr;
  mpfr_clears(s->cx, s->cy, s->zx, s->zy, s->t1, s->t2, (mpfr_ptr) nullptr);
  stopwatch_delete(s->orbit_time);
  s->orbit_time = nullptr;
}

// Makes `program` the pass's step program: its uniforms for the pass and
// its vertex array over the records in vbo.
static void fpxx_step_use(fpxx_step *s, fpxx_step_program *program) {
  const fpxx_scale &scale = s->scale;
  s->program = program;
  glUseProgram(program->program);
  gl_check();
  glUniform1d(program->er2, s->escaperadius2);
  gl_check();
  glUniform1i(program->zdz0s, texture_unit_orbit);
  gl_check();
  glUniform1i(program->rebase, s->rebase ? 1 : 0);
  gl_check();
  glUniform1i(program->period, (GLint) s->period);
  gl_check();
  glUniform1i(program->bla0s, texture_unit_bla);
  gl_check();
  glUniform1d(program->bla_eps2, bla_epsilon * bla_epsilon);
  gl_check();
  glUniform1d(program->hd, std::ldexp(1.0, (int) scale.lh));
  gl_check();
  if (scale.deep) {
    glUniform1d(program->s0, (double) scale.s0);
    gl_check();
    glUniform1d(program->lh, (double) scale.lh);
    gl_check();
  }
  glUseProgram(0);
  gl_check();
  fpxx_step_records(s, s->vbo);
}

void fpxx_step_records(fpxx_step *s, GLuint vbo) {
  fpxx_step_program *p = s->program;
  s->vbo = vbo;
  shader_point_attributes(p->vao, vbo, point_record_fpxx, p->cne0, p->zdz0, p->err0, p->per0,
                          p->sc0);
}

// The first multiple of `period` (> 0) at or past orbit index `index`, and
// never below the period itself: where records that stand at `index` next
// go back to the orbit's start (the step program finds it the same way).
static long fpxx_step_multiple_from(long period, long index) {
  long k = (index + period - 1) / period;
  return period * (k > 1 ? k : 1);
}

// Discards the orbit and starts the one of reference (refx, refy) from
// (zx, zy), with `bla` with its merged steps for offsets up to dc_max.
static void fpxx_step_restart(fpxx_step *s, const mpfr_t zx, const mpfr_t zy,
                              const mpfr_t refx, const mpfr_t refy, bool bla, floatexp dc_max) {
  fpxx_step_free(s);
  s->bla_on = bla;
  s->farthest_before = 0;
  if (s->ahead) s->ahead->steps = bla;
  bla_table_clear(s->bla, dc_max);
  s->bla_uploaded.assign(s->bla_uploaded.size(), 0);
  mpfr_prec_t p = mpfr_get_prec(refx);
  mpfr_ptr values[] = {s->cx, s->cy, s->zx, s->zy, s->t1, s->t2};
  for (mpfr_ptr v : values) mpfr_set_prec(v, p);
  mpfr_set(s->cx, refx, MPFR_RNDN);
  mpfr_set(s->cy, refy, MPFR_RNDN);
  mpfr_set(s->zx, zx, MPFR_RNDN);
  mpfr_set(s->zy, zy, MPFR_RNDN);
}

void fpxx_step_orbit_begin(fpxx_step *s, const mpfr_t refx, const mpfr_t refy, bool bla,
                           floatexp dc_max, long entries) {
  mpfr_temp zero(53);
  mpfr_set_zero(zero, 1);
  fpxx_step_restart(s, zero, zero, refx, refy, bla, dc_max);
  s->begun_early = true;
  fpxx_step_aim(s, entries);
}

void fpxx_step_start(fpxx_step *s, GLuint vbo, double escaperadius2, const mpfr_t zx,
                     const mpfr_t zy, const mpfr_t refx, const mpfr_t refy,
                     bool initial_slice, const fpxx_scale &scale,
                     long first, bool rebase, bool bla, floatexp dc_max, long period) {
  if (initial_slice) {
    // An orbit begun early for this very reference is taken up as the
    // worker has got it so far (the worker only reads c_ref).
    bool taken_up = s->begun_early && s->chunks == 0 && mpfr_zero_p(zx) && mpfr_zero_p(zy) &&
                    s->bla_on == bla && mpfr_get_prec(s->cx) == mpfr_get_prec(refx) &&
                    mpfr_equal_p(s->cx, refx) && mpfr_equal_p(s->cy, refy) &&
                    floatexp_cmp(s->bla->dc_max, dc_max) == 0;
    if (!taken_up) fpxx_step_restart(s, zx, zy, refx, refy, bla, dc_max);
    s->begun_early = false;
    s->scale = scale;
    // Deep views do not rebase: their differences there are not yet
    // trusted to keep the offsets' contribution (see the README). Going
    // back at the period they do, since that leaves the difference all but
    // unchanged. The period goes to the device as an int; one beyond that
    // range would take longer than any render anyway.
    s->rebase = rebase && !scale.deep;
    s->period = rebase && period > 0 && period < (1L << 30) ? period : 0;
    // A deep record goes back between its runs of steps, and the run it
    // leaves early costs its rest in single steps: beside a period-2659
    // nucleus at 1e-1000, where the records start 26 iterations before
    // the period and escape 100 after, that made the render 5 % slower. So
    // the first time comes at least FPXX_STEP_WRAP_MIN past their start.
    if (scale.deep && s->period > 0) {
      long at = fpxx_step_multiple_from(s->period, first + FPXX_STEP_WRAP_MIN);
      s->period = at < (1L << 30) ? at : 0;
    }
    s->vbo = vbo;
    s->escaperadius2 = escaperadius2;
    fpxx_step_use(s, &s->programs[(scale.deep ? 2 : 0) + (bla ? 1 : 0)]);
    log_debug("VBO step: %d -> ?\n", vbo);
  } else if (vbo != s->vbo) {
    // The buffers trade places within a slice (see fpxx_step_ended).
    fpxx_step_records(s, vbo);
  }
  s->reach = first;
  if (initial_slice && s->counting) {
    // A new orbit: no record has reached any index of it yet.
    GLuint zero = 0;
    step_ended_io(s->counts, 4, 1, &zero, false);
  }
  // The slice's first draw goes at least a chunk past the records' start.
  if (initial_slice) fpxx_step_aim(s, first + FPXX_STEP_ITERS + 1);
}

// The highest orbit index a record has reached since the orbit started (the
// previous draws have finished by now: the host has read the count of the
// records that ended after each); -1 when the device does not say.
static long fpxx_step_farthest(fpxx_step *s) {
  if (!s->counting) return -1;
  GLuint farthest = 0;
  step_ended_io(s->counts, 4, 1, &farthest, true);
  return (long) farthest;
}

static_assert(FPXX_STEP_ITERS == BLA_BLOCK, "a chunk's merged steps are one block");

fpxx_step_orbit *fpxx_step_chunk(fpxx_step *s, fpxx_step_steps **steps) {
  fpxx_step_orbit *chunk = (fpxx_step_orbit *) calloc(1, sizeof(fpxx_step_orbit));
  if (!chunk) return nullptr;
  fpxx_step_steps *made = nullptr;
  if (steps) {
    made = (fpxx_step_steps *) calloc(1, sizeof(fpxx_step_steps));
    if (made) made->block = (bla_block *) malloc(sizeof(bla_block));
    if (!made || !made->block) {
      fpxx_step_steps_delete(made);
      free(chunk);
      return nullptr;
    }
    made->chunk = chunk;
    *steps = made;
  }
  floatexp_complex values[FPXX_STEP_ITERS];
  for (int i = 0; i < FPXX_STEP_ITERS; ++i) {
    fpxx_u2(&chunk->buffer[i][0], s->zx);
    fpxx_u2(&chunk->buffer[i][2], s->zy);
    if (made) values[i] = floatexp_complex_from_mpfr(s->zx, s->zy);
    // Z <- Z^2 + c_ref, the real part as (x + y) (x - y): one full product
    // where a fused x^2 - y^2 makes two (at thousands of bits it took 1.7
    // times as long), and the orbit is a large share of a deep render. The
    // sums' roundings move only bits far below a double's. The records
    // iterate their whole derivatives, so the reference's is not needed.
    mpfr_add(s->t1, s->zx, s->zy, MPFR_RNDN);
    mpfr_sub(s->t2, s->zx, s->zy, MPFR_RNDN);
    mpfr_mul(s->t1, s->t1, s->t2, MPFR_RNDN);
    mpfr_mul(s->zy, s->zx, s->zy, MPFR_RNDN);
    mpfr_mul_2ui(s->zy, s->zy, 1, MPFR_RNDN);
    mpfr_add(s->zy, s->zy, s->cy, MPFR_RNDN);
    mpfr_add(s->zx, s->t1, s->cx, MPFR_RNDN);
  }
  // The table's bound and epsilon do not change while the orbit is
  // computed: they are set before it starts.
  if (made) bla_block_build(made->block, values, s->bla->dc_max, s->bla->epsilon);
  return chunk;
}

// Puts chunk k of the list into the storage, at entry 256 k.
static void fpxx_step_upload(const fpxx_step_orbit *chunk, long k) {
  const GLsizeiptr row_bytes = (GLsizeiptr) FPXX_STEP_ITERS * 4 * sizeof(GLuint);
  glBufferSubData(GL_TEXTURE_BUFFER, k * row_bytes, row_bytes, chunk->buffer);
  gl_check();
}

// Brings the device's table of merged steps up to date with the host's:
// the entries added since the last upload, level by level, or all of them
// again when the storage had to grow.
static void fpxx_step_bla_upload(fpxx_step *s) {
  bla_table *t = s->bla;
  bool deep = s->scale.deep;
  const int texels = bla_device_texels(deep);
  long needed = t->length;
  if (needed > s->bla_capacity && s->bla_capacity < s->bla_max_capacity) {
    long capacity = s->bla_capacity;
    while (capacity < needed && capacity < s->bla_max_capacity) capacity *= 2;
    s->bla_capacity = capacity;
    glBindBuffer(GL_TEXTURE_BUFFER, s->bla0b);
    gl_check();
    glBufferData(GL_TEXTURE_BUFFER, fpxx_step_bla_bytes(capacity), nullptr, GL_STREAM_DRAW);
    gl_check();
    s->bla_uploaded.assign(s->bla_uploaded.size(), 0);
  }
  if (s->bla_uploaded.size() < t->levels.size()) s->bla_uploaded.resize(t->levels.size(), 0);
  glBindBuffer(GL_TEXTURE_BUFFER, s->bla0b);
  gl_check();
  // Level 0, the single steps, stays on the host: the program takes a
  // single step itself and tries merged ones from two iterations on, so
  // it never reads them, and they are half the table.
  for (size_t l = 1; l < t->levels.size(); ++l) {
    // Only spans inside the storage's capacity have a place.
    size_t room = (size_t) (s->bla_capacity >> l);
    size_t end = t->levels[l].size() < room ? t->levels[l].size() : room;
    size_t from = s->bla_uploaded[l];
    if (from >= end) continue;
    s->bla_staging.resize((end - from) * 4 * (size_t) texels);
    for (size_t k = from; k < end; ++k)
      bla_step_pack(&s->bla_staging[(k - from) * 4 * (size_t) texels], t->levels[l][k], deep);
    GLintptr at = (GLintptr) (bla_device_base(s->bla_capacity, (int) l) + (long) from) *
                  texels * 4 * (GLintptr) sizeof(GLuint);
    glBufferSubData(GL_TEXTURE_BUFFER, at,
                    (GLsizeiptr) (s->bla_staging.size() * sizeof(GLuint)),
                    s->bla_staging.data());
    gl_check();
    s->bla_uploaded[l] = end;
  }
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  gl_check();
}

// Computes chunks until the orbit holds `entries` values and brings the
// storage up to date, growing it (and uploading every chunk again) when it
// is full; false when memory or the texel limit ran out.
static bool fpxx_step_cover(fpxx_step *s, long entries) {
  // Waiting for the worker counts as the orbit's time, as computing the
  // chunks here does.
  if (s->chunks * FPXX_STEP_ITERS < entries) {
    stopwatch_reset(s->orbit_time);
    fpxx_step_ahead_wait(s, (entries + FPXX_STEP_ITERS - 1) / FPXX_STEP_ITERS);
    while (s->chunks * FPXX_STEP_ITERS < entries) {
      fpxx_step_orbit *chunk = fpxx_step_take(s);
      if (!chunk) {
        s->orbit_seconds += stopwatch_elapsed(s->orbit_time);
        return false;
      }
      fpxx_step_append(s, chunk);
    }
    s->orbit_seconds += stopwatch_elapsed(s->orbit_time);
  }
  glBindBuffer(GL_TEXTURE_BUFFER, s->zdz0b);
  gl_check();
  long needed = s->chunks * FPXX_STEP_ITERS;
  if (needed > s->capacity) {
    if (needed > s->max_capacity) {
      glBindBuffer(GL_TEXTURE_BUFFER, 0);
      return false;
    }
    long capacity = s->capacity;
    while (capacity < needed) capacity *= 2;
    if (capacity > s->max_capacity) capacity = s->max_capacity;
    s->capacity = capacity;
    glBufferData(GL_TEXTURE_BUFFER, (GLsizeiptr) capacity * 4 * sizeof(GLuint), nullptr,
                 GL_STREAM_DRAW);
    gl_check();
    s->pending = s->orbit;
  }
  long k = s->chunks;
  for (const fpxx_step_orbit *c = s->pending; c; c = c->next) k -= 1;
  for (; s->pending; s->pending = s->pending->next) fpxx_step_upload(s->pending, k++);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  gl_check();
  if (s->bla_on) fpxx_step_bla_upload(s);
  return true;
}

long fpxx_step_wrap_period(long period) {
  // Going back costs a few single steps where chunks would run, which at a
  // short period (81, beside the point i) made the step draws 15 % slower;
  // any multiple serves, since the orbit comes back to 0 at each.
  return period > 0 ? fpxx_step_multiple_from(period, FPXX_STEP_WRAP_MIN) : 0;
}

bool fpxx_step_bla_decide(fpxx_step *s, long first, floatexp dc) {
  if (!s->bla_on) return false;
  // The orbit grows a chunk at a time while the walk runs off its end:
  // most views decide within a few dozen values of the start. Merged steps
  // are tried only from orbit indices aligned to 16 (the program's
  // BLA_ALIGN). A record still going at the end of the probe lives long,
  // and merged steps may yet find it.
  int reaches = -1;
  for (long end = first + FPXX_STEP_ITERS; reaches < 0 && end <= first + FPXX_BLA_PROBE;
       end += FPXX_STEP_ITERS) {
    if (!fpxx_step_cover(s, end)) return true;  // the first draw reports it
    reaches = bla_table_reaches(s->bla, first, dc, s->rebase, 16);
  }
  if (reaches != 0) return true;
  log_info("merged steps: none within reach of the records, stepping one by one\n");
  s->bla_on = false;
  if (s->ahead) {
    std::lock_guard<std::mutex> hold(s->ahead->lock);
    s->ahead->steps = false;
  }
  fpxx_step_use(s, &s->programs[s->scale.deep ? 2 : 0]);
  return false;
}

// The orbit entries a draw of `iters` iterations needs when its farthest
// record stands at orbit index `farthest` and the slice's records started
// at `reach` (the counted way), or, with `farthest` < 0 (the device does
// not count), when the records may have gone on to `reach`.
static long fpxx_step_needed(const fpxx_step *s, long farthest, long reach, long iters) {
  if (farthest < 0) return reach + 1;
  // Merged steps take a record much farther in a draw than single ones,
  // and a step may span thousands of iterations, so a draw's length says
  // little about how far its records get: the orbit runs two draws and a
  // quarter of the farthest index ahead of the farthest record. Without
  // the quarter every draw held the records at the orbit's end, and a
  // view that escapes after 2e5 iterations took hundreds of draws; with
  // it the orbit grows at most a quarter past what the image needs, and
  // never more than 2^18 values past it: where slowly settling interior
  // points push the orbit to millions of values, each of them costs its
  // table entries too (beside the period-8007 minibrot at 4e-32 the
  // uncapped quarter made the render 2.2 times slower).
  long ahead = (long) iters * (s->bla_on ? FPXX_STEP_BLA_AHEAD : 1);
  long lead = farthest / FPXX_STEP_BLA_LEAD;
  if (lead > FPXX_STEP_BLA_LEAD_MOST) lead = FPXX_STEP_BLA_LEAD_MOST;
  if (s->bla_on && lead > ahead) ahead = lead;
  long needed = (farthest > reach ? farthest : reach) + ahead + 1;
  // With a periodic reference every record goes back to the orbit's
  // start at the first multiple of the period from where the records
  // started, and from then on at the period: while none has gone past
  // that index the orbit need hold only one draw more, room for a record
  // for which the rebase does not hold to go on for a draw (it then
  // shows as the farthest, and the orbit follows it as above). Without
  // the cap the orbit ran to millions of values beside long-period
  // minibrots, each with its merged steps.
  if (s->period > 0) {
    long wrap = fpxx_step_multiple_from(s->period, reach);
    if (farthest <= wrap && needed > wrap + iters + 1) needed = wrap + iters + 1;
  }
  return needed;
}

bool fpxx_step_do(fpxx_step *s, GLuint active_count, GLuint vbo, int chunks) {
  if (chunks > s->max_chunks) chunks = s->max_chunks;
  if (chunks < 1) chunks = 1;
  int iters = chunks * FPXX_STEP_ITERS;
  // A record that steps one iteration at a time reads at most one entry
  // per iteration beyond where it stands, and no record passes the orbit's
  // end. Where the device says how far the records have gone, the orbit
  // follows them (with rebasing that is often no farther than the
  // reference's period); otherwise it grows as if every record went on
  // from where the slice's records started.
  long farthest = fpxx_step_farthest(s);
  if (farthest < 0) s->reach += iters;
  long needed = fpxx_step_needed(s, farthest, s->reach, iters);
  if (!fpxx_step_cover(s, needed)) {
    log_error("couldn't allocate memory for the reference orbit\n");
    return false;
  }
  // While the device steps, the worker computes what the next draw will
  // probably need: its records go on as far again as in the last draw, and
  // at least a draw's single steps, but not past the period's multiple
  // where they go back to the orbit's start.
  long next;
  if (farthest < 0) {
    next = fpxx_step_needed(s, farthest, s->reach + iters, iters);
  } else {
    long gone = farthest - s->farthest_before;
    long later = farthest + (gone > iters ? gone : iters);
    if (s->period > 0) {
      long wrap = fpxx_step_multiple_from(s->period, s->reach);
      if (farthest <= wrap && later > wrap) later = wrap;
    }
    next = fpxx_step_needed(s, later, s->reach, iters);
    s->farthest_before = farthest;
  }
  fpxx_step_aim(s, next);
  glUseProgram(s->program->program);
  gl_check();
  glUniform1i(s->program->iters, iters);
  gl_check();
  long orbit_end = s->chunks * FPXX_STEP_ITERS;
  glUniform1i(s->program->orbit_end, (GLint) orbit_end);
  gl_check();
  if (s->bla_on) {
    int top = 0;
    while (top + 1 < (int) s->bla->levels.size() && (2L << top) <= s->bla_capacity) top += 1;
    glUniform1i(s->program->bla_cap, (GLint) s->bla_capacity);
    gl_check();
    glUniform1i(s->program->bla_top, top);
    gl_check();
    glUniform1i(s->program->bla_end,
                (GLint) (orbit_end < s->bla_capacity ? orbit_end : s->bla_capacity));
    gl_check();
  }
  if (s->counting) {
    step_ended_clear(s->counts, FPXX_STEP_ENDED);
  }
  shader_feedback_draw(s->program->vao, s->program->program, vbo, 0, active_count);
  log_debug("step active_count: %d x %d\n", active_count, iters);
  log_debug("VBO step: ? -> %d\n", vbo);
  return true;
}

bool fpxx_step_ended(fpxx_step *s, GLuint *ended, GLuint *escaped) {
  if (!s->counting) return false;
  step_ended_read(s->counts, FPXX_STEP_ENDED, ended, escaped);
  return true;
}

void fpxx_step_counts_clear(fpxx_step *s) {
  if (!s->counting) return;
  GLuint zero[4] = {0, 0, 0, 0};
  step_ended_io(s->counts, 0, 4, zero, false);
}

bool fpxx_step_counts(fpxx_step *s, double *skipped, double *single) {
  *skipped = 0;
  *single = 0;
  if (!s->counting) return false;
  GLuint words[4] = {0, 0, 0, 0};
  step_ended_io(s->counts, 0, 4, words, true);
  // Each count is a 64-bit sum: low word, then the carries out of it.
  *skipped = (double) words[0] + 4294967296.0 * (double) words[1];
  *single = (double) words[2] + 4294967296.0 * (double) words[3];
  return true;
}
