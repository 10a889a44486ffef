// jobs: one-shot renders split over parallel processes and joined.
#include "jobs.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "filename.h"
#include "join.h"
#include "logging.h"
#include "record.h"
#include "render.h"
#include "startup.h"
#include "tiling.h"

extern char **environ;

// The signal that asked this process to stop while its children ran (0:
// none). Set by the handler only; the wait loop stops the children.
static volatile sig_atomic_t jobs_stop_signal = 0;

static void jobs_signal_handler(int sig) { jobs_stop_signal = sig; }

void jobs_grid(int width, int height, int factor, int samples, int jobs, int *cols, int *rows) {
  *cols = *rows = 1;
  if (jobs <= 1) return;
  long long target = 2LL * jobs;
  long long best = LLONG_MAX;
  // Whole-width strips first: wide pieces share their rows' work evenly.
  for (int c = 1; c <= width && c <= target; ++c) {
    if (width % c != 0 || (width / c) * samples % factor != 0) continue;
    for (int r = 1; r <= height && (long long) r * c <= 4 * target; ++r) {
      if (height % r != 0 || (height / r) * samples % factor != 0) continue;
      long long n = (long long) c * r;
      // Fewer pieces than jobs leave cores idle; beyond the target every
      // piece adds a process start; more columns add seams.
      long long cost = n < jobs ? 1000000 * (jobs - n) : (n - target) * (n - target);
      cost += 4 * (c - 1);
      if (cost < best) {
        best = cost;
        *cols = c;
        *rows = r;
      }
    }
  }
}

// The path of this program, for starting the pieces.
static std::string jobs_self(const char *argv0) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return argv0;
  path[n] = '\0';
  return path;
}

// Removes a directory of piece files and logs (no subdirectories).
static void jobs_remove_dir(const std::string &dir) {
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir.c_str());
}

// Reads a whole small file.
static std::string jobs_read(const std::string &path) {
  std::string s;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    fclose(f);
  }
  return s;
}

// Starts one piece with its output going to files in `dir`; 0 on failure.
static pid_t jobs_spawn(const std::string &self, const std::vector<std::string> &args,
                        const std::string &dir, int piece) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::string out = dir + "/piece-" + std::to_string(piece) + ".out";
  std::string err = dir + "/piece-" + std::to_string(piece) + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int e = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) {
    log_error("couldn't start a piece: %s: %s\n", self.c_str(), strerror(e));
    return 0;
  }
  return pid;
}

// Reports what a failed piece said about itself.
static void jobs_report_failure(const std::string &dir, int piece, int status) {
  log_error("piece %d of the parallel render failed (%s %d)\n", piece,
            WIFSIGNALED(status) ? "signal" : "exit status",
            WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  std::string err = jobs_read(dir + "/piece-" + std::to_string(piece) + ".err");
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(at, end - at);
    if (line.compare(0, 6, "FATAL\t") == 0 || line.compare(0, 6, "ERROR\t") == 0)
      log_error("piece %d: %s\n", piece, line.c_str() + 6);
    at = end + 1;
  }
}

// The worse of two results of one image: a timeout or a deep or glitched
// piece makes the whole image so.
static result_t jobs_worse(result_t a, result_t b) {
  static const int rank[5] = {0, 1, 0, 2, 3};  // ok, glitch, parse, deep, timeout
  return rank[b] > rank[a] ? b : a;
}

// The result named in the first field after the file name of a result line.
static result_t jobs_result_of(const std::string &out) {
  size_t comma = out.find(',');
  std::string name = comma == std::string::npos ? "" : out.substr(comma + 1, out.find(',', comma + 1) - comma - 1);
  for (int k = 0; k < 5; ++k)
    if (name == result_name[k]) return (result_t) k;
  return result_ok;
}

