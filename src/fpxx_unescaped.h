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
void fpxx_unescaped_do(fpxx_unescaped *s, GLuint *unescaped, GLuint active_count, GLuint vbo,
                       GLuint query);
