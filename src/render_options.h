// render_options: what to render. The view (an arbitrary-precision centre
// and radius), the method its depth needs, the image and window sizes, the
// slice depth and the calculation and colouring settings. The program's
// main module owns one; the user-interface poll changes it as the user
// acts, and the render engine compares it with the copy it works from to
// decide when an image must start anew.
#pragma once

#include <mpfr.h>

#include "logging.h"

struct render_options {
  render_method_t method;
  bool calculate_de;
  bool series_approx;
  bool rebase;  // perturbed records go back to the orbit's start where closer
  bool bla;     // perturbed records take merged linear steps where valid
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
  // Samples per output pixel on each side (0 counts as 1): width and height
  // above count samples, the saved image is width / supersample wide.
  int supersample;
  // Colouring: the palettes the interactive key cycles through (borrowed;
  // null: the classic palette alone), the one in use, and an interior colour
  // that overrides the palette's when interior_set.
  const struct palette *palettes;
  int palettes_n;
  int palette;
  bool interior_set;
  float interior[3];
};

void render_options_init(render_options *o);
void render_options_end(render_options *o);
// Sets the view and chooses the method from the bits a pixel needs.
void render_options_set_location(render_options *o, const mpfr_t cx,
                                 const mpfr_t cy, const mpfr_t r);
void render_options_copy(render_options *o, const render_options *p);
// The method a view of this radius needs at this image height.
render_method_t render_method_for(const mpfr_t radius, int height);
// The supersampling factor, at least 1.
int render_options_supersample(const render_options *o);
// The size of the saved (and shown) image: the sample size divided by the
// supersampling factor.
int render_options_output_width(const render_options *o);
int render_options_output_height(const render_options *o);
// The palette in use.
const struct palette *render_options_palette(const render_options *o);
