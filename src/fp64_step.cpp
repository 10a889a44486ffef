// fp64_step: the double-precision iteration draw.
#include "fp64_step.h"

#include <string>

#include "logging.h"
#include "shaders.h"

// Joins the double-precision shader texts and hands the program to the shared fp32_step code,
// which builds, draws and frees it.
void fp64_step_begin(fp64_step *s) {
  std::string vert = std::string(fp64_record) + fp64_iterate + fp64_step_vert;
  fp32_step_build(s, "fp64_step", vert, fp64_step_varyings, point_record_fp64);
}

void fp64_step_end(fp64_step *s) { fp32_step_end(s); }

void fp64_step_start(fp64_step *s, GLuint vbo, double escaperadius2) {
  glUseProgram(s->program);
  gl_check();
  // A double uniform accepts only glUniform1d, so this start cannot forward to fp32_step_start,
  // which uploads a float.
  glUniform1d(s->er2, escaperadius2);
  gl_check();
  glUseProgram(0);
  gl_check();
  fp32_step_records(s, vbo);
}

void fp64_step_do(fp64_step *s, GLuint active_count, GLuint vbo, int iters) {
  fp32_step_do(s, active_count, vbo, iters);
}
