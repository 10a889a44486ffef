// fp64_escaped: writes escaped double-precision records into the iteration
// image; the texel is computed in the vertex shader in mixed precision.
// The record and the draw are those of fp32_escaped.
#pragma once

#include "fp32_escaped.h"

typedef fp32_escaped fp64_escaped;

void fp64_escaped_begin(fp64_escaped *s);
void fp64_escaped_end(fp64_escaped *s);
void fp64_escaped_start(fp64_escaped *s, GLuint tex, GLuint fbo, GLuint vbo,
                        double escaperadius2, int width, int height,
                        const mpfr_t centerx0, const mpfr_t centery0, const mpfr_t radius0);
void fp64_escaped_do(fp64_escaped *s, GLuint active_count);
