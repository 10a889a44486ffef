// fp32_init: seed records to point records, and the first block of a slice.
#include "fp32_init.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fp32_escaped.h"
#include "fp32_fillc.h"
#include "logging.h"
#include "shader.h"
#include "shaders.h"

void fp32_init_build(fp32_init *s, const char *name, const char *vert,
                     const char *const *varyings) {
  s->program = compile_program_tf(name, vert, nullptr, nullptr, 3, varyings);
  s->radius = glGetUniformLocation(s->program, "radius");
  gl_check();
  s->center = glGetUniformLocation(s->program, "center");
  gl_check();
  s->c = glGetAttribLocation(s->program, "c");
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
}

void fp32_init_build_first(fp32_init *s, const char *name, const char *frag,
                           const char *pack_vert, const char *unescaped_geom,
                           const char *const *varyings, point_record_t layout, int targets) {
  s->targets = targets;
  s->layout = layout;
  s->runs = -1;
  std::string first_name = std::string(name) + "_first";
  s->first = compile_program(first_name.c_str(), fp32_fillc_vert, nullptr, frag);
  shader_locate_uniforms(s->first, {{&s->first_radius, "radius"},
                                    {&s->first_center, "center"},
                                    {&s->first_er2, "er2"},
                                    {&s->first_iters, "iters"},
                                    {&s->first_loger2, "loger2"},
                                    {&s->first_pxs, "pxs"},
                                    {&s->first_aspect, "aspect"},
                                    {&s->first_offset, "slice_offset"}});
  s->first_p = glGetAttribLocation(s->first, "p");
  gl_check();
  std::string pack_name = std::string(name) + "_pack";
  s->pack = compile_program_tf(pack_name.c_str(), pack_vert, unescaped_geom, nullptr, 3, varyings);
  glUseProgram(s->pack);
  gl_check();
  for (int k = 0; k < targets; ++k) {
    std::string sampler = "rec" + std::to_string(k);
    glUniform1i(glGetUniformLocation(s->pack, sampler.c_str()), texture_unit_first_records + k);
    gl_check();
  }
  glUniform1i(glGetUniformLocation(s->pack, "marks"), texture_unit_first_marks);
  gl_check();
  s->pack_width = glGetUniformLocation(s->pack, "slice_width");
  gl_check();
  s->pack_iters = glGetUniformLocation(s->pack, "iters");
  gl_check();
  glUseProgram(0);
  gl_check();
  // The pack draw reads no attributes: its vertex index is the pixel.
  glGenVertexArrays(1, &s->pack_vao);
  gl_check();
  s->scatter = compile_program("fp32_init_scatter", fp32_init_scatter_vert, nullptr,
                               fp32_init_scatter_frag);
  s->scatter_texels = glGetUniformLocation(s->scatter, "texels");
  gl_check();
  s->scatter_marks = glGetUniformLocation(s->scatter, "marks");
  gl_check();
  s->scatter_cell = glGetUniformLocation(s->scatter, "cell");
  gl_check();
  s->scatter_slice = glGetUniformLocation(s->scatter, "slice");
  gl_check();
  glGenVertexArrays(1, &s->scatter_vao);
  gl_check();
}

void fp32_init_begin(fp32_init *s) {
  fp32_init_build(s, "fp32_init", fp32_init_vert, fp32_init_varyings);
  std::string frag = std::string(fp32_record) + fp32_iterate + fp32_texel + fp32_init_frag;
  std::string pack = std::string(fp32_record) + fp32_init_pack_vert;
  fp32_init_build_first(s, "fp32_init", frag.c_str(), pack.c_str(), fp32_unescaped_geom,
                        fp32_unescaped_varyings, point_record_fp32, 2);
}

void fp32_init_end(fp32_init *s) {
  const GLuint programs[4] = {s->program, s->first, s->pack, s->scatter};
  for (GLuint program : programs) {
    glDeleteProgram(program);
    gl_check();
  }
  const GLuint arrays[3] = {s->vao, s->pack_vao, s->scatter_vao};
  glDeleteVertexArrays(3, arrays);
  gl_check();
  free(s->marks);
  free(s->run_first);
  free(s->run_count);
  s->marks = nullptr;
  s->run_first = nullptr;
  s->run_count = nullptr;
  s->marks_size = s->runs_size = 0;
}

