// parse: loading a view from a parameter file. The whole file is read into
// one NUL-terminated buffer, then every known format is tried in a fixed
// order until one recognises it. Also holds the line splitting shared by the
// text formats and the two radius rules every accepted view obeys.
#pragma once

#include <string>

#include <mpfr.h>

// A format parser: the whole file (NUL-terminated, `length` bytes before the
// NUL) in; true only when it recognised its format and stored a valid view.
typedef bool (*parse_format_t)(const char *source, int length, mpfr_t cx,
                               mpfr_t cy, mpfr_t cz);

// What a caller may ask of the loader beyond the file itself.
struct parse_request {
  // In a parameter file of several named entries, the one to read; null
  // reads the first entry of the Mandelbrot set.
  const char *entry = nullptr;
  // Width over height of the picture the view will fill, for formats that
  // give a rectangle of both sides (the radius is chosen so all of it shows).
  double aspect = 16.0 / 9.0;
};

// The largest file read whole. Location files are a few hundred bytes and
// collections of them some kilobytes; larger images are read only as far as
// their header (parse_file_head bytes), where they keep their view.
const int parse_file_max = 4 << 20;
// Enough for the longest view line a PPM of this program can hold: two
// centre parts at parse_precision_max bits are about 630,000 digits.
const int parse_file_head = 1 << 20;

// Loads a view from the named file, logging why when it cannot.
bool load_parameter_file(const char *filename, mpfr_t cx, mpfr_t cy, mpfr_t cz,
                         const parse_request *request = nullptr);
// The file's bytes plus a NUL, or null (missing, unreadable, not a regular
// file, empty, or too large); `why` then says which. Images larger than
// parse_file_max give only their head. The caller frees the buffer.
char *load_file(const char *filename, int *length, std::string *why = nullptr);
// Tries every format in order with the default request.
bool parse(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz);
// Tries every format in order; when none gives a view, `why` (when not
// null) holds the reason a format that recognised the file refused it, or
// is empty when no format recognised it at all.
bool parse_with(const char *source, int length, const parse_request &request,
                std::string *why, mpfr_t cx, mpfr_t cy, mpfr_t cz);

// Cuts the next piece off the cursor at `separator`; null when exhausted.
char *parse_separator(char **source, char separator);
// The next line, without carriage return or UTF-8 byte-order mark.
char *parse_line(char **source);

// The most bits a centre read from a file may take: about 315,000 decimal
// digits, far deeper than any view this program can render. A tiny file could
// otherwise ask for a radius near MPFR's smallest exponent, whose centre needs
// about a billion bits (hundreds of megabytes and minutes of conversion).
const mpfr_prec_t parse_precision_max = (mpfr_prec_t) 1 << 20;

// Reads base-10 text into x at x's precision, rounding to nearest. Text that
// is not a number, the empty text included, reads as zero; anything after
// the number is ignored.
void parse_number(mpfr_t x, const char *text);
// Reads the radius at 53 bits; true when it is valid.
bool parse_radius(mpfr_t cz, const char *text);
// Reads the centre at the precision the (valid) radius needs; false when
// that precision is beyond parse_precision_max.
bool parse_center(mpfr_t cx, mpfr_t cy, const char *sx, const char *sy,
                  const mpfr_t cz);
// parse_radius then parse_center: the common way a text view is read.
bool parse_view(mpfr_t cx, mpfr_t cy, mpfr_t cz, const char *sx,
                const char *sy, const char *sz);

// Replaces control characters in text taken from a file before it goes into
// a log line, and cuts it to `max` bytes, so a file cannot forge log lines.
std::string parse_printable(const char *text, size_t max = 80);

// Walks `text` (the caller's own copy, cut up in place) line by line and
// points values[k] at the rest of the last line that starts with keys[k];
// true when every key was found.
bool parse_key_values(std::string &text, const char *const *keys,
                      const char **values, int count);

// True when both parts of the centre are finite numbers.
bool center_is_valid(const mpfr_t cx, const mpfr_t cy);
// True for a regular, positive radius (not zero, NaN or infinite).
bool radius_is_valid(const mpfr_t radius);
// Bits a centre needs at this radius: at least 53, and 16 more than -log2 r.
int precision_for_radius(const mpfr_t radius);
