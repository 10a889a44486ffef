// render_options: the description of an image, and the method choice by depth.
#include "render_options.h"

#include <cstring>

#include "palette.h"
#include "shader.h"
#include "utility.h"

// Zeroing comes first because it would wipe the mpfr fields if run after mpfr_init2. It leaves the
// palettes null and supersample 0, which the accessors read as the built-in palette and a factor
// of 1. The three mpfr values start as NaN until a location is set or copied in.
void render_options_init(render_options *o) {
  memset((void *) o, 0, sizeof(*o));
  o->rebase = true;
  o->bla = true;
  mpfr_init2(o->centerx, 53);
  mpfr_init2(o->centery, 53);
  mpfr_init2(o->radius, 53);
}

void render_options_end(render_options *o) {
  mpfr_clear(o->centerx);
  mpfr_clear(o->centery);
  mpfr_clear(o->radius);
}

// Thresholds are the stored fraction bits of float and double: 23 bits still gives fp32, 24 gives
// fp64 and 53 gives fpxx. With FP64 off, the radius is not looked at.
render_method_t render_method_for(const mpfr_t radius, int height) {
  if (!FP64) return render_method_fp32;
  int bits = pxbits(radius, height);
  if (bits <= 23) return render_method_fp32;
  if (bits <= 52) return render_method_fp64;
  return render_method_fpxx;
}

int render_options_supersample(const render_options *o) {
  return o->supersample > 1 ? o->supersample : 1;
}

// Integer division drops a remainder: 1921 samples at factor 2 give 960 pixels.
int render_options_output_width(const render_options *o) {
  return o->width / render_options_supersample(o);
}

int render_options_output_height(const render_options *o) {
  return o->height / render_options_supersample(o);
}

const palette *render_options_palette(const render_options *o) {
  if (!o->palettes || o->palettes_n <= 0) return palette_builtin(0);
  int i = o->palette % o->palettes_n;
  // The remainder takes the sign of the dividend, so a negative index needs the extra step: with 5
  // palettes, 7 picks 2, while -1 stays -1 and becomes 4.
  return &o->palettes[i < 0 ? i + o->palettes_n : i];
}

void render_options_set_location(render_options *o, const mpfr_t cx,
                                 const mpfr_t cy, const mpfr_t r) {
  // Reads the height already in `o`, so set that first; a later change of height does not revise
  // the method.
  o->method = render_method_for(r, o->height);
  utility_copy(o->centerx, cx);
  utility_copy(o->centery, cy);
  utility_copy(o->radius, r);
}

// Goes field by field because an mpfr_t points at its own digits: a plain struct assignment would
// make both records clear the same memory. Both must have been through render_options_init, and a
// new option has to be added here by hand.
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
  o->rebase = p->rebase;
  o->bla = p->bla;
  o->slice = p->slice;
  o->supersample = p->supersample;
  o->palettes = p->palettes;
  o->palettes_n = p->palettes_n;
  o->palette = p->palette;
  o->interior_set = p->interior_set;
  for (int k = 0; k < 3; ++k) o->interior[k] = p->interior[k];
  utility_copy(o->centerx, p->centerx);
  utility_copy(o->centery, p->centery);
  utility_copy(o->radius, p->radius);
}