// Runs the pieces, at most `jobs` at once; false (with the children stopped)
// when one fails or this process is asked to stop.
static bool jobs_run_pieces(const std::string &self, const std::vector<std::string> &base,
                            const std::string &dir, int pieces, int jobs) {
  struct sigaction sa, old_int, old_term, old_hup;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = jobs_signal_handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGHUP, &sa, &old_hup);
  std::vector<std::pair<pid_t, int>> running;
  int next = 0;
  bool ok = true;
  while (ok && !jobs_stop_signal && (next < pieces || !running.empty())) {
    while (ok && next < pieces && (int) running.size() < jobs) {
      std::vector<std::string> args = base;
      args.push_back("--tiles");
      args.push_back(std::to_string(next));
      pid_t pid = jobs_spawn(self, args, dir, next);
      if (pid == 0) ok = false;
      else running.push_back({pid, next++});
    }
    if (running.empty()) break;
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (size_t k = 0; k < running.size(); ++k)
      if (running[k].first == pid) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          jobs_report_failure(dir, running[k].second, status);
          ok = false;
        }
        running.erase(running.begin() + (long) k);
        break;
      }
  }
  // Stops what is still running (only our own children) and waits for them.
  for (const auto &r : running) kill(r.first, SIGTERM);
  for (const auto &r : running) {
    int status = 0;
    while (waitpid(r.first, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  return ok && !jobs_stop_signal;
}

int jobs_run(int argc, char **argv, const options *o, render_options *ro,
             const struct filename *filename, pieces_metadata_fn metadata) {
  int jobs = o->jobs > 0 ? o->jobs : (int) sysconf(_SC_NPROCESSORS_ONLN);
  if (jobs < 1) jobs = 1;
  // The pieces are cut from the saved image; each renders its samples.
  int samples = render_options_supersample(ro);
  int out_width = render_options_output_width(ro), out_height = render_options_output_height(ro);
  int factor = 1 << o->slice, cols = 1, rows = 1;
  jobs_grid(out_width, out_height, factor, samples, jobs, &cols, &rows);
  int width = out_width / cols, height = out_height / rows;
  char *name = filename_name(filename, record_extension(o->format), 0, 0, 0);
  if (!name) return 1;
  std::string view_line = pieces_view_line(ro);
  record_mode mode = o->output ? record_exclusive : record_variant;
  if (o->output) {
    record_existing e = record_check(name, o->format, out_width, out_height,
                                     view_line.c_str(), nullptr, nullptr);
    if (e != record_absent) {
      if (e == record_complete) log_notice("skipped, already complete: %s\n", name);
      else log_error("error writing to file: %s: File exists\n", name);
      free(name);
      return e == record_complete ? 0 : 1;
    }
  }
  // The pieces go into a private directory next to the image, so that
  // joining them is a copy within one filesystem.
  std::string final_name = name;
  size_t slash = final_name.rfind('/');
  std::string dir_pattern = (slash == std::string::npos ? std::string(".") : final_name.substr(0, slash)) +
                            "/.vastelorbium-jobs-XXXXXX";
  std::vector<char> dir_buffer(dir_pattern.begin(), dir_pattern.end());
  dir_buffer.push_back('\0');
  if (!mkdtemp(dir_buffer.data())) {
    log_error("couldn't open output file: %s: %s\n", name, strerror(errno));
    free(name);
    return 1;
  }
  std::string dir = dir_buffer.data();
  log_info("one-shot in %d jobs: %d pieces of %dx%d\n", jobs, cols * rows, width, height);

  // The pieces inherit every option but the mode, the sizes, --jobs and
  // --output, which they are given anew.
  std::vector<std::string> base{argv[0]};
  for (int k = 1; k < argc; ++k) {
    bool drop = false;
    for (int d = 0; d < o->piece_drop_count && d < 32; ++d) drop = drop || o->piece_drop[d] == k;
    if (!drop) base.push_back(argv[k]);
  }
  const std::vector<std::string> extra{"--tile", std::to_string(cols) + "x" + std::to_string(rows),
                                       "--size", std::to_string(width) + "x" + std::to_string(height),
                                       "--output", dir + "/piece", "--format", "ppm"};
  base.insert(base.end(), extra.begin(), extra.end());
  bool ok = jobs_run_pieces(jobs_self(argv[0]), base, dir, cols * rows, jobs);

  int status = 1;
  if (ok) {
    // The pieces' names and views, as a tiled run of the same grid makes them.
    struct filename pieces_names;
    filename_begin(&pieces_names);
    std::string prefix = dir + "/piece";
    pieces_names.prefix = prefix.c_str();
    options grid = *o;
    grid.tile = true;
    grid.tile_width = cols;
    grid.tile_height = rows;
    grid.tiles = grid.frames = nullptr;
    grid.zoom = false;
    render_options piece;
    render_options_init(&piece);
    render_options_copy(&piece, ro);
    piece.width = width * samples;
    piece.height = height * samples;
    struct tiling tiling;
    piece_walk w;
    piece_walk_begin(&w, &grid, &piece, nullptr, &tiling);
    std::vector<std::string> names;
    std::vector<long> offsets;
    join_stats stats;
    if (piece_walk_next_frame(&w) && pieces_gather(&w, &pieces_names, &names, &offsets, &stats)) {
      result_t result = result_ok;
      for (int k = 0; k < cols * rows; ++k)
        result = jobs_worse(result, jobs_result_of(jobs_read(dir + "/piece-" + std::to_string(k) + ".out")));
      image_stats whole = join_stats_result(&stats);
      int pass = stats.refcount > 0 ? stats.refcount - 1 : 0;
      char *comment = metadata("# ", ro, nullptr, nullptr, pass, &whole);
      if (comment &&
          join_write(name, o->format, mode, names, offsets, cols, rows, width, height, comment)) {
        int passes = ro->method == render_method_fpxx ? stats.refcount : 0;
        log_result(ro->filename, result, ro->method, whole.iterations, whole.exterior,
                   whole.interior, whole.glitch, passes);
        status = 0;
      }
      free(comment);
    }
    piece_walk_end(&w);
    render_options_end(&piece);
  }
  jobs_remove_dir(dir);
  free(name);
  if (jobs_stop_signal) {
    // Ends the way the signal would have ended a one-process render.
    signal(jobs_stop_signal, SIG_DFL);
    raise(jobs_stop_signal);
  }
  return status;
}
