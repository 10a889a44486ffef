// fp32_colour: colouring of the iteration image and presentation.
#include "fp32_colour.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fp32_escaped.h"
#include "logging.h"
#include "palette.h"
#include "shader.h"
#include "shaders.h"

// Builds the colouring program from its text with `defines` before it,
// looks up its locations, binds its samplers to their units and points its
// vertex array at the quad.
static void fp32_colour_program_begin(const fp32_colour *s, fp32_colour_program *c,
                                      const char *name, const char *defines) {
  std::string frag = std::string(defines) + fp32_colour_frag;
  c->program = compile_program(name, fp32_colour_vert, nullptr, frag.c_str());
  shader_locate_uniforms(c->program, {{&c->ida0, "ida0"},
                                      {&c->slice_number, "slice_number"},
                                      {&c->slice_coords, "slice_coords"},
                                      {&c->update, "update"},
                                      {&c->update2, "update2"},
                                      {&c->errs, "errs"},
                                      {&c->thickness, "thickness"},
                                      {&c->slicing, "slicing"},
                                      {&c->pending, "pending"},
                                      {&c->palette_n, "palette_n"},
                                      {&c->palette_stops, "palette_stops"},
                                      {&c->palette_period, "palette_period"},
                                      {&c->interior, "interior"},
                                      {&c->supersample, "supersample"}});
  c->pt = glGetAttribLocation(c->program, "pt");
  gl_check();
  glGenVertexArrays(1, &c->vao);
  gl_check();
  glUseProgram(c->program);
  gl_check();
  glUniform1i(c->ida0, texture_unit_iterations);
  gl_check();
  glUniform1i(c->slice_number, texture_unit_slice_numbers);
  gl_check();
  glUniform1i(c->slice_coords, texture_unit_slice_cells);
  gl_check();
  glUseProgram(0);
  gl_check();
  glBindVertexArray(c->vao);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, s->vbo);
  gl_check();
  glVertexAttribPointer(c->pt, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl_check();
  glEnableVertexAttribArray(c->pt);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  glBindVertexArray(0);
  gl_check();
}

// The build of the colouring program for a display: one for partly
// computed images, one for images whose every slice has been computed, and
// one for those that also hold no glitched pixel. Each is built at its
// first use, so that a run compiles only the builds it needs (a one-shot
// render shown only when finished needs one).
static const fp32_colour_program *fp32_colour_program_for(fp32_colour *s, bool own,
                                                          bool glitch_free) {
  fp32_colour_program *c = !own ? &s->quantised : glitch_free ? &s->own_glitch_free : &s->own;
  if (c->program) return c;
  if (!own)
    fp32_colour_program_begin(s, c, "fp32_colour", "");
  else if (!glitch_free)
    fp32_colour_program_begin(s, c, "fp32_colour_own", "#define OWN_VALUES 1\n");
  else
    fp32_colour_program_begin(s, c, "fp32_colour_own_glitch_free",
                              "#define OWN_VALUES 1\n#define NO_GLITCHES 1\n");
  return c;
}

void fp32_colour_begin(fp32_colour *s, GLuint rgb_tex) {
  // The colouring program's builds are made at their first use.
  s->quantised = s->own = s->own_glitch_free = fp32_colour_program{};
  s->program2 = compile_program("fp32_colour2", fp32_colour2_vert, nullptr, fp32_colour2_frag);
  s->rgb2 = glGetUniformLocation(s->program2, "rgb");
  gl_check();
  s->pt2 = glGetAttribLocation(s->program2, "pt");
  gl_check();
  s->program3 = compile_program("fp32_average", fp32_colour2_vert, nullptr, fp32_average_frag);
  s->samples3 = glGetUniformLocation(s->program3, "samples");
  gl_check();
  s->factor3 = glGetUniformLocation(s->program3, "factor");
  gl_check();
  s->pt3 = glGetAttribLocation(s->program3, "pt");
  gl_check();
  glGenVertexArrays(1, &s->vao2);
  gl_check();
  glGenVertexArrays(1, &s->vao3);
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
  } arrays[2] = {{s->vao2, s->pt2}, {s->vao3, s->pt3}};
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
  glUseProgram(s->program2);
  gl_check();
  glUniform1i(s->rgb2, texture_unit_colour);
  gl_check();
  glUseProgram(s->program3);
  gl_check();
  glUniform1i(s->samples3, texture_unit_samples);
  gl_check();
  glUseProgram(0);
  gl_check();
  glGenFramebuffers(1, &s->fbo);
  gl_check();
  fp32_escaped_target(rgb_tex, s->fbo);
  glGenFramebuffers(1, &s->ss_fbo);
  gl_check();
  s->ss_tex = shader_texture_new(texture_unit_samples, GL_NEAREST, GL_NEAREST);
  glActiveTexture(GL_TEXTURE0 + texture_unit_colour);
  gl_check();
  s->ss_width = 0;
  s->ss_height = 0;
  s->clear_rgb[0] = 1;
  s->clear_rgb[1] = 0.7f;
  s->clear_rgb[2] = 0;
  s->early = false;
  glGenBuffers(1, &s->blocks_vbo);
  gl_check();
  s->blocks = nullptr;
  s->blocks_size = 0;
}

