// render: the creation, sizing and release of the GPU objects shared by
// every stage, and the render state machine: passes, slices, ping-pong
// cycles and the end of an image.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "atom.h"
#include "bla.h"
#include "blob_set.h"
#include "find_ref.h"
#include "image.h"
#include "palette.h"
#include "poll.h"
#include "ref_set.h"
#include "slice.h"
#include "stopwatch.h"
#include "utility.h"

// Slicings up to this depth start their slices with the first block. Its
// scatter pass draws over the whole image for every slice, 4^S times a
// pass, which deeper slicings would pay more for than they save.
#define RENDER_FIRST_SLICE_MAX 2
// Records that vbo[0] holds at first behind a first block.
#define RENDER_PACKED_RECORDS 16384

int64_t render_vbo_bytes(int width, int height, int slice) {
  // One point record of the largest kind (perturbed: 17 doubles with
  // distance estimates, 15 without) per pixel of a slice; the buffers are
  // allocated with a 32-bit signed size, so the total must fit one.
  int64_t n = (int64_t) (width >> slice) * (int64_t) (height >> slice);
  int64_t bytes = n * point_record_size(point_record_fpxx);
  if (n <= 0 || bytes > INT32_MAX) return -1;
  return bytes;
}

// Compiles the stages of the method whose records have `layout`, unless
// they are compiled already; false when the host-side memory of the
// perturbed step ran out. The stages read DE and FP64, which are settled
// before the engine starts and never change, so a stage compiled late is
// the one an early compile would have made.
static bool render_stages_begin(render *s, point_record_t layout) {
  unsigned bit = 1u << layout;
  // Without double precision there are only the single-precision stages.
  if ((s->stages & bit) || (layout != point_record_fp32 && !FP64)) return true;
  s->stages |= bit;
  switch (layout) {
    case point_record_fp32:
      fp32_init_begin(&s->fp32_init);
      fp32_step_begin(&s->fp32_step);
      fp32_unescaped_begin(&s->fp32_unescaped);
      fp32_escaped_begin(&s->fp32_escaped);
      break;
    case point_record_fp64:
      fp64_init_begin(&s->fp64_init);
      fp64_step_begin(&s->fp64_step);
      fp64_unescaped_begin(&s->fp64_unescaped);
      fp64_escaped_begin(&s->fp64_escaped);
      break;
    case point_record_fpxx:
      fpxx_init_begin(&s->fpxx_init);
      fpxx_approx_begin(&s->fpxx_approx);
      fpxx_step_begin(&s->fpxx_step);
      fpxx_unescaped_begin(&s->fpxx_unescaped);
      fpxx_escaped_begin(&s->fpxx_escaped);
      if (!s->fpxx_step.orbit_time) return false;
      break;
  }
  return true;
}

// Deletes the stages render_stages_begin compiled.
static void render_stages_end(render *s) {
  if (s->stages & (1u << point_record_fp32)) {
    fp32_init_end(&s->fp32_init);
    fp32_step_end(&s->fp32_step);
    fp32_unescaped_end(&s->fp32_unescaped);
    fp32_escaped_end(&s->fp32_escaped);
  }
  if (s->stages & (1u << point_record_fp64)) {
    fp64_init_end(&s->fp64_init);
    fp64_step_end(&s->fp64_step);
    fp64_unescaped_end(&s->fp64_unescaped);
    fp64_escaped_end(&s->fp64_escaped);
  }
  if (s->stages & (1u << point_record_fpxx)) {
    fpxx_init_end(&s->fpxx_init);
    fpxx_approx_end(&s->fpxx_approx);
    fpxx_step_end(&s->fpxx_step);
    fpxx_unescaped_end(&s->fpxx_unescaped);
    fpxx_escaped_end(&s->fpxx_escaped);
  }
  s->stages = 0;
}

