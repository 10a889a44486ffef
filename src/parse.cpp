// parse: file loading, format dispatch, line splitting and radius rules.
#include "parse.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging.h"
#include "utility.h"
#include "parse_gif.h"
#include "parse_kfr.h"
#include "parse_mdz.h"
#include "parse_mm.h"
#include "parse_png.h"
#include "parse_ppar.h"
#include "parse_ppm.h"
#include "parse_sft.h"
#include "parse_xaos.h"
#include "utility.h"

// Adapts a format that needs nothing but the file to the dispatch table.
template <parse_format_t format>
static bool parse_plain(const char *source, int length, const parse_request &request,
                        std::string &why, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  (void) request;
  (void) why;
  return format(source, length, cx, cy, cz);
}

// A format as the dispatcher sees it: its name for the "formats tried"
// message, and a reader that may also say why it refused a file that it
// recognised.
struct parse_format_entry {
  const char *name;
  bool (*read)(const char *source, int length, const parse_request &request,
               std::string &why, mpfr_t cx, mpfr_t cy, mpfr_t cz);
};

// Formats in the order they are tried; the first that recognises the file
// wins. The order decides files that fit two formats: a parameter file with
// both corners and center-mag is read by its corners, and a file with every
// mdz key is read as mdz corners. XaoS position files come last, so that
// every file another format reads keeps being read the same way.
static const parse_format_entry parse_formats[] = {
    {"vastelorbium PPM", parse_plain<parse_ppm>},
    {"vastelorbium PNG", parse_plain<parse_png>},
    {"fractint GIF", parse_plain<parse_gif>},
    {"mm (+ i @ lines)", parse_plain<parse_mm>},
    {"parameter file corners=", parse_ppar_corners_request},
    {"parameter file center-mag=", parse_ppar_center_request},
    {"kfr (Re: Im: Zoom:)", parse_plain<parse_kfr>},
    {"sft (r= i= s=)", parse_plain<parse_sft>},
    {"mdz corners", parse_plain<parse_mdz_corners>},
    {"mdz centre", parse_plain<parse_mdz_center>},
    {"XaoS position (view X Y W H)", parse_xaos_request},
};

bool load_parameter_file(const char *filename, mpfr_t cx, mpfr_t cy, mpfr_t cz,
                         const parse_request *request) {
  parse_request defaults;
  if (!request) request = &defaults;
  int length = 0;
  std::string why;
  char *buffer = load_file(filename, &length, &why);
  if (!buffer) {
    log_error("failed to load file: %s\n", filename);
    if (!why.empty()) log_error("%s: %s\n", filename, why.c_str());
    return false;
  }
  bool ok = parse_with(buffer, length, *request, &why, cx, cy, cz);
  if (ok) {
    log_notice("loaded parameter file: %s\n", filename);
    if (request->entry && !parse_ppar_has_entry(buffer, request->entry))
      log_warn("--entry %s ignored: %s has no entries to choose from\n",
               parse_printable(request->entry).c_str(), filename);
  } else {
    log_error("failed to parse file: %s\n", filename);
    if (!why.empty()) {
      log_error("%s\n", why.c_str());
    } else {
      std::string names;
      for (const parse_format_entry &format : parse_formats)
        names += std::string(names.empty() ? "" : ", ") + format.name;
      log_error("no format found a usable view in it; formats tried: %s\n", names.c_str());
    }
  }
  free(buffer);
  return ok;
}

// Why a file could not be opened, in the words a user would look for.
static std::string load_file_reason(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case EACCES: return "not readable (permission denied)";
    case EISDIR: return "is a directory";
    default: return strerror(error);
  }
}

// Reads up to `want` bytes from the start of the open file; false when the
// read fails or ends early.
static bool load_file_read(FILE *f, char *buffer, size_t want) {
  return want == 0 || fread(buffer, want, 1, f) == 1;
}

char *load_file(const char *filename, int *length, std::string *why) {
  assert(filename);
  std::string ignored;
  if (!why) why = &ignored;
  // Opened without blocking and checked before reading: a FIFO would block
  // the open itself, and directories and devices have no length to read.
  int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = load_file_reason(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = load_file_reason(errno);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    close(fd);
    return nullptr;
  }
  if (st.st_size <= 0) {
    *why = "empty";
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    *why = load_file_reason(errno);
    close(fd);
    return nullptr;
  }
  // Images carry the view in their header, so a large one is read only as
  // far as that; anything else that large is no location file, and reading
  // it whole would cost its size in memory and time.
  size_t len = (size_t) st.st_size;
  bool head_only = false;
  if (st.st_size > parse_file_max) {
    char magic[8] = {0};
    size_t got = fread(magic, 1, sizeof magic, f);
    bool image = (got >= 3 && memcmp(magic, "P6", 2) == 0 && isspace((unsigned char) magic[2])) ||
                 (got == 8 && memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0);
    if (!image) {
      char text[160];
      snprintf(text, sizeof text, "too large (%lld bytes; location files are at most %d bytes)",
               (long long) st.st_size, parse_file_max);
      *why = text;
      fclose(f);
      return nullptr;
    }
    rewind(f);
    len = (size_t) parse_file_head;
    head_only = true;
  }
  char *buffer = (char *) malloc(len + 1);
  if (!buffer) {
    *why = "too large to hold in memory";
    fclose(f);
    return nullptr;
  }
  if (!load_file_read(f, buffer, len)) {
    *why = ferror(f) ? load_file_reason(errno) : "shorter than its size (changed while read?)";
    free(buffer);
    fclose(f);
    return nullptr;
  }
  buffer[len] = 0;
  fclose(f);
  // A PPM header cut inside its view line would silently give a wrong view.
  if (head_only && buffer[0] == 'P') {
    const char *first = (const char *) memchr(buffer, '\n', len);
    if (!first || !memchr(first + 1, '\n', len - (size_t) (first + 1 - buffer))) {
      *why = "too large, and its view line does not end within the header";
      free(buffer);
      return nullptr;
    }
  }
  *length = (int) len;
  return buffer;
}

