// stopwatch: a high-resolution timer over the monotonic clock. `elapsed`
// accumulates the seconds since the last reset; reading it never disturbs
// the running total.
#pragma once

#include <cstdint>

struct stopwatch {
  int64_t start;
  int64_t stop;
  double elapsed;
  int64_t ticks;  // counter frequency, counts per second
};

stopwatch *stopwatch_new();
void stopwatch_delete(stopwatch *t);
void stopwatch_start(stopwatch *t);
void stopwatch_stop(stopwatch *t);
// Begins a timing: afterwards the reading is about 0.
void stopwatch_reset(stopwatch *t);
// Seconds since the last reset; the watch keeps running.
double stopwatch_elapsed(stopwatch *t);
