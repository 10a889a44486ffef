// record: writes images as raw P6 PPM files. The pixels of a saved image come
// from the colour image on the GPU (texture unit 0), read back into a buffer
// that this record owns; the file part is separate so that it works on any
// pixel buffer.
//
// File layout: "P6\n", the comment unchanged (lines beginning with "# "),
// "W H\n255\n", then H rows of W pixels of 3 bytes (red, green, blue), top
// row first. A save never replaces an existing file: when the requested name
// is taken, the first free variant "NAME-1.EXT", "NAME-2.EXT", ... is used,
// and the "saved" log line names the file actually written.
#pragma once

#include <cstddef>
#include <cstdio>

struct record {
  unsigned char *buffer;  // tight rows of 3 * width bytes, bottom row first; owned
  size_t bytes;           // size of buffer: width * 3 * height of the last read
};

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
// file under `name` or, when that exists, the first free variant of it.
// Logs "saved: NAME" with the name written, or an ERROR line; returns
// whether the whole file was written.
bool record_write(const char *name, int width, int height, const char *comment,
                  const unsigned char *pixels);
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