bool render_begin(render *s, bool every_stage) {
  if (s->begun) return true;
  memset((void *) s, 0, sizeof(*s));
  render_options_init(&s->options);
  s->escaperadius2 = 524288.0 * std::log(2.0);
  s->deep_exponent = FPXX_DEEP_EXPONENT;
  // Float outputs must never be clamped to 0..1. Core profiles reject the
  // vertex and fragment targets, so their error is fetched and dropped.
  glClampColor(GL_CLAMP_VERTEX_COLOR, GL_FALSE);
  glGetError();
  gl_check();
  glClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
  gl_check();
  glClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
  glGetError();
  gl_check();
  s->rgb_tex = shader_texture_new(texture_unit_colour, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
  s->tex = shader_texture_new(texture_unit_iterations, GL_NEAREST, GL_NEAREST);
  s->tex2 = shader_texture_new(texture_unit_fill, GL_NEAREST, GL_NEAREST);
  glGenFramebuffers(1, &s->fbo);
  gl_check();
  glGenQueries(1, &s->query);
  gl_check();
  glGenBuffers(2, s->vbo);
  gl_check();
  // The stages every method uses; the methods' own follow.
  fp32_fillc_begin(&s->fp32_fillc);
  fp32_colour_begin(&s->fp32_colour, s->rgb_tex);
  image_summary_begin(&s->summary);
  fp32_init_targets_begin(&s->first_targets);
  s->render_time = stopwatch_new();
  s->step_time = stopwatch_new();
  s->slice_table = slice_table_new();
  s->idle.f = nullptr;
  s->begun = true;
  bool ok = s->render_time && s->step_time && s->slice_table;
  if (ok && every_stage)
    for (point_record_t layout : {point_record_fp32, point_record_fp64, point_record_fpxx})
      ok = ok && render_stages_begin(s, layout);
  if (!ok) log_error("couldn't allocate memory for the render state\n");
  return ok;
}

point_record_t render_method_layout(render_method_t method) {
  switch (method) {
    case render_method_fp32: return point_record_fp32;
    case render_method_fp64: return point_record_fp64;
    case render_method_fpxx: break;
  }
  return point_record_fpxx;
}

bool render_reserve(render *s, point_record_t layout) {
  // Every render of a method reserves its records before it starts, and
  // the program's first render at start-up, where running out of memory
  // can still be reported; later, as in render_reshape, it is a last resort.
  if (!render_stages_begin(s, layout)) {
    log_fatal("couldn't allocate memory for the render state\n");
    utility_exit(1);
  }
  // A point of a slice takes its record in each buffer, and its seed (16
  // bytes, less than any record) in one of them. Behind a first block the
  // buffers hold only the records still iterating after it, on shallow
  // views a small share of the slice: the first block grows them to what
  // it keeps, and slice-sized stores would cost more to make than many a
  // render of such a view takes.
  bool packed = layout != point_record_fpxx && s->vbo_first_block;
  int64_t records = packed ? std::min(s->vbo_points, (int64_t) RENDER_PACKED_RECORDS)
                           : s->vbo_points;
  bool grown = false;
  for (int k = 0; k < 2; ++k)
    grown = shader_buffer_reserve(s->vbo[k], &s->vbo_bytes[k],
                                  records * point_record_size(layout)) ||
            grown;
  if (packed) {
    const fp32_init *init = layout == point_record_fp64 ? &s->fp64_init : &s->fp32_init;
    fp32_init_targets_make(&s->first_targets, s->storage_width >> s->storage_slice,
                           s->storage_height >> s->storage_slice, init->targets);
  }
  return grown;
}

bool render_reshape(render *s, int new_width, int new_height, int new_slice,
                    int64_t *bytes_allocated, int new_supersample, point_record_t layout) {
  if (new_supersample < 1) new_supersample = 1;
  // Compared with what the storage was made for, not with the options of
  // the last render: the first render after start-up would otherwise make
  // every texture and buffer a second time.
  if (new_width == s->storage_width && new_height == s->storage_height &&
      new_slice == s->storage_slice && new_supersample == s->storage_supersample)
    return false;
  int64_t vbo_bytes = render_vbo_bytes(new_width, new_height, new_slice);
  if (vbo_bytes <= 0) {
    // main checks the size before start-up, so this is a last resort.
    log_fatal("--size is too big for my tiny GLsizei, try increasing --slice\n");
    utility_exit(1);
  }
  int64_t n = (int64_t) (new_width >> new_slice) * (new_height >> new_slice);
  // The point buffers are made for the records of `layout` only, and grow
  // when a render needs larger ones: a buffer is cleared when it is made,
  // which for perturbed records of a large image takes longer than many a
  // render of it.
  s->vbo_points = n;
  s->vbo_first_block = new_slice <= RENDER_FIRST_SLICE_MAX;
  s->storage_width = new_width;
  s->storage_height = new_height;
  s->storage_slice = new_slice;
  s->storage_supersample = new_supersample;
  s->vbo_bytes[0] = s->vbo_bytes[1] = 0;
  render_reserve(s, layout);
  glActiveTexture(GL_TEXTURE0 + texture_unit_colour);
  gl_check();
  // The colour image is at the output size; supersamples are coloured into
  // the colouring stage's own sample image.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, new_width / new_supersample, new_height / new_supersample,
               0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  gl_check();
  glActiveTexture(GL_TEXTURE0 + texture_unit_iterations);
  gl_check();
  glTexImage2D(GL_TEXTURE_2D, 0, DE ? GL_RGB32F : GL_RG32F, new_width, new_height,
               0, DE ? GL_RGB : GL_RG, GL_FLOAT, nullptr);
  gl_check();
  glActiveTexture(GL_TEXTURE0 + texture_unit_fill);
  gl_check();
  // The fill texture is made by the first slice start that needs it: the
  // first block of a direct method's only slice does without it, and it
  // is as large as the iteration image.
  s->tex2_made = false;
  if (bytes_allocated) {
    int64_t w = new_width, h = new_height;
    int64_t samples = new_supersample > 1 ? 4 * w * h : 0;
    *bytes_allocated = 4 * w * h / ((int64_t) new_supersample * new_supersample) + samples +
                       4 * (DE ? 3 : 2) * w * h + 16 * n + 2 * vbo_bytes;
    // The first block's targets are made at its first use.
    if (new_slice <= RENDER_FIRST_SLICE_MAX)
      *bytes_allocated += fp32_init_targets_bytes(new_width >> new_slice, new_height >> new_slice);
  }
  return true;
}

// Made at its first use (seeds drawn for a slice's records, the texels of
// a first block below depth 0), not at every resize.
GLuint render_fill_texture(render *s) {
  if (!s->tex2_made) {
    glActiveTexture(GL_TEXTURE0 + texture_unit_fill);
    gl_check();
    glBindTexture(GL_TEXTURE_2D, s->tex2);
    gl_check();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, s->storage_width >> s->storage_slice,
                 s->storage_height >> s->storage_slice, 0, GL_RGBA, GL_FLOAT, nullptr);
    gl_check();
    s->tex2_made = true;
  }
  return s->tex2;
}

void render_end(render *s) {
  render_options_end(&s->options);
  glDeleteTextures(1, &s->rgb_tex);
  gl_check();
  glDeleteTextures(1, &s->tex);
  gl_check();
  glDeleteTextures(1, &s->tex2);
  gl_check();
  glDeleteFramebuffers(1, &s->fbo);
  gl_check();
  glDeleteQueries(1, &s->query);
  gl_check();
  glDeleteBuffers(2, s->vbo);
  gl_check();
  fp32_fillc_end(&s->fp32_fillc);
  fp32_colour_end(&s->fp32_colour);
  image_summary_end(&s->summary);
  fp32_init_targets_end(&s->first_targets);
  render_stages_end(s);
  if (s->refs) ref_set_delete(s->refs);
  s->refs = nullptr;
  if (s->blobs) blob_set_delete(s->blobs);
  s->blobs = nullptr;
  stopwatch_delete(s->render_time);
  s->render_time = nullptr;
  stopwatch_delete(s->step_time);
  s->step_time = nullptr;
  if (s->slice_table) slice_table_delete(s->slice_table);
  s->slice_table = nullptr;
}

// Iterations one step draw does per record; the shaders take the same
// numbers from the common configuration text.
#define FP32_STEP_ITERS 512
#define FP64_STEP_ITERS 1024

// The steps of the state machine. Each does one bounded piece of GPU work
// and leaves the next step in idle.f.
static void fpX_start(render *s);
static void fp32_start(render *s);
static void fp64_start(render *s);
static void fpxx_start(render *s);
static void fp32_pingpong(render *s);
static void fp64_pingpong(render *s);
static void fpxx_pingpong(render *s);

// The view, size, method, slice depth or a way of perturbation changed, or
// distance estimates were switched off: the image must be computed anew. Reallocates storage when
// the size or depth changed.
static bool render_update_options(render *s, const render_options *o) {
  bool restart = false;
  if (!o->calculate_de && s->options.calculate_de) restart = true;
  if (o->method != s->options.method) restart = true;
  if (o->width != s->options.width || o->height != s->options.height) restart = true;
  if (o->slice != s->options.slice ||
      render_options_supersample(o) != render_options_supersample(&s->options))
    restart = true;
  // The ways of perturbation change the work, and so (slightly) the image.
  if (o->series_approx != s->options.series_approx || o->rebase != s->options.rebase ||
      o->bla != s->options.bla)
    restart = true;
  if (!mpfr_equal_p(o->centerx, s->options.centerx) ||
      !mpfr_equal_p(o->centery, s->options.centery) ||
      !mpfr_equal_p(o->radius, s->options.radius))
    restart = true;
  if (render_reshape(s, o->width, o->height, o->slice, nullptr, render_options_supersample(o),
                     render_method_layout(o->method)))
    restart = true;
  // A method with larger records grows the buffers (the method changed, so
  // the render restarts anyway).
  render_reserve(s, render_method_layout(o->method));
  return restart;
}