// Gaps between runs of pixels still iterating that are shorter than this
// are drawn with them: a run costs the pack draw more than a few points.
#define FP32_INIT_RUN_GAP 32

// Finds the runs of pixels still iterating in the slice from the marks of
// the first block, so that the pack draw reads those alone, and counts the
// pixels that escaped into *escaped; returns the number of runs, or -1 when
// there is no memory for them (then every pixel is read, and *escaped is
// left alone). The marks have a target of their own, one byte a pixel,
// which reads back as a plain copy: picking a channel out of the texels
// converts every texel, which costs a large slice more than its iterations.
static int fp32_init_runs(fp32_init *s, int sw, int sh, GLuint *escaped) {
  size_t n = (size_t) sw * (size_t) sh;
  if (s->marks_size < n) {
    unsigned char *marks = (unsigned char *) realloc(s->marks, n);
    if (!marks) return -1;
    s->marks = marks;
    s->marks_size = n;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl_check();
  glReadBuffer(GL_COLOR_ATTACHMENT1 + s->targets);
  gl_check();
  glReadPixels(0, 0, sw, sh, GL_RED, GL_UNSIGNED_BYTE, s->marks);
  gl_check();
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  gl_check();
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl_check();
  // Most marks are escapes or interior points: eight at a time, where none
  // has its high bit (no pixel still iterating), only the escapes are
  // counted, a byte in 32..127 having bit 5 or 6 set. A large slice's
  // marks take a few milliseconds byte by byte.
  const uint64_t high = 0x8080808080808080ULL, escape_bits = 0x6060606060606060ULL;
  int runs = 0;
  GLint end = -1;  // one past the last run's end
  GLuint escapes = 0;
  size_t k = 0;
  while (k < n) {
    if (k + 8 <= n) {
      uint64_t word;
      memcpy(&word, s->marks + k, 8);
      if (!(word & high)) {
        escapes += (GLuint) __builtin_popcountll(((word & escape_bits) + ~high) & high);
        k += 8;
        continue;
      }
    }
    size_t stop = k + 8 < n ? k + 8 : n;
    for (; k < stop; ++k) {
      // 64 (0.25 in a byte) marks an escape, 255 a pixel still iterating.
      escapes += s->marks[k] >= 32 && s->marks[k] < 128;
      if (s->marks[k] < 128) continue;
      GLint at = (GLint) k;
      if (runs > 0 && at - end < FP32_INIT_RUN_GAP) {
        s->run_count[runs - 1] = at + 1 - s->run_first[runs - 1];
      } else {
        if ((size_t) runs == s->runs_size) {
          size_t size = s->runs_size ? 2 * s->runs_size : 1024;
          GLint *first = (GLint *) realloc(s->run_first, size * sizeof(GLint));
          if (first) s->run_first = first;
          GLsizei *count = (GLsizei *) realloc(s->run_count, size * sizeof(GLsizei));
          if (count) s->run_count = count;
          if (!first || !count) return -1;
          s->runs_size = size;
        }
        s->run_first[runs] = at;
        s->run_count[runs] = 1;
        runs += 1;
      }
      end = at + 1;
    }
  }
  *escaped = escapes;
  return runs;
}

void fp32_init_run(fp32_init *s, GLuint *active_count, const GLuint *vbo, GLuint query) {
  // Seed records are always four floats, whatever the method.
  glBindVertexArray(s->vao);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, vbo[1]);
  gl_check();
  glVertexAttribPointer(s->c, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl_check();
  glEnableVertexAttribArray(s->c);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  glBindVertexArray(0);
  gl_check();
  *active_count = shader_feedback_draw(s->vao, s->program, vbo[0], query, *active_count);
  log_debug("VBO init: %d -> %d\n", vbo[1], vbo[0]);
}

void fp32_init_do(fp32_init *s, GLuint *active_count, const GLuint *vbo, GLuint query,
                  int width, int height, const mpfr_t centerx, const mpfr_t centery,
                  const mpfr_t radius) {
  *active_count = (GLuint) width * (GLuint) height;
  glUseProgram(s->program);
  gl_check();
  glUniform1f(s->radius, (GLfloat) mpfr_get_d(radius, MPFR_RNDN));
  gl_check();
  glUniform2f(s->center, (GLfloat) mpfr_get_d(centerx, MPFR_RNDN),
              (GLfloat) mpfr_get_d(centery, MPFR_RNDN));
  gl_check();
  glUseProgram(0);
  gl_check();
  fp32_init_run(s, active_count, vbo, query);
}

void fp32_init_targets_begin(fp32_init_targets *t) {
  glGenFramebuffers(1, &t->fbo);
  gl_check();
  glGenTextures(FP32_INIT_RECORD_TARGETS, t->rec);
  gl_check();
  glGenTextures(1, &t->marks);
  gl_check();
  t->width = t->height = t->made = 0;
}

void fp32_init_targets_end(fp32_init_targets *t) {
  glDeleteTextures(FP32_INIT_RECORD_TARGETS, t->rec);
  gl_check();
  glDeleteTextures(1, &t->marks);
  gl_check();
  glDeleteFramebuffers(1, &t->fbo);
  gl_check();
  t->width = t->height = 0;
}

long long fp32_init_targets_bytes(int width, int height) {
  int targets = DE ? FP32_INIT_RECORD_TARGETS : FP32_INIT_RECORD_TARGETS - 1;
  return (16LL * targets + 1) * width * height;
}

void fp32_init_targets_make(fp32_init_targets *t, int width, int height, int targets) {
  if (t->width != width || t->height != height) {
    t->made = 0;
    glActiveTexture(GL_TEXTURE0 + texture_unit_first_marks);
    gl_check();
    glBindTexture(GL_TEXTURE_2D, t->marks);
    gl_check();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_check();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_check();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    gl_check();
    glActiveTexture(GL_TEXTURE0 + texture_unit_fill);
    gl_check();
    t->width = width;
    t->height = height;
  }
  if (t->made < targets) {
    // Each record texture stays bound to its own unit, where the pack draw
    // reads it.
    for (int k = t->made; k < targets; ++k) {
      glActiveTexture(GL_TEXTURE0 + texture_unit_first_records + k);
      gl_check();
      glBindTexture(GL_TEXTURE_2D, t->rec[k]);
      gl_check();
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      gl_check();
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      gl_check();
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, width, height, 0, GL_RGBA_INTEGER,
                   GL_UNSIGNED_INT, nullptr);
      gl_check();
    }
    glActiveTexture(GL_TEXTURE0 + texture_unit_fill);
    gl_check();
    t->width = width;
    t->height = height;
    t->made = targets;
  }
}

