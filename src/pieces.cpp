// pieces: choosing, naming, listing and joining the images of batch renders.
#include "pieces.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "filename.h"
#include "join.h"
#include "logging.h"
#include "metadata.h"
#include "record.h"
#include "render.h"
#include "selection.h"
#include "startup.h"
#include "tiling.h"
#include "utility.h"
#include "zoom.h"

// Walks the frames and tiles of a batch render, and builds on that walk the listing of images
// still to be made and the joining of a frame's tiles into one picture. A walk borrows the render
// options and moves their location from piece to piece, so the current view is always read back
// from them. Pieces come from the chosen frames and tiles in turn, or from fixed-size records on
// standard input. piece_walk_begin must come first and piece_walk_end last; a zoom is begun and
// ended by the caller around them.
void piece_walk_begin(piece_walk *w, const options *o, render_options *ro, struct zoom *zoom,
                      struct tiling *tiling) {
  w->ro = ro;
  w->zoom = zoom;
  w->tiling = tiling;
  w->tiling_begun = false;
  w->frames = o->frames;
  w->tiles = o->tiles;
  w->frame_count = zoom ? zoom->zoom_frames : 1;
  w->cols = tiling ? o->tile_width : 1;
  w->rows = tiling ? o->tile_height : 1;
  w->tile_count = (long long) w->cols * w->rows;
  w->width = ro->width;
  w->height = ro->height;
  w->out_width = render_options_output_width(ro);
  w->out_height = render_options_output_height(ro);
  // -1 means nothing has been taken yet: the selections advance from the current number, and
  // piece_walk_next looks for tiles only once the frame is at least 0.
  w->frame = -1;
  w->tile = -1;
  w->queue = o->queue ? STDIN_FILENO : -1;
  w->queue_failed = false;
  // Seeking a tile overwrites the location in ro, so the starting view is kept here for frames
  // without a zoom. Each copy has its source's own precision, so nothing is rounded away.
  mpfr_init2(w->x, mpfr_get_prec(ro->centerx));
  mpfr_init2(w->y, mpfr_get_prec(ro->centery));
  mpfr_init2(w->r, mpfr_get_prec(ro->radius));
  mpfr_set(w->x, ro->centerx, MPFR_RNDN);
  mpfr_set(w->y, ro->centery, MPFR_RNDN);
  mpfr_set(w->r, ro->radius, MPFR_RNDN);
}

// Ends the tiling only if some frame began it, since a walk may stop before its first frame. The
// zoom is left to the caller, and ro keeps the location of the last piece.
void piece_walk_end(piece_walk *w) {
  if (w->tiling_begun) tiling_end(w->tiling);
  w->tiling_begun = false;
  mpfr_clears(w->x, w->y, w->r, (mpfr_ptr) nullptr);
}

// Makes frame `frame` current (before its first tile) and sets its view.
static void piece_walk_set_frame(piece_walk *w, long long frame) {
  w->frame = frame;
  w->tile = -1;
  if (w->zoom) {
    zoom_seek(w->zoom, (int) frame);
    render_options_set_location(w->ro, w->zoom->centerx, w->zoom->centery, w->zoom->radius);
  } else {
    render_options_set_location(w->ro, w->x, w->y, w->r);
  }
  if (w->tiling) {
    // Each frame is tiled anew from its own view.
    if (w->tiling_begun) tiling_end(w->tiling);
    // Reads the frame's view from ro, so the location must already have been set above. Tiling
    // from a location left by an earlier tile would divide that tile instead of the frame.
    tiling_begin(w->tiling, w->cols, w->rows, w->width, w->height, w->ro->centerx,
                 w->ro->centery, w->ro->radius);
    w->tiling_begun = true;
  }
}

// Advances a local copy, so at the end of the selection w->frame still names the last frame taken.
bool piece_walk_next_frame(piece_walk *w) {
  long long frame = w->frame;
  if (!selection_next(w->frames, w->frame_count, &frame)) return false;
  piece_walk_set_frame(w, frame);
  return true;
}

