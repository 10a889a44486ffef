// fp32_escaped: scatter of escaped records into the iteration image.
#include "fp32_escaped.h"

#include <cmath>
#include <string>

#include "logging.h"
#include "shaders.h"

// Draws point records into the iteration image and counts the fragments that result. The program,
// vertex array and query are made once; each slice then goes through fp32_escaped_start, which
// attaches the image, sets the view's uniforms and points the vertex array at a record buffer,
// before its draws and counts. The `pending` flag links those two: a draw raises it, and the query
// is read through it. Attaching the image ends with framebuffer 0 bound, so `fbo` has to be bound
// again before a draw can reach the image.
void fp32_escaped_build(fp32_escaped *s, const char *name, const char *vert,
                        const char *frag) {
  s->program = compile_program(name, vert, nullptr, frag);
  s->center = glGetUniformLocation(s->program, "center");
  gl_check();
  s->radius = glGetUniformLocation(s->program, "radius");
  gl_check();
  s->aspect = glGetUniformLocation(s->program, "aspect");
  gl_check();
  s->loger2 = glGetUniformLocation(s->program, "loger2");
  gl_check();
  s->pxs = glGetUniformLocation(s->program, "pxs");
  gl_check();
  s->cne0 = glGetAttribLocation(s->program, "cne0");
  gl_check();
  s->zdz0 = glGetAttribLocation(s->program, "zdz0");
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
  glGenQueries(1, &s->query);
  gl_check();
  s->pending = false;
}

void fp32_escaped_begin(fp32_escaped *s) {
  std::string vert = std::string(fp32_record) + fp32_escaped_vert;
  std::string frag = std::string(fp32_record) + fp32_texel + fp32_escaped_frag;
  fp32_escaped_build(s, "fp32_escaped", vert.c_str(), frag.c_str());
}

void fp32_escaped_end(fp32_escaped *s) {
  glDeleteProgram(s->program);
  gl_check();
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
  glDeleteQueries(1, &s->query);
  gl_check();
}

void fp32_escaped_target(GLuint tex, GLuint fbo) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl_check();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  gl_check();
  GLenum buffers[1] = {GL_COLOR_ATTACHMENT0};
  glDrawBuffers(1, buffers);
  gl_check();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_check();
}

void fp32_escaped_start(fp32_escaped *s, GLuint tex, GLuint fbo, GLuint vbo,
                        double escaperadius2, int width, int height,
                        const mpfr_t centerx0, const mpfr_t centery0, const mpfr_t radius0) {
  double cx = mpfr_get_d(centerx0, MPFR_RNDN);
  double cy = mpfr_get_d(centery0, MPFR_RNDN);
  double r = mpfr_get_d(radius0, MPFR_RNDN);
  fp32_escaped_target(tex, fbo);
  // Uniform values stay with the program after it is unbound, so the slice's later draws need not
  // set them again.
  glUseProgram(s->program);
  gl_check();
  glUniform1f(s->loger2, (GLfloat) std::log(escaperadius2));
  gl_check();
  glUniform2f(s->center, (GLfloat) cx, (GLfloat) cy);
  gl_check();
  glUniform1f(s->radius, (GLfloat) r);
  gl_check();
  // The uniform is height over width: 1920 x 1080 gives 0.5625.
  glUniform1f(s->aspect, (GLfloat) (1.0 / ((double) width / (double) height)));
  gl_check();
  // Pixels per unit of the plane, as the view is 2r high: height 1080 with r = 2 gives 270.
  glUniform1f(s->pxs, (GLfloat) (height / (2.0 * r)));
  gl_check();
  glUseProgram(0);
  gl_check();
  // Assumes the single-precision layout; records laid out otherwise need another
  // fp32_escaped_records call after this one.
  fp32_escaped_records(s, vbo, point_record_fp32);
  s->pending = false;  // a count of the last slice means nothing to this one
}

void fp32_escaped_records(fp32_escaped *s, GLuint vbo, point_record_t layout) {
  shader_point_attributes(s->vao, vbo, layout, s->cne0, s->zdz0, -1, -1, -1);
  log_debug("VBO escaped: %d -> ?\n", vbo);
}

void fp32_escaped_do(fp32_escaped *s, GLuint active_count) {
  shader_query_count(s->query, &s->pending);  // an unread count is dropped
  shader_points_draw(s->vao, s->program, s->query, active_count);
  // Raised only after the draw, since the call above deals with the previous draw's count through
  // the same flag.
  s->pending = true;
  log_debug("VBO escaped: ? -> frag\n");
}

GLuint fp32_escaped_count(fp32_escaped *s) { return shader_query_count(s->query, &s->pending); }
