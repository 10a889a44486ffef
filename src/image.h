// image: copies of the iteration image on the host, and the statistics and
// verdict of a finished render.
//
// The iteration image lives on the GPU, bottom row first, with the continuous
// iteration value in red and the glitch value in green. Host arrays made here
// are row-major with the top row first (element j * width + i is column i,
// row j from the top) and are malloc'ed for the caller to free. A readback
// whose memory cannot be had, or whose size does not match the texture,
// logs an error and yields nothing rather than a partial image.
#pragma once

#include <GL/glew.h>

#include <cstddef>

#include "logging.h"

// The statistics and verdict of a finished image, as its result line and
// metadata report them.
struct image_stats {
  result_t result;
  double iterations;  // largest iteration count
  double exterior;    // percentage of escaped pixels
  double interior;    // percentage of pixels that did not escape
  double glitch;      // percentage of glitched pixels
};

// One candidate of image_find_peak_glitches.
struct pixel {
  float e;  // glitch value
  float n;  // continuous iteration value
  int i;    // column, from the left
  int j;    // row, from the top
};

// Reads level 0 of the 2D texture on texture unit `unit` (left active) into
// `data` as tightly packed rows of `format` and `type`, bottom row first,
// when the texture is width x height; otherwise reads nothing and returns
// false. *tex_width and *tex_height receive the texture's size. The pack
// state the read needs is set for it and restored afterwards.
bool image_read_texture(GLenum unit, GLenum format, GLenum type, int width, int height,
                        void *data, int *tex_width, int *tex_height);

// The glitch channel of the width x height image on texture unit 1 (left
// active), top row first; null on failure.
float *image_get_glitched(int width, int height);
// The continuous iteration channel, as image_get_glitched.
float *image_get_iterations(int width, int height);

// The whole iteration image, bottom row first, `channels` floats a texel
// (red, green and, with distance estimates, blue: *channels receives their
// number); null on failure. One read serves every channel.
float *image_get_texels(int width, int height, int *channels);
// One channel of such texels as a host array, top row first; null (logged)
// when out of memory.
float *image_texels_channel(const float *texels, int channels, int channel, int width,
                            int height);

// Reads the iteration image back and computes its statistics, as
// image_statistics. When it cannot be read the statistics stay 0 and the
// verdict is result_error: an image that could not be read back cannot be
// vouched for (nor saved).
result_t image_result(int width, int height, double *iterations,
                      double *exterior, double *interior, double *glitch);

// Statistics of a host array of width x height (red, green) pairs: the
// largest magnitude of the iteration value, the percentages of exterior
// (red > 0), interior (red <= 0) and glitched (green != 0, NaN included)
// pixels, and result_glitch when at least 0.02 % of the pixels are glitched.
// NaN red values count as neither exterior nor interior and never as the
// largest value.
result_t image_statistics(const float *rg, int width, int height,
                          double *iterations, double *exterior,
                          double *interior, double *glitch);
// The same for texels of `channels` floats, red and green first.
result_t image_statistics_texels(const float *texels, int channels, int width, int height,
                                 double *iterations, double *exterior, double *interior,
                                 double *glitch);

// The statistics of the iteration image computed where it lives: a draw
// sums up blocks of it on the GPU and only the blocks' sums are read back,
// instead of the whole image (at 1280 x 720 about 11 MB, whose read and
// scan took a shallow render about a fifth of its time).
//
// An image most of whose pixels are final early (the first block of a
// shallow view decides most of them) can be summed up then, while the
// device has little else to do, and at the end only the blocks of the
// pixels that were still being calculated are summed up again.
// Pixels on a side of the block that one fragment of the summing draw sums
// up (the shaders have the same number from the common configuration
// text): small enough that the draw's fragments spread over every core of
// a software renderer (it shades a region of the target per core), large
// enough that the sums are a small read.
#define IMAGE_SUMMARY_BLOCK 4

struct image_summary {
  GLuint program;
  GLint ida;      // location of the iteration image's sampler
  GLint changed;  // location of the sampler of the blocks to sum up again
  GLint partial;  // location of the flag of a pass over those blocks alone
  GLuint vao;     // the draw reads no attributes
  GLuint fbo;
  GLuint sums;  // renderbuffer of the blocks' sums, four unsigned integers each
  int width, height;  // of `sums`
  bool early;         // `sums` hold an image_summary_draw not yet used, of
  int early_width, early_height;  // an image of this size
  bool marked;        // the blocks texture marks the blocks changed since
  bool summed;        // `sums` hold an image_summary_sum not yet read
  GLuint blocks;      // texture of the blocks to sum up again, a byte each
  unsigned char *flags;  // those blocks on the host (malloc'ed)
  size_t flags_size;
  GLuint *texels;      // the sums read back (malloc'ed)
  size_t texels_size;  // unsigned integers `texels` holds
};

// Compiles the summing program and makes its framebuffer; the sums' storage
// is made at the first image of each size.
void image_summary_begin(image_summary *s);
void image_summary_end(image_summary *s);
// Sums up the width x height iteration image on texture unit 1 as it is
// now, without waiting for the sums. The framebuffer binding and the
// viewport are kept.
void image_summary_draw(image_summary *s, int width, int height);
// Marks in the blocks texture (texture_unit_summary_blocks, one unsigned
// byte per block of IMAGE_SUMMARY_BLOCK x IMAGE_SUMMARY_BLOCK pixels,
// nonzero where the block must be summed up or coloured again) the blocks
// of the pixels of the runs, the only ones that may have changed since the
// last image_summary_draw (ranges of pixel numbers row * width + column,
// bottom row first). True when they are marked: once per early summary,
// which must be of this size; false with `runs` < 0 or without memory.
bool image_summary_mark_changed(image_summary *s, int width, int height, const GLint *run_first,
                                const GLsizei *run_count, int runs);
// Draws the sums that the next image_summary_result with the same
// arguments reads, without waiting for them, so that the device adds them
// up while the host goes on (the iteration image must not change in
// between); false when the image cannot be summed up, which that call
// then reports.
bool image_summary_sum(image_summary *s, int width, int height, const GLint *run_first,
                       const GLsizei *run_count, int runs);
// As image_result, for the width x height iteration image on texture unit
// 1, with exactly the same statistics and verdict. When the last
// image_summary_draw was of this size and `runs` >= 0, only the pixels of
// the runs can have changed since (as image_summary_mark_changed), and only
// their blocks are summed up again; with `runs` < 0 the whole image is.
// The framebuffer binding and the viewport are kept.
result_t image_summary_result(image_summary *s, int width, int height, const GLint *run_first,
                              const GLsizei *run_count, int runs, double *iterations,
                              double *exterior, double *interior, double *glitch);

// Turns a single-channel array upside down in place (GPU rows to host rows).
void image_flip_rows(float *data, int width, int height);

// 1 where every pixel of the 3 x 3 neighbourhood inside the image is set in
// the 0/1 mask data, 0 elsewhere; null (logged) when out of memory.
unsigned char *image_erode(const unsigned char *data, int width, int height);

// The pixels with a positive glitch value, largest iteration value first,
// then largest glitch value, then top-left first. *count receives their
// number: 0 with null when there are none, -1 with null when out of memory.
pixel *image_find_peak_glitches(const float *glitched, const float *iterations,
                                int width, int height, int *count);

int cmp_pixel(const void *a, const void *b);
