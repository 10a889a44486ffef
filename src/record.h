// record: writes images as raw P6 PPM files or as PNG files. The pixels of a
// saved image come from the colour image on the GPU (texture unit 0), read
// back into a buffer that this record owns; the file part is separate so
// that it works on any pixel buffer.
//
// PPM layout: "P6\n", the comment unchanged (lines beginning with "# "),
// "W H\n255\n", then H rows of W pixels of 3 bytes (red, green, blue), top
// row first.
//
// A PNG is 8-bit RGB, not interlaced, with uncompressed tEXt chunks before
// the image data: "Software" (the program's name), "Title" (the compact view
// line of the comment without its leading word, "X + Y i @ R", which the
// PNG loader reads back at full precision), then one chunk per metadata
// line, keyed by the metadata key.
//
// Every file, whatever its format, is written through one path,
// record_file: the bytes go to a new temporary file in the directory of the
// final name ("NAME.XXXXXX.part"), which is flushed to the disk and then
// renamed to its final name in one step. So a file under a final name is
// always complete: a full disk, an unwritable directory, a failed encoder
// or a kill during the write leave at most the temporary file, and none of
// them is left behind unless the process is killed outright (SIGKILL). A
// save never replaces an existing file: when the final name is taken,
// either the first free variant "NAME-1.EXT", "NAME-2.EXT", ... is used
// (screenshots, time-stamped names), or the save fails (names chosen by the
// user, which must stay predictable).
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
  bool exclusive;         // fail on a taken name instead of using a variant
  bool durable;           // flush every file to the disk before naming it; true after record_begin
};

// The file-name extension of a format: "ppm" or "png".
const char *record_extension(record_format format);
// Reads "ppm" or "png"; false for anything else.
bool record_format_parse(const char *text, record_format *format);
// What record_file_end does when the final name is taken.
typedef enum {
  record_variant = 0,    // use the first free variant NAME-N.EXT
  record_exclusive = 1,  // fail with "File exists"
} record_mode;

// A file being written under a temporary name next to its final name.
struct record_file {
  FILE *out;         // the temporary file, null when none is open
  char *name;        // the final name asked for; owned
  char *temp;        // the temporary file's name; owned
  record_mode mode;
  int error;         // errno of the first failure, 0 while all is well
  bool durable;      // flushed to the disk before it is renamed; true after record_file_begin
  long long written;      // bytes handed to the file so far
  long long written_back; // of which the disk was asked to write back (durable files)
};

// In the child of a fork that goes on as a program of its own: forgets the
// parent's temporary file, which is not the child's to remove when a signal
// ends it, and lets the child's first file install the handlers anew, for
// the signals the child has back at their defaults.
void record_fork_child();

// Creates the temporary file for `name`, next to it or in `temp_dir` (which
// must be on the same filesystem). Logs "couldn't open output file: NAME:
// REASON" and returns false when it cannot be created.
bool record_file_begin(record_file *f, const char *name, record_mode mode,
                       const char *temp_dir = nullptr);
// Appends bytes; after a failure it does nothing and returns false (the
// first reason is kept for record_file_end).
bool record_file_write(record_file *f, const void *data, size_t bytes);
// Finishes the file: flushes it to the disk (when durable), closes it and renames it to its
// final name (or a variant). On success sets *written (when not null) to the
// name used, freed by the caller, and returns true. On any failure, earlier
// ones included, removes the temporary file, logs "error writing to file:
// NAME: REASON" with the system's error text and returns false.
bool record_file_end(record_file *f, char **written);
// Closes and removes the temporary file without saving anything.
void record_file_abandon(record_file *f);

void record_begin(record *s);
// Frees the buffer.
void record_end(record *s);
// Makes the buffer hold one width x height image (width and height > 0);
// false when memory runs out. Batch runs call it before rendering, so that
// an image is never rendered (and reported) that could not be read back.
bool record_reserve(record *s, int width, int height);
// Reads level 0 of the 2D texture bound on texture unit 0 (which must be
// width x height) and writes it in the record's format to a new file called
// `name` (or, unless the record is exclusive, a free variant of it).
// Failures are reported by log lines; true when the whole file was saved.
bool record_do(record *s, const char *name, int width, int height, const char *comment);

// Writes `pixels` (tight rows of 3 * width bytes, bottom row first) as a PPM
// or PNG file under `name` or, in variant mode when that exists, the first
// free variant of it. Logs "saved: NAME" with the name written, or an ERROR
// line; returns whether the whole file was saved. A file that is not
// `durable` is not flushed to the disk first: one that is read back and
// removed soon after, where a crash loses nothing that matters.
bool record_write(const char *name, int width, int height, const char *comment,
                  const unsigned char *pixels, record_format format = record_format_ppm,
                  record_mode mode = record_variant, bool durable = true);
// Writes the PPM header, the comment and the rows (top row first) into a
// file being written; false after any failure.
bool record_write_ppm(record_file *f, int width, int height, const char *comment,
                      const unsigned char *pixels);
// The same as a PNG whose text chunks come from the comment (record_png_texts).
bool record_write_png(record_file *f, int width, int height, const char *comment,
                      const unsigned char *pixels);
// A PNG written one row at a time, top row first (rows of 3 * width bytes),
// for images put together from pieces. Every step is false after any
// failure, whose reason the file keeps for record_file_end; end also frees
// the writer.
struct record_png_rows;
record_png_rows *record_png_rows_begin(record_file *f, int width, int height, const char *comment);
bool record_png_rows_write(record_png_rows *w, const unsigned char *row);
bool record_png_rows_end(record_png_rows *w);
// The text chunks of a PNG, keyword and text, in file order, made from a
// metadata comment: Software, Title from the view line, then every
// "# key value" line whose key is a valid PNG keyword.
std::vector<std::pair<std::string, std::string>> record_png_texts(const char *comment);
// The PPM header for an image: "P6\n", the comment, "W H\n255\n".
std::string record_ppm_header(long long width, long long height, const char *comment);

// What is found under a final name before rendering an image for it.
typedef enum {
  record_absent = 0,    // no file: the image has to be made
  record_complete = 1,  // a complete image of this size whose view matches
  record_other = 2,     // something else: not ours to replace
} record_existing;

// Looks at the file `name` written in `format`: complete when it is an
// image of width x height whose view line is `view_line` (with its
// newline: the first comment line of a PPM, the Title of a PNG) and whose
// length is exactly what its header says. On record_complete sets
// *pixels_at (when not null) to the offset of the first pixel byte of a PPM
// (0 for a PNG) and *comment (when not null) to its metadata lines.
record_existing record_check(const char *name, record_format format, long long width,
                             long long height, const char *view_line, long *pixels_at,
                             std::string *comment);
