// tiling: the views of the tiles of one large image, in reading order.
#include "tiling.h"

#include "utility.h"

void tiling_begin(tiling *s, int cols, int rows, int width, int height,
                  const mpfr_t centerx, const mpfr_t centery, const mpfr_t radius) {
  mpfr_inits2(53, s->centerx, s->centery, s->radius, s->tiled_centerx, s->tiled_centery,
              s->tiled_radius, (mpfr_ptr) nullptr);
  s->width = width;
  s->height = height;
  s->tiled_cols = cols;
  s->tiled_rows = rows;
  s->col = -1;
  s->row = 0;
  utility_copy(s->tiled_centerx, centerx);
  utility_copy(s->tiled_centery, centery);
  utility_copy(s->tiled_radius, radius);
}

// Sets the current tile's view from its column and row.
static void tiling_place(tiling *s) {
  // The tile's centre is the point of the whole image under its middle
  // pixel position. The whole image's size and the positions in it are
  // doubles: a grid of millions of tiles still has a size (and no product
  // of two ints wraps around).
  double whole_width = (double) s->width * s->tiled_cols;
  double whole_height = (double) s->height * s->tiled_rows;
  pixel_coordinate(s->centerx, s->centery, whole_width, whole_height, s->tiled_centerx,
                   s->tiled_centery, s->tiled_radius, (s->col + 0.5) * s->width,
                   (s->row + 0.5) * s->height);
  mpfr_div_si(s->radius, s->tiled_radius, s->tiled_rows, MPFR_RNDN);
}

bool tiling_next(tiling *s) {
  // Once exhausted (or for an empty grid) there is never another tile; without
  // this a further call would step into a row below the picture.
  if (s->tiled_cols <= 0 || s->tiled_rows <= 0 || s->row >= s->tiled_rows) return false;
  s->col += 1;
  if (s->col >= s->tiled_cols) {
    s->col = 0;
    s->row += 1;
    if (s->row >= s->tiled_rows) return false;
  }
  tiling_place(s);
  return true;
}

bool tiling_seek(tiling *s, long long index) {
  if (s->tiled_cols <= 0 || s->tiled_rows <= 0 || index < 0 ||
      index >= (long long) s->tiled_cols * s->tiled_rows)
    return false;
  s->col = (int) (index % s->tiled_cols);
  s->row = (int) (index / s->tiled_cols);
  tiling_place(s);
  return true;
}

void tiling_end(tiling *s) {
  mpfr_clears(s->centerx, s->centery, s->radius, s->tiled_centerx, s->tiled_centery,
              s->tiled_radius, (mpfr_ptr) nullptr);
}
