// image: readbacks of the iteration image and the statistics of a render.
#include <GL/glew.h>

#include "image.h"
#include "shader.h"
#include "shaders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <cstring>

// The size of level 0 of the 2D texture on `unit`, which is left active.
static void image_texture_size(GLenum unit, int *width, int *height) {
  glActiveTexture(unit);
  gl_check();
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  gl_check();
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  gl_check();
  *width = (int) w;
  *height = (int) h;
}

bool image_read_texture(GLenum unit, GLenum format, GLenum type, int width, int height,
                        void *data, int *tex_width, int *tex_height) {
  image_texture_size(unit, tex_width, tex_height);
  int w = *tex_width, h = *tex_height;
  // The read writes as many texels as the texture holds, so a texture of
  // another size would overrun data or leave part of it stale.
  if (w != width || h != height) return false;
  // Rows are tightly packed, but reads pad rows to 4 bytes by default; and
  // a bound pixel-pack buffer would turn the pointer into an offset into
  // that buffer. Both settings are restored afterwards.
  GLint alignment = 4, pack_buffer = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  gl_check();
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
  gl_check();
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl_check();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl_check();
  glGetTexImage(GL_TEXTURE_2D, 0, format, type, data);
  gl_check();
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  gl_check();
  glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint) pack_buffer);
  gl_check();
  return true;
}

// Reads the iteration image (texture unit 1) as GL_FLOAT texels of format
// into data, which has room for width x height of them; false (logged) when
// the texture has another size.
static bool image_read(GLenum format, int width, int height, float *data) {
  int tex_width = 0, tex_height = 0;
  if (image_read_texture(GL_TEXTURE0 + texture_unit_iterations, format, GL_FLOAT, width, height, data, &tex_width,
                         &tex_height))
    return true;
  log_error("iteration image is %d x %d, not %d x %d: not read back\n", tex_width, tex_height,
            width, height);
  return false;
}

// Allocates room for width x height texels of channels floats each; null
// (logged) for an empty size or when memory runs out.
static float *image_alloc(int width, int height, int channels) {
  if (width <= 0 || height <= 0) {
    log_error("cannot read back an iteration image of %d x %d\n", width, height);
    return nullptr;
  }
  const size_t texels = (size_t) width * (size_t) height;
  const size_t texel_bytes = (size_t) channels * sizeof(float);
  // a wrapped size would allocate too little for the texels written into it
  float *data = texels > SIZE_MAX / texel_bytes
                    ? nullptr
                    : (float *) malloc(texels * texel_bytes);
  if (!data)
    log_error("out of memory reading back the %d x %d iteration image\n", width,
              height);
  return data;
}

static float *image_get_channel(GLenum format, int width, int height) {
  float *data = image_alloc(width, height, 1);
  if (!data) return nullptr;
  if (!image_read(format, width, height, data)) {
    free(data);
    return nullptr;
  }
  image_flip_rows(data, width, height);
  return data;
}

float *image_get_glitched(int width, int height) {
  return image_get_channel(GL_GREEN, width, height);
}

float *image_get_iterations(int width, int height) {
  return image_get_channel(GL_RED, width, height);
}

void image_flip_rows(float *data, int width, int height) {
  for (int j = 0; j < height / 2; ++j) {
    float *top = data + (size_t) j * width;
    float *bottom = data + (size_t) (height - 1 - j) * width;
    std::swap_ranges(top, top + width, bottom);
  }
}

float *image_get_texels(int width, int height, int *channels) {
  // The channels the iteration image is stored with: a read in its own
  // format is a plain copy, where picking channels out converts every texel.
  *channels = DE ? 3 : 2;
  float *data = image_alloc(width, height, *channels);
  if (!data) return nullptr;
  if (!image_read(*channels == 3 ? GL_RGB : GL_RG, width, height, data)) {
    free(data);
    return nullptr;
  }
  return data;
}

float *image_texels_channel(const float *texels, int channels, int channel, int width,
                            int height) {
  float *data = image_alloc(width, height, 1);
  if (!data) return nullptr;
  for (int j = 0; j < height; ++j) {
    const float *row = texels + (size_t) (height - 1 - j) * width * channels + channel;
    float *out = data + (size_t) j * width;
    for (int i = 0; i < width; ++i) out[i] = row[(size_t) i * channels];
  }
  return data;
}

