// fpxx_step: the perturbed step. One reference point is iterated on the CPU
// in MPFR, lazily, 256 iterations at a time; the chunks of its orbit that a
// step draw needs (one or more, one per 256 iterations of the draw) are
// uploaded into an integer buffer texture (two 32-bit words per double,
// one texel per orbit value) just before it, and every pixel iterates only
// its double difference from the reference on the GPU. A buffer texture is
// the fastest of the storages a 4.1 context offers for this (about half a
// 2D-texture fetch; a storage-buffer read of a software renderer loops over
// the lanes of a vector and costs several times more).
//
// The chunks form a list, oldest first, with a pointer to its newest chunk
// so that appending costs the same however long the orbit is; the MPFR
// state always stands at the first iteration after the newest chunk. Later
// slices of a pass replay the list from its first chunk and extend it when
// they run longer.
//
// Derivatives are held relative to the pixel spacing h (dz * h instead of
// dz): at deep zooms dz itself passes the double range long before the
// point escapes, while dz * h stays near 1. Each record iterates its whole
// derivative from its full value, so only the reference values are needed.
//
// Views whose offsets fall below the double range use the deep program:
// offsets, differences and derivatives become scaled doubles (a double and
// a binary exponent, see fpxx_scale).
//
// With the bilinear approximation on, the orbit values also go into a table
// of merged linear steps (bla), which lives whole on the device beside the
// orbit, and each record takes the longest valid step from its orbit index
// instead of single ones. A step draw then does up to its number of steps
// per record, single or merged, so its duration stays bounded whatever the
// steps skip; records never step past the orbit computed so far, nor over
// a periodicity checkpoint.
#pragma once

#include <GL/glew.h>
#include <mpfr.h>

#include <cstdint>
#include <vector>

#include "floatexp.h"

#define FPXX_STEP_ITERS 256
// Most chunks one step draw may use.
#define FPXX_STEP_MAX_CHUNKS 64
// Merged steps are taken only in views whose radius lies below
// 2^FPXX_BLA_EXPONENT (about 8e-25). A merged step is valid only while the
// difference is below epsilon (2^-40) of the reference value; with offsets
// not far below that the differences pass the bound within a few
// iterations of every start, the steps stay short, and the heavier step
// program costs more than they save.
#define FPXX_BLA_EXPONENT (-80)
// With merged steps the orbit is computed this many draws' iterations ahead
// of the farthest record, and at least 1 / FPXX_STEP_BLA_LEAD of its index,
// up to FPXX_STEP_BLA_LEAD_MOST values.
#define FPXX_STEP_BLA_AHEAD 2
#define FPXX_STEP_BLA_LEAD 4
#define FPXX_STEP_BLA_LEAD_MOST (1L << 18)
// A nucleus reference's records go back to the orbit's start at the first
// multiple of its period at least this long (fpxx_step_wrap_period).
#define FPXX_STEP_WRAP_MIN (4 * FPXX_STEP_ITERS)
// Orbit values past the records' start over which the host looks for a
// merged step a record could take (fpxx_step_bla_decide).
#define FPXX_BLA_PROBE (4 * FPXX_STEP_ITERS)

// The scales of a view's perturbed records. Offsets are held as
// dc = 2^s0 d, derivatives relative to h = 2^lh (near the pixel spacing);
// `pxs` turns an estimate from such a derivative into pixels. In a plain
// (not deep) view s0 is 0 and every value is an ordinary double.
struct fpxx_scale {
  bool deep;
  long s0;
  long lh;
  double pxs;
};

// Views whose radius lies below 2^FPXX_DEEP_EXPONENT (about 1e-289) take
// the deep program: from there on the squares of differences and the
// offsets of the farthest pixels leave the double range.
#define FPXX_DEEP_EXPONENT (-960)

// The scales of a view of this radius and image height; deep below a
// radius of 2^deep_exponent.
fpxx_scale fpxx_scale_for(const mpfr_t radius, int height,
                          long deep_exponent = FPXX_DEEP_EXPONENT);