render_result render_do(render *s, const render_options *o, struct poll *poll) {
  s->aborted = false;
  // The colouring settings may have changed since the image was last shown.
  s->finished_shown = false;
  for (;;) {
    render_calculate(s, o, poll);
    if (s->aborted) break;
    if (!render_display(s, o, poll)) break;
  }
  // Finished, aborted or out of time: the orbit's worker stops with the
  // render (a render that goes on takes up its orbit where it was).
  fpxx_step_halt(&s->fpxx_step);
  if (s->failed) return render_failed;
  return s->aborted && !s->timeout ? render_aborted : render_complete;
}

bool render_calculate(render *s, const render_options *o, struct poll *poll) {
  s->poll = poll;
  bool restart = render_update_options(s, o);
  render_options_copy(&s->options, o);
  if (restart) {
    stopwatch_reset(s->render_time);
    log_debug("render_calculate() reset time %f\n", stopwatch_elapsed(s->render_time));
    // The next perturbation slice start places a new first reference.
    if (s->refs) ref_set_delete(s->refs);
    s->refs = nullptr;
    render_start(s, o);
  }
  bool more = s->idle.f && !s->aborted;
  while (more) {
    s->idle.f(s);
    more = s->idle.f && !s->aborted;
    switch (poll_ui(poll, false)) {
      case poll_abort:
        s->aborted = true;
        more = false;
        break;
      case poll_timeout:
        s->timeout = true;
        render_display(s, o, poll);
        more = false;
        break;
      case poll_display:
        more = render_display(s, o, poll) || more;
        break;
      case poll_continue:
        break;
    }
  }
  return false;
}

void render_start(render *s, const render_options *o) {
  render_options_copy(&s->options, o);
  s->pass = 0;
  s->slice_n = 0;
  s->timeout = false;
  s->failed = false;
  s->done = false;
  s->all_done = false;
  s->glitch_free = false;
  s->stats_valid = false;
  s->summary_early = false;
  s->step_seconds = 0;
  s->first_seconds = 0;
  s->search_seconds = 0;
  s->search_calls = 0;
  s->stepped_iterations = 0;
  s->cycles = 0;
  s->cycles_whole = 0;
  s->query_seconds = 0;
  s->series_seconds = 0;
  s->series_skipped = 0;
  s->fpxx_step.orbit_seconds = 0;
  if (o->method == render_method_fpxx) fpxx_step_counts_clear(&s->fpxx_step);
  fp32_colour_clear(&s->fp32_colour, render_options_output_width(o),
                    render_options_output_height(o),
                    o->interior_set ? o->interior : render_options_palette(o)->interior);
  s->idle.f = fpX_start;
  log_debug("render_start()\n");
  log_info("pass: %d\n", s->pass + 1);
}

void render_cont(render *s) {
  if (s->options.method == render_method_fpxx && s->all_done) {
    s->idle.f = nullptr;
    return;
  }
  s->pass += 1;
  s->slice_n = 0;
  s->idle.f = fpX_start;
  log_debug("render_cont()\n");
  log_info("pass: %d\n", s->pass + 1);
}

void render_next_slice(render *s) {
  s->idle.f = fpX_start;
  s->slice_n += 1;
  if (s->slice_n == 1 << (2 * s->options.slice)) {
    s->done = true;
    s->idle.f = nullptr;
  }
}

static void fpX_start(render *s) {
  log_debug("slice: %d\n", s->slice_n);
  switch (s->options.method) {
    case render_method_fp32: fp32_start(s); break;
    case render_method_fp64: fp64_start(s); break;
    case render_method_fpxx: fpxx_start(s); break;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, s->fbo);
  gl_check();
}

// Work one step draw may carry, in point-iterations of the direct methods:
// enough that the fixed cost of a cycle (three draws, a count read back,
// the rasteriser's wake-up) stays small beside it, and little enough that
// a draw stays short (about 30 ms on a software renderer's one core), so
// that input is answered promptly and the progressive display keeps its
// cadence even at deep views where a few points run for millions of
// iterations. A perturbed iteration costs about four direct ones.
#define RENDER_DRAW_WORK 8388608.0
#define RENDER_DRAW_WORK_PERTURBED 2097152.0
// Most multiples of the method's iteration count one draw may do.
#define RENDER_DRAW_MAX_MULTIPLE 64

// The number of multiples of the method's iteration count `base` that the
// next step draw over `active` records does: the largest power of two,
// up to `most`, that keeps the draw within `work` point-iterations, and at
// least 1 (the method's own count, which every draw does while many points
// are left). It depends on the count alone, never on timings, so the same
// view renders to the same image however loaded the machine is.
static int render_draw_multiple(GLuint active, int base, int most, double work) {
  int k = 1;
  while (2 * k <= most && (double) active * base * 2 * k <= work) k *= 2;
  return k;
}

// Ends a ping-pong cycle whose step draw did `multiple` x `base`
// iterations over `active` records: `kept` records still iterate, and
// `escaped` were written to the image by the previous cycle's escaped draw
// (read a cycle late, so that the host never waits for it; the rest of the
// records that left were found interior).
// The completion rule counts its checkpoints in multiples of the method's
// iteration count, so a longer draw counts as that many cycles.
static void render_cycle_end(render *s, GLuint active, GLuint kept, GLuint escaped, int base,
                             int multiple, void (*self)(render *)) {
  s->stepped_iterations += (double) active * base * multiple;
  s->cycles += 1;
  // The rule weighs the escapes against all the points that have not
  // escaped: those still running and those found interior, which the
  // compaction has dropped from the working set. Counting only the running
  // ones would make a slice whose interior was caught wait for its last
  // few slow points, far longer than one whose interior was not.
  int not_escaped = (int) kept;
  if (kept > 0) {
    int unsettled = s->slice_points - s->completion.escaped - (int) escaped;
    if (unsettled > not_escaped) not_escaped = unsettled;
  }
  if (completion_update(&s->completion, not_escaped, (int) escaped, multiple,
                        s->options.sharpness)) {
    if (completion_done(&s->completion)) render_next_slice(s);
  } else {
    s->idle.f = self;
  }
  s->active_count = kept;
}

