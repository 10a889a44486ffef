// zoom: the views of a zoom-in sequence about a fixed centre. Frame f has
// radius 128 / 2^f, whatever the radius of the view the sequence began from.
#pragma once

#include <mpfr.h>

struct zoom {
  mpfr_t centerx, centery;  // fixed centre of the sequence
  mpfr_t radius;            // radius of the current frame
  int frame;                // current frame from 0; -1 before the first
  int zoom_frames;          // number of frames
};

void zoom_begin(zoom *s, int frames, const mpfr_t centerx, const mpfr_t centery);
// Advances to the next frame, halving the radius; false when there is none
// (then frame stays at zoom_frames and the radius is unchanged).
bool zoom_next(zoom *s);
void zoom_end(zoom *s);
