// tiling: cuts one large image into a grid of tiles, each rendered as an
// ordinary image of the configured size, and yields the view of each tile in
// reading order (row 0 is the top of the picture, columns from the left).
// The whole image is (width * tiled_cols) x (height * tiled_rows) pixels.
#pragma once

#include <mpfr.h>

struct tiling {
  int width, height;                   // size of one tile in pixels
  mpfr_t centerx, centery, radius;     // view of the current tile
  int col, row;                        // current tile, from 0
  int tiled_cols, tiled_rows;          // grid size
  mpfr_t tiled_centerx, tiled_centery, tiled_radius;  // view of the whole image
};

// Starts a cols x rows tiling of the given view; no tile is current until
// the first tiling_next.
void tiling_begin(tiling *s, int cols, int rows, int width, int height,
                  const mpfr_t centerx, const mpfr_t centery, const mpfr_t radius);
// Advances to the next tile and sets its view; false when there is none
// (then the state stays exhausted: col 0, row tiled_rows).
bool tiling_next(tiling *s);
// Makes tile `index` (reading order, from 0) current and sets its view, as
// the index-th tiling_next after tiling_begin would; false when there is no
// such tile (the state is then unchanged). Later tiling_next calls go on
// from it.
bool tiling_seek(tiling *s, long long index);
void tiling_end(tiling *s);
