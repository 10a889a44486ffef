// The pieces a parallel one-shot is cut into, and the records of the queue
// its workers take them from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jobs.h"
#include "pieces.h"

namespace {

struct grid_case {
  int width, height, factor, samples, jobs;
};

// Every grid divides the image into pieces whose sample sizes are whole
// slices, has a piece for every job where the image allows one, and stays
// near the aimed-at count, so that neither start-up nor imbalance grows
// with the number of jobs.
TEST(jobs, grids_cut_whole_slices_near_the_aimed_count) {
  const grid_case cases[] = {
      {2560, 1440, 1, 1, 15}, {1280, 720, 1, 1, 15}, {320, 180, 1, 1, 3}, {320, 180, 4, 1, 2},
      {128, 72, 8, 1, 2},     {1000, 600, 8, 1, 7},  {64, 36, 1, 4, 4},   {97, 89, 1, 1, 6},
      {1920, 1080, 16, 2, 64}, {64, 64, 64, 1, 8},
  };
  for (const grid_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " factor " +
                 std::to_string(c.factor) + " jobs " + std::to_string(c.jobs));
    int cols = 0, rows = 0;
    jobs_grid(c.width, c.height, c.factor, c.samples, c.jobs, &cols, &rows);
    ASSERT_GE(cols, 1);
    ASSERT_GE(rows, 1);
    EXPECT_EQ(c.width % cols, 0);
    EXPECT_EQ(c.height % rows, 0);
    EXPECT_EQ(c.width / cols * c.samples % c.factor, 0);
    EXPECT_EQ(c.height / rows * c.samples % c.factor, 0);
    int pieces = cols * rows;
    // 64x64 in slices of 64 has one piece only.
    if (c.factor < 64) {
      EXPECT_GE(pieces, c.jobs);
    }
    EXPECT_LE(pieces, 4 * JOBS_PIECES_PER_JOB * c.jobs);
  }
  // Pieces no longer than JOBS_PIECE_SIDE_MAX where a divisor allows,
  // strips as wide as that allows: 2560x1440 for 15 jobs makes 4 columns
  // of 30 rows, 640x48 each; 1280x720 two columns of 640x12; an image
  // whose width has no divisor in between keeps whole-width strips rather
  // than slivers.
  const struct {
    int width, height, jobs, cols, rows;
  } shapes[] = {
      {2560, 1440, 15, 4, 30},
      {1280, 720, 15, 2, 60},
      {2003, 1200, 15, 1, 120},
      {1024, 576, 15, 1, 72},
  };
  int cols = 0, rows = 0;
  for (const auto &s : shapes) {
    jobs_grid(s.width, s.height, 1, 1, s.jobs, &cols, &rows);
    EXPECT_EQ(cols, s.cols) << s.width << "x" << s.height;
    EXPECT_EQ(rows, s.rows) << s.width << "x" << s.height;
  }
  jobs_grid(2560, 1440, 1, 1, 1, &cols, &rows);
  EXPECT_EQ(cols * rows, 1);
  // A small image gets fewer, larger pieces, but still one for every job.
  jobs_grid(640, 360, 1, 1, 15, &cols, &rows);
  EXPECT_GE(cols * rows, 15);
  EXPECT_LE((long long) cols * rows, 640LL * 360 / JOBS_PIECE_SAMPLES_MIN + 4);
}

// Pieces are handed out from the centre outwards, each once.
TEST(jobs, pieces_go_out_from_the_centre) {
  std::vector<int> strips = jobs_order(1, 7);
  EXPECT_EQ(strips, (std::vector<int>{3, 2, 4, 1, 5, 0, 6}));
  std::vector<int> grid = jobs_order(4, 4);
  ASSERT_EQ(grid.size(), 16u);
  // The four around the centre, then the eight beside them, then corners.
  EXPECT_EQ(std::vector<int>(grid.begin(), grid.begin() + 4), (std::vector<int>{5, 6, 9, 10}));
  EXPECT_EQ(std::vector<int>(grid.end() - 4, grid.end()), (std::vector<int>{0, 3, 12, 15}));
  std::vector<int> sorted = grid;
  std::sort(sorted.begin(), sorted.end());
  for (int k = 0; k < 16; ++k) EXPECT_EQ(sorted[k], k);
  EXPECT_EQ(jobs_order(1, 1), std::vector<int>{0});
}

// A record is the frame and tile in 32 bytes, newline last, whatever their
// size.
TEST(jobs, queue_records_are_fixed_lines) {
  const struct {
    long long frame, tile;
    std::string text;
  } cases[] = {
      {0, 0, "0 0"},
      {12, 3456, "12 3456"},
      {999999999999999LL, 999999999999999LL, "999999999999999 999999999999999"},
  };
  for (const auto &c : cases) {
    char record[PIECES_QUEUE_RECORD];
    ASSERT_TRUE(pieces_queue_record(record, c.frame, c.tile));
    std::string expected = c.text;
    expected.resize(PIECES_QUEUE_RECORD - 1, ' ');
    EXPECT_EQ(std::string(record, sizeof record), expected + "\n");
  }
  char record[PIECES_QUEUE_RECORD];
  EXPECT_FALSE(pieces_queue_record(record, 1LL << 62, 1LL << 62));
}

}  // namespace
