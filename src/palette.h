// palette: the colours of the colouring stage. A palette is a cyclic
// gradient of evenly spaced colour stops for the exterior, indexed by the
// continuous iteration value (one cycle every `period` iterations), and a
// flat interior colour. The distance estimate still darkens the boundary on
// top of the gradient. The built-in "classic" palette (one white stop, an
// orange interior) is the program's original look.
//
// Palette files are plain text, one item per line, "#" starting a comment:
//
//   period 32        iterations per cycle of the gradient (optional, 32)
//   interior 000000  the interior colour (optional, black)
//   ff0000           colour stops as RRGGBB, in order; at least one, at most
//   ffff00           PALETTE_MAX_STOPS; the last one blends back into the first
#pragma once

#include <string>

#define PALETTE_MAX_STOPS 64
// Palette files larger than this are refused unread.
#define PALETTE_FILE_MAX 65536

struct palette {
  char name[64];                      // built-in name, or the file's base name
  int n;                              // number of colour stops, 1 .. PALETTE_MAX_STOPS
  float stops[PALETTE_MAX_STOPS][3];  // red, green, blue from 0 to 1
  float period;                       // continuous iterations per cycle, > 0
  float interior[3];                  // interior colour
};

// The built-in palettes, "classic" first.
int palette_builtin_count();
const palette *palette_builtin(int i);
// The built-in palette of this name, or null.
const palette *palette_find(const char *name);
// Reads a palette text; on failure `error` says what is wrong (with the
// line number) and `p` is unchanged.
bool palette_parse(const std::string &text, const char *name, palette *p, std::string *error);
// Reads a palette file (at most PALETTE_FILE_MAX bytes), named after the
// file's base name.
bool palette_load(const char *path, palette *p, std::string *error);
// "RRGGBB" of a colour, each channel rounded to 8 bits.
std::string palette_hex(const float rgb[3]);
// The stops as "RRGGBB RRGGBB ...", for the metadata.
std::string palette_stops_text(const palette *p);
