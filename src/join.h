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
