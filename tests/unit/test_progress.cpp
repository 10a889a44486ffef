// The progress text of a render under way: pass, share, time spent, and an
// estimate of the time left only where finished slices give one.
#include <gtest/gtest.h>

#include <string>

#include "poll.h"

namespace {

TEST(progress, text) {
  const struct {
    poll_state state;
    double pass_elapsed;
    const char *text;
  } cases[] = {
      // One slice: the share of pixels says nothing about the time to come.
      {{0, 0.42, 0, 1, 12.4, false, false, nullptr}, 12.4, "pass 1, 42 %, 12 s elapsed"},
      {{0, 0.999, 0, 1, 185, false, false, nullptr}, 185, "pass 1, 99 %, 3:05 elapsed"},
      // Sixteen slices, four done in 10 s of the pass: 30 s to go.
      {{0, 0.25, 4, 16, 10, false, false, nullptr}, 10,
       "pass 1, 25 %, 10 s elapsed, about 30 s left"},
      // A later pass estimates from its own time only.
      {{2, 0.5, 8, 16, 3725, false, false, nullptr}, 100,
       "pass 3, 50 %, 1:02:05 elapsed, about 1:40 left"},
      // No slice finished yet, or too little time: no estimate.
      {{0, 0.1, 0, 16, 5, false, false, nullptr}, 5, "pass 1, 10 %, 5 s elapsed"},
      {{0, 0.5, 8, 16, 0.4, false, false, nullptr}, 0.4, "pass 1, 50 %, 0 s elapsed"},
      {{0, 0, 0, 1, 7, false, false, "searching the reference"}, 7,
       "pass 1, 0 %, 7 s elapsed, searching the reference"},
  };
  for (const auto &c : cases) {
    char buffer[128];
    poll_progress_text(buffer, sizeof(buffer), &c.state, c.pass_elapsed);
    EXPECT_EQ(std::string(buffer), c.text);
  }
  // A buffer too small is cut, never overrun.
  char small[12];
  poll_progress_text(small, sizeof(small), &cases[6].state, 7);
  EXPECT_EQ(std::string(small), "pass 1, 0 %");
}

}  // namespace
