// fpxx_approx: skips the first iterations of every perturbed record by a
// truncated power series in its offset dc from the reference,
//   dz_m = a dc + b dc^2 + c dc^3,  dz'_m = u dc + v dc^2 + w dc^3,
// whose coefficients are iterated in MPFR together with the reference orbit
// for as long as the cubic term stays negligible over the view. Records are
// then set to the state after m iterations in one GPU draw, or on the CPU in
// MPFR when the coefficients are too large for doubles.
//
// The series is computed on the first slice of a pass; later slices reuse it.
#pragma once

#include <GL/glew.h>
#include <mpfr.h>

#include "atom.h"
#include "fpxx_step.h"

// A complex MPFR value.
struct fpxx_complex {
  mpfr_t x;
  mpfr_t y;
};

// One build of the approximation program, its locations and vertex array.
struct fpxx_approx_program {
  GLuint program;
  GLint iters;
  GLint c0;
  GLint abcuvw;
  GLint radius;  // location of the uniform "radius": offsets are read in radii
  GLint scale;   // location of "scale": the exponents the records start with
  GLint dz0;     // location of "dz0": the constant term of the derivative
  GLint seed_radius, seed_center;  // the init stage's mapping of seeds to offsets
  GLint seeds, slice_width;        // the pixel pass's seeds and the slice's row length
  GLuint vao;
};

// The mapping of seeds to offsets that the init stage uses (its uniforms
// "radius" and "center", from fpxx_init_view_offset).
struct fpxx_approx_seeds {
  double radius, dx, dy;
  // The slice's size, and a framebuffer at least that size for the pass
  // over its pixels (nothing is drawn into it).
  int width, height;
  GLuint fbo;
};

struct fpxx_approx {
  // Reads the offsets from the init stage's records; or, in the first pass,
  // where every seed becomes a record, from the seeds themselves, which
  // saves the init stage's pass over every record.
  fpxx_approx_program from_records;
  fpxx_approx_program from_seeds;
  // Where storage buffers can be written from fragments, the records are
  // made from the seeds by a pass over the slice's pixels instead: its
  // program, the buffer texture over the seeds, whether the pass can be
  // used (0 not known yet, 1 yes, -1 no) and the largest storage block.
  fpxx_approx_program pixels;
  GLuint seeds_tex;
  int pixels_usable;
  GLint64 pixels_most_bytes;
  GLint pixels_most_texels;
  int n;  // the skip
  double values[6][2];  // coefficient k times radius^(k mod 3 + 1), as doubles
  double unit;          // the radius of the pass in units of its offsets, as a double
  fpxx_complex p, z, a, b, c, u, v, w;
  fpxx_complex z2, a2, b2, c2, u2, v2, w2;
  fpxx_complex t1, t2;  // work values
  fpxx_complex ab, aa;  // a b and a^2 of the iteration under way
  // Z rounded to the coefficients' precision for their products.
  fpxx_complex zl;
  mpfr_t delta4;
  bool too_deep;
  // Set by fpxx_approx_prepare for the records of the slice: the exponents
  // they start at, the derivative's constant term, whether the view is a
  // deep one and whether the coefficients fit doubles.
  double sc[2], dz0[2];
  bool deep, fits;
};

// The precision of the series coefficients (when the reference has more).
const mpfr_prec_t fpxx_approx_coefficient_bits = 256;
// The reference's precision from which the series's orbit is computed on a
// thread of its own, beside the coefficients.
const mpfr_prec_t fpxx_approx_paired_bits = 1024;
// The reference's precision from which the series's orbit makes the two
// parts of each value on two threads of their own: below it the orbit
// costs less than the coefficients beside it (at 3400 bits the split lost
// a sixth of the series, at 6848 it gained a quarter).
const mpfr_prec_t fpxx_approx_split_bits = 5120;

void fpxx_approx_begin(fpxx_approx *s);
void fpxx_approx_end(fpxx_approx *s);
// The series in two parts. The first computes the series (in the initial
// slice) and the coefficients scaled for the slice's records, with the
// scales of `scale` (in a deep view the records start as scaled doubles
// whose derivative is the whole one, relative to h = 2^lh); false when
// abort_fn says so.
bool fpxx_approx_prepare(fpxx_approx *s, const mpfr_t radius, const mpfr_t refx, const mpfr_t refy,
                         bool series_approx, bool initial_slice, const fpxx_scale &scale,
                         void *abort_data, abort_t abort_fn);
// True when the prepared records are made on the GPU (the coefficients fit
// doubles, or the view is a deep one), which alone can read seeds.
bool fpxx_approx_on_gpu(const fpxx_approx *s);
// The second makes the records in vbo[0] from the init stage's records in
// vbo[1]; or, with `seeds` (only when fpxx_approx_on_gpu), from seeds in
// vbo[1].
void fpxx_approx_records(fpxx_approx *s, GLuint *active_count, const GLuint *vbo, GLuint query,
                         int pass, const mpfr_t refx, long lh, const fpxx_approx_seeds *seeds);

// The series iteration alone (part A): sets n, the coefficients and values
// (derivative ones relative to h = 2^lh). False when aborted.
bool fpxx_approx_series(fpxx_approx *s, const mpfr_t radius, const mpfr_t refx,
                        const mpfr_t refy, bool series_approx, long lh, void *abort_data,
                        abort_t abort_fn);