static fp32_colour_look render_look(const render *s, const render_options *o);
static float render_thickness(const render_options *o);

// The slice start of the direct methods: seeds, the records of the pixels
// to calculate, and the cycle stages bound to the slice's buffers. The
// first block iterates every pixel of the slice by the first draw's
// iterations at once and writes those that escaped straight into the
// image, so only the rest become records; it counts as the slice's first
// cycle. The two precisions differ only in their stages.
static void direct_start(render *s, bool fp64) {
  const render_options *o = &s->options;
  int i = 0, j = 0;
  slice_table_coords(s->slice_table, o->slice, s->slice_n, &i, &j);
  fp32_init *init = fp64 ? &s->fp64_init : &s->fp32_init;
  int sw = o->width >> o->slice, sh = o->height >> o->slice;
  int base = fp64 ? FP64_STEP_ITERS : FP32_STEP_ITERS;
  bool first = o->slice <= RENDER_FIRST_SLICE_MAX;
  // The first block computes its pixels' positions itself and needs no
  // seeds; at depth 0 it writes every pixel of the image, which then needs
  // no clearing first.
  if (first) {
    if (o->slice > 0) fp32_fillc_clear(s->fbo, s->tex, o->width, o->height, s->pass, i, j);
  } else
    fp32_fillc_do(&s->fp32_fillc, s->vbo[1], s->fbo, s->tex, render_fill_texture(s), o->width,
                  o->height, s->pass, o->slice, i, j);
  int multiple = render_draw_multiple((GLuint) sw * (GLuint) sh, base, RENDER_DRAW_MAX_MULTIPLE,
                                      RENDER_DRAW_WORK);
  GLuint escaped = 0;
  if (first) {
    fp32_init_view view = {s->tex,      o->width,  o->height, o->slice,         i,
                           j,           o->centerx, o->centery, o->radius, s->escaperadius2,
                           base * multiple, s->vbo_bytes};
    stopwatch_reset(s->step_time);
    // At depth 0 the block writes its texels straight into the image.
    GLuint scratch = o->slice > 0 ? render_fill_texture(s) : 0;
    (fp64 ? fp64_init_first : fp32_init_first)(init, &s->first_targets, &s->fp32_fillc,
                                               &s->active_count, &escaped, s->vbo, s->query,
                                               s->fbo, scratch, &view);
    s->first_seconds += stopwatch_elapsed(s->step_time);
    // At depth 0 the block has written every pixel, and only those still
    // iterating will change: the image is summed up and coloured now,
    // while the device is idle during the step draws, and at the end only
    // their blocks are summed up and coloured again.
    if (o->slice == 0) {
      image_summary_draw(&s->summary, o->width, o->height);
      s->summary_early = true;
      fp32_colour_look look = render_look(s, o);
      fp32_colour_paint_early(&s->fp32_colour, o->width, o->height, o->show_glitches,
                              render_thickness(o), &look);
    }
  } else {
    (fp64 ? fp64_init_do : fp32_init_do)(init, &s->active_count, s->vbo, s->query, sw, sh,
                                        o->centerx, o->centery, o->radius);
  }
  int points = sw * sh;
  completion_start(&s->completion, points);
  s->slice_points = points;
  (fp64 ? fp64_step_start : fp32_step_start)(fp64 ? &s->fp64_step : &s->fp32_step, s->vbo[0],
                                            s->escaperadius2);
  (fp64 ? fp64_escaped_start : fp32_escaped_start)(
      fp64 ? &s->fp64_escaped : &s->fp32_escaped, s->tex, s->fbo, s->vbo[1], s->escaperadius2,
      o->width, o->height, o->centerx, o->centery, o->radius);
  (fp64 ? fp64_unescaped_start : fp32_unescaped_start)(
      fp64 ? &s->fp64_unescaped : &s->fp32_unescaped, s->vbo[1]);
  s->idle.f = fp64 ? fp64_pingpong : fp32_pingpong;
  // The first block's escapes reach the completion rule with the next
  // cycle, as those of a step draw do (read a cycle late), so that the
  // slice ends exactly where it did when its first step was a draw.
  s->escapes_carried = 0;
  if (first) {
    render_cycle_end(s, (GLuint) points, s->active_count, 0, base, multiple, s->idle.f);
    s->escapes_carried = escaped;
  }
}

static void fp32_start(render *s) { direct_start(s, false); }
static void fp64_start(render *s) { direct_start(s, true); }

// Makes the step draw's output, where no record ended in it, the next
// step's input: the point buffers trade places instead of the compaction
// copying every record across. The caller points its stages at them.
static void render_records_swap(render *s) {
  std::swap(s->vbo[0], s->vbo[1]);
  std::swap(s->vbo_bytes[0], s->vbo_bytes[1]);
}

// One ping-pong cycle of the direct methods: step, compaction, and the
// escaped records into the image. The double-precision stages share their
// single-precision kin's records and draws, so only the records differ.
static void direct_pingpong(render *s, bool fp64) {
  if (s->active_count == 0) {
    render_next_slice(s);
    return;
  }
  fp32_step *step = fp64 ? &s->fp64_step : &s->fp32_step;
  fp32_unescaped *unescaped = fp64 ? &s->fp64_unescaped : &s->fp32_unescaped;
  fp32_escaped *escaped_stage = fp64 ? &s->fp64_escaped : &s->fp32_escaped;
  int base = fp64 ? FP64_STEP_ITERS : FP32_STEP_ITERS;
  int multiple =
      render_draw_multiple(s->active_count, base, RENDER_DRAW_MAX_MULTIPLE, RENDER_DRAW_WORK);
  stopwatch_reset(s->step_time);
  fp32_step_do(step, s->active_count, s->vbo[1], base * multiple);
  double stepped = stopwatch_elapsed(s->step_time);
  s->step_seconds += stepped;
  GLuint kept = 0, escaped = 0;
  // Where the step counted the records that ended in it, those the
  // compaction keeps are known without waiting for its count (a round trip
  // through a software renderer's queue).
  GLuint ended = 0, escaping = 0;
  bool counted = fp32_step_ended(step, &ended, &escaping);
  if (counted) kept = s->active_count - ended;
  if (counted && ended == 0) {
    // Every record goes on: the step's output is the next step's input.
    point_record_t layout = fp64 ? point_record_fp64 : point_record_fp32;
    render_records_swap(s);
    fp32_step_records(step, s->vbo[0]);
    fp32_escaped_records(escaped_stage, s->vbo[1], layout);
    fp32_unescaped_bind(unescaped, s->vbo[1], layout);
    s->cycles_whole += 1;
  } else if (!counted || kept > 0) {
    fp32_unescaped_do(unescaped, &kept, s->active_count, s->vbo[0], counted ? 0 : s->query);
  }
  // The escapes of the previous cycle's draw: its count is ready by now.
  escaped = fp32_escaped_count(escaped_stage) + s->escapes_carried;
  s->escapes_carried = 0;
  // Where all that ended were found interior, there is nothing to draw.
  if (s->active_count != kept && (!counted || escaping > 0)) {
    fp32_escaped_do(escaped_stage, s->active_count);
    // Sent to the device now, so that it draws the points while the host
    // sets up the next step draw: unsent, they would wait for the next
    // count read, which would then wait for them as well.
    glFlush();
    gl_check();
  }
  s->query_seconds += stopwatch_elapsed(s->step_time) - stepped;
  render_cycle_end(s, s->active_count, kept, escaped, base, multiple,
                   fp64 ? fp64_pingpong : fp32_pingpong);
}

