// pieces: the images of a batch render (one per tile per zoom frame) as
// pieces that can be chosen, named, skipped when already done, listed for a
// farm of processes, and joined into whole frames.
//
// A piece is (frame, tile): frame from 0 (0 without --zoom) and tile from 0
// in reading order (0 without --tile). The walk visits the pieces chosen by
// --frames and --tiles in the order a whole run renders them, and gives each
// the view the whole run would give it, so that pieces rendered at
// different times or on different machines make the same set of files.
#pragma once

#include <mpfr.h>

#include <string>
#include <vector>

#include "image.h"
#include "record.h"

struct options;
struct render_options;
struct tiling;
struct zoom;
struct filename;
struct selection;

struct piece_walk {
  render_options *ro;  // its location becomes each piece's view; borrowed
  struct zoom *zoom;       // begun by the caller; null without --zoom
  struct tiling *tiling;   // begun here for every frame; null without --tile
  bool tiling_begun;
  const selection *frames;  // null: every frame
  const selection *tiles;   // null: every tile
  int frame_count;
  long long tile_count;
  int cols, rows;     // the tiling grid (1 x 1 without --tile)
  int width, height;  // the size of one piece as rendered (samples)
  int out_width, out_height;  // and as saved
  long long frame;    // the current piece; -1 before the first
  long long tile;
  int queue;          // with --queue, the descriptor the pieces come from; else -1
  bool queue_failed;  // a record of the queue was unreadable or out of range
  mpfr_t x, y, r;     // the view the run started from
};

// Starts a walk of the pieces the options choose, from the render options'
// current location.
void piece_walk_begin(piece_walk *w, const options *o, render_options *ro, struct zoom *zoom,
                      struct tiling *tiling);
// Moves to the next chosen piece and sets the render options' location to
// its view; *new_frame tells whether it starts a frame. False at the end
// (with --queue also after a bad record, which sets queue_failed).
bool piece_walk_next(piece_walk *w, bool *new_frame);
// Moves to the next chosen frame (its first tile, if tiled) and sets the
// render options' location to the whole frame's view.
bool piece_walk_next_frame(piece_walk *w);
// Makes tile `tile` of the current frame current and sets its view.
void piece_walk_seek_tile(piece_walk *w, long long tile);
void piece_walk_end(piece_walk *w);

// A queue of pieces is a stream of records of PIECES_QUEUE_RECORD bytes,
// "FRAME TILE" in decimal padded with spaces and ended by a newline. Every
// record is written and read whole in one call, so any number of processes
// can take pieces from one pipe (writes and reads of at most PIPE_BUF bytes
// are atomic) and each piece goes to exactly one of them.
enum { PIECES_QUEUE_RECORD = 32 };

// Writes the record of a piece into `record`; false when the numbers do
// not fit (a frame of an int and any tile of a tiling always do).
bool pieces_queue_record(char record[PIECES_QUEUE_RECORD], long long frame, long long tile);

// The view line that opens the metadata of an image of the render options'
// view, as a saved file holds it.
std::string pieces_view_line(const render_options *ro);

// Checks the piece options against the mode; logs FATAL lines and returns
// false when they do not fit.
bool pieces_check_options(const options *o);
// Checks --frames against the number of frames, which a zoom that ends at
// the view knows only once it is configured.
bool pieces_check_frames(const options *o, int frame_count);
// Begins and configures the zoom of the options (start, rate, end at the
// view) from the render options' view, frame -1, and checks --frames
// against its frame count. On a FATAL mismatch the zoom is ended again and
// false returned, so the caller has nothing to end.
bool pieces_zoom_begin(struct zoom *zoom, const options *o, const render_options *ro);

// The metadata of a saved image from given statistics (the caller's
// collect_metadata_with_stats).
typedef char *(*pieces_metadata_fn)(const char *prefix, const render_options *o,
                                    const struct tiling *tiling, const struct zoom *zoom,
                                    int pass, const image_stats *stats);

// Prints "FRAME TILE" (both 0 where there is no zoom or tiling) for every chosen piece
// whose file is not complete yet; returns the exit status.
int pieces_list(const options *o, render_options *ro, const struct filename *filename);
// Joins the tiles of every chosen frame into NAME_FRAME.ppm with the
// metadata of the whole frame; returns the exit status.
int pieces_join(const options *o, render_options *ro, const struct filename *filename,
                pieces_metadata_fn metadata);

// Takes tile `k` of the current frame of a walk for joining: sets its
// file's name and where its pixels begin, and adds its statistics. Logs and
// returns false when it is missing or not a complete image of its tile (an
// empty name: no name could be made).
bool pieces_take_tile(piece_walk *w, const struct filename *filename, long long k,
                      std::string *name, long *offset, struct join_stats *stats);
// Gathers the tiles of the current frame of a walk for joining: their
// names, where their pixels begin and their statistics. Logs and returns
// false when a tile is missing or not a complete image of its view.
bool pieces_gather(piece_walk *w, const struct filename *filename, std::vector<std::string> *names,
                   std::vector<long> *offsets, struct join_stats *stats);