// One compiled step program with its locations and vertex array.
struct fpxx_step_program {
  GLuint program;
  GLint er2, zdz0s, iters, s0, lh, rebase, period;
  GLint orbit_end, hd, bla0s, bla_cap, bla_top, bla_end, bla_eps2;
  GLint cne0, zdz0, err0, per0, sc0;
  GLuint vao;
};

struct fpxx_step_orbit {
  fpxx_step_orbit *next;
  GLuint buffer[FPXX_STEP_ITERS][4];  // texel i: Z of the chunk's i-th iteration
};

// The merged steps of a chunk's values, computed with it (where the pass
// has a table of them) and appended to the table when the chunk is taken.
struct fpxx_step_steps {
  fpxx_step_steps *next;         // of the worker's queue
  const fpxx_step_orbit *chunk;  // whose values they are
  struct bla_block *block;
};

// The thread that computes the orbit's next chunks while the device steps
// (see fpxx_step.cpp).
struct fpxx_step_ahead;

struct fpxx_step {
  // Plain and deep, each without and with merged steps (a program without
  // them carries none of their code: the step's loop stays as lean as it
  // can be).
  fpxx_step_program programs[4];
  fpxx_step_program *program;     // the one of the pass
  GLuint zdz0t;  // the buffer texture of the orbit, texture unit 3
  GLuint zdz0b;  // its storage: Z of every chunk, one texel each
  int max_chunks;  // most chunks one draw may step, FPXX_STEP_MAX_CHUNKS
  long capacity;      // orbit entries the storage holds
  long max_capacity;  // the most the texel limit allows
  long reach;         // orbit entries the records of the slice may need so far
  bool rebase;        // records go back to the orbit's start where that is closer
  // The period of the reference's cycle (its orbit returns to 0 there):
  // records also go back to the start at its multiples. 0 when it has none
  // or without rebasing.
  long period;
  GLuint vbo;              // the records the step draws read
  double escaperadius2;    // and its escape radius, squared
  fpxx_step_orbit *pending;  // first chunk not yet in the storage
  fpxx_step_orbit *orbit;    // first chunk
  fpxx_step_orbit *last;     // newest chunk, where the next one is appended
  long chunks;               // chunks in the list
  long farthest_before;      // the farthest record at the pass's previous draw
  bool begun_early;          // fpxx_step_orbit_begin began it for the next first slice
  // The MPFR state after the newest chunk computed: the list's, or the
  // worker's queue's while it holds chunks. The worker owns it while it
  // runs. Null `ahead` on a machine of one core: the render thread
  // computes each chunk when a draw needs it.
  fpxx_step_ahead *ahead;
  mpfr_t cx, cy;
  mpfr_t zx, zy;
  mpfr_t t1, t2;
  fpxx_scale scale;  // of the pass
  // The bilinear approximation: the table of the pass's orbit, its storage
  // on the device (a buffer texture on its own unit) and how much of each
  // level is there already.
  bool bla_on;
  struct bla_table *bla;
  GLuint bla0t, bla0b;
  long bla_capacity;      // orbit values the storage's levels hold room for (a power of two)
  long bla_max_capacity;  // the most the texel limit allows
  std::vector<size_t> bla_uploaded;  // per level
  std::vector<uint32_t> bla_staging;
  // Iterations the records skipped by merged steps and stepped one by one,
  // counted on the device (64-bit sums in a storage buffer) when the driver
  // offers storage buffers to vertex shaders.
  bool counting;
  GLuint counts;
  struct stopwatch *orbit_time;
  double orbit_seconds;  // time spent computing orbit chunks; the render clears it at its start
};

void fpxx_step_begin(fpxx_step *s);
void fpxx_step_end(fpxx_step *s);
// Binds the slice's input; on the first slice of a pass also restarts the
// orbit from (zx, zy) at reference (refx, refy), with
// records scaled as `scale` says. The slice's records start at orbit index
// `first`; with `rebase` a record whose full value comes closer to 0 than
// to the reference continues from the orbit's start.
// With `bla` the records take merged steps valid for offsets up to
// `dc_max` (bla_dc_max). A reference whose orbit starts from 0 and comes
// back to it after `period` iterations (a multiple of a nucleus's period; 0
// for none): with `rebase` the records go back to the orbit's start at that
// index (and its multiples), so the orbit is needed about one period long.
void fpxx_step_start(fpxx_step *s, GLuint vbo, double escaperadius2, const mpfr_t zx,
                     const mpfr_t zy, const mpfr_t refx, const mpfr_t refy,
                     bool initial_slice, const fpxx_scale &scale,
                     long first, bool rebase, bool bla, floatexp dc_max, long period = 0);
