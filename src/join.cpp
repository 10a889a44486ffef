// join: tiles streamed into one image, and the statistics of the whole.
#include "join.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

bool join_live_begin(join_live *j, const char *name, record_mode mode, int cols, int rows,
                     int width, int height, const char *temp_dir) {
  j->begun = false;
  j->temp_dir = temp_dir ? temp_dir : "";
  j->cols = cols;
  j->rows = rows;
  j->width = width;
  j->height = height;
  j->header_bytes = -1;
  j->missing.assign((size_t) rows, cols);
  j->bands.assign((size_t) rows, std::vector<unsigned char>());
  j->direct.assign((size_t) rows, false);
  j->band_held = 0;
  j->band_budget = JOIN_LIVE_BAND_BUDGET;
  j->placed.assign((size_t) cols * rows, false);
  j->placed_count = 0;
  if (!record_file_begin(&j->out, name, mode, temp_dir)) return false;
  j->begun = true;
  return true;
}

bool join_live_expecting(const join_live *j) { return j->header_bytes >= 0; }

void join_live_expect(join_live *j, size_t header_bytes) { j->header_bytes = (long long) header_bytes; }

bool join_live_complete(const join_live *j) { return j->placed_count == j->cols * j->rows; }

// Writes `bytes` at `offset` of the output, all of them; false (with the
// output's error set) when it cannot.
static bool join_live_write_at(join_live *j, const unsigned char *data, size_t bytes, long long offset) {
  int fd = fileno(j->out.out);
  while (bytes > 0 && !j->out.error) {
    ssize_t n = pwrite(fd, data, bytes, (off_t) offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      j->out.error = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    bytes -= (size_t) n;
    offset += n;
  }
  return !j->out.error;
}

bool join_live_place(join_live *j, int tile, const std::string &path, long offset) {
  if (!j->begun || tile < 0 || tile >= j->cols * j->rows || j->placed[(size_t) tile]) return true;
  if (j->header_bytes < 0) {
    // Nothing can go into place before it is known where the pixels begin.
    log_error("couldn't place tile: %s: the length of the image's header is not set\n", path.c_str());
    return false;
  }
  int row = tile / j->cols, col = tile % j->cols;
  const size_t piece = (size_t) j->width * 3, line = piece * (size_t) j->cols;
  // The tile is read whole, in one call (a tile is one piece of a render,
  // a few megabytes at most).
  std::vector<unsigned char> pixels(piece * (size_t) j->height);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  ssize_t n = 0;
  while (fd >= 0 && got < pixels.size()) {
    n = pread(fd, pixels.data() + got, pixels.size() - got, (off_t) offset + (off_t) got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t) n;
  }
  int read_error = fd < 0 || n < 0 ? errno : 0;
  if (fd >= 0) close(fd);
  if (got < pixels.size()) {
    log_error("couldn't read tile: %s: %s\n", path.c_str(),
              read_error ? strerror(read_error) : "file is shorter than its header says");
    return false;
  }
  // A row of tiles is gathered in memory, and written in one call once
  // complete, while the rows held stay within the budget; past it, a row's
  // tiles go straight to their places, a call for each of their rows
  // (thousands for an image of some megabytes, which cost a few per cent of
  // a parallel render's time), so that a poster never has to fit in memory
  // however its tiles arrive. A tile as wide as the image is its row.
  std::vector<unsigned char> &band = j->bands[(size_t) row];
  const size_t band_size = line * (size_t) j->height;
  if (band.empty() && !j->direct[(size_t) row]) {
    if (j->cols > 1 && j->band_held + band_size <= j->band_budget) {
      band.resize(band_size);
      j->band_held += band_size;
    } else {
      j->direct[(size_t) row] = true;
    }
  }
  const long long band_at = j->header_bytes + (long long) row * (long long) band_size;
  long long at = band_at + (long long) col * (long long) piece;
  bool ok = true;
  if (!band.empty()) {
    for (int y = 0; y < j->height; ++y)
      memcpy(band.data() + (size_t) y * line + (size_t) col * piece, pixels.data() + (size_t) y * piece, piece);
  } else if (j->cols == 1) {
    ok = join_live_write_at(j, pixels.data(), pixels.size(), at);
  } else {
    for (int y = 0; ok && y < j->height; ++y, at += (long long) line)
      ok = join_live_write_at(j, pixels.data() + (size_t) y * piece, piece, at);
  }
  j->placed[(size_t) tile] = true;
  j->placed_count += 1;
  bool row_done = --j->missing[(size_t) row] == 0;
  if (row_done && !band.empty()) {
    ok = join_live_write_at(j, band.data(), band.size(), band_at);
    j->band_held -= band.size();
    std::vector<unsigned char>().swap(band);
  }
  // A whole row of tiles in goes to the disk at once, while other tiles
  // render. What the final sync has to wait for grows with what it finds
  // unwritten (about 0.6 ms a megabyte here, on top of its fixed cost, all
  // of it after the last tile), while a sync of one row of tiles costs
  // about the fixed cost alone.
  if (ok && row_done && j->out.durable && !join_live_complete(j) &&
      fdatasync(fileno(j->out.out)) != 0 && errno != EINVAL)
    j->out.error = errno;
  if (!ok || j->out.error) {
    // Ending a file that failed logs why and removes it.
    j->begun = false;
    record_file_end(&j->out, nullptr);
    return false;
  }
  return true;
}

// Writes the image anew behind a header of another length than expected:
// its pixels are copied, in order, from the output where they were placed
// into a new output, which alone takes the name. False after logging why.
static bool join_live_rewrite(join_live *j, const std::string &header, char **written) {
  record_file again;
  if (!record_file_begin(&again, j->out.name, j->out.mode,
                         j->temp_dir.empty() ? nullptr : j->temp_dir.c_str()))
    return false;
  bool ok = record_file_write(&again, header.data(), header.size());
  std::vector<unsigned char> chunk((size_t) 1 << 20);
  long long left = (long long) j->rows * j->height * j->cols * j->width * 3;
  long long at = j->header_bytes;
  while (ok && left > 0) {
    size_t want = (size_t) std::min<long long>(left, (long long) chunk.size());
    ssize_t n = pread(fileno(j->out.out), chunk.data(), want, (off_t) at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log_error("couldn't read back the image: %s: %s\n", j->out.temp,
                n < 0 ? strerror(errno) : "file is shorter than its pixels");
      record_file_abandon(&again);
      return false;
    }
    ok = record_file_write(&again, chunk.data(), (size_t) n);
    at += n;
    left -= n;
  }
  return record_file_end(&again, written);
}

int join_live_end(join_live *j, const char *comment) {
  if (!j->begun || !join_live_complete(j)) return -1;
  long long whole_width = (long long) j->cols * j->width, whole_height = (long long) j->rows * j->height;
  std::string header = record_ppm_header(whole_width, whole_height, comment);
  char *written = nullptr;
  bool saved;
  if ((long long) header.size() == j->header_bytes) {
    j->begun = false;
    // A failed write is reported by the end with its reason.
    join_live_write_at(j, (const unsigned char *) header.data(), header.size(), 0);
    saved = record_file_end(&j->out, &written);
  } else {
    log_debug("joined image: a header of %zu bytes, not %lld: written again\n", header.size(),
              j->header_bytes);
    saved = join_live_rewrite(j, header, &written);
    join_live_abandon(j);
  }
  if (!saved) return -1;
  log_notice("saved: %s\n", written);
  free(written);
  return 1;
}

void join_live_abandon(join_live *j) {
  if (j->begun) record_file_abandon(&j->out);
  j->begun = false;
}
