// fp64_step: advances every active double-precision point record by up to
// FP64_STEP_ITERS iterations; the record and the draw are those of fp32_step.
#pragma once

#include "fp32_step.h"

typedef fp32_step fp64_step;

void fp64_step_begin(fp64_step *s);
void fp64_step_end(fp64_step *s);
void fp64_step_start(fp64_step *s, GLuint vbo, double escaperadius2);
void fp64_step_do(fp64_step *s, GLuint active_count, GLuint vbo, int iters);
