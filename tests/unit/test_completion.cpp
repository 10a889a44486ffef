// The slice completion rule: checkpoints at doubling cycle counts, the
// two-in-a-row convergence condition, and the end when no point is left.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "completion.h"

namespace {

TEST(completion, checkpoints_fall_at_powers_of_two) {
  completion c;
  completion_start(&c, 1000);
  std::set<int> checkpoints;
  for (int cycle = 1; cycle <= 40; ++cycle)
    if (completion_update(&c, 1000, 0, 1, 0.01)) checkpoints.insert(cycle);
  EXPECT_EQ(checkpoints, (std::set<int>{1, 2, 4, 8, 16, 32}));
  EXPECT_FALSE(completion_done(&c));  // nothing ever escaped
}

// Cycles whose draws do several multiples of the method's iterations count
// as that many cycles: the checkpoints stay at the same iteration counts,
// and a draw that passes several of them makes one checkpoint.
TEST(completion, long_cycles_count_in_iterations) {
  const struct {
    std::vector<int> multiples;  // per cycle
    std::set<int> checkpoints;   // cycles (1-based) that are checkpoints
  } cases[] = {
      {{2, 2, 2, 2, 2, 2, 2, 2}, {1, 2, 4, 8}},        // totals 2 4 6 8 10 12 14 16
      {{1, 1, 8, 1, 1, 1, 1, 1, 16}, {1, 2, 3, 9}},    // totals 1 2 10 11 ... 15 31
      {{64, 64, 64, 64}, {1, 2, 4}},                   // totals 64 128 192 256
  };
  for (const auto &c : cases) {
    completion t;
    completion_start(&t, 1000);
    std::set<int> checkpoints;
    for (size_t k = 0; k < c.multiples.size(); ++k)
      if (completion_update(&t, 1000, 0, c.multiples[k], 0.01)) checkpoints.insert((int) k + 1);
    EXPECT_EQ(checkpoints, c.checkpoints);
  }
}

TEST(completion, ends_when_no_point_is_left) {
  completion c;
  completion_start(&c, 50);
  EXPECT_TRUE(completion_update(&c, 0, 50, 1, 0.01));
  EXPECT_TRUE(completion_done(&c));
  // Even between checkpoints.
  completion_start(&c, 50);
  EXPECT_TRUE(completion_update(&c, 40, 10, 1, 0.01));  // cycle 1
  EXPECT_TRUE(completion_update(&c, 40, 0, 1, 0.01));   // cycle 2
  EXPECT_TRUE(completion_update(&c, 0, 40, 1, 0.01));   // cycle 3, not a checkpoint
  EXPECT_TRUE(completion_done(&c));
}

// Escapes slow down below sharpness x remaining at two checkpoints in a row.
TEST(completion, converges_after_two_quiet_checkpoints) {
  completion c;
  completion_start(&c, 10000);
  EXPECT_TRUE(completion_update(&c, 5000, 5000, 1, 0.01));  // cycle 1: 5000 > 50
  EXPECT_FALSE(completion_done(&c));
  EXPECT_TRUE(completion_update(&c, 4990, 10, 1, 0.01));  // cycle 2: 10 <= 49.9: almost
  EXPECT_FALSE(completion_done(&c));
  EXPECT_FALSE(completion_update(&c, 4985, 5, 1, 0.01));  // cycle 3
  EXPECT_TRUE(completion_update(&c, 4980, 5, 1, 0.01));   // cycle 4: 10 since cycle 2
  EXPECT_TRUE(completion_done(&c));
}

TEST(completion, a_busy_checkpoint_resets_almost) {
  completion c;
  completion_start(&c, 10000);
  completion_update(&c, 9000, 1000, 1, 0.01);  // 1: busy
  completion_update(&c, 8990, 10, 1, 0.01);    // 2: almost
  completion_update(&c, 8000, 990, 1, 0.01);   // 3
  completion_update(&c, 7999, 1, 1, 0.01);     // 4: 991 escaped since 2: busy
  EXPECT_FALSE(completion_done(&c));
  for (int cycle = 5; cycle <= 8; ++cycle) completion_update(&c, 7999, 0, 1, 0.01);  // 8: almost
  EXPECT_FALSE(completion_done(&c));
  for (int cycle = 9; cycle <= 16; ++cycle) completion_update(&c, 7999, 0, 1, 0.01);  // 16: done
  EXPECT_TRUE(completion_done(&c));
}

TEST(completion, sharpness_zero_needs_quiet_intervals) {
  completion c;
  completion_start(&c, 100);
  completion_update(&c, 90, 10, 1, 0.0);  // 1: 10 > 0
  completion_update(&c, 89, 1, 1, 0.0);   // 2: 1 > 0
  EXPECT_FALSE(completion_done(&c));
  completion_update(&c, 89, 0, 1, 0.0);  // 3
  completion_update(&c, 89, 0, 1, 0.0);  // 4: quiet: almost
  for (int cycle = 5; cycle <= 8; ++cycle) completion_update(&c, 89, 0, 1, 0.0);
  EXPECT_TRUE(completion_done(&c));
}

TEST(completion, no_escape_never_converges) {
  completion c;
  completion_start(&c, 100);
  for (int cycle = 1; cycle <= 1 << 12; ++cycle) completion_update(&c, 100, 0, 1, 1.0);
  EXPECT_FALSE(completion_done(&c));
}

TEST(completion, nan_sharpness_never_meets_the_condition) {
  completion c;
  completion_start(&c, 100);
  for (int cycle = 1; cycle <= 64; ++cycle) completion_update(&c, 90, cycle == 1 ? 10 : 0, 1, std::nan(""));
  EXPECT_FALSE(completion_done(&c));
}

TEST(completion, reset_keeps_the_checkpoint_target) {
  completion c;
  completion_start(&c, 100);
  completion_update(&c, 100, 0, 1, 0.01);  // 1
  completion_update(&c, 100, 0, 1, 0.01);  // 2: target now 4
  completion_reset(&c, 50);
  EXPECT_EQ(c.iteration_target, 4);
  EXPECT_EQ(c.iterations, 0);
  EXPECT_EQ(c.unescaped, 50);
  completion_start(&c, 50);
  EXPECT_EQ(c.iteration_target, 1);
}

}  // namespace
