// fpxx_step: reference orbit chunks and the perturbed step draw.
#include "fpxx_step.h"

#include <cstdlib>
#include <cstring>

#include "logging.h"
#include "shader.h"
#include "shaders.h"
#include "stopwatch.h"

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

// Frees the whole orbit list.
static void fpxx_step_free(fpxx_step *s) {
  while (s->orbit) {
    fpxx_step_orbit *next = s->orbit->next;
    free(s->orbit);
    s->orbit = next;
  }
  s->last = nullptr;
  s->current = nullptr;
}

void fpxx_step_append(fpxx_step *s, fpxx_step_orbit *chunk) {
  chunk->next = nullptr;
  if (s->last)
    s->last->next = chunk;
  else
    s->orbit = chunk;
  s->last = chunk;
}

void fpxx_step_begin(fpxx_step *s) {
  s->program = compile_program_tf("fpxx_step", fpxx_step_vert, nullptr, nullptr, 4,
                                  fpxx_step_varyings);
  s->er2 = glGetUniformLocation(s->program, "er2");
  gl_check();
  s->zdz0s = glGetUniformLocation(s->program, "zdz0s");
  gl_check();
  s->drow = glGetUniformLocation(s->program, "drow");
  gl_check();
  s->iters = glGetUniformLocation(s->program, "iters");
  gl_check();
  s->cne0 = glGetAttribLocation(s->program, "cne0");
  gl_check();
  s->zdz0 = glGetAttribLocation(s->program, "zdz0");
  gl_check();
  s->err0 = glGetAttribLocation(s->program, "err0");
  gl_check();
  s->per0 = glGetAttribLocation(s->program, "per0");
  gl_check();
  // The storage holds as many chunks as the texel limit allows (OpenGL
  // promises 65536 texels, that is 128 chunks with derivatives).
  GLint texels = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
  gl_check();
  int rows = DE ? 2 : 1;
  s->max_chunks = texels / (rows * FPXX_STEP_ITERS);
  if (s->max_chunks > FPXX_STEP_MAX_CHUNKS) s->max_chunks = FPXX_STEP_MAX_CHUNKS;
  if (s->max_chunks < 1) s->max_chunks = 1;
  glGenBuffers(1, &s->zdz0b);
  gl_check();
  glBindBuffer(GL_TEXTURE_BUFFER, s->zdz0b);
  gl_check();
  glBufferData(GL_TEXTURE_BUFFER,
               (GLsizeiptr) rows * s->max_chunks * FPXX_STEP_ITERS * 4 * sizeof(GLuint), nullptr,
               GL_STREAM_DRAW);
  gl_check();
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  gl_check();
  glGenTextures(1, &s->zdz0t);
  gl_check();
  glActiveTexture(GL_TEXTURE0 + texture_unit_orbit);
  gl_check();
  glBindTexture(GL_TEXTURE_BUFFER, s->zdz0t);
  gl_check();
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, s->zdz0b);
  gl_check();
  mpfr_inits2(53, s->cx, s->cy, s->zx, s->zy, s->dzx, s->dzy, s->t1, s->t2, s->t3,
              (mpfr_ptr) nullptr);
  glGenVertexArrays(1, &s->vao);
  gl_check();
  s->orbit = nullptr;
  s->last = nullptr;
  s->current = nullptr;
  s->h = 1;
  s->orbit_time = stopwatch_new();
  s->orbit_seconds = 0;
}

void fpxx_step_end(fpxx_step *s) {
  glDeleteProgram(s->program);
  gl_check();
  s->program = 0;
  glDeleteTextures(1, &s->zdz0t);
  gl_check();
  s->zdz0t = 0;
  glDeleteBuffers(1, &s->zdz0b);
  gl_check();
  s->zdz0b = 0;
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
  s->vao = 0;
  mpfr_clears(s->cx, s->cy, s->zx, s->zy, s->dzx, s->dzy, s->t1, s->t2, s->t3,
              (mpfr_ptr) nullptr);
  fpxx_step_free(s);
  stopwatch_delete(s->orbit_time);
  s->orbit_time = nullptr;
}

void fpxx_step_start(fpxx_step *s, GLuint vbo, double escaperadius2, const mpfr_t zx,
                     const mpfr_t zy, const mpfr_t dzx, const mpfr_t dzy, const mpfr_t refx,
                     const mpfr_t refy, bool initial_slice, double h) {
  if (initial_slice) {
    fpxx_step_free(s);
    mpfr_prec_t p = mpfr_get_prec(refx);
    mpfr_ptr values[] = {s->cx, s->cy, s->zx, s->zy, s->dzx, s->dzy, s->t1, s->t2, s->t3};
    for (mpfr_ptr v : values) mpfr_set_prec(v, p);
    mpfr_set(s->cx, refx, MPFR_RNDN);
    mpfr_set(s->cy, refy, MPFR_RNDN);
    mpfr_set(s->zx, zx, MPFR_RNDN);
    mpfr_set(s->zy, zy, MPFR_RNDN);
    mpfr_set(s->dzx, dzx, MPFR_RNDN);
    mpfr_set(s->dzy, dzy, MPFR_RNDN);
    s->h = h;
    s->orbit_seconds = 0;
    glUseProgram(s->program);
    gl_check();
    glUniform1d(s->er2, escaperadius2);
    gl_check();
    glUniform1i(s->zdz0s, texture_unit_orbit);
    gl_check();
    glUniform1i(s->drow, s->max_chunks * FPXX_STEP_ITERS);
    gl_check();
    glUseProgram(0);
    gl_check();
    shader_point_attributes(s->vao, vbo, point_record_fpxx, s->cne0, s->zdz0, s->err0, s->per0);
    log_debug("VBO step: %d -> ?\n", vbo);
  }
  s->current = s->orbit;
}

