// fpxx_unescaped: compaction of the perturbed records still iterating.
#include "fpxx_unescaped.h"

#include "logging.h"
#include "shader.h"
#include "shaders.h"

void fpxx_unescaped_begin(fpxx_unescaped *s) {
  // The geometry stage can drop records, and transform feedback captures the survivors. The 5 goes
  // with the varyings list, so change the two together.
  s->program = compile_program_tf("fpxx_unescaped", fpxx_unescaped_vert, fpxx_unescaped_geom,
                                  nullptr, 5, fpxx_unescaped_varyings);
  s->cne0 = glGetAttribLocation(s->program, "cne0");
  gl_check();
  s->zdz0 = glGetAttribLocation(s->program, "zdz0");
  gl_check();
  s->err0 = glGetAttribLocation(s->program, "err0");
  gl_check();
  s->per0 = glGetAttribLocation(s->program, "per0");
  gl_check();
  s->sc0 = glGetAttribLocation(s->program, "sc0");
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
}

void fpxx_unescaped_end(fpxx_unescaped *s) {
  glDeleteProgram(s->program);
  gl_check();
  // OpenGL ignores deletion of name 0, so a repeated call does no harm.
  s->program = 0;
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
  s->vao = 0;
}

// Sets the input buffer; the one passed to fpxx_unescaped_do receives the output. Needs the
// locations looked up in fpxx_unescaped_begin.
void fpxx_unescaped_start(fpxx_unescaped *s, GLuint vbo) {
  shader_point_attributes(s->vao, vbo, point_record_fpxx, s->cne0, s->zdz0, s->err0, s->per0, s->sc0);
  log_debug("VBO unescaped: %d -> ?\n", vbo);
}

void fpxx_unescaped_do(fpxx_unescaped *s, GLuint *unescaped, GLuint active_count, GLuint vbo,
                       GLuint query) {
  GLuint written = shader_feedback_draw(s->vao, s->program, vbo, query, active_count);
  // With query 0 the caller's count stays as it was, and the log below still reads it, so it must
  // be initialised beforehand.
  if (query) *unescaped = written;
  log_debug("unescaped active_count: %d -> %d\n", active_count, *unescaped);
  log_debug("VBO unescaped: ? -> %d\n", vbo);
}