static void fp32_pingpong(render *s) { direct_pingpong(s, false); }
static void fp64_pingpong(render *s) { direct_pingpong(s, true); }

// The abort callback of the long CPU work of perturbation: polls the user
// interface; a view change, a close request or the time budget stop it.
static void render_report(render *s, bool finished, const char *phase);

// The searches call it at every inner iteration, at deep views a few
// microseconds apart, where the user interface's clocks cost several per
// cent of the search: it polls at every 8th call, a few tens of
// microseconds at most, which keeps the response and the time budget as
// they were.
static const unsigned fpxx_atom_poll_every = 8;

static bool fpxx_start_atom_abort(void *userdata) {
  render *s = (render *) userdata;
  if (s->search_calls++ % fpxx_atom_poll_every != 0) return false;
  switch (poll_ui(s->poll, false)) {
    case poll_display:
      // Nothing new to show while the CPU works, but the user is told what
      // it is doing.
      render_report(s, false, "searching the reference");
      return false;
    case poll_abort:
      s->aborted = true;
      return true;
    case poll_timeout:
      s->aborted = true;
      s->timeout = true;
      return true;
    default:
      return false;
  }
}

// Places the first reference of a render: the nucleus of the lowest period
// whose box around the view winds around 0, or the central pixel's point.
// False when the search was aborted.
static bool fpxx_start_reference(render *s) {
  const render_options *o = &s->options;
  s->refs = ref_set_new();
  if (s->blobs) blob_set_delete(s->blobs);
  s->blobs = blob_set_new();
  mpfr_temp x(53), y(53), r(53);
  pixel_coordinate(x, y, o->width, o->height, o->centerx, o->centery, o->radius,
                   o->width * 0.5 + 0.5, o->height * 0.5 + 0.5);
  mpfr_set(r, o->radius, MPFR_RNDN);
  stopwatch_reset(s->step_time);
  unsigned period = boxperiod(x, y, r, 100000, s, fpxx_start_atom_abort);
  bool nucleus = false;
  if (!s->aborted && period != 0) {
    log_info("reference period: %d\n", (int) period);
    nucleus = muatom((int) period, x, y, r, s, fpxx_start_atom_abort) == 1;
  }
  if (s->aborted) {
    // No reference yet: the next slice start searches again.
    ref_set_delete(s->refs);
    s->refs = nullptr;
    return false;
  }
  if (period != 0) {
    if (!mpfr_number_p(x) || !mpfr_number_p(y)) {
      pixel_coordinate(x, y, o->width, o->height, o->centerx, o->centery, o->radius,
                       o->width * 0.5 + 0.5, o->height * 0.5 + 0.5);
      nucleus = false;
    }
  }
  // Only a nucleus that Newton's method found has an orbit that comes back
  // to 0: the records may go back to the orbit's start at its period.
  s->ref_period = nucleus ? (long) period : 0;
  s->search_seconds = stopwatch_elapsed(s->step_time);
  ref_set_insert(s->refs, x, y);
  return true;
}

// The slice start of perturbation: the first reference (once per render),
// seeds, perturbed records of the pixels to calculate, the series skip, and
// the cycle stages bound to the slice's buffers. An abort inside its long
// searches leaves the slice start as the next step, so that the same
// options resume the render; redoing the fill and the records is harmless,
// since nothing has been drawn into the image for this slice yet.
// Orbit values the worker computes while the series of a pass's first
// slice is made (series skips of deep zooms run to some 10^4 iterations).
#define RENDER_ORBIT_EARLY (64 * FPXX_STEP_ITERS)

