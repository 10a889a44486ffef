// record: PPM and PNG files of the colour image, never overwriting a file.
#include <GL/glew.h>

#include "record.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "image.h"
#include "logging.h"
#include "shader.h"

// How many numbered variants of a taken name are tried before giving up.
static const int record_max_variants = 9999;

void record_begin(record *s) {
  s->buffer = nullptr;
  s->bytes = 0;
  s->format = record_format_ppm;
}

const char *record_extension(record_format format) {
  return format == record_format_png ? "png" : "ppm";
}

bool record_format_parse(const char *text, record_format *format) {
  if (strcmp(text, "ppm") == 0) {
    *format = record_format_ppm;
    return true;
  }
  if (strcmp(text, "png") == 0) {
    *format = record_format_png;
    return true;
  }
  return false;
}

void record_end(record *s) {
  free(s->buffer);
  s->buffer = nullptr;
  s->bytes = 0;
}

// The name with "-N" inserted before the extension of its last path
// component (or appended when it has none).
static std::string record_variant(const char *name, int n) {
  std::string base(name);
  size_t slash = base.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = base.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= start) dot = base.size();
  return base.substr(0, dot) + "-" + std::to_string(n) + base.substr(dot);
}

FILE *record_create(const char *name, char **written) {
  *written = nullptr;
  for (int n = 0; n <= record_max_variants; ++n) {
    std::string candidate = n == 0 ? std::string(name) : record_variant(name, n);
    // O_EXCL makes creation atomic: an existing file (or a symbolic link in
    // its place) is never opened, even if it appears after a check.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE *out = fdopen(fd, "wb");
    char *copy = out ? strdup(candidate.c_str()) : nullptr;
    if (!out || !copy) {
      int e = errno;
      if (out) fclose(out); else close(fd);
      unlink(candidate.c_str());
      errno = e;
      return nullptr;
    }
    *written = copy;
    return out;
  }
  errno = EEXIST;
  return nullptr;
}

bool record_write_stream(FILE *out, const char *name, int width, int height,
                         const char *comment, const unsigned char *pixels) {
  bool ok = fputs("P6\n", out) >= 0 && fputs(comment ? comment : "", out) >= 0 &&
            fprintf(out, "%d %d\n255\n", width, height) >= 0 && fflush(out) == 0;
  size_t row_bytes = (size_t) width * 3;
  // Row 0 of the buffer is the bottom of the picture; the file starts at the top.
  for (int y = height - 1; ok && y >= 0; --y)
    ok = fwrite(pixels + (size_t) y * row_bytes, 1, row_bytes, out) == row_bytes;
  // Buffered bytes only reach the file here; a full disk shows up now.
  if (ok) ok = fflush(out) == 0;
  if (!ok) log_error("error writing to file: %s\n", name);
  return ok;
}

// A PNG keyword: 1 to 79 printable Latin-1 characters without leading,
// trailing or doubled spaces; libpng refuses anything else.
static bool record_png_keyword_ok(const std::string &key) {
  if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
  for (size_t k = 0; k < key.size(); ++k) {
    unsigned char c = (unsigned char) key[k];
    if (!((c >= 32 && c <= 126) || c >= 161)) return false;
    if (c == ' ' && k > 0 && key[k - 1] == ' ') return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> record_png_texts(const char *comment) {
  std::vector<std::pair<std::string, std::string>> texts;
  texts.emplace_back("Software", "vastelorbium");
  std::string all = comment ? comment : "";
  const std::string view = "vastelorbium ";
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 2, "# ") == 0) line.erase(0, 2);
    if (line.compare(0, view.size(), view) == 0) {
      // The compact view line is what the PNG loader reads as the Title.
      texts.emplace_back("Title", line.substr(view.size()));
      continue;
    }
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space);
    if (record_png_keyword_ok(key)) texts.emplace_back(key, line.substr(space + 1));
  }
  return texts;
}

// libpng reports fatal errors through this handler, which must not return.
static void record_png_error(png_structp png, png_const_charp message) {
  (void) message;
  log_debug("libpng: %s\n", message);
  longjmp(png_jmpbuf(png), 1);
}

static void record_png_warning(png_structp png, png_const_charp message) {
  (void) png;
  (void) message;
  log_debug("libpng warning: %s\n", message);
}

// The libpng calls of one file. Kept apart from anything with a destructor:
// an error jumps back to the setjmp here.
static bool record_png_encode(FILE *out, int width, int height, png_text *texts, int ntexts,
                              png_bytep *rows) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, record_png_error, record_png_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, (png_uint_32) width, (png_uint_32) height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Text before the image data, so that readers find the view without
  // inflating anything.
  png_set_text(png, info, texts, ntexts);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool record_write_png_stream(FILE *out, const char *name, int width, int height,
                             const char *comment, const unsigned char *pixels) {
  std::vector<std::pair<std::string, std::string>> pairs = record_png_texts(comment);
  std::vector<png_text> texts(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    texts[k] = png_text();
    // Uncompressed tEXt: the loader and simple tools read it as it stands.
    texts[k].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[k].key = &pairs[k].first[0];
    texts[k].text = &pairs[k].second[0];
    texts[k].text_length = pairs[k].second.size();
  }
  // Row 0 of the buffer is the bottom of the picture; PNG starts at the top.
  std::vector<png_bytep> rows((size_t) height);
  size_t row_bytes = (size_t) width * 3;
  for (int y = 0; y < height; ++y)
    rows[(size_t) y] = (png_bytep) (pixels + (size_t) (height - 1 - y) * row_bytes);
  bool ok = record_png_encode(out, width, height, texts.data(), (int) texts.size(), rows.data());
  if (ok) ok = fflush(out) == 0 && !ferror(out);
  if (!ok) log_error("error writing to file: %s\n", name);
  return ok;
}

bool record_write(const char *name, int width, int height, const char *comment,
                  const unsigned char *pixels, record_format format) {
  char *written = nullptr;
  FILE *out = record_create(name, &written);
  if (!out) {
    log_error("couldn't open output file: %s\n", name);
    return false;
  }
  bool ok = (format == record_format_png ? record_write_png_stream : record_write_stream)(
      out, written, width, height, comment, pixels);
  if (fclose(out) != 0 && ok) {
    log_error("error writing to file: %s\n", written);
    ok = false;
  }
  if (ok) log_notice("saved: %s\n", written);
  free(written);
  return ok;
}

bool record_reserve(record *s, int width, int height) {
  size_t bytes = (size_t) width * 3 * (size_t) height;
  if (s->buffer && s->bytes == bytes) return true;
  free(s->buffer);
  s->buffer = (unsigned char *) malloc(bytes);
  s->bytes = s->buffer ? bytes : 0;
  return s->buffer != nullptr;
}

bool record_do(record *s, const char *name, int width, int height, const char *comment) {
  if (width <= 0 || height <= 0) {
    log_error("couldn't save image of size %dx%d: %s\n", width, height, name);
    return false;
  }
  if (!record_reserve(s, width, height)) {
    log_error("couldn't allocate %lu bytes for image: %s\n",
              (unsigned long) ((size_t) width * 3 * (size_t) height), name);
    return false;
  }
  int tex_width = 0, tex_height = 0;
  if (!image_read_texture(GL_TEXTURE0 + texture_unit_colour, GL_RGB, GL_UNSIGNED_BYTE, width, height, s->buffer,
                          &tex_width, &tex_height)) {
    log_error("couldn't save image: colour image is %dx%d, not %dx%d: %s\n", tex_width,
              tex_height, width, height, name);
    return false;
  }
  return record_write(name, width, height, comment, s->buffer, s->format);
}