// With a tiling, a frame must be current first, because tiling_begin runs when the frame is set.
// Without one, the frame's own view stays in place.
void piece_walk_seek_tile(piece_walk *w, long long tile) {
  w->tile = tile;
  if (w->tiling && tiling_seek(w->tiling, tile))
    render_options_set_location(w->ro, w->tiling->centerx, w->tiling->centery, w->tiling->radius);
}

// Writes "FRAME TILE", pads it with spaces and puts a newline in the last byte: frame 3, tile 12
// gives "3 12", spaces, newline. The constant length lets the reader take one piece with one read.
// On false the record is left untouched.
bool pieces_queue_record(char record[PIECES_QUEUE_RECORD], long long frame, long long tile) {
  char text[64];
  int n = snprintf(text, sizeof text, "%lld %lld", frame, tile);
  // The text may fill all but the last byte, which the newline needs. Two long long values and a
  // space take at most 41 characters, so the buffer of 64 never cuts them short.
  if (n < 0 || n > PIECES_QUEUE_RECORD - 1) return false;
  memset(record, ' ', PIECES_QUEUE_RECORD);
  memcpy(record, text, (size_t) n);
  record[PIECES_QUEUE_RECORD - 1] = '\n';
  return true;
}

// Takes the next piece from the queue; false at its end or after a bad
// record (logged, and queue_failed set).
static bool piece_walk_next_queued(piece_walk *w, bool *new_frame) {
  char record[PIECES_QUEUE_RECORD + 1];
  ssize_t n;
  // One read takes one whole record; a shorter one is refused below, not completed by a second
  // read. Only an interrupted call is repeated.
  do n = read(w->queue, record, PIECES_QUEUE_RECORD);
  while (n < 0 && errno == EINTR);
  // The end of the input is a normal finish, so queue_failed stays false and the caller can tell
  // it from a bad record.
  if (n == 0) return false;
  long long frame = -1, tile = -1;
  int used = 0;
  bool ok = n == PIECES_QUEUE_RECORD && record[PIECES_QUEUE_RECORD - 1] == '\n';
  if (ok) {
    record[PIECES_QUEUE_RECORD - 1] = '\0';
    // %n isn't counted in sscanf's result, hence 2. It stores where parsing stopped after the
    // trailing blanks, which must be the terminator just written: "3 12 x" stops at the x and is
    // refused.
    ok = sscanf(record, " %lld %lld %n", &frame, &tile, &used) == 2 &&
         used == PIECES_QUEUE_RECORD - 1 && frame >= 0 && frame < w->frame_count && tile >= 0 &&
         tile < w->tile_count;
  }
  if (!ok) {
    if (n < 0)
      log_error("--queue: couldn't read standard input: %s\n", strerror(errno));
    else
      log_error("--queue: not a piece of this run (records are \"FRAME TILE\" in %d bytes)\n",
                (int) PIECES_QUEUE_RECORD);
    w->queue_failed = true;
    return false;
  }
  *new_frame = frame != w->frame;
  // Setting a frame seeks the zoom and rebuilds the tiling, so successive records of the same
  // frame skip it. The first record always sets one, as the walk starts at frame -1.
  if (*new_frame) piece_walk_set_frame(w, frame);
  piece_walk_seek_tile(w, tile);
  return true;
}

// Goes through the chosen tiles of the current frame, then moves to the next frame and tries
// again. Two frames of two tiles give 0 0, 0 1, 1 0, 1 1, with new_frame true at 0 0 and 1 0.
bool piece_walk_next(piece_walk *w, bool *new_frame) {
  *new_frame = false;
  if (w->queue >= 0) return piece_walk_next_queued(w, new_frame);
  for (;;) {
    if (w->frame >= 0) {
      long long tile = w->tile;
      if (selection_next(w->tiles, w->tile_count, &tile)) {
        piece_walk_seek_tile(w, tile);
        return true;
      }
    }
    if (!piece_walk_next_frame(w)) return false;
    *new_frame = true;
  }
}

