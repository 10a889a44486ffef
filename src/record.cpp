// record: PPM and PNG files of the colour image, written under a temporary
// name and renamed when complete, never overwriting a file.
#include <GL/glew.h>

#include "record.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"
#include "logging.h"
#include "shader.h"

// How many numbered variants of a taken name are tried before giving up.
static const int record_max_variants = 9999;

// The temporary file being written, so that a signal that ends the program
// (Ctrl-C, a farm stopping its jobs) can remove it first. This and the flag
// below are the module's only mutable globals; the handler reads them only.
static char record_temp_path[4096];
static volatile sig_atomic_t record_temp_set = 0;
// Whether this process has installed the handler below.
static bool record_signals_installed = false;

// Removes the temporary file, then lets the signal end the program as it
// would have (the handler is installed with SA_RESETHAND).
static void record_signal_handler(int sig) {
  if (record_temp_set) unlink(record_temp_path);
  raise(sig);
}

// Installs the handler for the signals that usually end a program, unless
// the signal is ignored (nohup) or already handled by someone else.
static void record_signals_install() {
  if (record_signals_installed) return;
  record_signals_installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = record_signal_handler;
    sa.sa_flags = (int) SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

void record_fork_child() {
  record_temp_set = 0;
  record_signals_installed = false;
}

// The permissions a plain fopen would give a new file: 0666 less the umask.
static mode_t record_file_permissions() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool record_file_begin(record_file *f, const char *name, record_mode mode, const char *temp_dir) {
  f->out = nullptr;
  f->name = strdup(name);
  f->temp = nullptr;
  f->mode = mode;
  f->error = 0;
  f->durable = true;
  f->written = f->written_back = 0;
  const char *slash = strrchr(name, '/');
  std::string pattern = (temp_dir ? std::string(temp_dir) + "/" + (slash ? slash + 1 : name)
                                  : std::string(name)) +
                        ".XXXXXX.part";
  if (f->name && pattern.size() < sizeof record_temp_path) {
    f->temp = strdup(pattern.c_str());
    if (f->temp) {
      record_signals_install();
      int fd = mkostemps(f->temp, 5, O_CLOEXEC);
      if (fd >= 0) {
        memcpy(record_temp_path, f->temp, strlen(f->temp) + 1);
        record_temp_set = 1;
        // mkstemp makes the file private; an image is as readable as any
        // other file the user creates.
        if (fchmod(fd, record_file_permissions()) == 0) f->out = fdopen(fd, "wb");
        if (!f->out) {
          int e = errno;
          close(fd);
          unlink(f->temp);
          record_temp_set = 0;
          errno = e;
        }
      }
    }
  } else {
    errno = f->name ? ENAMETOOLONG : ENOMEM;
  }
  if (f->out) return true;
  log_error("couldn't open output file: %s: %s\n", name, strerror(errno ? errno : ENOMEM));
  free(f->name);
  free(f->temp);
  f->name = f->temp = nullptr;
  return false;
}

// A durable file asks the disk to write back every this many bytes while it
// is being written, so that the final sync waits only for the last of them
// (an 11 MB image: about 32 ms of writing and syncing instead of 40).
static const long long record_writeback_bytes = 4 << 20;

bool record_file_write(record_file *f, const void *data, size_t bytes) {
  if (f->error) return false;
  if (bytes > 0 && fwrite(data, 1, bytes, f->out) != bytes) {
    f->error = errno ? errno : EIO;
    return false;
  }
  f->written += (long long) bytes;
  if (f->durable && f->written - f->written_back >= record_writeback_bytes) {
    if (fflush(f->out) != 0) {
      f->error = errno ? errno : EIO;
      return false;
    }
    // Only a request: where it is not supported the final sync does it all.
    sync_file_range(fileno(f->out), f->written_back, f->written - f->written_back,
                    SYNC_FILE_RANGE_WRITE);
    f->written_back = f->written;
  }
  return true;
}

// The name with "-N" inserted before the extension of its last path
// component (or appended when it has none).
static std::string record_variant_name(const char *name, int n) {
  std::string base(name);
  size_t slash = base.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = base.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= start) dot = base.size();
  return base.substr(0, dot) + "-" + std::to_string(n) + base.substr(dot);
}

// Renames `from` to `to` unless `to` exists (a symbolic link included);
// false with errno EEXIST when it does.
static bool record_rename_new(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // Filesystems without an exclusive rename still make links atomically.
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}

// Removes the temporary file and forgets it.
static void record_file_remove(record_file *f) {
  record_temp_set = 0;
  if (f->temp) unlink(f->temp);
  free(f->name);
  free(f->temp);
  f->name = f->temp = nullptr;
}

