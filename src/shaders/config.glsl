
// The fewest iterations a step draw does per record; the engine multiplies
// them when few records are left, so that each draw carries enough work.
#define FP32_STEP_ITERS 512

#define FP64_STEP_ITERS 1024

#define FPXX_STEP_ITERS 256

#define SLICE_MAX 8

// Pixels on a side of the blocks in which the iteration image is summed up
// for a render's statistics, and marked when they must be summed up or
// coloured again.
#define IMAGE_SUMMARY_BLOCK 4

// Colour stops of a palette at most (the host's palette record holds as many).
#define PALETTE_MAX_STOPS 64

// The periodicity state of a record that has not reached its first
// checkpoint: far from any orbit value, so no comparison with it succeeds.
#define PER_UNSET 1.0e30