// Describes whatever location ro holds at the moment of the call, so the walk must have reached
// the piece before its file is checked against this line.
std::string pieces_view_line(const render_options *ro) {
  return metadata_view_line("# ", ro->centerx, ro->centery, ro->radius);
}

bool pieces_check_options(const options *o) {
  // Without --tile an image is its own single tile 0, and without --zoom
  // a run is the single frame 0, as their file names say.
  int cols = o->tile ? o->tile_width : 1, rows = o->tile ? o->tile_height : 1;
  // A zoom that ends at the view knows its frame count only once it is
  // configured; run_batch checks it then.
  int frames = o->zoom ? o->zoom_frames : 1;
  bool frames_known = !o->zoom || !o->zoom_end || o->zoom_frames_given;
  // The product is taken in long long so that a large grid can't overflow int. A 3x2 tiling has
  // tiles 0 to 5, so a selection ending at 6 is refused.
  if (o->tiles && selection_last(o->tiles) >= (long long) cols * rows) {
    log_fatal("--tiles: there is no tile %lld in a %dx%d tiling (tiles count from 0)\n",
              selection_last(o->tiles), cols, rows);
    return false;
  }
  if (frames_known && !pieces_check_frames(o, frames)) return false;
  if ((o->tiles || o->frames) && o->interactive) {
    log_fatal("--tiles and --frames choose images of --one-shot, --tile and --zoom\n");
    return false;
  }
  if (o->jobs_given && !o->oneshot) {
    log_fatal("--jobs: only with --one-shot (scripts/farm.sh runs the tiles and frames of "
              "--tile and --zoom in parallel)\n");
    return false;
  }
  if (o->jobs_given && o->piece_drop_count > 32) {
    log_fatal("--jobs: too many size, output and mode options repeated\n");
    return false;
  }
  if (o->join && o->list_pieces) {
    log_fatal("--join and --list-pieces: use one at a time\n");
    return false;
  }
  // pieces_join always walks with a tiling and takes the grid from the options, so it can't run
  // without --tile.
  if (o->join && (!o->tile || !o->output)) {
    log_fatal("--join: needs --tile and --output\n");
    return false;
  }
  if (o->join && o->tiles) {
    log_fatal("--join: joins whole frames; choose them with --frames, not --tiles\n");
    return false;
  }
  if ((o->list_pieces || o->join) && o->interactive) {
    log_fatal("--join and --list-pieces: only with --one-shot, --tile and --zoom\n");
    return false;
  }
  // A walk fed by the queue never consults the selections, so --tiles and --frames would silently
  // have no effect.
  if (o->queue && (o->interactive || !o->output || o->tiles || o->frames || o->jobs_given ||
                   o->join || o->list_pieces)) {
    log_fatal("--queue: needs --output and --one-shot, --tile or --zoom, and takes the pieces "
              "from standard input instead of --tiles, --frames, --jobs, --join or "
              "--list-pieces\n");
    return false;
  }
  if (o->list_pieces && !o->output) {
    log_fatal("--list-pieces: needs --output\n");
    return false;
  }
  return true;
}

bool pieces_check_frames(const options *o, int frame_count) {
  if (o->frames && selection_last(o->frames) >= frame_count) {
    log_fatal("--frames: there is no frame %lld in a run of %d frame%s (frames count from 0)\n",
              selection_last(o->frames), frame_count, frame_count == 1 ? "" : "s");
    return false;
  }
  return true;
}

// On true the caller must call zoom_end; on false the zoom has already been ended here and must
// not be ended again.
bool pieces_zoom_begin(struct zoom *zoom, const options *o, const render_options *ro) {
  zoom_begin(zoom, o->zoom_frames, ro->centerx, ro->centery);
  mpfr_temp start(53);
  if (o->zoom_start) mpfr_set_str(start, o->zoom_start, 10, MPFR_RNDN);
  zoom_configure(zoom, o->zoom_start ? (mpfr_srcptr) start : nullptr, o->zoom_rate,
                 o->zoom_end ? ro->radius : nullptr, o->zoom_frames_given);
  // Checks the count held by the zoom after it is configured, which may differ from the one in the
  // options.
  if (!pieces_check_frames(o, zoom->zoom_frames)) {
    zoom_end(zoom);
    return false;
  }
  return true;
}

