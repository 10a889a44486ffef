// fp64_escaped: scatter of escaped double-precision records.
#include "fp64_escaped.h"

#include <cmath>
#include <string>

#include "logging.h"
#include "shaders.h"

// Draws escaped double-precision records into the iteration image with the program built here and
// the shared fp32_escaped draw. fp64_escaped_start must come first for each slice, since it sets
// the target, the view's uniforms and the source records.
void fp64_escaped_begin(fp64_escaped *s) {
  std::string vert = std::string(fp64_record) + fp64_texel + fp64_escaped_vert;
  fp32_escaped_build(s, "fp64_escaped", vert.c_str(), fp64_escaped_frag);
}

void fp64_escaped_end(fp64_escaped *s) { fp32_escaped_end(s); }

void fp64_escaped_start(fp64_escaped *s, GLuint tex, GLuint fbo, GLuint vbo,
                        double escaperadius2, int width, int height,
                        const mpfr_t centerx0, const mpfr_t centery0, const mpfr_t radius0) {
  double r = mpfr_get_d(radius0, MPFR_RNDN);
  fp32_escaped_target(tex, fbo);
  glUseProgram(s->program);
  gl_check();
  glUniform2d(s->center, mpfr_get_d(centerx0, MPFR_RNDN), mpfr_get_d(centery0, MPFR_RNDN));
  gl_check();
  glUniform1d(s->radius, r);
  gl_check();
  // Height over width: a 1600 x 800 image gives 0.5.
  glUniform1d(s->aspect, 1.0 / ((double) width / (double) height));
  gl_check();
  glUniform1d(s->loger2, std::log(escaperadius2));
  gl_check();
  // Pixels per unit of the plane, as the view is 2 r high: height 800 and r = 2 give 200.
  glUniform1d(s->pxs, height / (2.0 * r));
  gl_check();
  glUseProgram(0);
  gl_check();
  fp32_escaped_records(s, vbo, point_record_fp64);
  s->pending = false;  // a count of the last slice means nothing to this one
}

void fp64_escaped_do(fp64_escaped *s, GLuint active_count) {
  fp32_escaped_do(s, active_count);
}
