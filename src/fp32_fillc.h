// fp32_fillc: starts every slice of every pass, for all methods. It draws one
// quad over the slice's reduced viewport into the scratch texture tex2 (one
// fragment per pixel of the slice: its position in view units and the
// iteration image's previous red and green values there) and copies tex2
// into a point buffer as seed records with a pixel-pack read, all on the GPU.
// At the first slice of the first pass it also clears the iteration image to
// not escaped, not glitched; a slice that needs no seeds (the first block
// makes its records itself) takes that clear alone.
#pragma once

#include <GL/glew.h>

struct fp32_fillc {
  GLuint program;
  GLint aspect;
  GLint slice_offset;
  GLint ida0;
  GLint p;
  GLuint vao;
  GLuint vbo;
};

void fp32_fillc_begin(fp32_fillc *s);
void fp32_fillc_end(fp32_fillc *s);
// Binds fbo with the iteration image tex attached and the full-image
// viewport, and at the first slice of the first pass clears the image to
// not escaped, not glitched.
void fp32_fillc_clear(GLuint fbo, GLuint tex, int width, int height, int pass, int slicex,
                      int slicey);
// Clears as fp32_fillc_clear, then writes (width >> slice) * (height >>
// slice) seed records into vbo; leaves fbo bound with tex attached and the
// full-image viewport.
void fp32_fillc_do(fp32_fillc *s, GLuint vbo, GLuint fbo, GLuint tex, GLuint tex2,
                   int width, int height, int pass, int slice, int slicex, int slicey);
// Draws the slice's quad (from the fill's vertex text) with the program in
// use, whose uniforms "aspect" and "slice_offset" and attribute "p" are at
// the given locations: one fragment per pixel of the slice, with its
// position in view units. The viewport must be the slice's.
void fp32_fillc_quad(fp32_fillc *s, GLint aspect, GLint slice_offset, GLint p, int width,
                     int height, int slice, int slicex, int slicey);
