// parse: file loading, format dispatch, line splitting and radius rules.
#include "parse.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging.h"

// Formats in the order they are tried; the first that recognises the file wins.
static const parse_format_t parse_formats[] = {nullptr};

bool load_parameter_file(const char *filename, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  int length = 0;
  char *buffer = load_file(filename, &length);
  if (!buffer) {
    log_error("failed to load file: %s\n", filename);
    return false;
  }
  bool ok = parse(buffer, length, cx, cy, cz);
  if (ok)
    log_notice("loaded parameter file: %s\n", filename);
  else
    log_error("failed to parse file: %s\n", filename);
  free(buffer);
  return ok;
}

char *load_file(const char *filename, int *length) {
  assert(filename);
  // Opened without blocking and checked before reading: a FIFO would block
  // the open itself, and directories and devices have no length to read.
  int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size >= 0x7fffffff) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return nullptr;
  }
  long len = (long) st.st_size;
  char *buffer = (char *) malloc((size_t) len + 1);
  if (!buffer) {
    fclose(f);
    return nullptr;
  }
  if (fread(buffer, (size_t) len, 1, f) != 1) {
    free(buffer);
    fclose(f);
    return nullptr;
  }
  buffer[len] = 0;
  fclose(f);
  *length = (int) len;
  return buffer;
}

bool parse(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  for (parse_format_t format : parse_formats)
    if (format && format(source, length, cx, cy, cz)) return true;
  return false;
}

char *parse_separator(char **source, char separator) {
  if (!source || !*source) return nullptr;
  char *piece = *source;
  char *at = strchr(piece, separator);
  if (at) {
    *at = 0;
    *source = at + 1;
  } else {
    *source = nullptr;
  }
  return piece;
}

char *parse_line(char **source) {
  char *line = parse_separator(source, '\n');
  if (!line) return nullptr;
  char *cr = strrchr(line, '\r');
  if (cr) *cr = 0;
  if ((unsigned char) line[0] == 0xEF && (unsigned char) line[1] == 0xBB &&
      (unsigned char) line[2] == 0xBF)
    line += 3;
  return line;
}

bool radius_is_valid(const mpfr_t radius) {
  return mpfr_regular_p(radius) && mpfr_sgn(radius) > 0;
}

int precision_for_radius(const mpfr_t radius) {
  assert(radius_is_valid(radius));
  mpfr_t d;
  mpfr_init2(d, 53);
  mpfr_log2(d, radius, MPFR_RNDN);
  double dd = mpfr_get_d(d, MPFR_RNDN);
  mpfr_clear(d);
  return (int) std::ceil(std::fmax(53.0, 16.0 - dd));
}