// Prints "FRAME TILE" for each chosen piece whose file is not a complete image of its view, so a
// file with other content is listed as well as an absent one.
int pieces_list(const options *o, render_options *ro, const struct filename *filename) {
  struct zoom zoom;
  struct tiling tiling;
  if (o->zoom) {
    if (!pieces_zoom_begin(&zoom, o, ro)) return 1;
  }
  piece_walk w;
  piece_walk_begin(&w, o, ro, o->zoom ? &zoom : nullptr, o->tile ? &tiling : nullptr);
  bool new_frame = false;
  while (piece_walk_next(&w, &new_frame)) {
    // Tiles are numbered row by row: with 3 columns, tile 4 is column 1, row 1. Without a tiling
    // there is one column, and tile 0 gives 0 and 0.
    int col = (int) (w.tile % w.cols), row = (int) (w.tile / w.cols);
    char *name = filename_name(filename, record_extension(o->format), (int) w.frame, col, row);
    if (!name) continue;
    if (record_check(name, o->format, w.out_width, w.out_height, pieces_view_line(ro).c_str(),
                     nullptr, nullptr) != record_complete) {
      printf("%lld %lld\n", w.frame, w.tile);
    }
    free(name);
  }
  piece_walk_end(&w);
  if (o->zoom) zoom_end(&zoom);
  // Output is buffered, so a failed write may show only at this flush; it becomes the exit status.
  return fflush(stdout) == 0 ? 0 : 1;
}

// Looks at tile `k` of the current frame of a walk: sets its file's name
// and, when it is a complete image of the tile's view, where its pixels
// begin and its metadata. An empty name means no name could be made.
static record_existing pieces_tile(piece_walk *w, const struct filename *filename, long long k,
                                   std::string *name, long *offset, std::string *comment) {
  // Must precede pieces_view_line below, which reads the location this sets.
  piece_walk_seek_tile(w, k);
  char *path = filename_name(filename, "ppm", (int) w->frame, (int) (k % w->cols), (int) (k / w->cols));
  if (!path) {
    name->clear();
    return record_other;
  }
  *name = path;
  free(path);
  *offset = 0;
  return record_check(name->c_str(), record_format_ppm, w->out_width, w->out_height,
                      pieces_view_line(w->ro).c_str(), offset, comment);
}

// An empty name tells pieces_gather that no path could be made, as opposed to a file that is
// missing, incomplete or without statistics.
bool pieces_take_tile(piece_walk *w, const struct filename *filename, long long k,
                      std::string *name, long *offset, join_stats *stats) {
  std::string comment;
  record_existing e = pieces_tile(w, filename, k, name, offset, &comment);
  if (name->empty()) return false;
  if (e != record_complete) {
    log_error("can't join frame %lld: %s is %s\n", w->frame, name->c_str(),
              e == record_absent ? "missing" : "not a complete image of its tile");
    return false;
  }
  if (!join_stats_add(stats, comment, (long long) w->out_width * w->out_height)) {
    log_error("can't join frame %lld: %s has no statistics\n", w->frame, name->c_str());
    return false;
  }
  return true;
}

// Fills both vectors in tile order, so the same index in each belongs to the same tile. They are
// fit for joining only when the result is true, since rejected tiles are entered too.
bool pieces_gather(piece_walk *w, const struct filename *filename, std::vector<std::string> *names,
                   std::vector<long> *offsets, join_stats *stats) {
  names->clear();
  offsets->clear();
  join_stats_begin(stats);
  bool ok = true;
  for (long long k = 0; k < w->tile_count; ++k) {
    std::string name;
    long at = 0;
    // The call stands to the left of && so that it still runs after an earlier failure, and every
    // unusable tile of the frame gets logged in one run.
    ok = pieces_take_tile(w, filename, k, &name, &at, stats) && ok;
    if (name.empty()) return false;
    names->push_back(name);
    offsets->push_back(at);
  }
  return ok;
}