static void fpxx_start(render *s) {
  s->idle.f = fpX_start;
  const render_options *o = &s->options;
  int i = 0, j = 0;
  slice_table_coords(s->slice_table, o->slice, s->slice_n, &i, &j);
  if (!s->refs && !fpxx_start_reference(s)) return;
  mpfr_srcptr refx = s->refs->set->x, refy = s->refs->set->y;
  // The references that glitch passes add are not periodic.
  long period = s->refs->set->next ? 0 : fpxx_step_wrap_period(s->ref_period);
  fpxx_scale scale = fpxx_scale_for(o->radius, o->height, s->deep_exponent);
  bool bla = o->bla && mpfr_get_exp(o->radius) < FPXX_BLA_EXPONENT;
  floatexp dc_max = bla && s->slice_n == 0
                        ? bla_dc_max(o->centerx, o->centery, o->radius, o->width, o->height,
                                     refx, refy)
                        : floatexp{0.0, 0};
  // The pass's orbit begins while the series is made: the records start
  // where the series leaves them, and the orbit up to there is needed
  // before the first draw. How far that is the series alone knows, so the
  // worker goes a fixed way, and beside a periodic reference no farther
  // than the first draw past its period would need.
  if (s->slice_n == 0) {
    long early = RENDER_ORBIT_EARLY;
    if (period > 0 && period + FPXX_STEP_ITERS + 1 < early) early = period + FPXX_STEP_ITERS + 1;
    fpxx_step_orbit_begin(&s->fpxx_step, refx, refy, bla, dc_max, early);
  }
  stopwatch_reset(s->step_time);
  bool prepared = fpxx_approx_prepare(&s->fpxx_approx, o->radius, refx, refy, o->series_approx,
                                      s->slice_n == 0, scale, s, fpxx_start_atom_abort);
  s->series_seconds += stopwatch_elapsed(s->step_time);
  if (!prepared || s->aborted) return;
  // In the first pass every seed becomes a record, and the series makes
  // the records from the seeds directly, without the init stage's pass:
  // the seeds go where the init stage would have put its records.
  bool from_seeds = s->pass == 0 && fpxx_approx_on_gpu(&s->fpxx_approx);
  int sw = o->width >> o->slice, sh = o->height >> o->slice;
  fp32_fillc_do(&s->fp32_fillc, s->vbo[from_seeds ? 1 : 0], s->fbo, s->tex,
                render_fill_texture(s), o->width, o->height, s->pass, o->slice, i, j);
  if (from_seeds) {
    s->active_count = (GLuint) sw * (GLuint) sh;
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, s->fbo);
    gl_check();
    fpxx_init_do(&s->fpxx_init, &s->active_count, s->vbo, s->query, s->pass, sw, sh, o->centerx,
                 o->centery, o->radius, refx, refy, scale.s0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_check();
  }
  s->slice_points = (int) s->active_count;
  if (s->pass == 0) {
    completion_start(&s->completion, (int) s->active_count);
    if (s->slice_n == 0) {
      completion_start(&s->completion2, (int) s->active_count);
      s->completion2.iteration_target = 4;
      s->last_active_count = (int) s->active_count;
    }
  } else {
    completion_reset(&s->completion, (int) s->active_count);
  }
  stopwatch_reset(s->step_time);
  if (from_seeds) {
    fpxx_approx_seeds seeds;
    fpxx_init_view_offset(&seeds.dx, &seeds.dy, &seeds.radius, o->centerx, o->centery,
                          o->radius, refx, refy, scale.s0);
    seeds.width = sw;
    seeds.height = sh;
    seeds.fbo = s->fbo;
    fpxx_approx_records(&s->fpxx_approx, &s->active_count, s->vbo, s->query, s->pass, refx,
                        scale.lh, &seeds);
  } else {
    fpxx_approx_records(&s->fpxx_approx, &s->active_count, s->vbo, s->query, s->pass, refx,
                        scale.lh, nullptr);
  }
  s->series_seconds += stopwatch_elapsed(s->step_time);
  s->series_skipped += (double) s->fpxx_approx.n * (double) s->active_count;
  // The orbit on the device starts at Z_0 = 0, so that rebased records can
  // go back to it; the records start at the skip's index.
  mpfr_temp zx(53), zy(53);
  mpfr_set_zero(zx, 1);
  mpfr_set_zero(zy, 1);
  fpxx_step_start(&s->fpxx_step, s->vbo[0], s->escaperadius2, zx, zy, refx, refy,
                  s->slice_n == 0, scale, (long) s->fpxx_approx.n + 1, o->rebase, bla,
                  dc_max, period);
  // Merged steps only where they can pay: where a record a sixteenth of
  // the farthest offset away from the reference (pixels nearer than that
  // are under a hundredth of the image) cannot take one before it
  // escapes, the series has left the records with differences beyond
  // every step's reach, and the pass steps them with the lighter program.
  if (bla && s->slice_n == 0)
    fpxx_step_bla_decide(&s->fpxx_step, (long) s->fpxx_approx.n + 1, floatexp_ldexp(dc_max, -4));
  fpxx_escaped_start(&s->fpxx_escaped, s->tex, s->fbo, s->vbo[1], s->escaperadius2, o->width,
                     o->height, o->centerx, o->centery, o->radius, refx, refy, scale.pxs,
                     scale.s0);
  fpxx_unescaped_start(&s->fpxx_unescaped, s->vbo[1]);
  s->idle.f = fpxx_pingpong;
  // In the first pass the slice's records are one per pixel, in the
  // pixels' order, until the first compaction.
  s->records_in_pixel_order = s->pass == 0;
}

// The first block of a direct method's only slice when the image was
// summed up and coloured right after it: the pixels that may have changed
// since are those it left running. Null when there is no such summary.
static const fp32_init *render_early_block(const render *s, const render_options *o) {
  if (!s->summary_early || o->method == render_method_fpxx) return nullptr;
  return o->method == render_method_fp64 ? &s->fp64_init : &s->fp32_init;
}

// The runs of pixels that may have changed since the early summary (those
// its first block left running), for the summary's calls; `runs` is -1
// when there is no such summary, and the whole image is summed up again.
static void render_changed_runs(const render *s, const render_options *o, const GLint **first,
                                const GLsizei **count, int *runs) {
  const fp32_init *block = render_early_block(s, o);
  *first = block ? block->run_first : nullptr;
  *count = block ? block->run_count : nullptr;
  *runs = block ? block->runs : -1;
}

// Marks for the summary and the colouring the pixels that may have changed
// since the early summary. False when there is no such summary.
static bool render_mark_changed(render *s, const render_options *o) {
  const GLint *first;
  const GLsizei *count;
  int runs;
  render_changed_runs(s, o, &first, &count, &runs);
  return runs >= 0 &&
         image_summary_mark_changed(&s->summary, o->width, o->height, first, count, runs);
}

// Draws the sums of the statistics that render_finish reads next, without
// waiting for them.
static void render_sum(render *s, const render_options *o) {
  const GLint *first;
  const GLsizei *count;
  int runs;
  render_changed_runs(s, o, &first, &count, &runs);
  image_summary_sum(&s->summary, o->width, o->height, first, count, runs);
}

// Ends the image with its one result line and marks the render finished.
// The line carries the statistics of the iteration image, `known` when the
// caller has them already, else from `texels` (of `channels` floats) when
// it has read the image back, else summed up on the device now, and
// `result`, or with `result` < 0 the verdict of the statistics themselves.
// An image that cannot be read back fails the render (a timed out one stays
// a timeout).
static void render_finish(render *s, const render_options *o, int result, int passes,
                          const float *texels = nullptr, int channels = 0,
                          const image_stats *known = nullptr) {
  log_info("elapsed time: %f\n", stopwatch_elapsed(s->render_time));
  // Why a perturbed view is fast or slow: the work the series saved, and
  // the record iterations the step draws ran (escaped records' slots
  // included), or where the device counts them, the iterations the merged
  // steps skipped and those stepped one by one.
  double skipped = 0, single = 0;
  if (o->method == render_method_fpxx && fpxx_step_counts(&s->fpxx_step, &skipped, &single))
    log_info("iterations skipped by the series: %.0f, by BLA: %.0f, stepped one by one: %.0f\n",
             s->series_skipped, skipped, single);
  else if (o->method == render_method_fpxx)
    log_info("iterations skipped by the series: %.0f, stepped: %.0f\n", s->series_skipped,
             s->stepped_iterations);
  double iterations = 0, exterior = 0, interior = 0, glitch = 0;
  // After an early summary, only the blocks of the pixels its first block
  // left running are summed up again.
  const GLint *first;
  const GLsizei *count;
  int runs;
  render_changed_runs(s, o, &first, &count, &runs);
  s->summary_early = false;
  if (known) {
    iterations = known->iterations;
    exterior = known->exterior;
    interior = known->interior;
    glitch = known->glitch;
  }
  result_t read = known    ? known->result
                  : texels ? image_statistics_texels(texels, channels, o->width, o->height,
                                                     &iterations, &exterior, &interior, &glitch)
                           : image_summary_result(&s->summary, o->width, o->height, first,
                                                  count, runs, &iterations, &exterior,
                                                  &interior, &glitch);
  result_t r = result < 0 || (read == result_error && result != result_timeout)
                   ? read
                   : (result_t) result;
  log_result(o->filename, r, o->method, iterations, exterior, interior, glitch, passes);
  s->glitch_free = read != result_error && glitch == 0;
  s->stats = image_stats{read, iterations, exterior, interior, glitch};
  s->stats_valid = read != result_error;
  s->failed = r == result_error;
  s->done = true;
  s->all_done = true;
}

