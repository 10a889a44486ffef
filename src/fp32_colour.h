// fp32_colour: turns the iteration image into the colour image rgb_tex (one
// fragment per image pixel through the stage's own framebuffer) and draws
// rgb_tex, with mipmaps, scaled to the window. Serves every method; the
// colour image is also what saved files are read from (texture unit 0).
//
// With supersampling (N x N samples per output pixel) the iteration image
// holds the samples: they are coloured into the stage's own sample image
// (texture_unit_samples, N times the output size on each side), and an averaging
// pass writes the mean of each N x N block into rgb_tex, which stays at the
// output size.
//
// An image whose pixels' colours are their own texels' alone (distance
// estimates, no glitches, every slice computed) can be coloured early, when
// most of its pixels are final, and completed at the end by colouring only
// the blocks of pixels that changed since, drawn as triangles of their own.
#pragma once

#include <GL/glew.h>

#include "palette.h"

// How to colour, beyond the weight and the glitch flag.
struct fp32_colour_look {
  const struct palette *palette;  // exterior gradient and interior; null: classic
  const float *interior;          // interior colour overriding the palette's; null: none
  // Unescaped pixels of the slice being calculated are not decided yet:
  // they show a neutral grey checker instead of the interior colour.
  bool pending;
  int supersample;  // samples per output pixel on each side, from 1
  // No pixel of the iteration image is glitched (its statistics say so):
  // the glitch tint and painting cannot apply.
  bool glitch_free;
};

// One build of the colouring program with its uniform and attribute
// locations and its vertex array.
struct fp32_colour_program {
  GLuint program;
  GLint ida0;
  GLint slice_number;
  GLint slice_coords;
  GLint update;
  GLint update2;
  GLint errs;
  GLint thickness;
  GLint slicing;
  GLint pending;
  GLint palette_n;
  GLint palette_stops;
  GLint palette_period;
  GLint interior;
  GLint supersample;
  GLint pt;
  GLuint vao;
  GLuint blocks_vao;  // over the stage's blocks buffer, made at the first partial colouring
};

// Everything a colouring's output depends on besides the iteration image,
// to tell whether a later colouring would give the same colours.
struct fp32_colour_key {
  int width, height;
  GLuint program;
  int errs;
  float thickness;
  int palette_n;
  float palette_stops[PALETTE_MAX_STOPS][3];
  float palette_period;
  float interior[3];
  int pending;
  int supersample;
};

struct fp32_colour {
  // The colouring program for partly computed images, which shows the
  // pixels of slices not yet computed through their finished neighbours,
  // and its build for images whose every slice has been computed (after
  // the first pass, or once a pass has run through all its slices), where
  // every pixel shows its own value and those lookups are left out.
  fp32_colour_program quantised;
  fp32_colour_program own;
  // The build for such images that hold no glitched pixel.
  fp32_colour_program own_glitch_free;
  GLuint program2;
  GLint rgb2;
  GLint pt2;
  GLuint vao2;
  GLuint vbo;
  GLuint fbo;
  GLuint program3;  // the averaging program of supersampling
  GLint samples3;
  GLint factor3;
  GLint pt3;
  GLuint vao3;
  GLuint ss_tex;  // the coloured samples (texture_unit_samples); allocated when first needed
  GLuint ss_fbo;
  int ss_width, ss_height;  // size of ss_tex's storage, 0 before
  float clear_rgb[3];       // the interior colour the last clear filled in
  // The colour image (or the sample image) holds an early colouring, of
  // `early_key`, that no colouring has overwritten since.
  bool early;
  fp32_colour_key early_key;
  // The blocks a partial colouring colours again, as two triangles each
  // (x, y, u, v at every corner, as the quad's), and their buffer.
  GLuint blocks_vbo;
  float *blocks;
  size_t blocks_size;  // floats `blocks` holds
};

void fp32_colour_begin(fp32_colour *s, GLuint rgb_tex);
void fp32_colour_end(fp32_colour *s);
// Fills the colour image (and the sample image) with the interior colour:
// `interior`, or the classic orange when null.
void fp32_colour_clear(fp32_colour *s, int width, int height, const float *interior = nullptr);
// Colours the image and draws it to the window's back buffer. `width` and
// `height` are the size of the iteration image (the samples); the colour
// image is that size divided by the supersampling factor of `look`.
void fp32_colour_do(fp32_colour *s, int win_width, int win_height, int width, int height,
                    bool update, bool update2, GLuint errs, float thickness, int slice,
                    int slice_n, const fp32_colour_look *look = nullptr);
// fp32_colour_do in its two parts. The first colours the image into the
// colour image and returns without waiting for the device, which reads the
// iteration image meanwhile: the host may read that image back at the same
// time. The second draws the colour image into the window's back buffer
// (which waits for the colouring), leaving the default framebuffer bound.
// `changed`, when not null, marks with a nonzero byte the blocks of
// `block` x `block` pixels (changed_width x changed_height of them, rows
// from the bottom) whose pixels may have changed since the last
// fp32_colour_paint_early: when no colouring came in between and this
// one's colours would be the same, only those blocks are coloured again.
void fp32_colour_paint(fp32_colour *s, int width, int height, bool update, bool update2,
                       GLuint errs, float thickness, int slice, int slice_n,
                       const fp32_colour_look *look = nullptr,
                       const unsigned char *changed = nullptr, int changed_width = 0,
                       int changed_height = 0, int block = 0);
// Colours an image every slice of which has been computed and most of whose
// pixels are final, as a finished image free of glitches is coloured, so
// that a later fp32_colour_paint can complete it by colouring only the
// pixels that changed. Does nothing (false) where a pixel's colour depends
// on others (without distance estimates, or with glitches).
bool fp32_colour_paint_early(fp32_colour *s, int width, int height, GLuint errs, float thickness,
                             const fp32_colour_look *look);
void fp32_colour_show(fp32_colour *s, int win_width, int win_height, int width, int height,
                      const fp32_colour_look *look = nullptr);
