// fpxx_init: perturbed records from seeds, with the pixels marked.
#include "fpxx_init.h"

#include "logging.h"
#include "shader.h"
#include "shaders.h"
#include "utility.h"

#include <string>

// Links one init program and looks up its locations.
static void fpxx_init_program_begin(fpxx_init_program *p, const char *name, const char *vert,
                                    const char *geom, const char *frag) {
  p->program = compile_program_tf(name, vert, geom, frag, 5, fpxx_init_varyings);
  p->radius = glGetUniformLocation(p->program, "radius");
  p->center = glGetUniformLocation(p->program, "center");
  p->aspect = glGetUniformLocation(p->program, "aspect");
  p->pass = glGetUniformLocation(p->program, "pass");
  p->c = glGetAttribLocation(p->program, "c");
}

void fpxx_init_begin(fpxx_init *s) {
  // Both programs compute the records with the same vertex text, so the
  // first pass's records are bit for bit those the geometry stage emits.
  std::string every = std::string("#define EVERY_SEED 1\n") + fpxx_init_vert;
  fpxx_init_program_begin(&s->every, "fpxx_init_every", every.c_str(), nullptr, nullptr);
  fpxx_init_program_begin(&s->chosen, "fpxx_init", fpxx_init_vert, fpxx_init_geom,
                          fpxx_init_frag);
  glGenVertexArrays(1, &s->vao);
}

void fpxx_init_end(fpxx_init *s) {
  glDeleteVertexArrays(1, &s->vao);
  glDeleteProgram(s->every.program);
  glDeleteProgram(s->chosen.program);
}

void fpxx_init_view_offset(double *dx, double *dy, double *radius_scaled, const mpfr_t centerx,
                           const mpfr_t centery, const mpfr_t radius, const mpfr_t refx,
                           const mpfr_t refy, long s0) {
  mpfr_temp x(mpfr_get_prec(refx)), y(mpfr_get_prec(refx)), r(53);
  mpfr_sub(x, centerx, refx, MPFR_RNDN);
  mpfr_sub(y, centery, refy, MPFR_RNDN);
  log_debug("view offset dx: %Re\n", x.v);
  log_debug("view offset dy: %Re\n", y.v);
  mpfr_mul_2si(x, x, -s0, MPFR_RNDN);
  mpfr_mul_2si(y, y, -s0, MPFR_RNDN);
  mpfr_mul_2si(r, radius, -s0, MPFR_RNDN);
  *dx = mpfr_get_d(x, MPFR_RNDN);
  *dy = mpfr_get_d(y, MPFR_RNDN);
  *radius_scaled = mpfr_get_d(r, MPFR_RNDN);
}

void fpxx_init_do(fpxx_init *s, GLuint *active_count, const GLuint *vbo, GLuint query, int pass,
                  int width, int height, const mpfr_t centerx, const mpfr_t centery,
                  const mpfr_t radius, const mpfr_t refx, const mpfr_t refy, long s0) {
  double dx, dy, r;
  fpxx_init_view_offset(&dx, &dy, &r, centerx, centery, radius, refx, refy, s0);
  *active_count = (GLuint) width * (GLuint) height;
  const fpxx_init_program *p = pass == 0 ? &s->every : &s->chosen;
  glBindVertexArray(s->vao);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, vbo[0]);
  gl_check();
  glUseProgram(p->program);
  gl_check();
  if (p->pass >= 0) {
    glUniform1i(p->pass, pass);
    gl_check();
  }
  glUniform1d(p->radius, r);
  gl_check();
  glUniform2d(p->center, dx, dy);
  gl_check();
  if (p->aspect >= 0) {
    glUniform1d(p->aspect, (double) height / (double) width);
    gl_check();
  }
  glVertexAttribPointer(p->c, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl_check();
  glEnableVertexAttribArray(p->c);
  gl_check();
  // In later passes rasterisation stays on: every record captured is also
  // drawn as a point that marks its pixel in the iteration image. In the
  // first pass every pixel still holds the cleared value, which is the mark
  // itself, so nothing is drawn, and every seed becomes a record: the count
  // is known without a query.
  if (pass == 0) {
    glEnable(GL_RASTERIZER_DISCARD);
    gl_check();
  }
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, vbo[1]);
  gl_check();
  if (pass != 0) {
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    gl_check();
  }
  glBeginTransformFeedback(GL_POINTS);
  gl_check();
  glDrawArrays(GL_POINTS, 0, (GLsizei) *active_count);
  gl_check();
  glEndTransformFeedback();
  gl_check();
  if (pass != 0) {
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    gl_check();
    GLuint before = *active_count;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, active_count);
    gl_check();
    log_debug("init active_count: %d -> %d\n", before, *active_count);
    (void) before;
  }
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
  gl_check();
  glDisable(GL_RASTERIZER_DISCARD);
  gl_check();
  glUseProgram(0);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  glBindVertexArray(0);
  gl_check();
  log_debug("VBO init: %d -> %d\n", vbo[0], vbo[1]);
}