int pieces_join(const options *o, render_options *ro, const struct filename *filename,
                pieces_metadata_fn metadata) {
  // These are the pixels of one tile, whereas o->tile_width and o->tile_height count the tiles
  // across and down.
  int tile_width = render_options_output_width(ro), tile_height = render_options_output_height(ro);
  long long whole_width = (long long) tile_width * o->tile_width;
  long long whole_height = (long long) tile_height * o->tile_height;
  int samples = render_options_supersample(ro);
  // Checked before the casts to int below, and in samples because those are the larger numbers: 4
  // tiles of 1000 pixels at 2 samples make 4000 pixels but 8000 samples.
  if (whole_width * samples > INT_MAX || whole_height * samples > INT_MAX) {
    log_error("can't join %lldx%lld pixels into one image: at most %d on a side\n", whole_width,
              whole_height, INT_MAX);
    return 1;
  }
  struct zoom zoom;
  struct tiling tiling;
  if (o->zoom) {
    if (!pieces_zoom_begin(&zoom, o, ro)) return 1;
  }
  piece_walk w;
  piece_walk_begin(&w, o, ro, o->zoom ? &zoom : nullptr, &tiling);
  // The joined image is described as one image of the whole frame.
  render_options whole;
  render_options_init(&whole);
  render_options_copy(&whole, ro);
  // Counted in samples, as the render options of a render of it would be.
  whole.width = (int) (whole_width * samples);
  whole.height = (int) (whole_height * samples);
  int failures = 0;
  std::vector<std::string> names;
  std::vector<long> offsets;
  while (piece_walk_next_frame(&w)) {
    // ro holds the whole frame's view only until pieces_gather seeks the first tile, so the view
    // is copied now for the metadata written afterwards.
    render_options_set_location(&whole, ro->centerx, ro->centery, ro->radius);
    std::string view_line = pieces_view_line(&whole);
    char *name = filename_name(filename, record_extension(o->format), (int) w.frame, -1, -1);
    if (!name) {
      failures += 1;
      continue;
    }
    record_existing e = record_check(name, o->format, whole_width, whole_height,
                                     view_line.c_str(), nullptr, nullptr);
    join_stats stats;
    // A frame already joined counts as success, so a repeated run does only the remaining ones.
    // Any other existing file is kept and counted as a failure.
    if (e == record_complete) {
      log_notice("skipped, already complete: %s\n", name);
    } else if (e == record_other) {
      log_error("error writing to file: %s: File exists\n", name);
      failures += 1;
    } else if (!pieces_gather(&w, filename, &names, &offsets, &stats)) {
      failures += 1;
    } else {
      image_stats result = join_stats_result(&stats);
      // The joined image's tiling keys describe the grid, not one tile.
      tiling.col = tiling.row = -1;
      // Turns a count into a number from 0: a refcount of 4 gives pass 3, and 0 stays 0 instead of
      // becoming -1.
      int pass = stats.refcount > 0 ? stats.refcount - 1 : 0;
      char *comment = metadata("# ", &whole, &tiling, o->zoom ? &zoom : nullptr, pass, &result);
      // Without a comment nothing is written, as || stops before join_write; either failure counts
      // the frame once and the loop goes on.
      if (!comment || !join_write(name, o->format, record_exclusive, names, offsets, o->tile_width,
                                  o->tile_height, tile_width, tile_height, comment))
        failures += 1;
      free(comment);
    }
    free(name);
  }
  render_options_end(&whole);
  piece_walk_end(&w);
  if (o->zoom) zoom_end(&zoom);
  if (failures > 0) {
    log_error("%d frame%s could not be joined\n", failures, failures == 1 ? "" : "s");
    return 1;
  }
  return 0;
}
