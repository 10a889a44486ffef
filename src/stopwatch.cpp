// stopwatch: monotonic timing in nanosecond counts.
#include "stopwatch.h"

#include <cstdlib>
#include <ctime>

// Reads the monotonic counter in nanoseconds.
static int64_t stopwatch_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast comes first so the product is 64-bit: 2 s and 5 ns give 2000000005.
  return (int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

stopwatch *stopwatch_new() {
  stopwatch *t = (stopwatch *) calloc(1, sizeof(stopwatch));
  if (t) t->ticks = 1000000000;
  return t;
}

void stopwatch_delete(stopwatch *t) { free(t); }

void stopwatch_start(stopwatch *t) { t->start = stopwatch_now(); }

void stopwatch_stop(stopwatch *t) {
  t->stop = stopwatch_now();
  // Adds only the time since the last start.
  t->elapsed += (double) (t->stop - t->start) / (double) t->ticks;
}

void stopwatch_reset(stopwatch *t) {
  stopwatch_stop(t);
  stopwatch_start(t);
  // Cleared last, since stopwatch_stop has just added to it.
  t->elapsed = 0;
}

double stopwatch_elapsed(stopwatch *t) {
  stopwatch_stop(t);
  // Restarting prevents double counting: readings after 2 s and 3 s more give 2, then 5.
  stopwatch_start(t);
  return t->elapsed;
}
