// parse: loading a view from a parameter file. The whole file is read into
// one NUL-terminated buffer, then every known format is tried in a fixed
// order until one recognises it. Also holds the line splitting shared by the
// text formats and the two radius rules every accepted view obeys.
#pragma once

#include <mpfr.h>

// A format parser: the whole file (NUL-terminated, `length` bytes before the
// NUL) in; true only when it recognised its format and stored a valid view.
typedef bool (*parse_format_t)(const char *source, int length, mpfr_t cx,
                               mpfr_t cy, mpfr_t cz);

bool load_parameter_file(const char *filename, mpfr_t cx, mpfr_t cy, mpfr_t cz);
// The file's bytes plus a NUL, or null (missing, unreadable, not a regular
// file, or empty); the caller frees the buffer.
char *load_file(const char *filename, int *length);
bool parse(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz);

// Cuts the next piece off the cursor at `separator`; null when exhausted.
char *parse_separator(char **source, char separator);
// The next line, without carriage return or UTF-8 byte-order mark.
char *parse_line(char **source);

// True for a regular, positive radius (not zero, NaN or infinite).
bool radius_is_valid(const mpfr_t radius);
// Bits a centre needs at this radius: at least 53, and 16 more than -log2 r.
int precision_for_radius(const mpfr_t radius);
