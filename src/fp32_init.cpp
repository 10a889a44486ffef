// fp32_init: seed records to point records.
#include "fp32_init.h"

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

void fp32_init_begin(fp32_init *s) {
  fp32_init_build(s, "fp32_init", fp32_init_vert, fp32_init_varyings);
}

void fp32_init_end(fp32_init *s) {
  glDeleteProgram(s->program);
  gl_check();
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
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
