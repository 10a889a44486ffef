// record: writes images as raw P6 PPM files or as PNG files. The pixels of a saved image come
// from the colour image on the GPU (texture unit 0), read back into a buffer
// that this record owns; the file part is separate so that it works on any
// pixel buffer.
//
// File layout: "P6\n", the comment unchanged (lines beginning with "# "),
// "W H\n255\n", then H rows of W pixels of 3 bytes (red, green, blue), top
// row first. A save never replaces an existing file: when the requested name
// is taken, the first free variant "NAME-1.EXT", "NAME-2.EXT", ... is used,
// and the "saved" log line names the file actually written.
//
// A PNG is 8-bit RGB, not interlaced, with uncompressed tEXt chunks before
// the image data: "Software" (the program's name), "Title" (the compact view
// line of the comment without its leading word, "X + Y i @ R", which the
// PNG loader reads back at full precision), then one chunk per metadata
// line, keyed by the metadata key.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

typedef enum { record_format_ppm = 0, record_format_png = 1 } record_format;

struct record {
  unsigned char *buffer;  // tight rows of 3 * width bytes, bottom row first; owned
  size_t bytes;           // size of buffer: width * 3 * height of the last read
  record_format format;   // file format of every image written; PPM after record_begin
};

// The file-name extension of a format: "ppm" or "png".
const char *record_extension(record_format format);
// Reads "ppm" or "png"; false for anything else.
bool record_format_parse(const char *text, record_format *format);

void record_begin(record *s);
// Frees the buffer.
void record_end(record *s);
// Makes the buffer hold one width x height image (width and height > 0);
// false when memory runs out. Batch runs call it before rendering, so that
// an image is never rendered (and reported) that could not be read back.
bool record_reserve(record *s, int width, int height);
// Reads level 0 of the 2D texture bound on texture unit 0 (which must be
// width x height) and writes it to a new file called `name` (or a free
// variant of it). Failures are reported by log lines; true when the whole
// file was written.
bool record_do(record *s, const char *name, int width, int height, const char *comment);

// Writes `pixels` (tight rows of 3 * width bytes, bottom row first) as a PPM
// or PNG file under `name` or, when that exists, the first free variant of
// it. Logs "saved: NAME" with the name written, or an ERROR line; returns
// whether the whole file was written.
bool record_write(const char *name, int width, int height, const char *comment,
                  const unsigned char *pixels, record_format format = record_format_ppm);
// As record_write_stream, for a PNG file whose text chunks come from the
// comment (record_png_texts).
bool record_write_png_stream(FILE *out, const char *name, int width, int height,
                             const char *comment, const unsigned char *pixels);
// The text chunks of a PNG, keyword and text, in file order, made from a
// metadata comment: Software, Title from the view line, then every
// "# key value" line whose key is a valid PNG keyword.
std::vector<std::pair<std::string, std::string>> record_png_texts(const char *comment);
// Writes the PPM header, the comment and the rows (top row first) to an open
// stream and flushes it; logs "error writing to file: NAME" and returns
// false when anything could not be written.
bool record_write_stream(FILE *out, const char *name, int width, int height,
                         const char *comment, const unsigned char *pixels);
// Creates a new file for writing, never opening an existing one: `name`
// when it is free, else the first free variant with "-1", "-2", ... before
// the extension. Returns the stream and sets *written to the name used
// (freed by the caller with free()), or returns null when no file could be
// created (errno tells why).
FILE *record_create(const char *name, char **written);
