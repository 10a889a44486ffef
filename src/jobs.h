// jobs: a one-shot render in several processes. The image is cut into a
// grid of pieces, each piece is rendered by a child process running this
// program on that tile of the view (its own GL context, so the pieces
// compute side by side), at most N at a time, and the pieces are joined
// into the one file, with the metadata and result line, that a
// one-process render of the whole view would give.
#pragma once

#include "pieces.h"

struct options;
struct render_options;
struct filename;

// The grid of pieces for `jobs` processes: `cols` x `rows` tiles whose sizes
// divide the image and, times `samples` (the supersampling), are multiples
// of `factor` (the slice factor). About
// two pieces per job, so that a slow piece does not keep the rest waiting;
// one piece for one job.
void jobs_grid(int width, int height, int factor, int samples, int jobs, int *cols, int *rows);

// Renders the one-shot image of the options in `jobs` processes (0: one per
// core); argv is the program's own command line. Returns the exit status.
int jobs_run(int argc, char **argv, const options *o, render_options *ro,
             const struct filename *filename, pieces_metadata_fn metadata);
