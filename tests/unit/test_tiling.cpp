// Tiles of a large image and frames of a zoom sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tiling.h"
#include "utility.h"
#include "zoom.h"

namespace {

struct tile_view {
  int col, row;
  double x, y, r;
};

// Runs a whole tiling and returns the views it yields (at most 100).
std::vector<tile_view> tiles_of(int cols, int rows, int width, int height, double cx, double cy,
                                double r, mpfr_prec_t prec = 53) {
  mpfr_temp mcx(prec), mcy(prec), mr(53);
  mpfr_set_d(mcx, cx, MPFR_RNDN);
  mpfr_set_d(mcy, cy, MPFR_RNDN);
  mpfr_set_d(mr, r, MPFR_RNDN);
  tiling t;
  tiling_begin(&t, cols, rows, width, height, mcx, mcy, mr);
  std::vector<tile_view> tiles;
  while (tiles.size() < 100 && tiling_next(&t))
    tiles.push_back({t.col, t.row, mpfr_get_d(t.centerx, MPFR_RNDN),
                     mpfr_get_d(t.centery, MPFR_RNDN), mpfr_get_d(t.radius, MPFR_RNDN)});
  // Exhausted: the state stays put and no further tile appears.
  EXPECT_EQ(t.col, 0);
  EXPECT_EQ(t.row, rows);
  EXPECT_FALSE(tiling_next(&t));
  EXPECT_FALSE(tiling_next(&t));
  EXPECT_EQ(t.col, 0);
  EXPECT_EQ(t.row, rows);
  tiling_end(&t);
  return tiles;
}

TEST(tiling, one_by_one_is_the_whole_view) {
  std::vector<tile_view> tiles = tiles_of(1, 1, 320, 180, -0.75, 0.1, 1.5);
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0].col, 0);
  EXPECT_EQ(tiles[0].row, 0);
  EXPECT_DOUBLE_EQ(tiles[0].x, -0.75);
  EXPECT_DOUBLE_EQ(tiles[0].y, 0.1);
  EXPECT_DOUBLE_EQ(tiles[0].r, 1.5);
}

TEST(tiling, two_by_two_in_reading_order) {
  std::vector<tile_view> tiles = tiles_of(2, 2, 100, 100, 0, 0, 2);
  const tile_view expect[] = {
      {0, 0, -1, 1, 1}, {1, 0, 1, 1, 1}, {0, 1, -1, -1, 1}, {1, 1, 1, -1, 1}};
  ASSERT_EQ(tiles.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(tiles[k].col, expect[k].col) << k;
    EXPECT_EQ(tiles[k].row, expect[k].row) << k;
    EXPECT_DOUBLE_EQ(tiles[k].x, expect[k].x) << k;
    EXPECT_DOUBLE_EQ(tiles[k].y, expect[k].y) << k;
    EXPECT_DOUBLE_EQ(tiles[k].r, expect[k].r) << k;
  }
}

TEST(tiling, three_columns_one_row_keeps_the_radius) {
  // Whole image 300 x 100 at radius 2: a tile is 4/3 wide in the plane.
  std::vector<tile_view> tiles = tiles_of(3, 1, 100, 100, 0.5, 0.25, 2);
  ASSERT_EQ(tiles.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(tiles[k].col, k);
    EXPECT_EQ(tiles[k].row, 0);
    EXPECT_NEAR(tiles[k].x, 0.5 + (k - 1) * 4.0, 1e-15) << k;
    EXPECT_DOUBLE_EQ(tiles[k].y, 0.25) << k;
    EXPECT_DOUBLE_EQ(tiles[k].r, 2) << k;
  }
}

TEST(tiling, rectangular_tiles_and_rows) {
  // Two rows of 3 tiles of 160 x 90: whole image 480 x 180 at radius 1.
  std::vector<tile_view> tiles = tiles_of(3, 2, 160, 90, 0, 0, 1);
  ASSERT_EQ(tiles.size(), 6u);
  const double tile_w = 2.0 * 160 / 180;  // width of one tile in the plane
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(tiles[k].col, k % 3);
    EXPECT_EQ(tiles[k].row, k / 3);
    EXPECT_NEAR(tiles[k].x, (k % 3 - 1) * tile_w, 1e-15) << k;
    EXPECT_NEAR(tiles[k].y, k / 3 == 0 ? 0.5 : -0.5, 1e-15) << k;
    EXPECT_DOUBLE_EQ(tiles[k].r, 0.5) << k;
  }
}