void fp32_colour_end(fp32_colour *s) {
  for (fp32_colour_program *c : {&s->quantised, &s->own, &s->own_glitch_free}) {
    glDeleteProgram(c->program);
    gl_check();
    glDeleteVertexArrays(1, &c->vao);
    gl_check();
    glDeleteVertexArrays(1, &c->blocks_vao);
    gl_check();
  }
  glDeleteBuffers(1, &s->blocks_vbo);
  gl_check();
  free(s->blocks);
  s->blocks = nullptr;
  s->blocks_size = 0;
  glDeleteProgram(s->program2);
  gl_check();
  glDeleteProgram(s->program3);
  gl_check();
  glDeleteVertexArrays(1, &s->vao2);
  gl_check();
  glDeleteVertexArrays(1, &s->vao3);
  gl_check();
  glDeleteTextures(1, &s->ss_tex);
  gl_check();
  glDeleteFramebuffers(1, &s->ss_fbo);
  gl_check();
  glDeleteBuffers(1, &s->vbo);
  gl_check();
  glDeleteFramebuffers(1, &s->fbo);
  gl_check();
}

// Fills one framebuffer's colour attachment with the clear colour.
static void fp32_colour_fill(const fp32_colour *s, GLuint fbo, int width, int height) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl_check();
  glViewport(0, 0, width, height);
  gl_check();
  glClearColor(s->clear_rgb[0], s->clear_rgb[1], s->clear_rgb[2], 1);
  gl_check();
  glClear(GL_COLOR_BUFFER_BIT);
  gl_check();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_check();
}

void fp32_colour_clear(fp32_colour *s, int width, int height, const float *interior) {
  const float classic[3] = {1, 0.7f, 0};
  if (!interior) interior = classic;
  for (int k = 0; k < 3; ++k) s->clear_rgb[k] = interior[k];
  s->early = false;
  fp32_colour_fill(s, s->fbo, width, height);
  // Samples that a colouring discards keep their old colour too.
  if (s->ss_width > 0) fp32_colour_fill(s, s->ss_fbo, s->ss_width, s->ss_height);
}

// Gives the sample image storage for width x height samples.
static void fp32_colour_samples(fp32_colour *s, int width, int height) {
  if (s->ss_width == width && s->ss_height == height) return;
  glActiveTexture(GL_TEXTURE0 + texture_unit_samples);
  gl_check();
  glBindTexture(GL_TEXTURE_2D, s->ss_tex);
  gl_check();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  gl_check();
  glActiveTexture(GL_TEXTURE0 + texture_unit_colour);
  gl_check();
  fp32_escaped_target(s->ss_tex, s->ss_fbo);
  s->ss_width = width;
  s->ss_height = height;
  fp32_colour_fill(s, s->ss_fbo, width, height);
}

// The key of a colouring with build `c` of the program.
static fp32_colour_key fp32_colour_key_of(const fp32_colour_program *c, int width, int height,
                                          GLuint errs, float thickness,
                                          const fp32_colour_look *look) {
  fp32_colour_key k;
  memset(&k, 0, sizeof k);  // so that keys compare byte for byte
  const palette *p = look && look->palette ? look->palette : palette_builtin(0);
  k.width = width;
  k.height = height;
  k.program = c->program;
  k.errs = (int) errs;
  k.thickness = thickness;
  k.palette_n = p->n;
  memcpy(k.palette_stops, p->stops, sizeof p->stops[0] * (size_t) p->n);
  k.palette_period = p->period;
  memcpy(k.interior, look && look->interior ? look->interior : p->interior, sizeof k.interior);
  k.pending = look && look->pending;
  k.supersample = look && look->supersample > 1 ? look->supersample : 1;
  return k;
}

