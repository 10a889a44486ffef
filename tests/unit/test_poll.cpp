// The poll record's construction when memory runs out: every allocation it
// makes can fail, and each failure gives a null poll instead of a record
// with a missing clock.
#include <gtest/gtest.h>

#include "poll.h"
#include "stopwatch.h"

#ifdef VASTELORBIUM_FAIL_ALLOC
#include "fail_alloc.h"
#endif

namespace {

TEST(poll, new_returns_null_when_any_allocation_fails) {
#ifndef VASTELORBIUM_FAIL_ALLOC
  GTEST_SKIP() << "allocation failures are injected only outside the sanitizer build";
#else
  struct failing {
    const char *what;
    size_t bytes;
    int skip;
  };
  const failing cases[] = {
      {"the record", sizeof(poll), 0},
      {"the time budget's clock", sizeof(stopwatch), 0},
      {"the event clock", sizeof(stopwatch), 1},
      {"the display clock", sizeof(stopwatch), 2},
  };
  for (const failing &c : cases) {
    SCOPED_TRACE(c.what);
    fail_alloc_arm(c.bytes, c.skip);
    poll *p = poll_new(nullptr, false, nullptr, 0.1, 1.0, nullptr, nullptr);
    int failures = fail_alloc_failures();
    fail_alloc_arm(0, 0);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(p, nullptr);
    poll_delete(p);
  }
  poll *p = poll_new(nullptr, false, nullptr, 0.1, 1.0, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->last_display, nullptr);
  poll_delete(p);
#endif
}

}  // namespace
