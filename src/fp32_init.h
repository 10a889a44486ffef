// fp32_init: turns the seed records of a slice into fresh single-precision
// point records (n = 0, e = 0, z = 0, dz = 0) by transform feedback. The
// double-precision variant differs only in its program and uniform types and
// shares the record and the draw.
#pragma once

#include <GL/glew.h>
#include <mpfr.h>

struct fp32_init {
  GLuint program;
  GLint radius;
  GLint center;
  GLint c;
  GLuint vao;
};

void fp32_init_begin(fp32_init *s);
void fp32_init_end(fp32_init *s);
// Reads the seeds in vbo[1], writes records to vbo[0]; *active_count gets
// their number. width and height are the slice's dimensions.
void fp32_init_do(fp32_init *s, GLuint *active_count, const GLuint *vbo, GLuint query,
                  int width, int height, const mpfr_t centerx, const mpfr_t centery,
                  const mpfr_t radius);

// Compiles one init program and looks up its uniforms and attribute.
void fp32_init_build(fp32_init *s, const char *name, const char *vert,
                     const char *const *varyings);
// Captures one record per seed of vbo[1] into vbo[0] with the uniforms set.
void fp32_init_run(fp32_init *s, GLuint *active_count, const GLuint *vbo, GLuint query);