result_t image_result(int width, int height, double *iterations,
                      double *exterior, double *interior, double *glitch) {
  *iterations = *exterior = *interior = *glitch = 0;
  int channels = 0;
  float *texels = image_get_texels(width, height, &channels);
  if (!texels) return result_error;
  result_t result = image_statistics_texels(texels, channels, width, height, iterations,
                                            exterior, interior, glitch);
  free(texels);
  return result;
}

result_t image_statistics(const float *rg, int width, int height,
                          double *iterations, double *exterior,
                          double *interior, double *glitch) {
  return image_statistics_texels(rg, 2, width, height, iterations, exterior, interior, glitch);
}

// The statistics and verdict from the counts of n pixels: the largest
// iteration magnitude, the escaped (outside), not escaped (inside) and
// glitched pixels.
static result_t image_statistics_counts(float largest, uint64_t outside, uint64_t inside,
                                        uint64_t glitched, uint64_t n, double *iterations,
                                        double *exterior, double *interior, double *glitch) {
  // one rounding per percentage
  *iterations = largest;
  *exterior = 100.0 * (double) outside / (double) n;
  *interior = 100.0 * (double) inside / (double) n;
  *glitch = 100.0 * (double) glitched / (double) n;
  // 0.02 % compared in integers: a share of exactly 1/5000 is glitched
  // whatever the rounding of the percentage
  return glitched * 5000 >= n ? result_glitch : result_ok;
}

result_t image_statistics_texels(const float *texels, int channels, int width, int height,
                                 double *iterations, double *exterior, double *interior,
                                 double *glitch) {
  *iterations = *exterior = *interior = *glitch = 0;
  if (width <= 0 || height <= 0) return result_ok;
  const uint64_t n = (uint64_t) width * (uint64_t) height;
  float largest = 0;
  uint64_t outside = 0, inside = 0, glitched = 0;
  // Without branches: the counts are sums of comparisons, so the loop over
  // a large image costs less than with a branch per texel.
  for (uint64_t k = 0; k < n; ++k) {
    float r = texels[channels * k];
    float g = texels[channels * k + 1];
    float a = std::fabs(r);
    largest = a > largest ? a : largest;  // a NaN compares false: passed over
    outside += r > 0;
    inside += r <= 0;  // NaN is neither
    glitched += g != 0;  // NaN too
  }
  return image_statistics_counts(largest, outside, inside, glitched, n, iterations, exterior,
                                 interior, glitch);
}

void image_summary_begin(image_summary *s) {
  s->program = compile_program("image_summary", fp32_init_scatter_vert, nullptr,
                               image_summary_frag);
  shader_locate_uniforms(s->program,
                         {{&s->ida, "ida"}, {&s->changed, "changed"}, {&s->partial, "partial"}});
  glUseProgram(s->program);
  gl_check();
  glUniform1i(s->ida, texture_unit_iterations);
  gl_check();
  glUniform1i(s->changed, texture_unit_summary_blocks);
  gl_check();
  glUseProgram(0);
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
  glGenFramebuffers(1, &s->fbo);
  gl_check();
  glGenRenderbuffers(1, &s->sums);
  gl_check();
  s->blocks = shader_texture_new(texture_unit_summary_blocks, GL_NEAREST, GL_NEAREST);
  s->width = s->height = 0;
  s->early = s->marked = s->summed = false;
  s->early_width = s->early_height = 0;
  s->flags = nullptr;
  s->flags_size = 0;
  s->texels = nullptr;
  s->texels_size = 0;
}

void image_summary_end(image_summary *s) {
  glDeleteProgram(s->program);
  gl_check();
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
  glDeleteFramebuffers(1, &s->fbo);
  gl_check();
  glDeleteRenderbuffers(1, &s->sums);
  gl_check();
  glDeleteTextures(1, &s->blocks);
  gl_check();
  s->width = s->height = 0;
  s->early = false;
  free(s->flags);
  s->flags = nullptr;
  s->flags_size = 0;
  free(s->texels);
  s->texels = nullptr;
  s->texels_size = 0;
}

// Checks that the iteration image on texture unit 1 is width x height
// (logged when not).
static bool image_summary_size_ok(int width, int height) {
  if (width <= 0 || height <= 0) {
    log_error("cannot read back an iteration image of %d x %d\n", width, height);
    return false;
  }
  int w = 0, h = 0;
  image_texture_size(GL_TEXTURE0 + texture_unit_iterations, &w, &h);
  if (w != width || h != height) {
    log_error("iteration image is %d x %d, not %d x %d: not read back\n", w, h, width,
              height);
    return false;
  }
  return true;
}

