// join: assembles the tiles of one image, files this program wrote, into one
// file, streaming rows from the tiles to the output so that a poster never
// has to fit in memory: at any time it holds one row of one tile and keeps
// one tile row's files open. It also combines the statistics that the
// tiles' metadata carries into those of the whole image.
//
// Tiles come as a grid of `cols` x `rows` names in reading order (row 0 at
// the top), each a complete PPM of `width` x `height` pixels whose pixel
// data begins at its offset (as record_check reports it).
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "record.h"

// The statistics of a whole image, summed over its pieces.
struct join_stats {
  long long pixels;     // pixels counted so far
  double iterations;    // largest iteration count of any piece
  long long exterior;   // escaped pixels
  long long interior;   // pixels that did not escape
  long long glitched;   // glitched pixels
  int refcount;         // most references any piece used (0 without perturbation)
};

void join_stats_begin(join_stats *s);
// Adds a piece of `pixels` pixels whose metadata is `comment` (its "# key
// value" lines); false when the piece has no statistics.
bool join_stats_add(join_stats *s, const std::string &comment, long long pixels);
// The statistics of the whole image, as the metadata and result line give them.
image_stats join_stats_result(const join_stats *s);

// The value of "# key value" among the comment lines, or "" when absent.
std::string join_meta(const std::string &comment, const char *key);

// Writes the tiles as one image of (cols * width) x (rows * height) pixels
// in `format` with `comment` under `name` (record_file, so nothing appears
// under the name unless it is complete). Logs "saved: NAME" or why it
// failed; returns whether the image was saved.
bool join_write(const char *name, record_format format, record_mode mode,
                const std::vector<std::string> &tiles,
                const std::vector<long> &offsets, int cols, int rows, int width, int height,
                const char *comment);

// A PPM image joined while its tiles are still being rendered: each tile's
// rows are placed in the output as soon as the tile is done, so that the
// image is written, and on its way to the disk, while the other tiles
// render, and little is left for the end but its header. A row of tiles is
// gathered in memory and written whole (its rows are contiguous in the
// file) while the rows gathered stay within a budget; past it, tiles go
// straight to their places, row by row. The header comes first in the file
// and holds the statistics of every tile, so its length has to be set
// before any tile is placed (join_live_expect); until then the tiles wait
// in their files. When the final header turns out of another length, the
// pixels are copied behind it into a new output, which is slower but the
// same image.
struct join_live {
  record_file out;
  std::string temp_dir;  // where the output is made; empty: next to its name
  bool begun;
  int cols, rows, width, height;
  long long header_bytes;  // where the pixels start; -1 until expected
  std::vector<int> missing;  // tiles still to be placed, per row of tiles
  std::vector<bool> placed;  // per tile
  int placed_count;
  // Per row of tiles: its pixels while some of its tiles are missing, or
  // (`direct`) none, its tiles written straight to their places.
  std::vector<std::vector<unsigned char>> bands;
  std::vector<bool> direct;
  size_t band_held;    // bytes in `bands`
  size_t band_budget;  // the most `bands` may hold; JOIN_LIVE_BAND_BUDGET
};

// The memory the rows of tiles gathered may take: a whole image of up to
// 4600 x 4600 pixels, far above what a parallel one-shot usually makes.
enum : size_t { JOIN_LIVE_BAND_BUDGET = (size_t) 64 << 20 };

// Opens the output `name` for `cols` x `rows` tiles of `width` x `height`
// pixels, made in `temp_dir` (null: next to the name) until it is complete;
// false after logging why it cannot be created.
bool join_live_begin(join_live *j, const char *name, record_mode mode, int cols, int rows,
                     int width, int height, const char *temp_dir = nullptr);
// True once the header's length is set.
bool join_live_expecting(const join_live *j);
// Sets the length the header is expected to have.
void join_live_expect(join_live *j, size_t header_bytes);
// Places tile `tile` (in reading order), a complete image whose pixels
// start at `offset` of file `path`; a tile placed already is ignored. False
// after logging a failure to read or write, or when the header's length is
// not set yet (the tile is not placed).
bool join_live_place(join_live *j, int tile, const std::string &path, long offset);
// True when every tile is placed.
bool join_live_complete(const join_live *j);
// Finishes the image, every tile placed, with its metadata `comment`: logs
// "saved: NAME" and returns 1, or -1 after logging a failure (or when a
// tile is missing).
int join_live_end(join_live *j, const char *comment);
// Removes the output; nothing happens to a join already ended.
void join_live_abandon(join_live *j);
