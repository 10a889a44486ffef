// render: the whole state of the render engine in one record. It carries the
// options of the image under way, the GPU objects all stages share (three
// textures, a framebuffer, a query and a ping-pong pair of point buffers),
// one record per GPU stage, the bookkeeping of passes and slices, and the
// idle function that drives the render state machine.
#pragma once

#include <cstdint>

#include <GL/glew.h>
#include <mpfr.h>

#include "completion.h"
#include "fp32_colour.h"
#include "fp32_escaped.h"
#include "fp32_fillc.h"
#include "fp32_init.h"
#include "fp32_step.h"
#include "fp32_unescaped.h"
#include "fp64_escaped.h"
#include "fp64_init.h"
#include "fp64_step.h"
#include "fp64_unescaped.h"
#include "fpxx_approx.h"
#include "fpxx_escaped.h"
#include "fpxx_init.h"
#include "fpxx_step.h"
#include "fpxx_unescaped.h"
#include "image.h"
#include "logging.h"
#include "render_options.h"
#include "shader.h"

struct render;
struct idlefunc_t {
  void (*f)(render *s);
};

struct slice_table;
struct stopwatch;
struct poll;
struct ref_set;
struct blob_set;

// A failed render (out of memory) has printed its result line but has no
// image worth saving.
typedef enum { render_complete = 0, render_aborted = 1, render_failed = 2 } render_result;

struct render {
  bool begun;
  unsigned stages;  // the records' layouts whose stages are compiled, a bit each
  render_options options;  // copy of the options of the image being computed
  idlefunc_t idle;         // next step of the state machine; null when no work is left
  double escaperadius2;
  GLuint rgb_tex;  // colour image, texture unit 0
  GLuint tex;      // iteration image, texture unit 1
  GLuint tex2;     // per-slice fill texture, texture unit 2
  bool tex2_made;  // tex2 has storage for a slice of the present size
  GLuint fbo;
  GLuint query;
  GLuint vbo[2];
  int64_t vbo_points;    // points of a slice at the present size
  int64_t vbo_bytes[2];  // bytes each point buffer holds
  bool vbo_first_block;  // slices start with a first block at the present depth
  // The size, slice depth and supersampling the storage was made for (0
  // before any): start-up sizes it before the first render, which then
  // finds it made.
  int storage_width, storage_height, storage_slice, storage_supersample;
  GLuint active_count;  // point records active in vbo[0]
  struct fp32_fillc fp32_fillc;
  struct fp32_colour fp32_colour;
  image_summary summary;  // the statistics of a finished image
  bool summary_early;     // `summary` holds the image after the only slice's first block
  struct fp32_init fp32_init;
  struct fp32_init_targets first_targets;  // the first block's, both precisions
  struct fp32_step fp32_step;
  struct fp32_unescaped fp32_unescaped;
  struct fp32_escaped fp32_escaped;
  struct fp32_init fp64_init;  // the double-precision stages share the
  struct fp32_step fp64_step;  // records of their single-precision kin
  struct fp32_unescaped fp64_unescaped;
  struct fp32_escaped fp64_escaped;
  struct fpxx_init fpxx_init;
  struct fpxx_approx fpxx_approx;
  struct fpxx_step fpxx_step;
  struct fpxx_unescaped fpxx_unescaped;
  struct fpxx_escaped fpxx_escaped;
  int pass;
  struct ref_set *refs;    // references used so far, newest first
  long ref_period;         // of the first reference's cycle, 0 when not a nucleus
  struct blob_set *blobs;  // glitch blobs already tried
  struct completion completion;
  struct completion completion2;  // pass-to-pass tracker of perturbation
  int last_active_count;
  bool done;      // all slices of the current pass are finished
  bool all_done;  // the image is finished
  // The finished image has been shown since render_do was called: a
  // display that only repeats it is left out.
  bool finished_shown;
  // The finished image's statistics found no glitched pixel.
  bool glitch_free;
  // The statistics of the finished image as its result line computed them
  // (with the statistics' own verdict), so that whoever saves the image
  // need not read it back again; valid from the end of a render that could
  // read its image until the next restart.
  image_stats stats;
  bool stats_valid;
  bool aborted;   // stopped early by the user or the time budget
  bool timeout;   // the time budget was exceeded
  bool failed;    // ended without an image: memory ran out
  struct stopwatch *render_time;
  struct slice_table *slice_table;
  int slice_n;
  int slice_points;  // records the slice under way started with
  GLuint escapes_carried;  // the first block's escapes, counted with the next cycle
  bool records_in_pixel_order;  // the slice's perturbed records are one per pixel, in order
  struct poll *poll;  // borrowed for the duration of render_calculate
  unsigned search_calls;  // of the long CPU work's abort callback (see fpxx_start_atom_abort)
  // Work accounting since the render last (re)started, for benchmarks and
  // the log: seconds spent in step draws, and so on.
  struct stopwatch *step_time;
  double step_seconds;
  double first_seconds;   // the first blocks of the direct methods
  double search_seconds;  // CPU time of the period and nucleus search
  double stepped_iterations;  // record slots the step draws iterated (records x iterations)
  int cycles;                 // ping-pong cycles run
  int cycles_whole;           // of them, cycles in which every record went on (no compaction)
  double query_seconds;       // compaction and escaped draws with their count read-backs
  double series_seconds;      // series approximation, on the CPU and the GPU
  double series_skipped;      // iterations the series replaced, over all records
  // Perturbed views whose radius lies below 2^deep_exponent take the deep
  // step program (FPXX_DEEP_EXPONENT; tests raise it to run the deep
  // program on views whose oracle is quick).
  long deep_exponent;
};

// Renders the image `o` describes, polling the user interface through `poll`.
render_result render_do(render *s, const render_options *o, struct poll *poll);
// Applies the options (restarting when needed) and runs idle steps until
// there is nothing to do, the user aborts or the time runs out.
bool render_calculate(render *s, const render_options *o, struct poll *poll);
void render_start(render *s, const render_options *o);
void render_cont(render *s);
void render_next_slice(render *s);
// Presents the image and decides how the render goes on; true while work remains.
bool render_display(render *s, const render_options *o, struct poll *poll);

// Creates the GPU objects and stages; false (after an ERROR line) when memory
// for the host-side records ran out, in which case render_end still undoes
// what was made. Without `every_stage`, the stages of each method compile
// when a render first needs them, which spares a process that renders one
// kind of view compiling the others'.
bool render_begin(render *s, bool every_stage = true);
// Sizes the storage for new_width x new_height samples, new_supersample on
// each side per output pixel, with point buffers for records of `layout`;
// true when it (re)allocated. `bytes_allocated`, when given, receives the
// total video memory a render of this size may take (its point buffers
// grown to perturbed records).
bool render_reshape(render *s, int new_width, int new_height, int new_slice,
                    int64_t *bytes_allocated, int new_supersample = 1,
                    point_record_t layout = point_record_fpxx);
// The fill texture (tex2) with storage for a slice of the size the storage
// was last made for; the storage is made at the first call after a resize.
GLuint render_fill_texture(render *s);
// Grows the point buffers to hold a slice of `layout` records (those of a
// direct method whose slices start with a first block only a part: the
// first block grows them), and makes the first block's targets for a
// direct method's records; true when it reallocated the buffers (their
// contents are then lost).
bool render_reserve(render *s, point_record_t layout);
// The point record layout of a method.
point_record_t render_method_layout(render_method_t method);
void render_end(render *s);
// Bytes of one point buffer for this size, or -1 when it would not fit the
// 32-bit sizes OpenGL takes.
int64_t render_vbo_bytes(int width, int height, int slice);
