// fp64_init: seed records to double-precision point records; the centre is
// added to the single-precision pixel offsets in double precision.
#include "fp64_init.h"

#include "logging.h"
#include "shader.h"
#include "shaders.h"

void fp64_init_begin(fp64_init *s) {
  fp32_init_build(s, "fp64_init", fp64_init_vert, fp64_init_varyings);
}

void fp64_init_end(fp64_init *s) { fp32_init_end(s); }

void fp64_init_do(fp64_init *s, GLuint *active_count, const GLuint *vbo, GLuint query,
                  int width, int height, const mpfr_t centerx, const mpfr_t centery,
                  const mpfr_t radius) {
  *active_count = (GLuint) width * (GLuint) height;
  glUseProgram(s->program);
  gl_check();
  glUniform1d(s->radius, mpfr_get_d(radius, MPFR_RNDN));
  gl_check();
  glUniform2d(s->center, mpfr_get_d(centerx, MPFR_RNDN), mpfr_get_d(centery, MPFR_RNDN));
  gl_check();
  glUseProgram(0);
  gl_check();
  fp32_init_run(s, active_count, vbo, query);
}
