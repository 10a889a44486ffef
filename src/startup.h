// startup: the options record filled from the command line, and the usage,
// banner and version printers. Parsing writes only into the record and never
// exits; main runs the combination checks afterwards.
#pragma once

#include <mpfr.h>

#include "logging.h"
#include "record.h"

struct selection;

struct options {
  bool size;
  int width;
  int height;
  bool geometry;
  int win_width;
  int win_height;
  int slice;
  double weight;
  double max_glitch;
  int max_blob;
  double sharpness;
  double timeout;
  bool render_de;
  bool series_approx;
  bool rebase;
  bool bla;
  bool show_glitches;
  log_level_t log_level;
  bool version;
  bool help;
  bool interactive;
  bool oneshot;
  bool tile;
  int tile_width;
  int tile_height;
  bool zoom;
  int zoom_frames;
  bool overhead;
  const char *file_to_load;  // points into argv, not owned
  const char *entry;           // --entry: parameter file entry to load, or null
  const char *unknown_option;  // first "--" argument that is no option, or null
  record_format format;       // file format of saved images
  const char *palette;         // --palette argument (name, file or "list"); points into argv
  bool palette_list;           // --palette list: print the names and exit
  bool interior_set;           // --interior-colour was present
  unsigned interior_colour;    // 0xRRGGBB
  int supersample;             // N: N x N samples per output pixel
  const char *zoom_start;      // --zoom-start radius as typed; null for the default
  double zoom_rate;            // zoom frames per halving of the radius; 0 when not given
  bool zoom_end;               // the zoom ends at the view's radius
  bool zoom_frames_given;      // --zoom F was present
  bool view_supplied;
  mpfr_t centerx;  // initialised only when view_supplied
  mpfr_t centery;
  mpfr_t radius;
  // Pieces of a batch render, their names, and running them in parallel.
  selection *tiles;     // --tiles: the tiles to render; null for all; owned
  selection *frames;    // --frames: the zoom frames to render; null for all; owned
  const char *output;   // --output NAME: names instead of the time stamp; points into argv
  bool jobs_given;      // --jobs was present
  int jobs;             // --jobs N: parallel processes for --one-shot, 0 = one per core
  bool join;            // --join: join rendered tiles instead of rendering
  bool list_pieces;     // --list-pieces: print the pieces still to render
  bool queue;           // --queue: take the pieces to render from standard input
  // Arguments that a piece of a parallel one-shot render must not inherit
  // (the mode, --jobs, --output, the sizes): indexes into argv.
  int piece_drop[32];
  int piece_drop_count;  // more than 32 means some could not be recorded
};

// The largest --supersample factor: N x N samples per pixel.
#define SUPERSAMPLE_MAX 16

// Fills the defaults that main sets before parsing.
void options_defaults(options *o);
// Clears the view values when --view initialised them.
void options_end(options *o);

// True when every argument was accepted (or --help/--version was met).
bool parse_command_line(options *o, int argc, char **argv);
void print_usage(const char *progname);

// Value readers for options, shared by every option that takes a number so
// that all of them refuse the same mistakes. The whole text must be the
// number (white space around it is allowed): "abc", "" and "2s" are refused
// with a FATAL line naming the option, instead of reading as 0.
// Reals: NaN is always refused, infinities too when `finite`.
bool startup_read_real(const char *option, const char *text, bool finite, double *value);
// Whole numbers in the range of int.
bool startup_read_int(const char *option, const char *text, int *value);
// True when the whole text is a base-10 number as MPFR reads it (so "nan"
// and "inf" count; the caller checks finiteness).
bool startup_is_number(const char *text);

// The known option nearest to a mistyped one, or null when none is close.
const char *startup_closest_option(const char *arg);
// After a failure: says that the "--" argument taken as a file name is not
// an option, with the likeliest intended one.
void startup_hint_unknown_option(const options *o);
// True when neither an X nor a Wayland display is named in the environment.
bool startup_display_missing();
// After the window system failed to start: what to do when there is no display.
void startup_hint_display();
void print_banner();
void print_version();
