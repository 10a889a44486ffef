// fp32_step: advances every active point record of a slice by up to a given
// number of iterations (a multiple of FP32_STEP_ITERS) in one
// transform-feedback draw. The double-precision variant shares the record,
// the set-up and the draw.
#pragma once

#include <GL/glew.h>

#include "shader.h"

struct fp32_step {
  GLuint program;
  GLint er2;
  GLint iters;
  GLint cne0;
  GLint zdz0;
  GLint per0;
  GLuint vao;
};

void fp32_step_begin(fp32_step *s);
void fp32_step_end(fp32_step *s);
// Binds the slice's input buffer and the squared escape radius.
void fp32_step_start(fp32_step *s, GLuint vbo, double escaperadius2);
// Iterates `active_count` records by up to `iters` iterations into vbo. The
// shader writes one record per record, so there is no count to wait for.
void fp32_step_do(fp32_step *s, GLuint active_count, GLuint vbo, int iters);

void fp32_step_build(fp32_step *s, const char *name, const char *vert,
                     const char *const *varyings);
// Points the vertex array at the input buffer with the record layout.
void fp32_step_bind(fp32_step *s, GLuint vbo, point_record_t layout);
