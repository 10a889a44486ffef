// fpxx_unescaped: after each perturbed step, copies the records still
// iterating back into the other buffer, densely and in order.
#pragma once

#include <GL/glew.h>

struct fpxx_unescaped {
  GLuint program;
  GLint cne0;
  GLint zdz0;
  GLint err0;
  GLint per0;
  GLint sc0;
  GLuint vao;
};

void fpxx_unescaped_begin(fpxx_unescaped *s);
void fpxx_unescaped_end(fpxx_unescaped *s);
void fpxx_unescaped_start(fpxx_unescaped *s, GLuint vbo);
// Copies the records of `active_count` that go on into vbo and counts them
// into *unescaped with `query`, waiting for the count; with `query` 0 the
// caller knows the count already, the host does not wait, and *unescaped is
// left as it is.
void fpxx_unescaped_do(fpxx_unescaped *s, GLuint *unescaped, GLuint active_count, GLuint vbo,
                       GLuint query);