// Draws the summing pass over the blocks of a width x height image into
// `sums` (over those marked in the blocks texture alone when `partial`),
// keeping the caller's framebuffer and viewport.
static void image_summary_pass(image_summary *s, int width, int height, bool partial) {
  int sw = (width + IMAGE_SUMMARY_BLOCK - 1) / IMAGE_SUMMARY_BLOCK;
  int sh = (height + IMAGE_SUMMARY_BLOCK - 1) / IMAGE_SUMMARY_BLOCK;
  GLint framebuffer = 0, viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  gl_check();
  glGetIntegerv(GL_VIEWPORT, viewport);
  gl_check();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s->fbo);
  gl_check();
  if (s->width != sw || s->height != sh) {
    glBindRenderbuffer(GL_RENDERBUFFER, s->sums);
    gl_check();
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32UI, sw, sh);
    gl_check();
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl_check();
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              s->sums);
    gl_check();
    s->width = sw;
    s->height = sh;
  }
  glViewport(0, 0, sw, sh);
  gl_check();
  glUseProgram(s->program);
  gl_check();
  glUniform1i(s->partial, partial);
  gl_check();
  shader_quad_draw(s->vao, s->program);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint) framebuffer);
  gl_check();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  gl_check();
}

void image_summary_draw(image_summary *s, int width, int height) {
  s->early = s->marked = s->summed = false;
  GLint unit = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  gl_check();
  if (image_summary_size_ok(width, height)) {
    image_summary_pass(s, width, height, false);
    s->early = true;
    s->early_width = width;
    s->early_height = height;
  }
  glActiveTexture((GLenum) unit);
  gl_check();
}

// Marks in the blocks texture the blocks of the pixels of the runs, so
// that a partial pass sums up those alone; false (logged) when out of
// memory.
static bool image_summary_flags(image_summary *s, int width, int height, const GLint *run_first,
                                const GLsizei *run_count, int runs) {
  int sw = (width + IMAGE_SUMMARY_BLOCK - 1) / IMAGE_SUMMARY_BLOCK;
  int sh = (height + IMAGE_SUMMARY_BLOCK - 1) / IMAGE_SUMMARY_BLOCK;
  size_t n = (size_t) sw * (size_t) sh;
  if (s->flags_size < n) {
    unsigned char *flags = (unsigned char *) realloc(s->flags, n);
    if (!flags) {
      log_error("out of memory reading back the %d x %d iteration image\n", width, height);
      return false;
    }
    s->flags = flags;
    s->flags_size = n;
  }
  memset(s->flags, 0, n);
  const int64_t pixels = (int64_t) width * height;
  for (int r = 0; r < runs; ++r) {
    int64_t k = std::max<int64_t>(run_first[r], 0);
    int64_t end = std::min<int64_t>((int64_t) run_first[r] + run_count[r], pixels);
    // Row by row: the run's pixels in one row lie in one row of blocks.
    while (k < end) {
      int64_t y = k / width, x0 = k % width;
      int64_t x1 = std::min<int64_t>(width, x0 + (end - k));
      unsigned char *row = s->flags + (size_t) (y / IMAGE_SUMMARY_BLOCK) * sw;
      for (int64_t b = x0 / IMAGE_SUMMARY_BLOCK; b <= (x1 - 1) / IMAGE_SUMMARY_BLOCK; ++b)
        row[b] = 1;
      k += x1 - x0;
    }
  }
  glActiveTexture(GL_TEXTURE0 + texture_unit_summary_blocks);
  gl_check();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl_check();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8UI, sw, sh, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, s->flags);
  gl_check();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl_check();
  return true;
}

bool image_summary_mark_changed(image_summary *s, int width, int height, const GLint *run_first,
                                const GLsizei *run_count, int runs) {
  if (s->marked) return true;
  if (!s->early || s->early_width != width || s->early_height != height || runs < 0)
    return false;
  GLint unit = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  gl_check();
  s->marked = image_summary_flags(s, width, height, run_first, run_count, runs);
  glActiveTexture((GLenum) unit);
  gl_check();
  return s->marked;
}

bool image_summary_sum(image_summary *s, int width, int height, const GLint *run_first,
                       const GLsizei *run_count, int runs) {
  // Without the blocks marked, the whole image is summed up again.
  bool partial = image_summary_mark_changed(s, width, height, run_first, run_count, runs);
  s->early = s->marked = s->summed = false;
  if (!image_summary_size_ok(width, height)) return false;
  image_summary_pass(s, width, height, partial);
  s->summed = true;
  return true;
}

