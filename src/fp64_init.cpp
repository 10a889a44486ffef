// fp64_init: seed records to double-precision point records; the centre is
// added to the single-precision pixel offsets in double precision.
#include "fp64_init.h"

#include <cmath>
#include <string>

#include "logging.h"
#include "shader.h"
#include "shaders.h"

// Makes double-precision records in two ways, each setting its double uniforms here and leaving
// the draw to the shared fp32_init code. The plain way captures one record per seed; the first
// block iterates the slice and packs what is left. Both programs are built together and live in
// one fp32_init.
void fp64_init_begin(fp64_init *s) {
  fp32_init_build(s, "fp64_init", fp64_init_vert, fp64_init_varyings);
  std::string frag = std::string(fp64_record) + fp64_iterate + fp64_texel + fp64_init_frag;
  std::string pack = std::string(fp64_record) + fp64_init_pack_vert;
  // The pack draw takes the geometry stage and varyings of the compaction, so its records have the
  // form that fp64_unescaped writes.
  fp32_init_build_first(s, "fp64_init", frag.c_str(), pack.c_str(), fp64_unescaped_geom,
                        fp64_unescaped_varyings, point_record_fp64, DE ? 4 : 3);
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
  // The centre is rounded to a double only here, at the upload; the caller's MPFR value keeps its
  // full precision.
  glUniform2d(s->center, mpfr_get_d(centerx, MPFR_RNDN), mpfr_get_d(centery, MPFR_RNDN));
  gl_check();
  glUseProgram(0);
  gl_check();
  fp32_init_run(s, active_count, vbo, query);
}

void fp64_init_first(fp64_init *s, fp32_init_targets *t, fp32_fillc *fill, GLuint *active_count,
                     GLuint *escaped, const GLuint *vbo, GLuint query, GLuint fbo, GLuint tex2,
                     const fp32_init_view *v) {
  double r = mpfr_get_d(v->radius, MPFR_RNDN);
  glUseProgram(s->first);
  gl_check();
  glUniform1d(s->first_radius, r);
  gl_check();
  glUniform2d(s->first_center, mpfr_get_d(v->centerx, MPFR_RNDN),
              mpfr_get_d(v->centery, MPFR_RNDN));
  gl_check();
  glUniform1d(s->first_er2, v->escaperadius2);
  gl_check();
  // The logarithm is taken once here, not per pixel: a squared radius of 4 gives about 1.386.
  glUniform1d(s->first_loger2, std::log(v->escaperadius2));
  gl_check();
  glUniform1d(s->first_pxs, v->height / (2.0 * r));
  gl_check();
  glUseProgram(0);
  gl_check();
  // The iteration count and the slice's place are not among the uniforms set above; they travel on
  // in v.
  fp32_init_first_run(s, t, fill, active_count, escaped, vbo, query, fbo, tex2, v);
}
