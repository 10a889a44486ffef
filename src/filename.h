// filename: time-stamped names of saved images. The time stamp is taken once
// per run, so every file of a run shares it and files of runs started in
// different seconds never share a name. The stamp is universal time (UTC):
// local time repeats an hour when clocks go back, which could give two runs
// the same name.
#pragma once

#include <cstdint>
#include <ctime>

struct filename {
  int64_t t;     // seconds since the epoch when filename_begin ran
  struct tm tm;  // t broken down into calendar fields (UTC)
  const char *prefix;  // replaces "vastelorbium_" and the time stamp when set; borrowed
};

// Takes the time stamp for every name of this run.
void filename_begin(filename *s);
// A new name, freed by the caller with free(), or null when memory runs out:
//   vastelorbium_YYYY-MM-DD_hh-mm-ss_SEQN.EXT            when tilex and tiley are both -1
//   vastelorbium_YYYY-MM-DD_hh-mm-ss_SEQN_ROW_COL.EXT    otherwise (row = tiley, column = tilex)
// Names longer than 999 characters are cut to 999. With a prefix (--output
// NAME) the names are NAME_SEQN.EXT and NAME_SEQN_ROW_COL.EXT, never cut:
// pieces made at different times must find each other's names.
char *filename_name(const filename *s, const char *ext, int seqno, int tilex, int tiley);
