// fp32_step: advances every active point record of a slice by up to a given
// number of iterations (a multiple of FP32_STEP_ITERS) in one
// transform-feedback draw. The double-precision variant shares the record,
// the set-up and the draw.
#pragma once

#include <GL/glew.h>

#include <string>

#include "shader.h"

struct fp32_step {
  GLuint program;
  GLint er2;
  GLint iters;
  GLint cne0;
  GLint zdz0;
  GLint per0;
  GLuint vao;
  point_record_t layout;  // of the records the draws read and write
  GLuint counts;  // the storage buffer of the ended counts; 0 when the device has none
};

void fp32_step_begin(fp32_step *s);
void fp32_step_end(fp32_step *s);
// Binds the slice's input buffer and the squared escape radius.
void fp32_step_start(fp32_step *s, GLuint vbo, double escaperadius2);
// Iterates `active_count` records by up to `iters` iterations into vbo. The
// shader writes one record per record, so there is no count to wait for.
void fp32_step_do(fp32_step *s, GLuint active_count, GLuint vbo, int iters);
// The records that ended in the last draw (escaped, or found interior), and
// of them those that escaped (see step_ended.h); false when the device does
// not count them.
bool fp32_step_ended(fp32_step *s, GLuint *ended, GLuint *escaped);
// Points the step draws at the records in `vbo`, of the program's layout.
void fp32_step_records(fp32_step *s, GLuint vbo);

// Builds the program of the shader text `vert` (its record, iteration and
// step texts) and, where the device can, its ended counts.
void fp32_step_build(fp32_step *s, const char *name, const std::string &vert,
                     const char *const *varyings, point_record_t layout);
