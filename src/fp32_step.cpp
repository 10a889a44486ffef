// fp32_step: the iteration draw of the direct methods.
#include "fp32_step.h"

#include <string>

#include "logging.h"
#include "shaders.h"
#include "step_ended.h"

// Builds and runs the draw that iterates point records by transform feedback. The build compiles
// the program for one precision, then looks up its uniforms and attributes and keeps the record
// layout. A slice begins with fp32_step_start, which sets the escape radius and the source buffer;
// each fp32_step_do then draws into another buffer, after which fp32_step_ended may read the
// counts.
void fp32_step_build(fp32_step *s, const char *name, const std::string &vert,
                     const char *const *varyings, point_record_t layout) {
  bool counting = step_ended_can();
  // The counting text and the buffer made below hang on the same flag, so counts == 0 also means a
  // program without that text.
  std::string text = (counting ? step_ended_text(2, 0) : "") + vert;
  s->program = compile_program_tf(name, text.c_str(), nullptr, nullptr, 3, varyings);
  s->er2 = glGetUniformLocation(s->program, "er2");
  gl_check();
  s->iters = glGetUniformLocation(s->program, "iters");
  gl_check();
  s->cne0 = glGetAttribLocation(s->program, "cne0");
  gl_check();
  s->zdz0 = glGetAttribLocation(s->program, "zdz0");
  gl_check();
  s->per0 = glGetAttribLocation(s->program, "per0");
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
  s->layout = layout;
  s->counts = counting ? step_ended_buffer_new(2) : 0;
}

void fp32_step_begin(fp32_step *s) {
  std::string vert = std::string(fp32_record) + fp32_iterate + fp32_step_vert;
  fp32_step_build(s, "fp32_step", vert, fp32_step_varyings, point_record_fp32);
}

void fp32_step_end(fp32_step *s) {
  glDeleteProgram(s->program);
  gl_check();
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
  step_ended_buffer_delete(&s->counts);
}

void fp32_step_records(fp32_step *s, GLuint vbo) {
  shader_point_attributes(s->vao, vbo, s->layout, s->cne0, s->zdz0, -1, s->per0, -1);
  log_debug("VBO step: %d -> ?\n", vbo);
}

void fp32_step_start(fp32_step *s, GLuint vbo, double escaperadius2) {
  glUseProgram(s->program);
  gl_check();
  glUniform1f(s->er2, (GLfloat) escaperadius2);
  gl_check();
  // Uniform values stay with the program object, so er2 holds for later draws until it is set
  // again.
  glUseProgram(0);
  gl_check();
  fp32_step_records(s, vbo);
}

void fp32_step_do(fp32_step *s, GLuint active_count, GLuint vbo, int iters) {
  glUseProgram(s->program);
  gl_check();
  glUniform1i(s->iters, iters);
  gl_check();
  // Cleared before the draw so that the counts are those of this draw alone, not a sum over
  // several.
  if (s->counts) step_ended_clear(s->counts, 0);
  shader_feedback_draw(s->vao, s->program, vbo, 0, active_count);
  log_debug("VBO step: ? -> %d\n", vbo);
}

bool fp32_step_ended(fp32_step *s, GLuint *ended, GLuint *escaped) {
  // Neither output is written here, so the caller must test the result before using them.
  if (!s->counts) return false;
  step_ended_read(s->counts, 0, ended, escaped);
  return true;
}
