// A step draw's storage buffer of STEP_COUNTS counts; in it, from word
// STEP_ENDED, the records that ended in the draw, which the compaction would
// drop, and of them those that escaped, which the escaped stage draws (the
// host clears both before each draw). Where none ended, the host takes the
// draw's output as the next draw's input without copying it; where none
// escaped, there is nothing to draw.
layout(std430, binding = 0) buffer step_counts { uint counts[STEP_COUNTS]; };

// By the compaction's own test: a record goes on while it has not escaped
// (e <= 0, which a value that is not a number fails) and has not been found
// interior (n >= 0).
void step_ended_add(bool going_on, bool escaped) {
  if (!going_on) atomicAdd(counts[STEP_ENDED], 1u);
  if (escaped) atomicAdd(counts[STEP_ENDED + 1], 1u);
}