TEST(tiling, empty_grid_yields_nothing) {
  for (auto grid : {std::make_pair(0, 2), std::make_pair(2, 0), std::make_pair(-1, -1)}) {
    mpfr_temp x(53), y(53), r(53);
    mpfr_set_d(x, 0, MPFR_RNDN);
    mpfr_set_d(y, 0, MPFR_RNDN);
    mpfr_set_d(r, 2, MPFR_RNDN);
    tiling t;
    tiling_begin(&t, grid.first, grid.second, 100, 100, x, y, r);
    EXPECT_FALSE(tiling_next(&t)) << grid.first << "x" << grid.second;
    EXPECT_FALSE(tiling_next(&t)) << grid.first << "x" << grid.second;
    tiling_end(&t);
  }
}

TEST(tiling, tile_centres_carry_the_whole_view_precision) {
  mpfr_temp x(300), y(200), r(53);
  // A centre that a double cannot hold: the tile centres must keep it.
  mpfr_set_str(x, "-1.7490000000000000000000000000000000000000000001", 10, MPFR_RNDN);
  mpfr_set_str(y, "0.0000000000000000000000000000000000000000000001", 10, MPFR_RNDN);
  mpfr_set_str(r, "1e-40", 10, MPFR_RNDN);
  tiling t;
  tiling_begin(&t, 2, 2, 64, 64, x, y, r);
  EXPECT_EQ(mpfr_get_prec(t.tiled_centerx), 300);
  EXPECT_EQ(mpfr_get_prec(t.tiled_centery), 200);
  ASSERT_TRUE(tiling_next(&t));
  EXPECT_EQ(mpfr_get_prec(t.centerx), 308);
  EXPECT_EQ(mpfr_get_prec(t.centery), 208);
  // Tile (0, 0) lies half a tile left of and above the whole centre: half the
  // tile height, r / 2, each way.
  mpfr_temp d(400);
  mpfr_sub(d, t.centerx, x, MPFR_RNDN);
  EXPECT_NEAR(mpfr_get_d(d, MPFR_RNDN) / 1e-40, -0.5, 1e-12);
  mpfr_sub(d, t.centery, y, MPFR_RNDN);
  EXPECT_NEAR(mpfr_get_d(d, MPFR_RNDN) / 1e-40, 0.5, 1e-12);
  EXPECT_NEAR(mpfr_get_d(t.radius, MPFR_RNDN) / 0.5e-40, 1.0, 1e-15);
  tiling_end(&t);
}

// Seeking a tile by its index gives the view that walking there gives, and
// places tiles of grids whose whole width is beyond an int: tile 0 of two
// million 1280-pixel columns lies 1.28e9 pixels (7.11e6 in the plane at
// radius 2 over 720 rows) left of the centre, not wrapped to the right.
TEST(tiling, seek_matches_the_walk_and_huge_grids_place_tiles) {
  std::vector<tile_view> walked = tiles_of(4, 3, 64, 36, -0.5, 0.25, 1);
  mpfr_temp x(53), y(53), r(53);
  mpfr_set_d(x, -0.5, MPFR_RNDN);
  mpfr_set_d(y, 0.25, MPFR_RNDN);
  mpfr_set_d(r, 1, MPFR_RNDN);
  tiling t;
  tiling_begin(&t, 4, 3, 64, 36, x, y, r);
  for (int k : {7, 0, 11, 5}) {
    ASSERT_TRUE(tiling_seek(&t, k)) << k;
    EXPECT_EQ(t.col, walked[k].col) << k;
    EXPECT_EQ(t.row, walked[k].row) << k;
    EXPECT_EQ(mpfr_get_d(t.centerx, MPFR_RNDN), walked[k].x) << k;
    EXPECT_EQ(mpfr_get_d(t.centery, MPFR_RNDN), walked[k].y) << k;
    EXPECT_EQ(mpfr_get_d(t.radius, MPFR_RNDN), walked[k].r) << k;
  }
  // Seeking on from the middle goes on in reading order.
  ASSERT_TRUE(tiling_seek(&t, 3));
  ASSERT_TRUE(tiling_next(&t));
  EXPECT_EQ(t.col, 0);
  EXPECT_EQ(t.row, 1);
  EXPECT_FALSE(tiling_seek(&t, 12));
  EXPECT_FALSE(tiling_seek(&t, -1));
  EXPECT_EQ(t.col, 0);
  tiling_end(&t);

  mpfr_set_d(x, -0.75, MPFR_RNDN);
  mpfr_set_d(y, 0, MPFR_RNDN);
  mpfr_set_d(r, 2, MPFR_RNDN);
  tiling_begin(&t, 2000000, 1, 1280, 720, x, y, r);
  ASSERT_TRUE(tiling_next(&t));
  const double tile_width = 2.0 * 2 * 1280 / 720;  // in the plane
  EXPECT_NEAR(mpfr_get_d(t.centerx, MPFR_RNDN), -0.75 - (1000000 - 0.5) * tile_width, 1e-6);
  ASSERT_TRUE(tiling_seek(&t, 1999999));
  EXPECT_NEAR(mpfr_get_d(t.centerx, MPFR_RNDN), -0.75 + (1000000 - 0.5) * tile_width, 1e-6);
  tiling_end(&t);
}

