// zoom: the frames of a zoom-in sequence, halving the radius each time.
#include "zoom.h"

#include "utility.h"

void zoom_begin(zoom *s, int frames, const mpfr_t centerx, const mpfr_t centery) {
  mpfr_inits2(53, s->centerx, s->centery, s->radius, (mpfr_ptr) nullptr);
  s->frame = -1;
  s->zoom_frames = frames;
  utility_copy(s->centerx, centerx);
  utility_copy(s->centery, centery);
  // Halved before the first frame, which therefore has radius 128.
  mpfr_set_ui(s->radius, 256, MPFR_RNDN);
}

bool zoom_next(zoom *s) {
  if (s->frame >= s->zoom_frames) return false;
  s->frame += 1;
  if (s->frame < s->zoom_frames) {
    mpfr_div_2ui(s->radius, s->radius, 1, MPFR_RNDN);
    return true;
  }
  return false;
}

void zoom_end(zoom *s) {
  mpfr_clears(s->centerx, s->centery, s->radius, (mpfr_ptr) nullptr);
}
