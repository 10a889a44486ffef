// render: the whole state of the render engine in one record. It carries the
// options of the image under way, the GPU objects all stages share (three
// textures, a framebuffer, a query and a ping-pong pair of point buffers),
// one record per GPU stage, the bookkeeping of passes and slices, and the
// idle function that drives the render state machine.
#pragma once

#include <cstdint>

#include <GL/glew.h>
#include <mpfr.h>

#include "logging.h"

// Globals fixed at start-up: distance estimates compiled into the shaders,
// and an OpenGL 4.1 context (double precision) available.
extern bool DE;
extern bool FP64;

struct render_options {
  render_method_t method;
  bool calculate_de;
  bool series_approx;
  mpfr_t centerx;
  mpfr_t centery;
  mpfr_t radius;
  double weight;
  double max_glitch;
  int max_blob;
  double sharpness;
  bool show_de;
  bool show_glitches;
  int width;
  int height;
  int win_width;
  int win_height;
  int slice;
  const char *filename;  // borrowed, for the result line
};

void render_options_init(render_options *o);
void render_options_end(render_options *o);
// Sets the view and chooses the method from the bits a pixel needs.
void render_options_set_location(render_options *o, const mpfr_t cx,
                                 const mpfr_t cy, const mpfr_t r);
void render_options_copy(render_options *o, const render_options *p);
// The method a view of this radius needs at this image height.
render_method_t render_method_for(const mpfr_t radius, int height);

struct render;
struct idlefunc_t {
  void (*f)(render *s);
};

struct slice_table;

struct render {
  bool begun;
  render_options options;
  idlefunc_t idle;
  double escaperadius2;
  GLuint rgb_tex;
  GLuint tex;
  GLuint tex2;
  GLuint fbo;
  GLuint query;
  GLuint vbo[2];
  GLuint active_count;
  struct slice_table *slice_table;
};

void render_begin(render *s);
// Sizes the storage; true when it (re)allocated. `bytes_allocated`, when
// given, receives the total video memory allocated.
bool render_reshape(render *s, int new_width, int new_height, int new_slice,
                    int64_t *bytes_allocated);
void render_end(render *s);
// Bytes of one point buffer for this size, or -1 when it would not fit the
// 32-bit sizes OpenGL takes.
int64_t render_vbo_bytes(int width, int height, int slice);