// Makes the records the step draw wrote the input of the next cycle: the
// buffers trade places, and the stages that read them follow.
static void fpxx_pingpong_swap(render *s) {
  render_records_swap(s);
  fpxx_step_records(&s->fpxx_step, s->vbo[0]);
  fpxx_escaped_records(&s->fpxx_escaped, s->vbo[1]);
  fpxx_unescaped_start(&s->fpxx_unescaped, s->vbo[1]);
}

static void fpxx_pingpong(render *s) {
  if (s->active_count == 0) {
    render_next_slice(s);
    return;
  }
  int multiple = render_draw_multiple(s->active_count, FPXX_STEP_ITERS, s->fpxx_step.max_chunks,
                                      RENDER_DRAW_WORK_PERTURBED);
  stopwatch_reset(s->step_time);
  double orbit_before = s->fpxx_step.orbit_seconds;
  bool ok = fpxx_step_do(&s->fpxx_step, s->active_count, s->vbo[1], multiple);
  // The orbit chunks the draw had to compute first are the host's work,
  // counted with the reference orbit, not as time of the step draws.
  double orbit = s->fpxx_step.orbit_seconds - orbit_before;
  double stepped = stopwatch_elapsed(s->step_time) - orbit;
  s->step_seconds += stepped;
  if (!ok) {
    // No memory for the reference orbit: the render cannot finish, and an
    // image with holes must not pass for a finished one.
    s->idle.f = nullptr;
    render_finish(s, &s->options, result_error, s->pass + 1);
    return;
  }
  GLuint kept = 0, escaped = 0;
  escaped = fpxx_escaped_count(&s->fpxx_escaped);  // the previous cycle's
  // Where the step counted the records that ended in it, those the
  // compaction keeps are known without waiting for its count, which on a
  // software renderer cost as much as the compaction itself.
  GLuint ended = 0, escaping = 0;
  bool counted = fpxx_step_ended(&s->fpxx_step, &ended, &escaping);
  if (counted) kept = s->active_count - ended;
  if (counted && ended == 0) {
    // Every record goes on: there is nothing to compact or to draw, and the
    // step's output is the next step's input. Near long-period minibrots
    // most cycles are such, and copying all their records cost a tenth of
    // the render.
    fpxx_pingpong_swap(s);
    s->cycles_whole += 1;
  } else {
    // Records in the pixels' order are read by a fragment pass over the
    // image, which also counts those that go on: when none does (a view
    // whose pixels all end in the first step), the compaction is left out.
    bool scattered = false;
    GLuint going_on = 0;
    // Where all that ended were found interior, nothing is drawn.
    bool drawn = !counted || escaping > 0;
    if (s->records_in_pixel_order && drawn) {
      const render_options *o = &s->options;
      int i = 0, j = 0;
      slice_table_coords(s->slice_table, o->slice, s->slice_n, &i, &j);
      scattered = fpxx_escaped_scatter(&s->fpxx_escaped, s->active_count, o->width, o->height,
                                       o->slice, i, j, counted ? nullptr : &going_on);
    }
    if (counted ? kept > 0 : !scattered || going_on > 0)
      fpxx_unescaped_do(&s->fpxx_unescaped, &kept, s->active_count, s->vbo[0],
                        counted ? 0 : s->query);
    // Others are drawn as points at their pixels.
    if (!scattered && s->active_count != kept && drawn)
      fpxx_escaped_do(&s->fpxx_escaped, s->active_count);
  }
  s->records_in_pixel_order = false;
  s->query_seconds += stopwatch_elapsed(s->step_time) - orbit - stepped;
  render_cycle_end(s, s->active_count, kept, escaped, FPXX_STEP_ITERS, multiple,
                   fpxx_pingpong);
}

// The share of the current pass's work that is done, from 0 to 1: the
// finished slices and, within the slice under way, the records that no
// longer run.
static double render_pass_share(const render *s) {
  if (s->done || s->all_done) return 1;
  double slices = (double) (1 << (2 * s->options.slice));
  double within = 0;
  if (s->idle.f && s->slice_points > 0 && (int) s->active_count <= s->slice_points)
    within = 1 - (double) s->active_count / s->slice_points;
  double share = (s->slice_n + within) / slices;
  return share < 0 ? 0 : share > 1 ? 1 : share;
}

// Reports how far the render has come to the poll (window title and
// progress line); `phase` names CPU work under way, or is null.
static void render_report(render *s, bool finished, const char *phase) {
  poll_state state;
  state.pass = s->pass;
  state.share = render_pass_share(s);
  state.slices = 1 << (2 * s->options.slice);
  state.slices_done = s->done ? state.slices : s->slice_n;
  state.elapsed = stopwatch_elapsed(s->render_time);
  state.finished = finished;
  state.stopped = s->timeout;
  state.phase = phase;
  poll_progress(s->poll, &state);
}

// The look of the image for the colouring.
static fp32_colour_look render_look(const render *s, const render_options *o) {
  fp32_colour_look look;
  look.palette = render_options_palette(o);
  look.interior = o->interior_set ? o->interior : nullptr;
  look.pending = s->timeout || !s->all_done;
  look.supersample = render_options_supersample(o);
  // The direct methods write no glitch value; a perturbed image is known to
  // hold none once its statistics say so.
  look.glitch_free = o->method != render_method_fpxx ||
                     (s->all_done && !s->timeout && s->glitch_free);
  return look;
}

// The boundary's thickness for the colouring: it keeps its width in output
// pixels, and distances are measured in samples.
static float render_thickness(const render_options *o) {
  return (float) (std::pow(0.5, o->weight) / render_options_supersample(o));
}