// Gives the record textures the slice's size and makes them, after the
// texel texture, the framebuffer's draw buffers.
static void fp32_init_targets_size(fp32_init_targets *t, int width, int height, GLuint tex2,
                                   int targets) {
  fp32_init_targets_make(t, width, height, targets);
  glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
  gl_check();
  // Only the targets the records take are attached: a framebuffer draws
  // only where all its attachments are, and the others may still have an
  // older, smaller size.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex2, 0);
  gl_check();
  for (int k = 0; k <= FP32_INIT_RECORD_TARGETS; ++k) {
    GLuint attached = k < targets ? t->rec[k] : k == targets ? t->marks : 0;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1 + k, GL_TEXTURE_2D, attached, 0);
    gl_check();
  }
  GLenum buffers[2 + FP32_INIT_RECORD_TARGETS];
  for (int k = 0; k <= targets + 1; ++k) buffers[k] = GL_COLOR_ATTACHMENT0 + k;
  glDrawBuffers(2 + targets, buffers);
  gl_check();
}

void fp32_init_first_run(fp32_init *s, fp32_init_targets *t, fp32_fillc *fill,
                         GLuint *active_count, GLuint *escaped, const GLuint *vbo, GLuint query,
                         GLuint fbo, GLuint tex2, const fp32_init_view *v) {
  int sw = v->width >> v->slice, sh = v->height >> v->slice;
  GLuint n = (GLuint) sw * (GLuint) sh;
  // The iteration pass, one fragment per pixel of the slice. At depth 0 the
  // slice's pixels are the image's, and the pass writes them all into it.
  bool into_image = v->slice == 0;
  fp32_init_targets_size(t, sw, sh, into_image ? v->image : tex2, s->targets);
  glViewport(0, 0, sw, sh);
  gl_check();
  glUseProgram(s->first);
  gl_check();
  glUniform1i(s->first_iters, v->iters);
  gl_check();
  fp32_fillc_quad(fill, s->first_aspect, s->first_offset, s->first_p, v->width, v->height,
                  v->slice, v->slicex, v->slicey);
  glUseProgram(0);
  gl_check();
  int runs = fp32_init_runs(s, sw, sh, escaped);
  s->runs = runs;
  // The pack draw reads the targets as textures: none is drawn to while it
  // runs, but a framebuffer must be complete for any draw, and `fbo` is
  // made to draw into the image here, where no clear of the image did it.
  fp32_escaped_target(v->image, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl_check();
  // The records still iterating, packed densely into vbo[0]; both point
  // buffers must hold every pixel of the runs, since the cycles that follow
  // step these records from one into the other (their old contents are not
  // needed).
  if (v->vbo_bytes) {
    int64_t records = n;
    if (runs >= 0) {
      records = 0;
      for (int k = 0; k < runs; ++k) records += s->run_count[k];
    }
    records *= point_record_size(s->layout);
    for (int k = 0; k < 2; ++k) shader_buffer_reserve(vbo[k], &v->vbo_bytes[k], records);
  }
  glUseProgram(s->pack);
  gl_check();
  glUniform1i(s->pack_width, sw);
  gl_check();
  glUniform1i(s->pack_iters, v->iters);
  gl_check();
  glUseProgram(0);
  gl_check();
  // Most pixels of a shallow view escape or are found interior in the
  // first block, so the runs of those still iterating are few.
  if (runs >= 0)
    *active_count = shader_feedback_draw_ranges(s->pack_vao, s->pack, vbo[0], query, s->run_first,
                                                s->run_count, runs);
  else
    *active_count = shader_feedback_draw(s->pack_vao, s->pack, vbo[0], query, n);
  // Without the marks the escapes are not told from the interior: both
  // count as escapes, which can only make the slice's completion rule wait
  // longer.
  if (runs < 0) *escaped = n - *active_count;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl_check();
  glViewport(0, 0, v->width, v->height);
  gl_check();
  if (!into_image) {
    // The escaped pixels' texels into the iteration image.
    glUseProgram(s->scatter);
    gl_check();
    glUniform1i(s->scatter_texels, texture_unit_fill);
    gl_check();
    glUniform1i(s->scatter_marks, texture_unit_first_marks);
    gl_check();
    glUniform2i(s->scatter_cell, v->slicex, v->slicey);
    gl_check();
    glUniform1i(s->scatter_slice, v->slice);
    gl_check();
    shader_quad_draw(s->scatter_vao, s->scatter);
  }
  log_debug("VBO first: %d -> %d, %d escaped\n", vbo[1], vbo[0], (int) *escaped);
}

void fp32_init_first(fp32_init *s, fp32_init_targets *t, fp32_fillc *fill, GLuint *active_count,
                     GLuint *escaped, const GLuint *vbo, GLuint query, GLuint fbo, GLuint tex2,
                     const fp32_init_view *v) {
  double r = mpfr_get_d(v->radius, MPFR_RNDN);
  glUseProgram(s->first);
  gl_check();
  glUniform1f(s->first_radius, (GLfloat) r);
  gl_check();
  glUniform2f(s->first_center, (GLfloat) mpfr_get_d(v->centerx, MPFR_RNDN),
              (GLfloat) mpfr_get_d(v->centery, MPFR_RNDN));
  gl_check();
  glUniform1f(s->first_er2, (GLfloat) v->escaperadius2);
  gl_check();
  glUniform1f(s->first_loger2, (GLfloat) std::log(v->escaperadius2));
  gl_check();
  glUniform1f(s->first_pxs, (GLfloat) (v->height / (2.0 * r)));
  gl_check();
  glUseProgram(0);
  gl_check();
  fp32_init_first_run(s, t, fill, active_count, escaped, vbo, query, fbo, tex2, v);
}