fpxx_step_orbit *fpxx_step_chunk(fpxx_step *s) {
  fpxx_step_orbit *chunk = (fpxx_step_orbit *) calloc(1, sizeof(fpxx_step_orbit));
  if (!chunk) return nullptr;
  for (int i = 0; i < FPXX_STEP_ITERS; ++i) {
    fpxx_u2(&chunk->buffer[0][i][0], s->zx);
    fpxx_u2(&chunk->buffer[0][i][2], s->zy);
    if (DE) {
      fpxx_u2(&chunk->buffer[1][i][0], s->dzx);
      fpxx_u2(&chunk->buffer[1][i][2], s->dzy);
      // dZ <- 2 Z dZ + h, with the Z of this iteration.
      mpfr_mul(s->t1, s->zx, s->dzx, MPFR_RNDN);
      mpfr_mul(s->t2, s->zy, s->dzy, MPFR_RNDN);
      mpfr_sub(s->t3, s->t1, s->t2, MPFR_RNDN);
      mpfr_mul(s->t1, s->zx, s->dzy, MPFR_RNDN);
      mpfr_mul(s->t2, s->zy, s->dzx, MPFR_RNDN);
      mpfr_mul_2ui(s->dzx, s->t3, 1, MPFR_RNDN);
      mpfr_add_d(s->dzx, s->dzx, s->h, MPFR_RNDN);
      mpfr_add(s->dzy, s->t1, s->t2, MPFR_RNDN);
      mpfr_mul_2ui(s->dzy, s->dzy, 1, MPFR_RNDN);
    }
    // Z <- Z^2 + c_ref.
    mpfr_sqr(s->t1, s->zx, MPFR_RNDN);
    mpfr_sqr(s->t2, s->zy, MPFR_RNDN);
    mpfr_mul(s->zy, s->zx, s->zy, MPFR_RNDN);
    mpfr_mul_2ui(s->zy, s->zy, 1, MPFR_RNDN);
    mpfr_sub(s->zx, s->t1, s->t2, MPFR_RNDN);
    mpfr_add(s->zx, s->zx, s->cx, MPFR_RNDN);
    mpfr_add(s->zy, s->zy, s->cy, MPFR_RNDN);
  }
  return chunk;
}

bool fpxx_step_do(fpxx_step *s, GLuint active_count, GLuint vbo, int chunks) {
  if (chunks > s->max_chunks) chunks = s->max_chunks;
  if (chunks < 1) chunks = 1;
  const GLsizeiptr row_bytes = (GLsizeiptr) FPXX_STEP_ITERS * 4 * sizeof(GLuint);
  glBindBuffer(GL_TEXTURE_BUFFER, s->zdz0b);
  gl_check();
  for (int k = 0; k < chunks; ++k) {
    if (!s->current) {
      stopwatch_reset(s->orbit_time);
      fpxx_step_orbit *chunk = fpxx_step_chunk(s);
      s->orbit_seconds += stopwatch_elapsed(s->orbit_time);
      if (!chunk) {
        glBindBuffer(GL_TEXTURE_BUFFER, 0);
        log_error("couldn't allocate memory for the reference orbit\n");
        return false;
      }
      fpxx_step_append(s, chunk);
      s->current = chunk;
    }
    // Chunk k of the draw: its Z at texels 256 k ..., its dZ a whole
    // storage's Z rows further on.
    glBufferSubData(GL_TEXTURE_BUFFER, k * row_bytes, row_bytes, s->current->buffer[0]);
    gl_check();
    if (DE) {
      glBufferSubData(GL_TEXTURE_BUFFER, (s->max_chunks + k) * row_bytes, row_bytes,
                      s->current->buffer[1]);
      gl_check();
    }
    s->current = s->current->next;
  }
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  gl_check();
  glUseProgram(s->program);
  gl_check();
  glUniform1i(s->iters, chunks * FPXX_STEP_ITERS);
  gl_check();
  shader_feedback_draw(s->vao, s->program, vbo, 0, active_count);
  log_debug("step active_count: %d x %d\n", active_count, chunks * FPXX_STEP_ITERS);
  log_debug("VBO step: ? -> %d\n", vbo);
  return true;
}
