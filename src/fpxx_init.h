// fpxx_init: turns the seeds of a slice into perturbed point records for
// exactly the pixels calculated in this pass (all of them in the first pass,
// only the escaped glitched ones later), and in the same draw marks those
// pixels in the iteration image as not escaped. The first pass keeps every
// seed and marks nothing (the cleared image is the mark), so it takes a
// program of one vertex stage; later passes choose their seeds in a
// geometry stage, which on a software renderer costs most of the draw.
#pragma once

#include <GL/glew.h>
#include <mpfr.h>

// One init program and the locations it is drawn with (-1 where the
// program has no such uniform).
struct fpxx_init_program {
  GLuint program;
  GLint radius;
  GLint center;
  GLint aspect;
  GLint pass;
  GLint c;
};

struct fpxx_init {
  fpxx_init_program every;   // first pass: every seed, vertex stage only
  fpxx_init_program chosen;  // later passes: the glitched escaped seeds, marked
  GLuint vao;
};

void fpxx_init_begin(fpxx_init *s);
void fpxx_init_end(fpxx_init *s);
// The view's centre as an offset from the reference and its radius, both
// in units of 2^s0, as the perturbed stages take them: the difference is
// exact in MPFR and only the scaled results are rounded to doubles.
void fpxx_init_view_offset(double *dx, double *dy, double *radius_scaled, const mpfr_t centerx,
                           const mpfr_t centery, const mpfr_t radius, const mpfr_t refx,
                           const mpfr_t refy, long s0);
// Reads the seeds in vbo[0], writes records to vbo[1]; the framebuffer with
// the iteration image must be bound with the full-image viewport.
// Offsets are written in units of 2^s0.
void fpxx_init_do(fpxx_init *s, GLuint *active_count, const GLuint *vbo, GLuint query, int pass,
                  int width, int height, const mpfr_t centerx, const mpfr_t centery,
                  const mpfr_t radius, const mpfr_t refx, const mpfr_t refy, long s0);
