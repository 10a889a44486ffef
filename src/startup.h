// startup: the options record filled from the command line, and the usage,
// banner and version printers. Parsing writes only into the record and never
// exits; main runs the combination checks afterwards.
#pragma once

#include <mpfr.h>

#include "logging.h"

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
  bool view_supplied;
  mpfr_t centerx;  // initialised only when view_supplied
  mpfr_t centery;
  mpfr_t radius;
};

#define SLICE_MAX 8

// Fills the defaults that main sets before parsing.
void options_defaults(options *o);
// Clears the view values when --view initialised them.
void options_end(options *o);

// True when every argument was accepted (or --help/--version was met).
bool parse_command_line(options *o, int argc, char **argv);
void print_usage(const char *progname);
void print_banner();
void print_version();