// Begins the orbit of the pass's reference (refx, refy) from Z_0 = 0 ahead
// of its first slice, so that the worker computes its first `entries`
// values while the host prepares the slice (the series approximation):
// the first slice's fpxx_step_start for the same reference and merged
// steps (`bla`, for offsets up to `dc_max`) takes it up as it is.
void fpxx_step_orbit_begin(fpxx_step *s, const mpfr_t refx, const mpfr_t refy, bool bla,
                           floatexp dc_max, long entries);
// With merged steps on for the pass (its first slice started), decides
// whether they can pay: a record at offset `dc` from the reference that
// starts at orbit index `first` must be able to take one before it
// escapes (bla_table_reaches, over the orbit's first FPXX_BLA_PROBE
// values past `first`). Where it cannot, the records' differences are
// already too large for any merged step and stay so until they escape:
// the merged-step program would only cost its heavier single steps, so the
// pass takes the program without them. True when merged steps stay on.
bool fpxx_step_bla_decide(fpxx_step *s, long first, floatexp dc);
// One step draw of `chunks` x FPXX_STEP_ITERS iterations (1 <= chunks <=
// max_chunks) over `active_count` records into vbo, with the orbit computed
// and in the storage as far as the draw can reach; false (after an ERROR
// line) when the orbit's memory ran out.
bool fpxx_step_do(fpxx_step *s, GLuint active_count, GLuint vbo, int chunks);
// The records that ended in the last step draw (escaped, or found interior):
// those the compaction would drop, and of them those that escaped, which
// the escaped stage draws. Where none ended, the draw's output can be the
// next draw's input as it is, and the buffers trade places instead of the
// compaction copying every record across, which on a software renderer
// cost about a seventh of the step draw's time over the same records;
// where none escaped, there is nothing to draw. False when the device does
// not count them.
bool fpxx_step_ended(fpxx_step *s, GLuint *ended, GLuint *escaped);
// Points the step draws at the records in `vbo`.
void fpxx_step_records(fpxx_step *s, GLuint vbo);
// Clears the device's counts of skipped and single iterations.
void fpxx_step_counts_clear(fpxx_step *s);
// The iterations skipped by merged steps and stepped one by one since the
// counts were cleared; false when the device does not count them.
bool fpxx_step_counts(fpxx_step *s, double *skipped, double *single);
// The index at which the records of a reference at a nucleus of period
// `period` go back to the orbit's start: its first multiple of at least
// FPXX_STEP_WRAP_MIN (0 for none).
long fpxx_step_wrap_period(long period);
// Splits the double nearest to i into its low and high 32-bit words.
void fpxx_u2(GLuint *o, const mpfr_t i);
// Computes the next chunk of the orbit from the MPFR state, with `steps`
// also its merged steps into a new *steps; null when memory ran out.
fpxx_step_orbit *fpxx_step_chunk(fpxx_step *s, fpxx_step_steps **steps);
// The next chunk of the orbit after the list's newest, from the worker's
// queue (waiting for it when the worker has not got that far) or computed
// here; null when memory ran out.
fpxx_step_orbit *fpxx_step_take(fpxx_step *s);
// Lets the worker compute the orbit ahead until it holds `entries` values
// (it never goes farther than it was told).
void fpxx_step_aim(fpxx_step *s, long entries);
// Chunks of the orbit computed so far: the list's and those queued.
long fpxx_step_computed(fpxx_step *s);
// Stops the worker and joins it; the chunks it computed stay queued and
// its state stays with them, so the orbit goes on exactly where it was
// when the next draw needs more. The render calls it at the end of each
// pass and each render, and a new reference calls it first.
void fpxx_step_halt(fpxx_step *s);
// Appends `chunk` after the newest chunk of the list, in constant time.
void fpxx_step_append(fpxx_step *s, fpxx_step_orbit *chunk);
