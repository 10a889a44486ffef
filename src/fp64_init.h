// fp64_init: makes the double-precision point records of a slice, plainly
// from the seed records or by the first block; the record and the draws are
// those of fp32_init.
#pragma once

#include "fp32_init.h"

typedef fp32_init fp64_init;

void fp64_init_begin(fp64_init *s);
void fp64_init_end(fp64_init *s);
void fp64_init_do(fp64_init *s, GLuint *active_count, const GLuint *vbo, GLuint query,
                  int width, int height, const mpfr_t centerx, const mpfr_t centery,
                  const mpfr_t radius);
// The first block in double precision; as fp32_init_first.
void fp64_init_first(fp64_init *s, fp32_init_targets *t, fp32_fillc *fill, GLuint *active_count,
                     GLuint *escaped, const GLuint *vbo, GLuint query, GLuint fbo, GLuint tex2,
                     const fp32_init_view *v);