TEST(zoom, frames_halve_the_radius_from_128) {
  mpfr_temp x(80), y(53);
  mpfr_set_d(x, -0.75, MPFR_RNDN);
  mpfr_set_d(y, 0.125, MPFR_RNDN);
  zoom z;
  zoom_begin(&z, 3, x, y);
  EXPECT_EQ(z.frame, -1);
  EXPECT_EQ(mpfr_get_prec(z.centerx), 80);
  const double radii[] = {128, 64, 32};
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(zoom_next(&z)) << f;
    EXPECT_EQ(z.frame, f);
    EXPECT_EQ(mpfr_get_d(z.radius, MPFR_RNDN), radii[f]) << f;
    EXPECT_EQ(mpfr_get_d(z.centerx, MPFR_RNDN), -0.75);
    EXPECT_EQ(mpfr_get_d(z.centery, MPFR_RNDN), 0.125);
  }
  // Exhausted: false from now on, frame at the count, radius no longer halved.
  for (int extra = 0; extra < 3; ++extra) {
    EXPECT_FALSE(zoom_next(&z));
    EXPECT_EQ(z.frame, 3);
    EXPECT_EQ(mpfr_get_d(z.radius, MPFR_RNDN), 32);
  }
  zoom_end(&z);
}

struct zoom_case {
  const char *name;
  const char *start;  // null: the default 128
  double per_doubling;  // 0: the default 1
  const char *end;    // null: no end at the view
  int frames;         // given frame count, or 0 when it follows from the radii
  std::vector<double> radii;  // of every frame, in order
};

// The radii of a configured sequence: from the start radius at the rate
// asked for, or back from the end radius (the view's) so that the last
// frame is the view itself; the count follows from the radii unless it was
// given. Every frame's radius is the same whether reached by zoom_next or
// asked for on its own.
TEST(zoom, configured_radii) {
  const double r2 = std::sqrt(2.0);
  const zoom_case cases[] = {
      {"start and rate", "4", 2, nullptr, 5, {4, 4 / r2, 2, r2, 1}},
      {"end on a power of two", "4", 1, "0.25", 0, {4, 2, 1, 0.5, 0.25}},
      {"end between powers", "4", 1, "0.3", 0, {4.8, 2.4, 1.2, 0.6, 0.3}},
      {"end with a count", "4", 0, "0.25", 3, {4, 1, 0.25}},
      {"start inside the view", "0.1", 0, "0.25", 0, {0.25}},
      {"two frames per halving to the end", nullptr, 2, "32", 0, {128, 64 * r2, 64, 32 * r2, 32}},
  };
  for (const zoom_case &c : cases) {
    SCOPED_TRACE(c.name);
    mpfr_temp x(53), y(53), start(53), end(53), r(53);
    mpfr_set_d(x, -0.75, MPFR_RNDN);
    mpfr_set_d(y, 0, MPFR_RNDN);
    if (c.start) mpfr_set_str(start, c.start, 10, MPFR_RNDN);
    if (c.end) mpfr_set_str(end, c.end, 10, MPFR_RNDN);
    zoom z;
    zoom_begin(&z, c.frames, x, y);
    zoom_configure(&z, c.start ? (mpfr_srcptr) start : nullptr, c.per_doubling,
                   c.end ? (mpfr_srcptr) end : nullptr, c.frames > 0);
    ASSERT_EQ(z.zoom_frames, (int) c.radii.size());
    for (size_t f = 0; f < c.radii.size(); ++f) {
      ASSERT_TRUE(zoom_next(&z)) << f;
      EXPECT_NEAR(mpfr_get_d(z.radius, MPFR_RNDN) / c.radii[f], 1, 1e-14) << f;
      zoom_radius_at(&z, (int) f, r);
      EXPECT_TRUE(mpfr_equal_p(r, z.radius)) << f;
    }
    if (c.end) {
      EXPECT_TRUE(mpfr_equal_p(z.radius, end)) << "the last frame is the view";
    }
    EXPECT_FALSE(zoom_next(&z));
    zoom_end(&z);
  }
}

