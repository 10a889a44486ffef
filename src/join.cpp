// join: tiles streamed into one image, and the statistics of the whole.
#include "join.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

#include "logging.h"

void join_stats_begin(join_stats *s) {
  s->pixels = 0;
  s->iterations = 0;
  s->exterior = s->interior = s->glitched = 0;
  s->refcount = 0;
}

std::string join_meta(const std::string &comment, const char *key) {
  std::string head = "# " + std::string(key) + " ";
  size_t at = 0;
  while (at < comment.size()) {
    size_t end = comment.find('\n', at);
    if (end == std::string::npos) end = comment.size();
    if (comment.compare(at, head.size(), head) == 0)
      return comment.substr(at + head.size(), end - at - head.size());
    at = end + 1;
  }
  return "";
}

// A percentage of a piece's pixels back as a count: the metadata prints
// six decimals, exact enough for any piece of fewer than 10^8 pixels.
static long long join_count(const std::string &percent, long long pixels) {
  return std::llround(std::strtod(percent.c_str(), nullptr) * (double) pixels / 100.0);
}

bool join_stats_add(join_stats *s, const std::string &comment, long long pixels) {
  std::string iterations = join_meta(comment, "stats.maxiters");
  std::string exterior = join_meta(comment, "stats.exterior");
  std::string interior = join_meta(comment, "stats.interior");
  std::string glitch = join_meta(comment, "stats.glitch");
  if (iterations.empty() || exterior.empty() || interior.empty() || glitch.empty()) return false;
  s->pixels += pixels;
  s->iterations = std::fmax(s->iterations, std::strtod(iterations.c_str(), nullptr));
  s->exterior += join_count(exterior, pixels);
  s->interior += join_count(interior, pixels);
  s->glitched += join_count(glitch, pixels);
  int refcount = atoi(join_meta(comment, "calc.perturb.refcount").c_str());
  if (refcount > s->refcount) s->refcount = refcount;
  return true;
}

image_stats join_stats_result(const join_stats *s) {
  image_stats r;
  double n = (double) (s->pixels > 0 ? s->pixels : 1);
  r.iterations = s->iterations;
  r.exterior = 100.0 * (double) s->exterior / n;
  r.interior = 100.0 * (double) s->interior / n;
  r.glitch = 100.0 * (double) s->glitched / n;
  // The same rule as for one image: at least 1 in 5000 pixels glitched.
  r.result = s->pixels > 0 && s->glitched * 5000 >= s->pixels ? result_glitch : result_ok;
  return r;
}

// Lets this process keep a whole row of tiles open: the soft limit on open
// files goes up to the hard one.
static void join_raise_file_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Closes the open tiles of a row.
static void join_close(std::vector<FILE *> &files) {
  for (FILE *&f : files) {
    if (f) fclose(f);
    f = nullptr;
  }
}

bool join_write(const char *name, record_format format, record_mode mode,
                const std::vector<std::string> &tiles, const std::vector<long> &offsets, int cols,
                int rows, int width, int height, const char *comment) {
  join_raise_file_limit();
  record_file out;
  if (!record_file_begin(&out, name, mode)) return false;
  long long whole_width = (long long) cols * width;
  record_png_rows *png = nullptr;
  bool ok = true;
  if (format == record_format_png) {
    png = record_png_rows_begin(&out, (int) whole_width, rows * height, comment);
  } else {
    std::string header = record_ppm_header(whole_width, (long long) rows * height, comment);
    ok = record_file_write(&out, header.data(), header.size());
  }
  std::vector<FILE *> files((size_t) cols, nullptr);
  // One row of the whole image at a time, top row first.
  std::vector<unsigned char> row((size_t) whole_width * 3);
  const size_t piece = (size_t) width * 3;
  for (int r = 0; ok && r < rows; ++r) {
    for (int c = 0; ok && c < cols; ++c) {
      size_t k = (size_t) r * cols + c;
      files[c] = fopen(tiles[k].c_str(), "rb");
      if (!files[c] || fseek(files[c], offsets[k], SEEK_SET) != 0) {
        log_error("couldn't read tile: %s: %s\n", tiles[k].c_str(), strerror(errno));
        ok = false;
      }
    }
    for (int j = 0; ok && j < height; ++j) {
      for (int c = 0; ok && c < cols; ++c)
        if (fread(row.data() + (size_t) c * piece, 1, piece, files[c]) != piece) {
          log_error("couldn't read tile: %s: %s\n", tiles[(size_t) r * cols + c].c_str(),
                    ferror(files[c]) ? strerror(errno) : "file is shorter than its header says");
          ok = false;
        }
      if (ok) ok = png ? record_png_rows_write(png, row.data()) : record_file_write(&out, row.data(), row.size());
    }
    join_close(files);
  }
  if (png && !record_png_rows_end(png)) ok = false;
  if (!ok) {
    // A write failure is reported by record_file_end with its reason; a
    // read failure has been reported above.
    if (out.error) return record_file_end(&out, nullptr);
    record_file_abandon(&out);
    return false;
  }
  char *written = nullptr;
  if (!record_file_end(&out, &written)) return false;
  log_notice("saved: %s\n", written);
  free(written);
  return true;
}