bool record_file_end(record_file *f, char **written) {
  if (written) *written = nullptr;
  if (!f->out) return false;
  // Buffered bytes only reach the file here, and the disk only at the sync:
  // a full disk shows up at either.
  if (!f->error && fflush(f->out) != 0) f->error = errno;
  if (!f->error && f->durable && fsync(fileno(f->out)) != 0 && errno != EINVAL) f->error = errno;
  if (fclose(f->out) != 0 && !f->error) f->error = errno;
  f->out = nullptr;
  std::string used;
  if (!f->error) {
    for (int n = 0; n <= record_max_variants; ++n) {
      used = n == 0 ? std::string(f->name) : record_variant_name(f->name, n);
      if (record_rename_new(f->temp, used.c_str())) break;
      if (errno != EEXIST || f->mode == record_exclusive || n == record_max_variants) {
        f->error = errno;
        break;
      }
    }
  }
  if (f->error) {
    log_error("error writing to file: %s: %s\n", f->name, strerror(f->error));
    record_file_remove(f);
    return false;
  }
  record_temp_set = 0;
  if (written) *written = strdup(used.c_str());
  free(f->name);
  free(f->temp);
  f->name = f->temp = nullptr;
  return true;
}

void record_file_abandon(record_file *f) {
  if (f->out) fclose(f->out);
  f->out = nullptr;
  record_file_remove(f);
}

void record_begin(record *s) {
  s->buffer = nullptr;
  s->bytes = 0;
  s->format = record_format_ppm;
  s->exclusive = false;
  s->durable = true;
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

std::string record_ppm_header(long long width, long long height, const char *comment) {
  return "P6\n" + std::string(comment ? comment : "") + std::to_string(width) + " " +
         std::to_string(height) + "\n255\n";
}

bool record_write_ppm(record_file *f, int width, int height, const char *comment,
                      const unsigned char *pixels) {
  std::string header = record_ppm_header(width, height, comment);
  bool ok = record_file_write(f, header.data(), header.size());
  size_t row_bytes = (size_t) width * 3;
  // Row 0 of the buffer is the bottom of the picture; the file starts at the top.
  for (int y = height - 1; ok && y >= 0; --y)
    ok = record_file_write(f, pixels + (size_t) y * row_bytes, row_bytes);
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

// A PNG being written row by row into a file being written.
struct record_png_rows {
  png_structp png;
  png_infop info;
  record_file *file;
  bool failed;
};

// Marks the PNG failed, keeping the system's reason for the file when there
// is one (a write the disk refused) and a plain I/O error otherwise.
static bool record_png_fail(record_png_rows *w) {
  int e = errno;
  w->failed = true;
  if (!w->file->error) w->file->error = e ? e : EIO;
  return false;
}

// Each libpng call sits in a function of its own with nothing that has a
// destructor: a libpng error jumps back to the setjmp of that function.
static bool record_png_start(record_png_rows *w, int width, int height, png_text *texts,
                             int ntexts) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_init_io(w->png, w->file->out);
  png_set_IHDR(w->png, w->info, (png_uint_32) width, (png_uint_32) height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Text before the image data, so that readers find the view without
  // inflating anything.
  png_set_text(w->png, w->info, texts, ntexts);
  png_write_info(w->png, w->info);
  return true;
}

static bool record_png_row(record_png_rows *w, const unsigned char *row) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_write_row(w->png, (png_const_bytep) row);
  return true;
}

static bool record_png_finish(record_png_rows *w) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_write_end(w->png, w->info);
  return true;
}

record_png_rows *record_png_rows_begin(record_file *f, int width, int height, const char *comment) {
  record_png_rows *w = new record_png_rows();
  w->file = f;
  w->failed = false;
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, record_png_error, record_png_warning);
  w->info = w->png ? png_create_info_struct(w->png) : nullptr;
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
  errno = 0;
  // libpng copies the texts; they need not outlive this call.
  if (f->error || !w->info ||
      !record_png_start(w, width, height, texts.data(), (int) texts.size()) || ferror(f->out))
    record_png_fail(w);
  return w;
}

bool record_png_rows_write(record_png_rows *w, const unsigned char *row) {
  if (w->failed || w->file->error) return false;
  errno = 0;
  if (!record_png_row(w, row) || ferror(w->file->out)) return record_png_fail(w);
  return true;
}

bool record_png_rows_end(record_png_rows *w) {
  bool ok = !w->failed && !w->file->error;
  errno = 0;
  if (ok && (!record_png_finish(w) || ferror(w->file->out))) ok = record_png_fail(w);
  if (w->png) png_destroy_write_struct(&w->png, w->info ? &w->info : nullptr);
  delete w;
  return ok;
}

bool record_write_png(record_file *f, int width, int height, const char *comment,
                      const unsigned char *pixels) {
  record_png_rows *w = record_png_rows_begin(f, width, height, comment);
  size_t row_bytes = (size_t) width * 3;
  // Row 0 of the buffer is the bottom of the picture; PNG starts at the top.
  for (int y = height - 1; y >= 0; --y)
    if (!record_png_rows_write(w, pixels + (size_t) y * row_bytes)) break;
  return record_png_rows_end(w);
}