// A deep view: hundreds of frames at three per halving, the last exactly at
// the view, each 2^(1/3) smaller than the one before.
TEST(zoom, ends_at_a_deep_view) {
  mpfr_temp x(53), y(53), end(53), prev(53), ratio(53);
  mpfr_set_d(x, 0, MPFR_RNDN);
  mpfr_set_d(y, 0, MPFR_RNDN);
  mpfr_set_str(end, "1e-300", 10, MPFR_RNDN);
  zoom z;
  zoom_begin(&z, 0, x, y);
  zoom_configure(&z, nullptr, 3, end, false);
  // log2(128 / 1e-300) = 1003.6 halvings.
  EXPECT_EQ(z.zoom_frames, 3012);
  ASSERT_TRUE(zoom_next(&z));
  EXPECT_GE(mpfr_get_d(z.radius, MPFR_RNDN), 128);
  mpfr_set(prev, z.radius, MPFR_RNDN);
  while (zoom_next(&z)) {
    mpfr_div(ratio, prev, z.radius, MPFR_RNDN);
    ASSERT_NEAR(mpfr_get_d(ratio, MPFR_RNDN), std::cbrt(2.0), 1e-12) << z.frame;
    mpfr_set(prev, z.radius, MPFR_RNDN);
  }
  EXPECT_TRUE(mpfr_equal_p(prev, end));
  zoom_end(&z);
}

// Seeking to a frame, forward or back, gives the radius the walk gives;
// a frame outside the sequence is refused.
TEST(zoom, seek_goes_to_a_frame) {
  mpfr_temp x(53), y(53);
  mpfr_set_d(x, 0, MPFR_RNDN);
  mpfr_set_d(y, 0, MPFR_RNDN);
  zoom z;
  zoom_begin(&z, 40, x, y);
  ASSERT_TRUE(zoom_seek(&z, 2));
  EXPECT_EQ(mpfr_get_d(z.radius, MPFR_RNDN), 32);
  ASSERT_TRUE(zoom_seek(&z, 39));
  EXPECT_EQ(z.frame, 39);
  EXPECT_EQ(mpfr_get_d(z.radius, MPFR_RNDN), std::ldexp(1.0, 7 - 39));
  EXPECT_FALSE(zoom_seek(&z, 40));
  EXPECT_FALSE(zoom_seek(&z, -1));
  EXPECT_EQ(z.frame, 39);
  ASSERT_TRUE(zoom_seek(&z, 3));
  EXPECT_EQ(z.frame, 3);
  EXPECT_EQ(mpfr_get_d(z.radius, MPFR_RNDN), 16);
  // Back again, the walk's own next frame follows.
  ASSERT_TRUE(zoom_next(&z));
  EXPECT_EQ(mpfr_get_d(z.radius, MPFR_RNDN), 8);
  zoom_end(&z);
}

TEST(zoom, no_frames) {
  mpfr_temp x(53), y(53);
  mpfr_set_d(x, 0, MPFR_RNDN);
  mpfr_set_d(y, 0, MPFR_RNDN);
  zoom z;
  zoom_begin(&z, 0, x, y);
  EXPECT_FALSE(zoom_next(&z));
  zoom_end(&z);
}

}  // namespace
