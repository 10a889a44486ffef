// palette: built-in gradients and the palette file reader.
#include "palette.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A built-in palette as text in the file format, so that the built-ins and
// files go through one reader.
struct palette_source {
  const char *name;
  const char *text;
};

// "classic" has to stay first: palette_builtins adjusts the interior of entry 0 by its index, not
// by its name.
static const palette_source palette_sources[] = {
    // One white stop: the exterior shades from white to a black boundary.
    {"classic", "period 1\ninterior ffb300\nffffff\n"},
    {"fire", "period 48\ninterior 000000\n000000\n5a0000\nd01800\nff8000\nffd040\nfff8d0\nffb040\n902000\n200000\n"},
    {"ocean", "period 40\ninterior 000000\n000420\n00306e\n0078b8\n40c0e0\ne8fcff\n60c8e0\n004c90\n000c38\n"},
    {"rainbow", "period 96\ninterior 000000\nff2020\nffc000\n60ff20\n00e0ff\n3040ff\nd020ff\n"},
    {"grey", "period 24\ninterior 000000\n303030\nf0f0f0\n"},
};

static const int palette_source_count = (int) (sizeof(palette_sources) / sizeof(palette_sources[0]));

// The built-ins, parsed once on first use (their texts are fixed, so the
// parse cannot fail).
static const palette *palette_builtins() {
  // Entry i is parsed from palette_sources[i], so an index found in one array is valid in the
  // other.
  static palette table[sizeof(palette_sources) / sizeof(palette_sources[0])];
  static bool ready = false;
  if (!ready) {
    for (int i = 0; i < palette_source_count; ++i) {
      std::string error;
      palette_parse(palette_sources[i].text, palette_sources[i].name, &table[i], &error);
    }
    // The original interior colour is (1, 0.7, 0), which 8-bit text only
    // approximates.
    table[0].interior[1] = 0.7f;
    ready = true;
  }
  return table;
}

int palette_builtin_count() { return palette_source_count; }

// The pointer leads into a static table, so it stays valid for the whole run and must not be
// freed.
const palette *palette_builtin(int i) {
  if (i < 0 || i >= palette_source_count) return nullptr;
  return &palette_builtins()[i];
}

// Compares the source names exactly, case included, so an unknown name gives null without parsing
// anything.
const palette *palette_find(const char *name) {
  for (int i = 0; i < palette_source_count; ++i)
    if (strcmp(palette_sources[i].name, name) == 0) return palette_builtin(i);
  return nullptr;
}

// Reads exactly six hexadecimal digits.
static bool palette_read_hex(const std::string &word, float rgb[3]) {
  // The digits are checked first because strtoul alone would also take a sign, leading blanks or
  // "0x". A refused word leaves `rgb` untouched.
  if (word.size() != 6 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  unsigned long v = strtoul(word.c_str(), nullptr, 16);
  // For example, ff8000 gives 255/255 = 1, 128/255 = about 0.502 and 0.
  rgb[0] = (float) ((v >> 16) & 255) / 255.0f;
  rgb[1] = (float) ((v >> 8) & 255) / 255.0f;
  rgb[2] = (float) (v & 255) / 255.0f;
  return true;
}

bool palette_parse(const std::string &text, const char *name, palette *p, std::string *error) {
  // Everything is collected in `q` and copied to `p` only at the end, so that an error on any line
  // leaves the caller's palette as it was.
  palette q;
  memset(&q, 0, sizeof(q));
  // A name longer than 63 characters is cut to fit.
  snprintf(q.name, sizeof(q.name), "%s", name);
  q.period = 32;
  size_t at = 0;
  int line_number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends at the end of the text; `at` then passes the size and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line_number += 1;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    // Split into at most two words.
    const char *blank = " \t\r";
    size_t a = line.find_first_not_of(blank);
    // Blank and comment-only lines are skipped after being counted, so error messages give the
    // file's own line numbers.
    if (a == std::string::npos) continue;
    size_t b = line.find_first_of(blank, a);
    std::string word = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
    std::string rest;
    if (b != std::string::npos) {
      size_t c = line.find_first_not_of(blank, b);
      if (c != std::string::npos) {
        size_t d = line.find_last_not_of(blank);
        // `rest` keeps its inner blanks: "period 4 8 # x" yields "4 8", which the number check
        // below refuses.
        rest = line.substr(c, d - c + 1);
      }
    }
    std::string where = "line " + std::to_string(line_number) + ": ";
    if (word == "period") {
      char *tail = nullptr;
      errno = 0;
      double v = strtod(rest.c_str(), &tail);
      // The form !(v > 0) refuses NaN as well as zero and negative numbers, and errno catches
      // values out of range for a double.
      if (rest.empty() || *tail != '\0' || errno != 0 || !(v > 0) || !std::isfinite(v)) {
        *error = where + "period must be a positive number";
        return false;
      }
      q.period = (float) v;
    } else if (word == "interior") {
      if (!palette_read_hex(rest, q.interior)) {
        *error = where + "interior colour must be RRGGBB";
        return false;
      }
    } else if (rest.empty() && palette_read_hex(word, q.stops[q.n < PALETTE_MAX_STOPS ? q.n : 0])) {
      // With all slots taken, the extra colour was read into slot 0 to stay inside the array; that
      // does no harm, since `q` is dropped here.
      if (q.n == PALETTE_MAX_STOPS) {
        *error = where + "more than " + std::to_string(PALETTE_MAX_STOPS) + " colours";
        return false;
      }
      q.n += 1;
    } else {
      *error = where + "expected RRGGBB, \"period N\" or \"interior RRGGBB\"";
      return false;
    }
  }
  if (q.n == 0) {
    *error = "no colours";
    return false;
  }
  *p = q;
  return true;
}

bool palette_load(const char *path, palette *p, std::string *error) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    *error = strerror(errno);
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
    text.append(buffer, n);
    // Checked after each block, so a huge or endless file is given up soon after the limit;
    // exactly PALETTE_FILE_MAX bytes still pass.
    if (text.size() > PALETTE_FILE_MAX) {
      fclose(f);
      *error = "file is larger than " + std::to_string(PALETTE_FILE_MAX) + " bytes";
      return false;
    }
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it must be asked before fclose.
  bool read_error = ferror(f) != 0;
  fclose(f);
  if (read_error) {
    *error = "read error";
    return false;
  }
  const char *slash = strrchr(path, '/');
  return palette_parse(text, slash ? slash + 1 : path, p, error);
}

std::string palette_hex(const float rgb[3]) {
  char buffer[8];
  int c[3];
  for (int k = 0; k < 3; ++k) {
    // Rounds to the nearest step, so 0.5 becomes 127.5, then 128, written "80". The clamp keeps
    // each channel at two digits, which the buffer relies on.
    long v = std::lround(rgb[k] * 255.0f);
    c[k] = (int) (v < 0 ? 0 : v > 255 ? 255 : v);
  }
  snprintf(buffer, sizeof(buffer), "%02x%02x%02x", c[0], c[1], c[2]);
  return buffer;
}

std::string palette_stops_text(const palette *p) {
  std::string s;
  for (int i = 0; i < p->n; ++i) {
    if (i) s += ' ';
    s += palette_hex(p->stops[i]);
  }
  return s;
}
