// completion: decides when a slice is finished. Checkpoints fall after
// cycles 1, 2, 4, 8, ..., counted in multiples of the method's iterations
// per draw (a draw of four times the count is four cycles; one that passes
// several checkpoints makes one checkpoint of them); a slice ends when no
// point is left, or when two consecutive checkpoints both find that some
// point has escaped and that the points escaped since the previous
// checkpoint number at most `sharpness` times the points still running.
#pragma once

struct completion {
  bool almost;
  bool done;
  int iterations;        // cycles counted so far
  int iteration_target;  // cycle count of the next checkpoint
  int unescaped;
  int escaped;
  int escaped_recently;
};

void completion_start(completion *c, int unescaped);
// As completion_start, but keeps the checkpoint target.
void completion_reset(completion *c, int unescaped);
// Counts one or more cycles; true at a checkpoint (or when nothing is left).
bool completion_update(completion *c, int unescaped, int escaped, int iterations,
                       double sharpness);
bool completion_done(const completion *c);
