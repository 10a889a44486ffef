// fail_alloc: makes chosen heap allocations fail, so that tests can reach
// the out-of-memory paths of code that allocates records of known sizes.
// Linked into a test program it replaces malloc and calloc for the whole
// process; preloaded into a program under test (LD_PRELOAD) it reads
// FAIL_ALLOC_SIZE from the environment at start-up.
#pragma once

#include <cstddef>

// From now on, the allocation of exactly `bytes` bytes (calloc: count times
// size) that follows `skip` successful ones of that size fails; the others
// succeed. `bytes` 0 disarms.
void fail_alloc_arm(size_t bytes, int skip);
// How many allocations were made to fail since the last arming.
int fail_alloc_failures();