bool parse(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  return parse_with(source, length, parse_request(), nullptr, cx, cy, cz);
}

bool parse_with(const char *source, int length, const parse_request &request,
                std::string *why, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  if (why) why->clear();
  if (!source || length < 0) return false;
  // The first format that recognised the file but could not use it knows
  // best what is wrong with it.
  std::string reason;
  for (const parse_format_entry &format : parse_formats) {
    std::string refused;
    // A centre that is not a finite number (text "nan", or NaN doubles in
    // an image) would render garbage: such a view is no view.
    if (format.read(source, length, request, refused, cx, cy, cz) && center_is_valid(cx, cy))
      return true;
    if (reason.empty()) reason = refused;
  }
  if (why) *why = reason;
  return false;
}

bool center_is_valid(const mpfr_t cx, const mpfr_t cy) {
  return mpfr_number_p(cx) && mpfr_number_p(cy);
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
  // The piece ends where the cursor now starts (or at its NUL when it was
  // the last), so the carriage return is looked for in a known length: a
  // file of many short lines is split at the cost of finding its newlines.
  size_t n = *source ? (size_t) (*source - 1 - line) : strlen(line);
  char *cr = n ? (char *) memrchr(line, '\r', n) : nullptr;
  if (cr) *cr = 0;
  if ((unsigned char) line[0] == 0xEF && (unsigned char) line[1] == 0xBB &&
      (unsigned char) line[2] == 0xBF)
    line += 3;
  return line;
}

void parse_number(mpfr_t x, const char *text) {
  // mpfr_strtofr rather than mpfr_set_str: the latter leaves the value
  // untouched (NaN after a precision change) for an empty text, where every
  // other non-number reads as zero.
  mpfr_strtofr(x, text, nullptr, 10, MPFR_RNDN);
}

bool parse_radius(mpfr_t cz, const char *text) {
  mpfr_set_prec(cz, 53);
  parse_number(cz, text);
  return radius_is_valid(cz);
}

bool parse_center(mpfr_t cx, mpfr_t cy, const char *sx, const char *sy,
                  const mpfr_t cz) {
  mpfr_prec_t p = precision_for_radius(cz);
  if (p > parse_precision_max) return false;
  mpfr_set_prec(cx, p);
  mpfr_set_prec(cy, p);
  parse_number(cx, sx);
  parse_number(cy, sy);
  return true;
}

bool parse_view(mpfr_t cx, mpfr_t cy, mpfr_t cz, const char *sx,
                const char *sy, const char *sz) {
  return parse_radius(cz, sz) && parse_center(cx, cy, sx, sy, cz);
}

std::string parse_printable(const char *text, size_t max) {
  std::string out;
  for (const char *p = text; *p && out.size() < max; ++p)
    out += (unsigned char) *p < 0x20 || *p == 0x7f ? '?' : *p;
  if (strlen(text) > max) out += "...";
  return out;
}

bool parse_key_values(std::string &text, const char *const *keys,
                      const char **values, int count) {
  for (int k = 0; k < count; k++) values[k] = nullptr;
  char *cursor = &text[0];
  while (char *line = parse_line(&cursor)) {
    // Most lines of a large file match no key: the first byte rejects them.
    for (int k = 0; k < count; k++) {
      if (line[0] != keys[k][0]) continue;
      size_t n = strlen(keys[k]);
      if (strncmp(line, keys[k], n) == 0) values[k] = line + n;
    }
  }
  for (int k = 0; k < count; k++)
    if (!values[k]) return false;
  return true;
}

bool radius_is_valid(const mpfr_t radius) {
  return mpfr_regular_p(radius) && mpfr_sgn(radius) > 0;
}

int precision_for_radius(const mpfr_t radius) {
  assert(radius_is_valid(radius));
  mpfr_temp d(53);
  mpfr_log2(d, radius, MPFR_RNDN);
  double dd = mpfr_get_d(d, MPFR_RNDN);
  return (int) std::ceil(std::fmax(53.0, 16.0 - dd));
}