bool record_write(const char *name, int width, int height, const char *comment,
                  const unsigned char *pixels, record_format format, record_mode mode,
                  bool durable) {
  record_file f;
  if (!record_file_begin(&f, name, mode)) return false;
  f.durable = durable;
  if (format == record_format_png)
    record_write_png(&f, width, height, comment, pixels);
  else
    record_write_ppm(&f, width, height, comment, pixels);
  char *written = nullptr;
  if (!record_file_end(&f, &written)) return false;
  log_notice("saved: %s\n", written ? written : name);
  free(written);
  return true;
}

// record_check for this program's PPM files.
static record_existing record_check_ppm(const char *name, long long width, long long height,
                                        const char *view_line, long *pixels_at,
                                        std::string *comment) {
  FILE *in = fopen(name, "rb");
  if (!in) return errno == ENOENT ? record_absent : record_other;
  struct stat st;
  record_existing result = record_other;
  // The header is short: "P6", the comment lines, the size and the maximum.
  std::string head;
  char buffer[65536];
  size_t n = fread(buffer, 1, sizeof buffer, in);
  head.assign(buffer, n);
  std::string first = "P6\n" + std::string(view_line);
  if (fstat(fileno(in), &st) == 0 && head.compare(0, first.size(), first) == 0) {
    // Skips the comment lines, then expects exactly the size and maximum.
    size_t at = 3;
    while (at < head.size() && head[at] == '#') {
      size_t end = head.find('\n', at);
      at = end == std::string::npos ? head.size() : end + 1;
    }
    std::string tail = std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    if (head.compare(at, tail.size(), tail) == 0) {
      long long pixels = (long long) (at + tail.size());
      if ((long long) st.st_size - pixels == width * height * 3) {
        result = record_complete;
        if (pixels_at) *pixels_at = (long) pixels;
        if (comment) *comment = head.substr(3, at - 3);
      }
    }
  }
  fclose(in);
  return result;
}

// A big-endian 32-bit number of a PNG chunk header.
static unsigned long record_png_u32(const unsigned char *p) {
  return ((unsigned long) p[0] << 24) | ((unsigned long) p[1] << 16) | ((unsigned long) p[2] << 8) |
         (unsigned long) p[3];
}

// record_check for this program's PNG files: the signature, an IHDR of the
// size, a Title text of the view, and the chunks running exactly to an IEND
// at the end of the file. The CRCs are not checked: a file under its final
// name was complete when it was renamed there.
static record_existing record_check_png(const char *name, long long width, long long height,
                                        const char *view_line, std::string *comment) {
  FILE *in = fopen(name, "rb");
  if (!in) return errno == ENOENT ? record_absent : record_other;
  static const unsigned char signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  unsigned char head[8];
  bool ok = fread(head, 1, 8, in) == 8 && memcmp(head, signature, 8) == 0;
  bool size_ok = false, title_ok = false, end_ok = false;
  std::string title = view_line;
  const std::string word = "# vastelorbium ";
  if (title.compare(0, word.size(), word) == 0) title.erase(0, word.size());
  if (!title.empty() && title.back() == '\n') title.pop_back();
  std::string texts;
  while (ok && !end_ok) {
    unsigned char chunk[8];
    if (fread(chunk, 1, 8, in) != 8) break;
    unsigned long length = record_png_u32(chunk);
    std::string type((const char *) chunk + 4, 4);
    if (length > (1UL << 31)) break;
    if (type == "IHDR" || type == "tEXt") {
      std::string data(length, '\0');
      if (length > 0 && fread(&data[0], 1, length, in) != length) break;
      if (type == "IHDR" && length >= 8)
        size_ok = (long long) record_png_u32((const unsigned char *) data.data()) == width &&
                  (long long) record_png_u32((const unsigned char *) data.data() + 4) == height;
      if (type == "tEXt") {
        size_t nul = data.find('\0');
        std::string key = data.substr(0, nul), text = nul == std::string::npos ? "" : data.substr(nul + 1);
        if (key == "Title") title_ok = text == title;
        else if (key != "Software") texts += "# " + key + " " + text + "\n";
      }
      if (fseek(in, 4, SEEK_CUR) != 0) break;
    } else if (type == "IEND") {
      // Its CRC, and nothing after it.
      unsigned char crc[4];
      end_ok = length == 0 && fread(crc, 1, 4, in) == 4 && fgetc(in) == EOF;
      break;
    } else if (fseek(in, (long) length + 4, SEEK_CUR) != 0) {
      break;
    }
  }
  fclose(in);
  if (!(ok && size_ok && title_ok && end_ok)) return record_other;
  if (comment) *comment = view_line + texts;
  return record_complete;
}

record_existing record_check(const char *name, record_format format, long long width,
                             long long height, const char *view_line, long *pixels_at,
                             std::string *comment) {
  if (format == record_format_png) {
    if (pixels_at) *pixels_at = 0;
    return record_check_png(name, width, height, view_line, comment);
  }
  return record_check_ppm(name, width, height, view_line, pixels_at, comment);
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
  return record_write(name, width, height, comment, s->buffer, s->format,
                      s->exclusive ? record_exclusive : record_variant, s->durable);
}
