// fpxx_escaped: scatter of escaped perturbed records into the image.
#include "fpxx_escaped.h"

#include <cmath>

#include "fp32_escaped.h"
#include "fpxx_init.h"
#include "logging.h"
#include "shader.h"
#include "shaders.h"
#include "utility.h"

void fpxx_escaped_begin(fpxx_escaped *s) {
  s->program = compile_program("fpxx_escaped", fpxx_escaped_vert, nullptr, fpxx_escaped_frag);
  const struct {
    GLint *location;
    const char *name;
  } uniforms[] = {{&s->center, "center"}, {&s->radius, "radius"}, {&s->aspect, "aspect"},
                  {&s->loger2, "loger2"}, {&s->pxs, "pxs"}};
  for (const auto &u : uniforms) {
    *u.location = glGetUniformLocation(s->program, u.name);
    gl_check();
  }
  s->cne0 = glGetAttribLocation(s->program, "cne0");
  gl_check();
  s->zdz0 = glGetAttribLocation(s->program, "zdz0");
  gl_check();
  s->err0 = glGetAttribLocation(s->program, "err0");
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
  glGenQueries(1, &s->query);
  s->pending = false;
  gl_check();
}

void fpxx_escaped_end(fpxx_escaped *s) {
  glDeleteProgram(s->program);
  gl_check();
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
  glDeleteQueries(1, &s->query);
  gl_check();
}

void fpxx_escaped_start(fpxx_escaped *s, GLuint tex, GLuint fbo, GLuint vbo,
                        double escaperadius2, int width, int height, const mpfr_t centerx0,
                        const mpfr_t centery0, const mpfr_t radius0, const mpfr_t refx,
                        const mpfr_t refy, double pxs, long s0) {
  fp32_escaped_target(tex, fbo);
  glUseProgram(s->program);
  gl_check();
  double dx, dy, r;
  fpxx_init_view_offset(&dx, &dy, &r, centerx0, centery0, radius0, refx, refy, s0);
  glUniform2d(s->center, dx, dy);
  gl_check();
  glUniform1d(s->radius, r);
  gl_check();
  glUniform1d(s->aspect, (double) height / (double) width);
  gl_check();
  glUniform1d(s->loger2, std::log(escaperadius2));
  gl_check();
  glUniform1d(s->pxs, pxs);
  gl_check();
  glUseProgram(0);
  gl_check();
  shader_point_attributes(s->vao, vbo, point_record_fpxx, s->cne0, s->zdz0, s->err0, -1, -1);
  s->pending = false;  // a count of the last slice means nothing to this one
  log_debug("VBO escaped: %d -> ?\n", vbo);
}

void fpxx_escaped_do(fpxx_escaped *s, GLuint active_count) {
  shader_query_count(s->query, &s->pending);  // an unread count is dropped
  shader_points_draw(s->vao, s->program, s->query, active_count);
  s->pending = true;
  log_debug("escaped active_count: %d\n", active_count);
  log_debug("VBO escaped: ? -> frag\n");
}

GLuint fpxx_escaped_count(fpxx_escaped *s) { return shader_query_count(s->query, &s->pending); }
