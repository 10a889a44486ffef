// zoom: the views of a zoom-in sequence about a fixed centre. By default
// frame f has radius 128 / 2^f, whatever the radius of the view the sequence
// began from. zoom_configure changes the radius of the first frame, the
// number of frames per halving of the radius, or ends the sequence at a
// given radius (the view's); the radius of frame f is always a function of
// f alone, so any frame can be rendered on its own with the radius it has
// in the whole sequence.
#pragma once

#include <mpfr.h>

struct zoom {
  mpfr_t centerx, centery;  // fixed centre of the sequence
  mpfr_t radius;            // radius of the current frame
  int frame;                // current frame from 0; -1 before the first
  int zoom_frames;          // number of frames
  // The radii: frame f has radius anchor * 2^(-(f - anchor_frame) * step),
  // where the anchor is frame 0 at the start radius, or the last frame at
  // the end radius when the sequence ends at a given view.
  mpfr_t anchor;
  int anchor_frame;
  double step;          // halvings of the radius from one frame to the next
  double per_doubling;  // frames per halving of the radius (1 / step)
  bool ends_at_view;    // the last frame has the end radius exactly
  mpfr_t start;         // radius of frame 0
};

void zoom_begin(zoom *s, int frames, const mpfr_t centerx, const mpfr_t centery);
// Sets the radii of the frames. `start` is the radius of frame 0 (null: 128)
// and `per_doubling` the frames per halving (0: 1). With `end` (the view's
// radius) the last frame has exactly that radius and the others step back
// from it by the rate; the frame count then follows from the radii unless
// `frames_given` (then the rate follows instead and `per_doubling` is not
// used). Call before the first zoom_next.
void zoom_configure(zoom *s, const mpfr_t start, double per_doubling, const mpfr_t end,
                    bool frames_given);
// The radius of frame f into `radius` (53 bits, rounding to nearest).
void zoom_radius_at(const zoom *s, int f, mpfr_t radius);
// Advances to the next frame; false when there is none (then frame stays at
// zoom_frames and the radius is unchanged).
bool zoom_next(zoom *s);
// Moves to frame `frame`, before or after the current one, with the radius
// the walk gives it; false (and nothing changed) when the frame is not in
// the sequence.
bool zoom_seek(zoom *s, int frame);
void zoom_end(zoom *s);
