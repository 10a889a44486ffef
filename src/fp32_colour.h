// fp32_colour: turns the iteration image into the colour image rgb_tex (one
// fragment per image pixel through the stage's own framebuffer) and draws
// rgb_tex, with mipmaps, scaled to the window. Serves every method; the
// colour image is also what saved files are read from (texture unit 0).
#pragma once

#include <GL/glew.h>

struct fp32_colour {
  GLuint program;
  GLint ida0;
  GLint slice_number;
  GLint slice_coords;
  GLint update;
  GLint update2;
  GLint errs;
  GLint thickness;
  GLint slicing;
  GLint pt;
  GLuint vao;
  GLuint program2;
  GLint rgb2;
  GLint pt2;
  GLuint vao2;
  GLuint vbo;
  GLuint fbo;
};

void fp32_colour_begin(fp32_colour *s, GLuint rgb_tex);
void fp32_colour_end(fp32_colour *s);
// Fills the colour image with the interior colour.
void fp32_colour_clear(fp32_colour *s, int width, int height);
// Colours the image and draws it to the window's back buffer.
void fp32_colour_do(fp32_colour *s, int win_width, int win_height, int width, int height,
                    bool update, bool update2, GLuint errs, float thickness, int slice,
                    int slice_n);
