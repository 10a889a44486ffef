// fp32_unescaped: after each step draw, copies the records that have not
// escaped back into the other buffer, densely and in order, so the next step
// touches only points that still need work. Shared by the double-precision
// variant, which differs only in its program and record layout.
#pragma once

#include <GL/glew.h>

#include "shader.h"

struct fp32_unescaped {
  GLuint program;
  GLint cne0;
  GLint zdz0;
  GLint per0;
  GLuint vao;
};

void fp32_unescaped_begin(fp32_unescaped *s);
void fp32_unescaped_end(fp32_unescaped *s);
void fp32_unescaped_start(fp32_unescaped *s, GLuint vbo);
// Copies the unescaped of `active_count` records into vbo and counts them
// into *unescaped with `query`, waiting for the count; with `query` 0 the
// caller knows the count already, the host does not wait, and *unescaped is
// left as it is.
void fp32_unescaped_do(fp32_unescaped *s, GLuint *unescaped, GLuint active_count,
                       GLuint vbo, GLuint query);

void fp32_unescaped_build(fp32_unescaped *s, const char *name, const char *vert,
                          const char *geom, const char *const *varyings);
void fp32_unescaped_bind(fp32_unescaped *s, GLuint vbo, point_record_t layout);
