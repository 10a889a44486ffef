// render: render options, and the creation, sizing and release of the GPU
// objects shared by every stage.
#include "render.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "slice.h"
#include "stopwatch.h"
#include "utility.h"

bool DE = true;
bool FP64 = true;

void render_options_init(render_options *o) {
  memset((void *) o, 0, sizeof(*o));
  mpfr_init2(o->centerx, 53);
  mpfr_init2(o->centery, 53);
  mpfr_init2(o->radius, 53);
}

void render_options_end(render_options *o) {
  mpfr_clear(o->centerx);
  mpfr_clear(o->centery);
  mpfr_clear(o->radius);
}

render_method_t render_method_for(const mpfr_t radius, int height) {
  if (!FP64) return render_method_fp32;
  int bits = pxbits(radius, height);
  if (bits <= 23) return render_method_fp32;
  if (bits <= 52) return render_method_fp64;
  return render_method_fpxx;
}

void render_options_set_location(render_options *o, const mpfr_t cx,
                                 const mpfr_t cy, const mpfr_t r) {
  o->method = render_method_for(r, o->height);
  mpfr_set_prec(o->centerx, mpfr_get_prec(cx));
  mpfr_set_prec(o->centery, mpfr_get_prec(cy));
  mpfr_set_prec(o->radius, mpfr_get_prec(r));
  mpfr_set(o->centerx, cx, MPFR_RNDN);
  mpfr_set(o->centery, cy, MPFR_RNDN);
  mpfr_set(o->radius, r, MPFR_RNDN);
}

void render_options_copy(render_options *o, const render_options *p) {
  o->method = p->method;
  o->calculate_de = p->calculate_de;
  o->weight = p->weight;
  o->max_glitch = p->max_glitch;
  o->max_blob = p->max_blob;
  o->sharpness = p->sharpness;
  o->show_de = p->show_de;
  o->show_glitches = p->show_glitches;
  o->width = p->width;
  o->height = p->height;
  o->win_width = p->win_width;
  o->win_height = p->win_height;
  o->series_approx = p->series_approx;
  o->slice = p->slice;
  mpfr_set_prec(o->centerx, mpfr_get_prec(p->centerx));
  mpfr_set_prec(o->centery, mpfr_get_prec(p->centery));
  mpfr_set_prec(o->radius, mpfr_get_prec(p->radius));
  mpfr_set(o->centerx, p->centerx, MPFR_RNDN);
  mpfr_set(o->centery, p->centery, MPFR_RNDN);
  mpfr_set(o->radius, p->radius, MPFR_RNDN);
}

int64_t render_vbo_bytes(int width, int height, int slice) {
  // Each step must stay a positive 32-bit signed size (GLsizei), since the
  // buffers are allocated with that type.
  int64_t n = (int64_t) (width >> slice) * (int64_t) (height >> slice);
  if (n <= 0 || n > INT32_MAX) return -1;
  int64_t bytes = n * (DE ? 9 : 7);
  for (int k = 0; k < 4; ++k) {
    if (bytes <= 0 || bytes > INT32_MAX) return -1;
    if (k < 3) bytes *= 2;
  }
  return bytes;
}

void render_begin(render *s) {
  if (s->begun) return;
  memset((void *) s, 0, sizeof(*s));
  render_options_init(&s->options);
  s->escaperadius2 = 524288.0 * std::log(2.0);
  // Float outputs must never be clamped to 0..1. Core profiles reject the
  // vertex and fragment targets, so their error is fetched and dropped.
  glClampColor(GL_CLAMP_VERTEX_COLOR, GL_FALSE);
  glGetError();
  gl_check();
  glClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
  gl_check();
  glClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
  glGetError();
  gl_check();
  glGenTextures(1, &s->rgb_tex);
  gl_check();
  glActiveTexture(GL_TEXTURE0);
  gl_check();
  glBindTexture(GL_TEXTURE_2D, s->rgb_tex);
  gl_check();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  gl_check();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl_check();
  GLuint *nearest[2] = {&s->tex, &s->tex2};
  for (int k = 0; k < 2; ++k) {
    glGenTextures(1, nearest[k]);
    gl_check();
    glActiveTexture(GL_TEXTURE1 + k);
    gl_check();
    glBindTexture(GL_TEXTURE_2D, *nearest[k]);
    gl_check();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_check();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_check();
  }
  glGenFramebuffers(1, &s->fbo);
  gl_check();
  glGenQueries(1, &s->query);
  gl_check();
  glGenBuffers(2, s->vbo);
  gl_check();
  s->slice_table = slice_table_new();
  s->idle.f = nullptr;
  s->begun = true;
}

bool render_reshape(render *s, int new_width, int new_height, int new_slice,
                    int64_t *bytes_allocated) {
  if (new_width == s->options.width && new_height == s->options.height &&
      new_slice == s->options.slice)
    return false;
  int64_t vbo_bytes = render_vbo_bytes(new_width, new_height, new_slice);
  if (vbo_bytes <= 0) {
    // main checks the size before start-up, so this is a last resort.
    log_fatal("--size is too big for my tiny GLsizei, try increasing --slice\n");
    exit(1);
  }
  int64_t n = (int64_t) (new_width >> new_slice) * (new_height >> new_slice);
  for (int k = 0; k < 2; ++k) {
    glBindBuffer(GL_ARRAY_BUFFER, s->vbo[k]);
    gl_check();
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr) vbo_bytes, nullptr, GL_DYNAMIC_COPY);
    gl_check();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl_check();
  }
  glActiveTexture(GL_TEXTURE0);
  gl_check();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, new_width, new_height, 0, GL_RGB,
               GL_UNSIGNED_BYTE, nullptr);
  gl_check();
  glActiveTexture(GL_TEXTURE1);
  gl_check();
  glTexImage2D(GL_TEXTURE_2D, 0, DE ? GL_RGB32F : GL_RG32F, new_width, new_height,
               0, DE ? GL_RGB : GL_RG, GL_FLOAT, nullptr);
  gl_check();
  glActiveTexture(GL_TEXTURE2);
  gl_check();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, new_width >> new_slice,
               new_height >> new_slice, 0, GL_RGBA, GL_FLOAT, nullptr);
  gl_check();
  if (bytes_allocated) {
    int64_t w = new_width, h = new_height;
    *bytes_allocated = 4 * w * h + 4 * (DE ? 3 : 2) * w * h + 16 * n + 2 * vbo_bytes;
  }
  return true;
}

void render_end(render *s) {
  render_options_end(&s->options);
  glDeleteTextures(1, &s->rgb_tex);
  gl_check();
  glDeleteTextures(1, &s->tex);
  gl_check();
  glDeleteTextures(1, &s->tex2);
  gl_check();
  glDeleteFramebuffers(1, &s->fbo);
  gl_check();
  glDeleteQueries(1, &s->query);
  gl_check();
  glDeleteBuffers(2, s->vbo);
  gl_check();
  if (s->slice_table) slice_table_delete(s->slice_table);
  s->slice_table = nullptr;
}
