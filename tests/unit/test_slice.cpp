// The progressive slice order: the worked tables, inverse permutations at
// every depth, and the lattice that the first 4^m slices complete.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "slice.h"

namespace {

// The table lives on the heap because it is large: depth 8 alone has 65536 cells. Each test fills
// its own, so no state passes between tests.
std::unique_ptr<slice_table> make_table() {
  std::unique_ptr<slice_table> t(new slice_table());
  slice_table_fill(t.get());
  return t;
}

TEST(slice, depth_two_worked_table) {
  auto t = make_table();
  // Indexed [i][j], the value being the slice number: slice 1 is at (2, 2) and slice 4 at (1, 1).
  const GLushort expect[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(t->s2[i][j], expect[i][j]) << i << "," << j;
}

TEST(slice, cells_in_order_at_depths_0_1_3) {
  auto t = make_table();
  const struct {
    int depth;
    // Cells in slice order. Depth 3 lists only the first 16 of its 64, which are the depth 2 cells
    // with both coordinates doubled.
    std::vector<std::pair<int, int>> cells;
  } cases[] = {
      {0, {{0, 0}}},
      {1, {{0, 0}, {1, 1}, {0, 1}, {1, 0}}},
      {3, {{0, 0}, {4, 4}, {0, 4}, {4, 0}, {2, 2}, {6, 6}, {2, 6}, {6, 2}, {0, 2}, {4, 6}, {0, 6},
           {4, 2}, {2, 0}, {6, 4}, {2, 4}, {6, 0}}},
  };
  for (const auto &c : cases)
    for (size_t n = 0; n < c.cells.size(); ++n) {
      // Starting at -1 keeps a call that writes nothing from passing as cell (0, 0).
      int i = -1, j = -1;
      slice_table_coords(t.get(), c.depth, (int) n, &i, &j);
      EXPECT_EQ(std::make_pair(i, j), c.cells[n]) << "depth " << c.depth << " slice " << n;
    }
}

TEST(slice, every_depth_is_an_inverse_pair_of_permutations) {
  auto t = make_table();
  for (int k = 0; k <= SLICE_MAX; ++k) {
    int n = 1 << k;
    const GLushort *s = slice_table_numbers(t.get(), k);
    const slice_coord *c = slice_table_cells(t.get(), k);
    std::vector<bool> seen((size_t) n * n, false);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        int number = s[i * n + j];
        // Must abort the test, since a larger number would index past the end of seen and c. With
        // n * n distinct numbers below n * n, each occurs exactly once.
        ASSERT_LT(number, n * n);
        EXPECT_FALSE(seen[number]) << "depth " << k;
        seen[number] = true;
        EXPECT_EQ(c[number].i, i);
        EXPECT_EQ(c[number].j, j);
      }
  }
  int i = -1, j = -1;
  // 65535 is 4^8 - 1, the last slice at depth 8 and the largest value 16 bits hold.
  slice_table_coords(t.get(), 8, 65535, &i, &j);
  EXPECT_EQ(t->s8[i][j], 65535);
}

// After the first 4^m slices of depth k exactly the lattice of spacing
// 2^(k-m) is done: this is what lets a partial image borrow neighbours.
TEST(slice, order_is_progressive) {
  auto t = make_table();
  for (int k = 1; k <= 5; ++k)
    for (int m = 0; m <= k; ++m) {
      // For k = 3 and m = 1 the spacing is 4: slices 0 to 3 fill (0, 0), (4, 4), (0, 4) and (4,
      // 0).
      int spacing = 1 << (k - m);
      std::set<std::pair<int, int>> done, lattice;
      for (int n = 0; n < 1 << (2 * m); ++n) {
        int i, j;
        slice_table_coords(t.get(), k, n, &i, &j);
        done.insert({i, j});
      }
      for (int i = 0; i < 1 << k; i += spacing)
        for (int j = 0; j < 1 << k; j += spacing) lattice.insert({i, j});
      // Sets ignore the order within a stage, but a repeated cell still fails, as it leaves done
      // smaller than the lattice.
      EXPECT_EQ(done, lattice) << "depth " << k << " after " << (1 << (2 * m)) << " slices";
    }
}

TEST(slice, invalid_arguments_stop_the_program) {
  auto t = make_table();
  int i, j;
  EXPECT_DEATH(slice_table_coords(t.get(), 9, 0, &i, &j), "slice <= SLICE_MAX");
  // Depth 2 has slices 0 to 15, so 16 is the first invalid one. The message is matched as a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH(slice_table_coords(t.get(), 2, 16, &i, &j), "n < \\(1 << \\(slice << 1\\)\\)");
}

}  // namespace
