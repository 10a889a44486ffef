// zoom: the frames of a zoom-in sequence, their radii a geometric series.
#include "zoom.h"

#include <cmath>

#include "utility.h"

// The largest frame count a sequence that ends at the view may take: beyond
// it the count would not fit the frame numbers, let alone a disk.
static const double zoom_frames_max = 1e9;

void zoom_begin(zoom *s, int frames, const mpfr_t centerx, const mpfr_t centery) {
  mpfr_inits2(53, s->centerx, s->centery, s->radius, s->anchor, s->start, (mpfr_ptr) nullptr);
  s->frame = -1;
  s->zoom_frames = frames;
  utility_copy(s->centerx, centerx);
  utility_copy(s->centery, centery);
  mpfr_set_ui(s->start, 128, MPFR_RNDN);
  mpfr_set_ui(s->anchor, 128, MPFR_RNDN);
  s->anchor_frame = 0;
  s->step = 1;
  s->per_doubling = 1;
  s->ends_at_view = false;
  // Halved before the first frame, which therefore has radius 128.
  mpfr_set_ui(s->radius, 256, MPFR_RNDN);
}

void zoom_configure(zoom *s, const mpfr_t start, double per_doubling, const mpfr_t end,
                    bool frames_given) {
  if (start) mpfr_set(s->start, start, MPFR_RNDN);
  s->per_doubling = per_doubling > 0 ? per_doubling : 1;
  s->step = 1 / s->per_doubling;
  mpfr_set(s->anchor, s->start, MPFR_RNDN);
  s->anchor_frame = 0;
  s->ends_at_view = end != nullptr;
  if (!end) return;
  // Halvings from the start radius down to the end radius.
  mpfr_temp ratio(53);
  mpfr_div(ratio, s->start, end, MPFR_RNDN);
  mpfr_log2(ratio, ratio, MPFR_RNDN);
  double halvings = mpfr_get_d(ratio, MPFR_RNDN);
  if (!frames_given) {
    // Enough frames to reach the start radius or beyond; a start at or
    // inside the view gives the view alone.
    double f = halvings > 0 ? std::ceil(halvings * s->per_doubling - 1e-9) + 1 : 1;
    s->zoom_frames = (int) std::fmin(f, zoom_frames_max);
  } else if (s->zoom_frames > 1) {
    s->step = halvings / (s->zoom_frames - 1);
    s->per_doubling = s->step != 0 ? 1 / s->step : 0;
  }
  mpfr_set(s->anchor, end, MPFR_RNDN);
  s->anchor_frame = s->zoom_frames - 1;
}

void zoom_radius_at(const zoom *s, int f, mpfr_t radius) {
  // The anchor frame gets the anchor radius exactly: 2^0 is 1.
  mpfr_temp e(53);
  mpfr_set_d(e, -(double) (f - s->anchor_frame) * s->step, MPFR_RNDN);
  mpfr_exp2(e, e, MPFR_RNDN);
  mpfr_mul(radius, s->anchor, e, MPFR_RNDN);
}

bool zoom_next(zoom *s) {
  if (s->frame >= s->zoom_frames) return false;
  s->frame += 1;
  if (s->frame < s->zoom_frames) {
    zoom_radius_at(s, s->frame, s->radius);
    return true;
  }
  return false;
}

void zoom_end(zoom *s) {
  mpfr_clears(s->centerx, s->centery, s->radius, s->anchor, s->start, (mpfr_ptr) nullptr);
}

bool zoom_seek(zoom *s, int frame) {
  if (frame < 0 || frame >= s->zoom_frames) return false;
  // The radius is a function of the frame alone, as the walk computes it.
  s->frame = frame;
  zoom_radius_at(s, frame, s->radius);
  return true;
}