// Uploads the palette, the interior colour and the pending flag.
static void fp32_colour_set_look(const fp32_colour_program *s, const fp32_colour_key *k) {
  glUniform1i(s->palette_n, k->palette_n);
  gl_check();
  glUniform3fv(s->palette_stops, k->palette_n, &k->palette_stops[0][0]);
  gl_check();
  glUniform1f(s->palette_period, k->palette_period);
  gl_check();
  glUniform3fv(s->interior, 1, k->interior);
  gl_check();
  glUniform1i(s->pending, k->pending);
  gl_check();
  glUniform1i(s->supersample, k->supersample);
  gl_check();
}

void fp32_colour_do(fp32_colour *s, int win_width, int win_height, int width, int height,
                    bool update, bool update2, GLuint errs, float thickness, int slice,
                    int slice_n, const fp32_colour_look *look) {
  fp32_colour_paint(s, width, height, update, update2, errs, thickness, slice, slice_n, look);
  fp32_colour_show(s, win_width, win_height, width, height, look);
}

// Puts the marked blocks of a width x height image into the blocks
// buffer, each row's runs of adjacent marked blocks as two triangles, with
// the quad's coordinates at their corners, and points `c`'s blocks vertex
// array at it; returns the number of vertices, or -1 when there is no
// memory for them. The runs cover the same pixels as their blocks would,
// in far fewer triangles: a software renderer sets up and bins every
// triangle on the host, and the blocks of the pixels left running after a
// first block lie mostly side by side in rows.
static int fp32_colour_blocks(fp32_colour *s, fp32_colour_program *c, int width, int height,
                              const unsigned char *changed, int changed_width,
                              int changed_height, int block) {
  size_t runs = 0;
  for (int by = 0; by < changed_height; ++by) {
    const unsigned char *row = changed + (size_t) by * changed_width;
    for (int bx = 0; bx < changed_width; ++bx) runs += row[bx] && (bx == 0 || !row[bx - 1]);
  }
  size_t floats = runs * 6 * 4;
  if (s->blocks_size < floats) {
    float *blocks = (float *) realloc(s->blocks, floats * sizeof(float));
    if (!blocks) return -1;
    s->blocks = blocks;
    s->blocks_size = floats;
  }
  float *v = s->blocks;
  for (int by = 0; by < changed_height; ++by) {
    const unsigned char *row = changed + (size_t) by * changed_width;
    for (int bx = 0; bx < changed_width; ++bx) {
      if (!row[bx]) continue;
      int end = bx + 1;
      while (end < changed_width && row[end]) ++end;
      // The corners in texture units, as the quad has them there: x = 2u - 1.
      float u0 = (float) (bx * block) / (float) width;
      float u1 = (float) std::min(end * block, width) / (float) width;
      float v0 = (float) (by * block) / (float) height;
      float v1 = (float) std::min((by + 1) * block, height) / (float) height;
      const float corners[6][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u0, v1}, {u1, v0}, {u1, v1}};
      for (const auto &p : corners) {
        *v++ = 2 * p[0] - 1;
        *v++ = 2 * p[1] - 1;
        *v++ = p[0];
        *v++ = p[1];
      }
      bx = end;  // row[end], past the run, is not marked
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, s->blocks_vbo);
  gl_check();
  glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr) (floats * sizeof(float)), s->blocks,
               GL_STREAM_DRAW);
  gl_check();
  if (!c->blocks_vao) {
    glGenVertexArrays(1, &c->blocks_vao);
    gl_check();
    glBindVertexArray(c->blocks_vao);
    gl_check();
    glVertexAttribPointer(c->pt, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl_check();
    glEnableVertexAttribArray(c->pt);
    gl_check();
    glBindVertexArray(0);
    gl_check();
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  return (int) (runs * 6);
}

// Colours the image with build `c` of the program, of key `k`; with
// `vertices` >= 0 only the blocks its blocks vertex array holds.
static void fp32_colour_pass(fp32_colour *s, const fp32_colour_program *c,
                             const fp32_colour_key *k, bool update, bool update2, int slice,
                             int slice_n, int vertices = -1) {
  int width = k->width, height = k->height, n = k->supersample;
  if (n > 1) fp32_colour_samples(s, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, n > 1 ? s->ss_fbo : s->fbo);
  gl_check();
  glViewport(0, 0, width, height);
  gl_check();
  glUseProgram(c->program);
  gl_check();
  fp32_colour_set_look(c, k);
  glUniform1i(c->update, update);
  gl_check();
  glUniform1i(c->update2, update2);
  gl_check();
  glUniform1i(c->errs, k->errs);
  gl_check();
  glUniform1f(c->thickness, k->thickness);
  gl_check();
  glUniform2i(c->slicing, slice_n, slice);
  gl_check();
  if (vertices < 0) {
    shader_quad_draw(c->vao, c->program);
  } else {
    glBindVertexArray(c->blocks_vao);
    gl_check();
    glDrawArrays(GL_TRIANGLES, 0, vertices);
    gl_check();
    glBindVertexArray(0);
    gl_check();
    glUseProgram(0);
    gl_check();
  }
  if (n > 1) {
    // Each output pixel is the mean of its n x n samples.
    glBindFramebuffer(GL_FRAMEBUFFER, s->fbo);
    gl_check();
    glViewport(0, 0, width / n, height / n);
    gl_check();
    glUseProgram(s->program3);
    gl_check();
    glUniform1i(s->factor3, n);
    gl_check();
    shader_quad_draw(s->vao3, s->program3);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_check();
  glViewport(0, 0, width, height);
  gl_check();
}

void fp32_colour_paint(fp32_colour *s, int width, int height, bool update, bool update2,
                       GLuint errs, float thickness, int slice, int slice_n,
                       const fp32_colour_look *look, const unsigned char *changed,
                       int changed_width, int changed_height, int block) {
  // Once every slice of the pass has been computed (slice_n has counted
  // them all), each pixel is its own representative and the lattice
  // spacing is 1, whatever update2 says.
  const fp32_colour_program *c = fp32_colour_program_for(
      s, update2 || slice_n >= (1 << (2 * slice)), look && look->glitch_free);
  fp32_colour_key k = fp32_colour_key_of(c, width, height, errs, thickness, look);
  // A pixel's colour is its own texel's alone in the build for finished
  // images free of glitches with distance estimates: those outside the
  // changed blocks keep the colour the early colouring gave them. The
  // blocks are drawn as triangles: a software rasteriser would run the
  // whole program even for fragments it discards.
  bool partial = changed && block > 0 && s->early && c == &s->own_glitch_free && DE &&
                 memcmp(&k, &s->early_key, sizeof k) == 0 &&
                 changed_width == (width + block - 1) / block &&
                 changed_height == (height + block - 1) / block;
  s->early = false;
  int vertices = partial ? fp32_colour_blocks(s, &s->own_glitch_free, width, height, changed,
                                              changed_width, changed_height, block)
                         : -1;
  fp32_colour_pass(s, c, &k, update, update2, slice, slice_n, vertices);
}

bool fp32_colour_paint_early(fp32_colour *s, int width, int height, GLuint errs, float thickness,
                             const fp32_colour_look *look) {
  s->early = false;
  if (!DE || !look || !look->glitch_free) return false;
  const fp32_colour_program *c = fp32_colour_program_for(s, true, true);
  fp32_colour_key k = fp32_colour_key_of(c, width, height, errs, thickness, look);
  fp32_colour_pass(s, c, &k, false, true, 0, 0);
  s->early = true;
  s->early_key = k;
  return true;
}

void fp32_colour_show(fp32_colour *s, int win_width, int win_height, int width, int height,
                      const fp32_colour_look *look) {
  int n = look && look->supersample > 1 ? look->supersample : 1;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_check();
  glActiveTexture(GL_TEXTURE0 + texture_unit_colour);
  gl_check();
  // Mipmaps serve only a window smaller than the image. Without them the
  // presentation samples the image itself, exactly as it does at 1:1 or
  // magnified, and a large image is not reduced at every display.
  bool minified = win_width < width / n || win_height < height / n;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, minified ? 1000 : 0);
  gl_check();
  // A window of the image's own size samples every texel at its centre,
  // where linear filtering gives the texel itself: nearest sampling shows
  // exactly the same pixels, and spares a software renderer the filter's
  // arithmetic over the whole window at every display.
  bool one_to_one = win_width == width / n && win_height == height / n;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  one_to_one ? GL_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
  gl_check();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, one_to_one ? GL_NEAREST : GL_LINEAR);
  gl_check();
  if (minified) {
    glGenerateMipmap(GL_TEXTURE_2D);
    gl_check();
  }
  glViewport(0, 0, win_width, win_height);
  gl_check();
  shader_quad_draw(s->vao2, s->program2);
  glViewport(0, 0, width, height);
  gl_check();
}
