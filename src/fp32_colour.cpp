// fp32_colour: colouring of the iteration image and presentation.
#include "fp32_colour.h"

#include "fp32_escaped.h"
#include "logging.h"
#include "shader.h"
#include "shaders.h"

void fp32_colour_begin(fp32_colour *s, GLuint rgb_tex) {
  s->program = compile_program("fp32_colour", fp32_colour_vert, nullptr, fp32_colour_frag);
  const struct {
    GLint *location;
    const char *name;
  } uniforms[] = {{&s->ida0, "ida0"},         {&s->slice_number, "slice_number"},
                  {&s->slice_coords, "slice_coords"}, {&s->update, "update"},
                  {&s->update2, "update2"},   {&s->errs, "errs"},
                  {&s->thickness, "thickness"}, {&s->slicing, "slicing"}};
  for (const auto &u : uniforms) {
    *u.location = glGetUniformLocation(s->program, u.name);
    gl_check();
  }
  s->pt = glGetAttribLocation(s->program, "pt");
  gl_check();
  s->program2 = compile_program("fp32_colour2", fp32_colour2_vert, nullptr, fp32_colour2_frag);
  s->rgb2 = glGetUniformLocation(s->program2, "rgb");
  gl_check();
  s->pt2 = glGetAttribLocation(s->program2, "pt");
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
  glGenVertexArrays(1, &s->vao2);
  gl_check();
  glGenBuffers(1, &s->vbo);
  gl_check();
  const GLfloat quad[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
  glBindBuffer(GL_ARRAY_BUFFER, s->vbo);
  gl_check();
  glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  gl_check();
  const struct {
    GLuint vao;
    GLint pt;
  } arrays[2] = {{s->vao, s->pt}, {s->vao2, s->pt2}};
  for (const auto &a : arrays) {
    glBindVertexArray(a.vao);
    gl_check();
    glVertexAttribPointer(a.pt, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl_check();
    glEnableVertexAttribArray(a.pt);
    gl_check();
  }
  glBindVertexArray(0);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  glUseProgram(s->program);
  gl_check();
  glUniform1i(s->ida0, 1);
  gl_check();
  glUniform1i(s->slice_number, 4);
  gl_check();
  glUniform1i(s->slice_coords, 5);
  gl_check();
  glUseProgram(s->program2);
  gl_check();
  glUniform1i(s->rgb2, 0);
  gl_check();
  glUseProgram(0);
  gl_check();
  glGenFramebuffers(1, &s->fbo);
  gl_check();
  fp32_escaped_target(rgb_tex, s->fbo);
}

// Draws the quad with one of the stage's programs.
static void fp32_colour_quad(GLuint program, GLuint vao) {
  glUseProgram(program);
  gl_check();
  glBindVertexArray(vao);
  gl_check();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl_check();
  glBindVertexArray(0);
  gl_check();
  glUseProgram(0);
  gl_check();
}

void fp32_colour_end(fp32_colour *s) {
  glDeleteProgram(s->program);
  gl_check();
  glDeleteProgram(s->program2);
  gl_check();
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
  glDeleteVertexArrays(1, &s->vao2);
  gl_check();
  glDeleteBuffers(1, &s->vbo);
  gl_check();
  glDeleteFramebuffers(1, &s->fbo);
  gl_check();
}

void fp32_colour_clear(fp32_colour *s, int width, int height) {
  glBindFramebuffer(GL_FRAMEBUFFER, s->fbo);
  gl_check();
  glViewport(0, 0, width, height);
  gl_check();
  glClearColor(1, 0.7f, 0, 1);
  gl_check();
  glClear(GL_COLOR_BUFFER_BIT);
  gl_check();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_check();
}

void fp32_colour_do(fp32_colour *s, int win_width, int win_height, int width, int height,
                    bool update, bool update2, GLuint errs, float thickness, int slice,
                    int slice_n) {
  glBindFramebuffer(GL_FRAMEBUFFER, s->fbo);
  gl_check();
  glViewport(0, 0, width, height);
  gl_check();
  glUseProgram(s->program);
  gl_check();
  glUniform1i(s->update, update);
  gl_check();
  glUniform1i(s->update2, update2);
  gl_check();
  glUniform1i(s->errs, (GLint) errs);
  gl_check();
  glUniform1f(s->thickness, thickness);
  gl_check();
  glUniform2i(s->slicing, slice_n, slice);
  gl_check();
  fp32_colour_quad(s->program, s->vao);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_check();
  glActiveTexture(GL_TEXTURE0);
  gl_check();
  glGenerateMipmap(GL_TEXTURE_2D);
  gl_check();
  glViewport(0, 0, win_width, win_height);
  gl_check();
  fp32_colour_quad(s->program2, s->vao2);
  glViewport(0, 0, width, height);
  gl_check();
}
