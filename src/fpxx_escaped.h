// fpxx_escaped: writes every perturbed record that escaped into the
// iteration image with its continuous iteration value, glitch count and
// distance estimate, as one point at the pixel of its point.
#pragma once

#include <GL/glew.h>
#include <mpfr.h>

struct fpxx_escaped {
  GLuint program;
  GLint center;
  GLint radius;
  GLint aspect;
  GLint loger2;
  GLint pxs;
  GLint cne0;
  GLint zdz0;
  GLint err0;
  GLuint vao;
  GLuint query;  // counts the fragments drawn: one per escaped record
  bool pending;  // a draw's count waits in the query
  GLuint vbo;    // the records the slice draws
  // The scatter pass, for records in the order of the slice's pixels.
  GLuint scatter;
  GLint scatter_records, scatter_stride, scatter_slice_width, scatter_cell, scatter_slice;
  GLint scatter_loger2, scatter_pxs;
  GLuint scatter_vao;
  // The same pass built to count the records still iterating, its
  // uniforms and the query that counts them.
  GLuint going_on;
  GLint going_on_records, going_on_stride, going_on_slice_width, going_on_cell, going_on_slice;
  GLuint going_on_query;
  GLuint records;     // buffer texture over the records (texture_unit_records)
  GLint records_most; // texels a buffer texture may have
};

void fpxx_escaped_begin(fpxx_escaped *s);
void fpxx_escaped_end(fpxx_escaped *s);
// `pxs` is the distance scale: pixels per unit of the derivative the
// records carry (1 when derivatives are held relative to the pixel spacing).
// The records' offsets are in units of 2^s0.
void fpxx_escaped_start(fpxx_escaped *s, GLuint tex, GLuint fbo, GLuint vbo,
                        double escaperadius2, int width, int height, const mpfr_t centerx0,
                        const mpfr_t centery0, const mpfr_t radius0, const mpfr_t refx,
                        const mpfr_t refy, double pxs, long s0);
// Points the draws at the records in `vbo`, the step draws' output.
void fpxx_escaped_records(fpxx_escaped *s, GLuint vbo);
// Draws all records; returns how many escaped ones it wrote.
void fpxx_escaped_do(fpxx_escaped *s, GLuint active_count);
// As fpxx_escaped_do, for records still in the order of the slice's pixels
// (one per pixel of the slice, as after the first step of a slice of the
// first pass), by a fragment pass over the image that reads each pixel's
// record: no point is drawn, which for a slice whose pixels mostly escape
// in its first step is most of the cost. False, with nothing drawn, when
// the records are not one per pixel or too many for a buffer texture.
// With `going_on` given, it also counts the records that still iterate
// (those the compaction keeps) into *going_on, waiting for the count.
bool fpxx_escaped_scatter(fpxx_escaped *s, GLuint active_count, int width, int height,
                          int slice, int slicex, int slicey, GLuint *going_on = nullptr);
// As fp32_escaped_count.
GLuint fpxx_escaped_count(fpxx_escaped *s);
