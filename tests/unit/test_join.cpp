// Joining tiles while they are rendered: whatever order the tiles come in
// and whatever length the header was expected to have, the image is the
// one that joining the finished tiles in order writes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "capture_log.h"
#include "join.h"
#include "record.h"
#include "temp_dir.h"

namespace {

// Writes tile k of a grid as a PPM whose every pixel tells its tile, row
// and column; returns where its pixels begin.
long write_tile(const std::string &path, int k, int width, int height) {
  std::string header = record_ppm_header(width, height, "# tile\n");
  std::string pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels += {(char) k, (char) y, (char) x};
  std::ofstream(path, std::ios::binary) << header << pixels;
  return (long) header.size();
}

}  // namespace

TEST(join, live_join_is_the_join_of_the_finished_tiles) {
  const int cols = 3, rows = 2, width = 5, height = 4;
  const char *comment = "# whole image\n# stats.maxiters 123.456\n";
  const size_t exact = record_ppm_header(cols * width, rows * height, comment).size();
  struct order_case {
    const char *name;
    std::vector<int> tiles;
    size_t expected;  // the header's length foretold
  } cases[] = {
      {"in reading order", {0, 1, 2, 3, 4, 5}, exact},
      {"from the centre out, a row complete before the other", {4, 1, 3, 5, 0, 2}, exact},
      {"header foretold too short", {2, 0, 5, 1, 4, 3}, exact - 3},
      {"header foretold too long", {5, 4, 3, 2, 1, 0}, exact + 7},
  };
  // Rows of tiles gathered in memory, or (no budget for them) every tile
  // written straight to its place, or a budget of one row of tiles: the
  // first row begun is gathered, the others go straight to their places.
  const size_t one_row = (size_t) cols * width * height * 3;
  for (size_t budget : {(size_t) JOIN_LIVE_BAND_BUDGET, (size_t) 0, one_row})
    for (const order_case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", budget " + std::to_string(budget));
      capture_log log;
      temp_dir dir;
      std::vector<std::string> names;
      std::vector<long> offsets;
      for (int k = 0; k < cols * rows; ++k) {
        names.push_back(dir.path + "/tile" + std::to_string(k) + ".ppm");
        offsets.push_back(write_tile(names.back(), k, width, height));
      }
      ASSERT_TRUE(join_write((dir.path + "/whole.ppm").c_str(), record_format_ppm, record_exclusive,
                             names, offsets, cols, rows, width, height, comment));
      join_live live;
      ASSERT_TRUE(join_live_begin(&live, (dir.path + "/live.ppm").c_str(), record_exclusive, cols,
                                  rows, width, height));
      live.band_budget = budget;
      join_live_expect(&live, c.expected);
      for (size_t n = 0; n < c.tiles.size(); ++n) {
        EXPECT_FALSE(join_live_complete(&live));
        int k = c.tiles[n];
        ASSERT_TRUE(join_live_place(&live, k, names[(size_t) k], offsets[(size_t) k]));
        // A tile placed twice is placed once.
        ASSERT_TRUE(join_live_place(&live, k, names[(size_t) k], offsets[(size_t) k]));
        // Without a budget its rows are in the output at once, where they
        // belong, even while the rest of its row of tiles is missing.
        if (budget > 0) continue;
        std::string out = read_file(live.out.temp);
        for (int y = 0; y < height; ++y) {
          size_t at = c.expected + (((size_t) (k / cols) * height + y) * cols + k % cols) * width * 3;
          ASSERT_GE(out.size(), at + width * 3);
          for (int x = 0; x < width; ++x)
            ASSERT_EQ(out.substr(at + 3 * x, 3), std::string({(char) k, (char) y, (char) x}))
                << "tile " << k << " row " << y;
        }
      }
      EXPECT_TRUE(join_live_complete(&live));
      EXPECT_EQ(join_live_end(&live, comment), 1);
      std::string whole = read_file(dir.path + "/whole.ppm");
      EXPECT_GT(whole.size(), (size_t) cols * width * rows * height * 3);
      EXPECT_TRUE(read_file(dir.path + "/live.ppm") == whole);
      // Nothing else is left: no temporary file of either output.
      EXPECT_EQ(dir_entries(dir.path).size(), names.size() + 2);
      EXPECT_EQ(log.text(), "NOTICE\tsaved: " + dir.path + "/whole.ppm\nNOTICE\tsaved: " + dir.path +
                                "/live.ppm\n");
    }
}

// Before the header's length is set there is nowhere to put a tile: it is
// refused, not written at a guess, and placed once the length is set.
TEST(join, live_join_places_no_tile_before_the_header_is_expected) {
  capture_log log;
  temp_dir dir;
  long at = write_tile(dir.path + "/tile0.ppm", 0, 4, 2);
  join_live live;
  ASSERT_TRUE(join_live_begin(&live, (dir.path + "/live.ppm").c_str(), record_exclusive, 1, 1, 4, 2));
  EXPECT_FALSE(join_live_place(&live, 0, dir.path + "/tile0.ppm", at));
  EXPECT_FALSE(join_live_complete(&live));
  EXPECT_EQ(read_file(live.out.temp), "");
  EXPECT_NE(log.text().find("ERROR\tcouldn't place tile: " + dir.path + "/tile0.ppm: the length of the image's header is not set\n"),
            std::string::npos)
      << log.text();
  const std::string header = record_ppm_header(4, 2, "# c\n");
  join_live_expect(&live, header.size());
  ASSERT_TRUE(join_live_place(&live, 0, dir.path + "/tile0.ppm", at));
  EXPECT_EQ(join_live_end(&live, "# c\n"), 1);
  EXPECT_EQ(read_file(dir.path + "/live.ppm"), read_file(dir.path + "/tile0.ppm").replace(0, (size_t) at, header));
}

TEST(join, live_join_missing_a_tile_saves_nothing) {
  capture_log log;
  temp_dir dir;
  long at = write_tile(dir.path + "/tile0.ppm", 0, 4, 2);
  join_live live;
  ASSERT_TRUE(join_live_begin(&live, (dir.path + "/live.ppm").c_str(), record_exclusive, 2, 1, 4, 2));
  join_live_expect(&live, record_ppm_header(8, 2, "# c\n").size());
  ASSERT_TRUE(join_live_place(&live, 0, dir.path + "/tile0.ppm", at));
  EXPECT_EQ(join_live_end(&live, "# c\n"), -1);
  join_live_abandon(&live);
  EXPECT_EQ(dir_entries(dir.path), std::vector<std::string>{"tile0.ppm"});
}
