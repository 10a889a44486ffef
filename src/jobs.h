// jobs: a one-shot render in several processes. The image is cut into a
// grid of pieces; a pool of N worker processes, each running this program
// as a tiled render of the view with its own GL context, takes the pieces
// one at a time from one queue (a pipe) until none is left, so that the
// pieces compute side by side, a worker starts (and compiles its shaders)
// once however many pieces it renders, and the load balances over many
// small pieces. The pieces are then joined into the one file, with the
// metadata and result line, that a one-process render of the whole view
// would give.
#pragma once

#include <vector>

#include "pieces.h"

struct options;
struct render_options;
struct filename;

// Pieces per job that jobs_grid aims at, the most it makes, and the fewest
// samples (pixels times supersamples) it lets a piece have unless that
// leaves a job without one. Eight per job, measured: beside a minibrot the
// few pieces that hold it outlast the others by far, and eight took 0.65
// of the time of four in 15 jobs at 1280x720; shallow views do not mind.
// Smaller pieces than the floor lose more to their own references and
// series than they gain in balance.
enum { JOBS_PIECES_PER_JOB = 8, JOBS_PIECES_MAX = 8192, JOBS_PIECE_SAMPLES_MIN = 8192 };
// The longest side of a piece, in saved pixels, where the image allows. A
// worker renders headless where it can, into an off-screen framebuffer of
// its piece's size; a worker that falls back on a window gets one of that
// size, and one that fits the screen shows the piece unscaled, which spares
// it the set-up of a scaled-down presentation (on a software renderer,
// compiling code that its disk cache does not keep: about as long as
// rendering a piece).
enum { JOBS_PIECE_SIDE_MAX = 1024 };

// The grid of pieces for `jobs` processes: `cols` x `rows` tiles whose sizes
// divide the image and, times `samples` (the supersampling), are multiples
// of `factor` (the slice factor). About JOBS_PIECES_PER_JOB pieces per job,
// so that a slow piece does not keep the rest waiting, but none much
// smaller than JOBS_PIECE_SAMPLES_MIN; one piece for one job.
void jobs_grid(int width, int height, int factor, int samples, int jobs, int *cols, int *rows);

// The order in which the pieces of a grid are handed out: from the centre
// of the image outwards. The centre of a view is where its detail and its
// deepest points usually are, so the slowest pieces start first and the
// last ones to be handed out are quick, which keeps the workers' ends
// close together.
std::vector<int> jobs_order(int cols, int rows);

// The program's main, which a worker runs with its own command line.
typedef int (*jobs_main_fn)(int argc, char **argv);

// Renders the one-shot image of the options in `jobs` processes (0: one per
// core); argv is the program's own command line, and each worker a fork of
// this process that runs `worker_main` with the command line of its
// pieces. Returns the exit status.
int jobs_run(int argc, char **argv, const options *o, render_options *ro,
             const struct filename *filename, pieces_metadata_fn metadata, jobs_main_fn worker_main);

// In a worker of a pool (a fork of the process that runs the pool): asks
// the kernel to send SIGTERM when that parent dies, so that a parent killed
// outright (where it cannot stop its workers itself) leaves no workers
// rendering on for nobody; SIGTERM removes the piece being written. Exits at once when the parent is already gone. Does nothing in
// any other process. True in a worker of a pool.
bool jobs_worker_watch_parent();

// Ends a worker of a pool whose pieces are written and closed: tells the
// parent its exit status at once, so that the parent can join the pieces
// while the kernel is still tearing this process down, and exits without
// undoing the GL context and the rest (the kernel frees them all the same).
[[noreturn]] void jobs_worker_exit(int status);