// Colours the current state of the image into the colour image; the
// device may still be at it on return. With `changed_marked` the summary
// has marked the blocks of the pixels that may have changed since the
// early colouring of a direct method's only slice.
static void render_draw(render *s, const render_options *o, bool changed_marked = false) {
  bool update = s->timeout || s->all_done;
  bool update2 = s->pass > 0 || s->all_done;
  fp32_colour_look look = render_look(s, o);
  const image_summary *m = &s->summary;
  fp32_colour_paint(&s->fp32_colour, o->width, o->height, update, update2, o->show_glitches,
                    render_thickness(o), o->slice, s->slice_n, &look,
                    changed_marked ? m->flags : nullptr, m->width, m->height,
                    IMAGE_SUMMARY_BLOCK);
  glBindFramebuffer(GL_FRAMEBUFFER, s->fbo);
  gl_check();
}

// Draws what render_draw coloured into the window's back buffer, without
// waiting for the device.
static void render_show_draw(render *s, const render_options *o, const struct poll *poll) {
  fp32_colour_look look = render_look(s, o);
  // A headless render (a worker of a pool) has nothing to show: it only
  // colours the images it saves.
  if (poll->window)
    fp32_colour_show(&s->fp32_colour, o->win_width, o->win_height, o->width, o->height, &look);
  glBindFramebuffer(GL_FRAMEBUFFER, s->fbo);
  gl_check();
}

// Shows the window's back buffer, with the render's progress.
static void render_show_swap(render *s, const render_options *o, struct poll *poll) {
  poll->pass = s->pass;
  // Every pixel is decided once the image is done, or once the only pass
  // of a direct method has run out of slices; a perturbation pass may still
  // be followed by another.
  bool finished = !s->timeout && (s->all_done || (s->done && !s->idle.f &&
                                                  o->method != render_method_fpxx));
  poll->finished = finished;
  s->finished_shown = s->all_done;
  render_report(s, finished, nullptr);
  poll_swap_buffers(poll);
}

// Draws what render_draw coloured into the window and shows it, with the
// render's progress.
static void render_show(render *s, const render_options *o, struct poll *poll) {
  render_show_draw(s, o, poll);
  render_show_swap(s, o, poll);
}

// Colours the current state of the image and shows it.
static void render_present(render *s, const render_options *o, struct poll *poll) {
  render_draw(s, o);
  render_show(s, o, poll);
}

// Ends a perturbation pass: accepts the image, starts another pass against
// a new reference inside the worst glitched region, or gives up.
static bool render_pass_end(render *s, const render_options *o, struct poll *poll) {
  // The pass's orbit is long enough: its worker stops.
  fpxx_step_halt(&s->fpxx_step);
  result_t result = result_ok;
  if (s->pass > 999) {
    log_info("too many passes: %d\n", s->pass);
    render_finish(s, o, -1, s->pass);
    render_present(s, o, poll);
    return false;
  }
  // Most passes leave no pixel glitched, and then there is nothing to
  // analyse: the statistics summed up on the device say so (they count a
  // pixel as glitched exactly as the glitch analysis does) without the
  // image's read-back and host scans, a good share of a pass's fixed cost
  // at large sizes. Otherwise one read of the image serves the glitch
  // analysis and the statistics of the result line.
  image_stats summary{};
  summary.result = image_summary_result(&s->summary, o->width, o->height, nullptr, nullptr, -1,
                                        &summary.iterations, &summary.exterior,
                                        &summary.interior, &summary.glitch);
  bool clean = summary.result != result_error && summary.glitch == 0;
  int channels = 0;
  std::unique_ptr<float, decltype(&free)> texels(
      clean ? nullptr : image_get_texels(o->width, o->height, &channels), &free);
  std::unique_ptr<float, decltype(&free)> glitched(
      texels ? image_texels_channel(texels.get(), channels, 1, o->width, o->height) : nullptr,
      &free);
  // Unknown glitches are not a finished image.
  find_ref_t answer =
      clean      ? find_ref_complete
      : glitched ? find_ref_glitched(s->refs, s->blobs, glitched.get(), o->width, o->height,
                                     o->centerx, o->centery, o->radius, o->max_glitch,
                                     o->max_blob)
                 : find_ref_failure;
  glitched.reset();
  switch (answer) {
    case find_ref_complete:
      if (s->fpxx_approx.too_deep) {
        log_info("possibly errors in image, took passes: %d\n", s->pass + 1);
        result = result_deep;
      } else {
        log_info("no more errors in image, took passes: %d\n", s->pass + 1);
        result = result_ok;
      }
      break;
    case find_ref_success:
      log_debug("found another reference\n");
      log_info("elapsed time: %f\n", stopwatch_elapsed(s->render_time));
      texels.reset();
      // The pass's image, before the next pass starts on its glitches.
      render_present(s, o, poll);
      render_cont(s);
      s->done = false;
      return true;
    case find_ref_failure:
      log_info("failed to find reference, after passes: %d\n", s->pass + 1);
      result = result_glitch;
      break;
    default:
      return false;
  }
  render_finish(s, o, result, s->pass + 1, texels.get(), channels, clean ? &summary : nullptr);
  texels.reset();
  render_present(s, o, poll);
  return false;
}

// Shows the image and decides how the render goes on. While work remains
// the display is a progressive one. Once the work of a pass has run out,
// the decision comes first and the image is shown once, after it: the
// finished image is what the window shows and files are read from, and
// colouring it twice (before and after the decision) would cost a large
// image's render a good share of its time.
bool render_display(render *s, const render_options *o, struct poll *poll) {
  log_debug("render_display() %p\n", (void *) s->idle.f);
  if (s->timeout) {
    render_present(s, o, poll);
    log_info("timeout\n");
    render_finish(s, o, result_timeout, o->method == render_method_fpxx ? s->pass + 1 : 0);
    s->aborted = true;
    s->idle.f = nullptr;
    return false;
  }
  if (s->idle.f) {
    render_present(s, o, poll);
    return true;
  }
  log_debug("render method: %d\n", (int) o->method);
  if (o->method == render_method_fpxx && s->done && !s->all_done) return render_pass_end(s, o, poll);
  if (!s->all_done) {
    // The only pass of a direct method is over: its image is summed up for
    // the statistics and coloured (both only read the iteration image, and
    // after an early colouring and summary only the pixels that changed
    // since are), and the finished image is shown after. The sums are drawn
    // first, so that the device adds them up while the host lays out the
    // colouring, and the window's copy of the image is drawn before the
    // sums are read, so that the device draws it while the host reads
    // them and writes the result line; the window is shown after that.
    bool marked = render_mark_changed(s, o);
    render_sum(s, o);
    render_draw(s, o, marked);
    render_show_draw(s, o, poll);
    render_finish(s, o, -1, 0);
    render_show_swap(s, o, poll);
    return false;
  }
  if (!s->finished_shown) render_present(s, o, poll);
  return false;
}
