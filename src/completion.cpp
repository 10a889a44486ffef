// completion: the convergence tracker of one slice.
#include "completion.h"

#include "logging.h"

// Keeps running counts for one slice and turns them into a decision to stop. completion_start has
// to come first, because completion_clear leaves iteration_target as it was; each
// completion_update then adds to the counts and judges them once the target is reached. A true
// return marks a checkpoint, so completion_done tells whether it was also the end.
static void completion_clear(completion *c, int unescaped) {
  c->almost = false;
  c->done = false;
  c->iterations = 0;
  c->unescaped = unescaped;
  c->escaped = 0;
  c->escaped_recently = 0;
}

void completion_start(completion *c, int unescaped) {
  completion_clear(c, unescaped);
  c->iteration_target = 1;
  log_debug("completion_start(): %d %d %d %d %s\n", c->unescaped, c->escaped,
            c->escaped_recently, c->iterations, c->done ? "DONE" : "");
}

void completion_reset(completion *c, int unescaped) {
  completion_clear(c, unescaped);
  log_debug("completion_reset(): %d %d %d %d %s\n", c->unescaped, c->escaped,
            c->escaped_recently, c->iterations, c->done ? "DONE" : "");
}

bool completion_update(completion *c, int unescaped, int escaped, int iterations,
                       double sharpness) {
  c->iterations += iterations;
  c->escaped += escaped;
  c->escaped_recently += escaped;
  c->unescaped = unescaped;
  log_debug("completion_update(): %d %d %d %d << %d %d %d\n", c->unescaped, c->escaped,
            c->escaped_recently, c->iterations, unescaped, escaped, iterations);
  if (unescaped == 0) {
    c->done = true;
    return true;
  }
  if (c->iterations < c->iteration_target) return false;
  // With sharpness 0.5 and 100 points still running, up to 50 recent escapes pass. Without the
  // first test, a slice from which nothing has escaped yet would pass too, since its recent count
  // is 0.
  bool met = c->escaped > 0 && (double) c->unescaped * sharpness >= (double) c->escaped_recently;
  if (met && c->almost) {
    c->done = true;
    log_debug("done\n");
  } else if (met) {
    c->almost = true;
    log_debug("almost\n");
  } else {
    c->almost = false;
  }
  // A long cycle may pass several checkpoints at once; it counts as one,
  // and the next falls at the following power of two.
  while (c->iteration_target <= c->iterations) c->iteration_target *= 2;
  c->escaped_recently = 0;
  return true;
}

bool completion_done(const completion *c) { return c->done; }
