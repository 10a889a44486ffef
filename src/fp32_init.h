// fp32_init: makes the point records of a slice. The plain form turns the
// seed records into fresh single-precision records (n = 0, e = 0, z = 0,
// dz = 0) by transform feedback. The first-block form iterates every pixel
// of the slice by the first draw's iterations in one fragment pass (all of
// the slice at once, which is what a GPU's fragment stage does best): the
// pixels that escape in it are written into the iteration image (by a
// second fragment pass, or at slice depth 0, where the slice is the image,
// by the first itself) and never become records, and the pack draw makes
// records only of those still iterating, so that the early escapes, most
// of the pixels of a shallow view, cost no record, no compaction and no
// point drawn. The iteration is the step's own text, so the records and
// texels are those the step and escaped stages would have made, but for
// the escape value of a record still iterating, of which nothing reads
// more than the sign before the next step computes it anew. The
// double-precision variant differs only in its programs and uniform types
// and shares the record and the draws.
#pragma once

#include <GL/glew.h>
#include <mpfr.h>

#include <cstdint>

#include "shader.h"

struct fp32_fillc;

// Most integer targets a first-block record takes: four for a
// double-precision record (two doubles each: c, z, dz and the periodicity
// pair; three without distance estimates, which have no dz), two for
// single precision. The count and escape value of a record are not kept:
// the pack draw knows them from the marks.
#define FP32_INIT_RECORD_TARGETS 4

// The render targets of the first block, shared by both precisions: the
// fill texture or the iteration image (the texels), the record textures,
// one 16-byte texel per pixel of a slice each, and after them the marks,
// one byte a pixel: 255 where the pixel still iterates, 64 where it
// escaped, 0 where it was found interior.
struct fp32_init_targets {
  GLuint fbo;
  GLuint rec[FP32_INIT_RECORD_TARGETS];
  GLuint marks;
  int width, height;  // the slice size the textures have, 0 before any
  int made;           // record textures that have storage of that size
};

struct fp32_init {
  GLuint program;
  GLint radius;
  GLint center;
  GLint c;
  GLuint vao;
  // The first block: the iteration pass, the pack draw, the scatter pass.
  int targets;  // record targets its records take
  point_record_t layout;  // the records the pack draw makes
  GLuint first;
  GLint first_radius, first_center, first_er2, first_iters, first_loger2, first_pxs;
  GLint first_aspect, first_offset, first_p;
  GLuint pack;
  GLint pack_width, pack_iters;
  GLuint pack_vao;
  GLuint scatter;
  GLint scatter_texels, scatter_marks, scatter_cell, scatter_slice;
  GLuint scatter_vao;
  // The runs of pixels still iterating, which alone the pack draw reads:
  // the marks read back (one byte a pixel of the slice) and the runs found.
  unsigned char *marks;
  size_t marks_size;
  GLint *run_first;
  GLsizei *run_count;
  size_t runs_size;
  int runs;  // found by the last first block, -1 when it could not find them
};

void fp32_init_begin(fp32_init *s);
void fp32_init_end(fp32_init *s);
// Reads the seeds in vbo[1], writes records to vbo[0]; *active_count gets
// their number. width and height are the slice's dimensions.
void fp32_init_do(fp32_init *s, GLuint *active_count, const GLuint *vbo, GLuint query,
                  int width, int height, const mpfr_t centerx, const mpfr_t centery,
                  const mpfr_t radius);

// The view of a first block: the full image's size, the slice and its cell,
// the view, the squared escape radius and the iterations to do; the
// iteration image; and the bytes the two point buffers hold, which the
// block grows to the records it keeps (null when they hold a record per
// pixel of the slice).
struct fp32_init_view {
  GLuint image;
  int width, height, slice, slicex, slicey;
  mpfr_srcptr centerx, centery, radius;
  double escaperadius2;
  int iters;
  int64_t *vbo_bytes;
};
// Iterates every pixel of the slice by up to v->iters iterations: writes
// the texels of those that escaped into the iteration image v->image, which
// `fbo` draws into (*escaped gets their number), and the records of those
// still iterating into vbo[0] (*active_count gets their number); interior
// points are done. At slice depth 0 every pixel of the image is written, so
// the image needs no clearing before; deeper, only the escaped ones, with
// the fill texture `tex2` as scratch. Leaves fbo bound with the full-image
// viewport.
void fp32_init_first(fp32_init *s, fp32_init_targets *t, fp32_fillc *fill, GLuint *active_count,
                     GLuint *escaped, const GLuint *vbo, GLuint query, GLuint fbo, GLuint tex2,
                     const fp32_init_view *v);

void fp32_init_targets_begin(fp32_init_targets *t);
void fp32_init_targets_end(fp32_init_targets *t);
// Bytes of video memory the targets take for slices of width x height at
// most (double-precision records).
long long fp32_init_targets_bytes(int width, int height);
// Gives `targets` record textures storage for a slice of width x height
// (each once per size); the first block makes them at its first use when
// nothing made them before.
void fp32_init_targets_make(fp32_init_targets *t, int width, int height, int targets);

// Compiles one init program and looks up its uniforms and attribute.
void fp32_init_build(fp32_init *s, const char *name, const char *vert,
                     const char *const *varyings);
// Compiles the first block's programs from the texts of one precision.
void fp32_init_build_first(fp32_init *s, const char *name, const char *frag,
                           const char *pack_vert, const char *unescaped_geom,
                           const char *const *varyings, point_record_t layout, int targets);
// Runs the first block with its uniforms set.
void fp32_init_first_run(fp32_init *s, fp32_init_targets *t, fp32_fillc *fill,
                         GLuint *active_count, GLuint *escaped, const GLuint *vbo, GLuint query,
                         GLuint fbo, GLuint tex2, const fp32_init_view *v);
// Captures one record per seed of vbo[1] into vbo[0] with the uniforms set.
void fp32_init_run(fp32_init *s, GLuint *active_count, const GLuint *vbo, GLuint query);