result_t image_summary_result(image_summary *s, int width, int height, const GLint *run_first,
                              const GLsizei *run_count, int runs, double *iterations,
                              double *exterior, double *interior, double *glitch) {
  *iterations = *exterior = *interior = *glitch = 0;
  int sw = (width + IMAGE_SUMMARY_BLOCK - 1) / IMAGE_SUMMARY_BLOCK;
  int sh = (height + IMAGE_SUMMARY_BLOCK - 1) / IMAGE_SUMMARY_BLOCK;
  bool summed = s->summed || image_summary_sum(s, width, height, run_first, run_count, runs);
  s->summed = false;
  if (!summed) return result_error;
  size_t count = (size_t) sw * (size_t) sh * 4;
  if (s->texels_size < count) {
    GLuint *texels = (GLuint *) realloc(s->texels, count * sizeof(GLuint));
    if (!texels) {
      log_error("out of memory reading back the %d x %d iteration image\n", width, height);
      return result_error;
    }
    s->texels = texels;
    s->texels_size = count;
  }
  GLint framebuffer = 0, alignment = 4, pack_buffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &framebuffer);
  gl_check();
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  gl_check();
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
  gl_check();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s->fbo);
  gl_check();
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl_check();
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl_check();
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  gl_check();
  glReadPixels(0, 0, sw, sh, GL_RGBA_INTEGER, GL_UNSIGNED_INT, s->texels);
  gl_check();
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  gl_check();
  glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint) pack_buffer);
  gl_check();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint) framebuffer);
  gl_check();
  uint32_t largest = 0;
  uint64_t outside = 0, inside = 0, glitched = 0;
  for (size_t k = 0; k < count; k += 4) {
    largest = std::max(largest, s->texels[k]);
    outside += s->texels[k + 1];
    inside += s->texels[k + 2];
    glitched += s->texels[k + 3];
  }
  float magnitude = 0;
  memcpy(&magnitude, &largest, sizeof magnitude);
  return image_statistics_counts(magnitude, outside, inside, glitched,
                                 (uint64_t) width * (uint64_t) height, iterations, exterior,
                                 interior, glitch);
}

unsigned char *image_erode(const unsigned char *data, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  unsigned char *out = (unsigned char *) malloc((size_t) width * (size_t) height);
  if (!out) {
    log_error("out of memory eroding a %d x %d mask\n", width, height);
    return nullptr;
  }
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      int setcount = 0, totalcount = 0;
      for (int jj = std::max(j - 1, 0); jj <= std::min(j + 1, height - 1); ++jj) {
        for (int ii = std::max(i - 1, 0); ii <= std::min(i + 1, width - 1); ++ii) {
          setcount += data[(size_t) jj * width + ii];
          totalcount += 1;
        }
      }
      out[(size_t) j * width + i] = setcount == totalcount;
    }
  }
  return out;
}

int cmp_pixel(const void *a, const void *b) {
  const pixel *x = (const pixel *) a;
  const pixel *y = (const pixel *) b;
  // NaN iteration values go last so that the order stays total
  bool xnan = std::isnan(x->n), ynan = std::isnan(y->n);
  if (xnan != ynan) return xnan ? 1 : -1;
  if (!xnan && x->n != y->n) return x->n > y->n ? -1 : 1;
  if (x->e != y->e) return x->e > y->e ? -1 : 1;
  if (x->j != y->j) return x->j < y->j ? -1 : 1;
  if (x->i != y->i) return x->i < y->i ? -1 : 1;
  return 0;
}

pixel *image_find_peak_glitches(const float *glitched, const float *iterations,
                                int width, int height, int *count) {
  *count = 0;
  if (width <= 0 || height <= 0) return nullptr;
  const size_t n = (size_t) width * (size_t) height;
  size_t found = 0;
  for (size_t k = 0; k < n; ++k) found += glitched[k] > 0;
  if (found == 0) return nullptr;
  pixel *peaks = (pixel *) malloc(found * sizeof(pixel));
  if (!peaks) {
    log_error("out of memory listing %ld glitched pixels\n", (long) found);
    *count = -1;
    return nullptr;
  }
  size_t m = 0;
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      size_t k = (size_t) j * width + i;
      if (glitched[k] > 0) peaks[m++] = pixel{glitched[k], iterations[k], i, j};
    }
  }
  qsort(peaks, found, sizeof(pixel), cmp_pixel);
  *count = (int) found;
  return peaks;
}
