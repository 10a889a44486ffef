// fp64_init: turns the seed records of a slice into fresh double-precision
// point records; the record and the draw are those of fp32_init.
#pragma once

#include "fp32_init.h"

typedef fp32_init fp64_init;

void fp64_init_begin(fp64_init *s);
void fp64_init_end(fp64_init *s);
void fp64_init_do(fp64_init *s, GLuint *active_count, const GLuint *vbo, GLuint query,
                  int width, int height, const mpfr_t centerx, const mpfr_t centery,
                  const mpfr_t radius);
