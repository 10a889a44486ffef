// jobs: one-shot renders split over parallel processes and joined.
#include "jobs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "filename.h"
#include "headless.h"
#include "join.h"
#include "logging.h"
#include "record.h"
#include "render.h"
#include "startup.h"
#include "tiling.h"
#include "utility.h"

extern char **environ;

// The signal that asked this process to stop while its children ran (0:
// none). Set by the handler only; the wait loop stops the children.
static volatile sig_atomic_t jobs_stop_signal = 0;

static void jobs_signal_handler(int sig) { jobs_stop_signal = sig; }

// Only there to interrupt the parent's wait for its workers' reports.
static void jobs_child_handler(int sig) { (void) sig; }

// The descriptor on which a worker of a pool reports its end to its parent:
// a pipe shared by all the workers, each report one record of
// PIECES_QUEUE_RECORD bytes, "PID STATUS", written in one call.
enum { JOBS_REPORT_FD = 3 };
// In a worker: where it reports its end (-1: nowhere).
static int jobs_report_fd = -1;
// In a worker: the process of the pool that forked it (0: not a worker).
static pid_t jobs_parent = 0;

void jobs_grid(int width, int height, int factor, int samples, int jobs, int *cols, int *rows) {
  *cols = *rows = 1;
  if (jobs <= 1) return;
  // A piece of few pixels keeps few points in each draw, which deep views
  // pay for dearly, and computes its own reference: below a floor, fewer
  // and larger pieces win even at the price of some imbalance.
  long long samples_count = (long long) width * height * samples * samples;
  long long target = std::min((long long) JOBS_PIECES_PER_JOB * jobs, (long long) JOBS_PIECES_MAX);
  target = std::max((long long) jobs, std::min(target, samples_count / JOBS_PIECE_SAMPLES_MIN));
  // The piece counts along each side that give whole slices.
  auto splits = [&](int length) {
    std::vector<int> counts;
    for (int k = 1; k <= length && k <= JOBS_PIECES_MAX; ++k)
      if (length % k == 0 && (length / k) * samples % factor == 0) counts.push_back(k);
    return counts;
  };
  const std::vector<int> col_counts = splits(width), row_counts = splits(height);
  long long best = LLONG_MAX;
  for (int c : col_counts)
    for (int r : row_counts) {
      long long n = (long long) c * r;
      if (n > JOBS_PIECES_MAX) break;
      // Fewer pieces than jobs leave cores idle; beyond the target every
      // piece adds its own start (and, deep down, its own reference); more
      // columns add seams, and whole-width strips share their rows' work
      // evenly.
      long long cost = n < jobs ? 1000000 * (jobs - n) : (n - target) * (n - target);
      cost += 4 * (c - 1);
      // A piece longer than JOBS_PIECE_SIDE_MAX costs as much as missing
      // the target by the target itself: worth avoiding, but not at the
      // price of slivers when a side has no divisor in between.
      if (width / c > JOBS_PIECE_SIDE_MAX || height / r > JOBS_PIECE_SIDE_MAX) cost += target * target;
      if (cost < best) {
        best = cost;
        *cols = c;
        *rows = r;
      }
    }
}

std::vector<int> jobs_order(int cols, int rows) {
  std::vector<int> order((size_t) cols * rows);
  for (size_t k = 0; k < order.size(); ++k) order[k] = (int) k;
  // Twice the distance from the image's centre, in pieces, so that it is
  // a whole number; ties keep reading order.
  auto distance = [cols, rows](int k) {
    long long dx = 2LL * (k % cols) + 1 - cols, dy = 2LL * (k / cols) + 1 - rows;
    return dx * dx + dy * dy;
  };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return distance(a) < distance(b); });
  return order;
}

// Removes directory `name` of `at` (a directory's descriptor, or
// AT_FDCWD) with the files in it (a directory of pieces has no
// subdirectories); with `own_only`, only a directory of this user. Every
// step goes through the directory opened, never its name again, so that a
// name swapped for a link meanwhile leads nowhere else. True when it is gone.
static bool jobs_remove_dir_at(int at, const char *name, bool own_only) {
  int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (own_only && (fstat(fd, &st) != 0 || st.st_uid != geteuid())) {
    close(fd);
    return false;
  }
  if (DIR *d = fdopendir(fd)) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlinkat(fd, e->d_name, 0);
    closedir(d);
  } else {
    close(fd);
  }
  return unlinkat(at, name, AT_REMOVEDIR) == 0;
}

// The start of the names of the pieces' directories of this machine's
// runs; a run's own adds its process id and a random part. The host name
// tells this machine's runs from those of others that share the directory
// (over NFS, say), whose process ids say nothing here.
static std::string jobs_dir_prefix() {
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
  std::string prefix = ".vastelorbium-jobs-";
  for (const char *c = host; *c; ++c)
    prefix += (isalnum((unsigned char) *c) || *c == '.') ? *c : '_';
  return prefix + "-";
}

// Removes the pieces' directories in `parent` that runs of this machine
// left behind when they were killed outright, where they could not clear
// up: directories of this user whose names carry the id of a process that
// no longer exists. A directory of a run still going, of another machine
// or of another user is never touched, nor anything but the files in it.
static void jobs_clear_stale(const std::string &parent) {
  DIR *d = opendir(parent.c_str());
  if (!d) return;
  const std::string prefix = jobs_dir_prefix();
  while (struct dirent *e = readdir(d)) {
    if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    // PID-XXXXXX, as mkdtemp makes them.
    const char *rest = e->d_name + prefix.size();
    char *end = nullptr;
    long pid = strtol(rest, &end, 10);
    if (end == rest || pid <= 0 || *end != '-' || strlen(end + 1) != 6) continue;
    if (kill((pid_t) pid, 0) == 0 || errno != ESRCH) continue;
    if (jobs_remove_dir_at(dirfd(d), e->d_name, true))
      log_info("removed the pieces of a run that was killed: %s/%s\n", parent.c_str(), e->d_name);
  }
  closedir(d);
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

// The lines of a text, without their newlines.
static std::vector<std::string> jobs_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// In the child of a fork, the worker to be: puts the queue on standard
// input, the report pipe on JOBS_REPORT_FD and the output in `out` and
// `err`, takes the workers' environment and signal dispositions, and runs
// the program's main with the worker's command line, never returning. The
// worker is this process's copy rather than a new program: it inherits the
// program and its libraries loaded and relocated (and, where the parent
// prepared it, the renderer started), which a new program would each load
// again. The parent is single-threaded, so the child is whole.
[[noreturn]] static void jobs_child(jobs_main_fn worker_main, int argc, char **argv, char **env,
                                    const sigset_t *mask, const sigset_t *ignored, int queue,
                                    int report, const std::vector<int> &parent_fds,
                                    const char *out, const char *err) {
  // What the parent keeps for itself (the reports' reading end, its watch,
  // the image it joins) is closed first: without an exec nothing closes it
  // on its own, and a worker holding the reports' reading end would keep
  // the pipe open for the parent after every worker had gone. A stream of
  // the parent's is never closed as a stream here, which would write out
  // what its buffer holds for the parent.
  for (int fd : parent_fds)
    if (fd >= 0 && fd != queue && fd != report) close(fd);
  // Both pipes are moved above the numbers they are to take before either
  // takes its own: the queue may sit on JOBS_REPORT_FD itself (nothing else
  // is open below it when there is no output file yet), where placing the
  // reports would close it, or the reports on 0.
  int q = fcntl(queue, F_DUPFD_CLOEXEC, JOBS_REPORT_FD + 1);
  int r = q >= 0 ? fcntl(report, F_DUPFD_CLOEXEC, JOBS_REPORT_FD + 1) : -1;
  close(queue);
  close(report);
  auto open_at = [](const char *path, int to) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // dup2 onto another number clears close-on-exec, which matters only to
    // what the worker may start; on the same number it is cleared here.
    bool ok = fd >= 0 && (fd == to ? fcntl(to, F_SETFD, 0) == 0 : dup2(fd, to) == to);
    if (fd >= 0 && fd != to) close(fd);
    return ok;
  };
  bool ok = r >= 0 && dup2(q, 0) == 0 && dup2(r, JOBS_REPORT_FD) == JOBS_REPORT_FD &&
            open_at(out, 1) && open_at(err, 2);
  int saved = errno;
  if (q >= 0) close(q);
  if (r >= 0) close(r);
  errno = saved;
  if (!ok) {
    const char *reason = strerror(errno);
    for (const char *part : {"FATAL\tcouldn't start a worker: ", reason, "\n"})
      if (write(2, part, strlen(part)) < 0) break;
    _exit(127);
  }
  // The parent's handlers are for stopping the pool and removing its own
  // files; a worker ends by the signals as any render does, and, as after
  // an exec, keeps ignoring those the parent was started ignoring (nohup).
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
    signal(sig, sigismember(ignored, sig) == 1 ? SIG_IGN : SIG_DFL);
  record_fork_child();
  sigprocmask(SIG_SETMASK, mask, nullptr);
  environ = env;
  _exit(worker_main(argc, argv));
}

// Starts worker `worker` reading its pieces from `queue`, with its output
// going to files in `dir`; 0 on failure. A fork, not a spawn: a spawn waits
// until its child has become the program (a millisecond or two, more on a
// busy machine), which one after another delayed the last of 15 workers by
// 20 ms or more; a fork returns at once and the children start side by side.
static pid_t jobs_spawn(jobs_main_fn worker_main, const std::vector<std::string> &args,
                        char **env, const sigset_t *ignored, int queue, int report,
                        const std::vector<int> &parent_fds, const std::string &dir, int worker) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::string out = dir + "/worker-" + std::to_string(worker) + ".out";
  std::string err = dir + "/worker-" + std::to_string(worker) + ".err";
  // Whatever is buffered would otherwise be written by the child too.
  fflush(stdout);
  fflush(stderr);
  // The pool's signals are held over the fork, so that none reaches the
  // child while it still has the parent's handlers: a stop the child took
  // for the parent's would be lost, and the parent would wait for a worker
  // that renders on.
  sigset_t held, before;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    jobs_parent = parent;
    // A fatal error anywhere in the render ends the worker as its pieces do.
    utility_exit_hook = jobs_worker_exit;
    jobs_child(worker_main, (int) args.size(), argv.data(), env, &before, ignored, queue, report,
               parent_fds, out.c_str(), err.c_str());
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    log_error("couldn't start a worker: %s\n", strerror(errno));
    return 0;
  }
  return pid;
}

// Reports what a failed worker said about itself; `status` is a wait
// status.
static void jobs_report_failure(const std::string &dir, int worker, int status) {
  log_error("worker %d of the parallel render failed (%s %d)\n", worker,
            WIFSIGNALED(status) ? "signal" : "exit status",
            WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  for (const std::string &line : jobs_lines(jobs_read(dir + "/worker-" + std::to_string(worker) + ".err")))
    if (line.compare(0, 6, "FATAL\t") == 0 || line.compare(0, 6, "ERROR\t") == 0)
      log_error("worker %d: %s\n", worker, line.c_str() + 6);
}

// The worse of two results of one image: a timeout or a deep or glitched
// piece makes the whole image so.
static result_t jobs_worse(result_t a, result_t b) {
  static const int rank[5] = {0, 1, 0, 2, 3};  // ok, glitch, parse, deep, timeout
  return rank[b] > rank[a] ? b : a;
}

// The worst result named by the result lines of a worker: the first field
// after the file name of each.
static result_t jobs_result_of(const std::string &out) {
  result_t result = result_ok;
  for (const std::string &line : jobs_lines(out)) {
    size_t comma = line.find(',');
    std::string name = comma == std::string::npos ? "" : line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
    for (int k = 0; k < 5; ++k)
      if (name == result_name[k]) result = jobs_worse(result, (result_t) k);
  }
  return result;
}

bool jobs_worker_watch_parent() {
  if (jobs_parent == 0) return false;
  pid_t pid = jobs_parent;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have died before the request took effect.
  if (getppid() != pid) _exit(1);
  // Only the pipe of a parent is reported to, never a file that happens to
  // be open under that number; and nothing a worker might start is to
  // report in its name.
  struct stat st;
  jobs_report_fd = fstat(JOBS_REPORT_FD, &st) == 0 && S_ISFIFO(st.st_mode) ? JOBS_REPORT_FD : -1;
  if (jobs_report_fd >= 0) fcntl(jobs_report_fd, F_SETFD, FD_CLOEXEC);
  return true;
}

void jobs_worker_exit(int status) {
  // The result lines and the log are what the parent reads next.
  fflush(stdout);
  fflush(stderr);
  char record[PIECES_QUEUE_RECORD];
  if (jobs_report_fd >= 0 && pieces_queue_record(record, (long long) getpid(), status)) {
    ssize_t n;
    do n = write(jobs_report_fd, record, sizeof record);
    while (n < 0 && errno == EINTR);
  }
  _exit(status);
}

// The environment of the workers: this one, the C locale, and unless the
// user chose otherwise, a share of the cores each for the driver's own
// threads. Software rendering starts a thread per core in every
// context; a pool of them would otherwise keep jobs x cores threads
// contending. The window library takes its character set from the locale
// and, in any other than C, reads the locale's table of compose sequences
// at start-up (about half of its start), which a worker that never reads a
// key has no use for; nothing else in this program depends on the locale.
// A share of one core is the worker's own thread ("0": the software
// renderer rasterises where it draws), since handing each draw's tiles to
// one other thread and waiting for it gains nothing (about 3 % of the wall
// time of a pool of one worker per core).
static std::vector<std::string> jobs_environment(int workers) {
  std::vector<std::string> env;
  bool threads_given = false;
  for (char **e = environ; *e; ++e) {
    if (strncmp(*e, "LC_ALL=", 7) == 0) continue;
    env.push_back(*e);
    threads_given = threads_given || strncmp(*e, "LP_NUM_THREADS=", 15) == 0;
  }
  env.push_back("LC_ALL=C");
  long cores = utility_cores();
  long share = (cores + workers - 1) / workers;
  if (!threads_given && cores > 0) env.push_back("LP_NUM_THREADS=" + std::to_string(share > 1 ? share : 0));
  return env;
}

// The pool's workers and what the parent knows of each.
struct jobs_worker {
  pid_t pid;      // 0 once reaped (or never started)
  bool finished;  // reported or exited with success: its pieces are written
};

// The worker of process `pid`, or -1.
static int jobs_worker_of(const std::vector<jobs_worker> &workers, long long pid) {
  for (size_t k = 0; k < workers.size(); ++k)
    if (workers[k].pid != 0 && workers[k].pid == pid) return (int) k;
  return -1;
}

// Takes in the workers' reports that have arrived on `report` (made
// non-blocking); false when one reported a failure, which is logged. A
// record that names no worker of ours is ignored.
static bool jobs_read_reports(int report, std::vector<jobs_worker> &workers, const std::string &dir) {
  bool ok = true;
  char record[PIECES_QUEUE_RECORD + 1];
  ssize_t n;
  while ((n = read(report, record, PIECES_QUEUE_RECORD)) == PIECES_QUEUE_RECORD) {
    record[PIECES_QUEUE_RECORD] = '\0';
    long long pid = 0, status = 0;
    int k = sscanf(record, "%lld %lld", &pid, &status) == 2 ? jobs_worker_of(workers, pid) : -1;
    if (k < 0 || workers[k].finished) continue;
    if (status != 0) {
      jobs_report_failure(dir, k, (int) ((status & 0xff) << 8));
      ok = false;
    }
    workers[k].finished = true;
  }
  return ok;
}

// Reaps the workers that have ended; false when one that had not reported
// its end failed, which is logged. `block`: waits for every worker.
static bool jobs_reap(std::vector<jobs_worker> &workers, const std::string &dir, bool block) {
  bool ok = true;
  for (size_t k = 0; k < workers.size(); ++k) {
    if (workers[k].pid == 0) continue;
    int status = 0;
    pid_t pid;
    do pid = waitpid(workers[k].pid, &status, block ? 0 : WNOHANG);
    while (pid < 0 && errno == EINTR);
    if (pid == 0) continue;
    if (pid < 0) {
      // A child that cannot be waited for will never be seen to end: the
      // pool stops rather than wait for it.
      log_error("couldn't wait for worker %d of the parallel render: %s\n", (int) k,
                strerror(errno));
      workers[k].finished = true;
      workers[k].pid = 0;
      ok = false;
      continue;
    }
    // Once reported, its exit says no more: the parent may already have
    // stopped it, and its pieces are written.
    if (pid > 0 && !workers[k].finished && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
      jobs_report_failure(dir, (int) k, status);
      ok = false;
    }
    if (pid > 0) workers[k].finished = true;
    workers[k].pid = 0;
  }
  return ok;
}

// Runs `workers` processes that take the pieces numbered in `order` from
// one queue, in that order, until it is empty; false (with the workers
// stopped and reaped) when one fails or this process is asked to stop.
// True once every worker has reported its pieces done: the workers in
// *pool may still be ending, for the caller to reap with jobs_reap once it
// has joined the pieces.
static bool jobs_run_pool(jobs_main_fn worker_main, const std::vector<std::string> &args,
                          const std::string &dir, const std::vector<int> &order, int count,
                          std::vector<jobs_worker> *pool, int watch,
                          const std::function<bool()> &watched, std::vector<int> parent_fds) {
  // All the records go into the pipe before any worker starts: the pipe
  // holds them (grown if need be), so writing never waits for a reader.
  int queue[2];
  if (pipe2(queue, O_CLOEXEC) != 0) {
    log_error("couldn't make the queue of pieces: %s\n", strerror(errno));
    return false;
  }
  std::string records;
  for (int k : order) {
    char record[PIECES_QUEUE_RECORD];
    if (pieces_queue_record(record, 0, k)) records.append(record, sizeof record);
  }
  if ((long) records.size() > fcntl(queue[1], F_GETPIPE_SZ))
    fcntl(queue[1], F_SETPIPE_SZ, (int) records.size());
  // A pipe that could not grow makes the write fall short instead of
  // waiting for readers that have not started.
  fcntl(queue[1], F_SETFL, O_NONBLOCK);
  ssize_t written = write(queue[1], records.data(), records.size());
  bool ok = written == (ssize_t) records.size();
  if (written >= 0 && !ok) errno = EAGAIN;
  close(queue[1]);
  int report[2] = {-1, -1};
  if (ok && pipe2(report, O_CLOEXEC) != 0) ok = false;
  if (!ok) {
    log_error("couldn't fill the queue of pieces: %s\n", strerror(errno));
    close(queue[0]);
    return false;
  }
  fcntl(report[0], F_SETFL, O_NONBLOCK);
  parent_fds.push_back(report[0]);

  std::vector<std::string> env_strings = jobs_environment(count);
  std::vector<char *> env;
  for (const std::string &e : env_strings) {
    env.push_back(const_cast<char *>(e.c_str()));
    // The renderer counts its threads when it starts, which for workers
    // forked from a prepared one is in this process, now.
    if (e.compare(0, 15, "LP_NUM_THREADS=") == 0) setenv("LP_NUM_THREADS", e.c_str() + 15, 1);
  }
  env.push_back(nullptr);
  if (headless_prepare()) log_info("the workers inherit the renderer started\n");

  struct sigaction sa, old_int, old_term, old_hup, old_chld;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = jobs_signal_handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGHUP, &sa, &old_hup);
  sa.sa_handler = jobs_child_handler;
  sigaction(SIGCHLD, &sa, &old_chld);
  // What the workers are to go on ignoring.
  sigset_t ignored;
  sigemptyset(&ignored);
  for (auto [sig, old] : {std::make_pair(SIGINT, &old_int), std::make_pair(SIGTERM, &old_term),
                          std::make_pair(SIGHUP, &old_hup), std::make_pair(SIGCHLD, &old_chld)})
    if (old->sa_handler == SIG_IGN) sigaddset(&ignored, sig);
  std::vector<jobs_worker> &workers = *pool;
  workers.clear();
  for (int k = 0; ok && k < count && !jobs_stop_signal; ++k) {
    pid_t pid = jobs_spawn(worker_main, args, env.data(), &ignored, queue[0], report[1], parent_fds,
                           dir, k);
    if (pid == 0) ok = false;
    workers.push_back(jobs_worker{pid, false});
  }
  close(queue[0]);
  close(report[1]);
  // The signals that end the wait are held back outside it, and let
  // through only while it waits, so that none arrives unseen between a
  // look at the workers and the wait.
  sigset_t held, before, waiting;
  sigemptyset(&held);
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before);
  waiting = before;
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigdelset(&waiting, sig);
  // The reports, and what the caller watches while the workers run.
  struct pollfd polled[2] = {{report[0], POLLIN, 0}, {watch, POLLIN, 0}};
  for (;;) {
    // Asked to stop, the workers (which an interrupt from the terminal
    // reaches too) end by their signals: not failures to report.
    if (jobs_stop_signal) break;
    ok = jobs_reap(workers, dir, false) && ok;
    ok = jobs_read_reports(report[0], workers, dir) && ok;
    if (ok && watch >= 0 && (polled[1].revents & POLLIN)) ok = watched();
    bool all_finished = true;
    for (const jobs_worker &w : workers) all_finished = all_finished && w.finished;
    if (!ok || jobs_stop_signal || all_finished) break;
    polled[0].revents = polled[1].revents = 0;
    // Once every worker has closed the pipe only their ends are awaited.
    if (ppoll(polled, 2, nullptr, &waiting) > 0 && (polled[0].revents & (POLLHUP | POLLERR)) &&
        !(polled[0].revents & POLLIN))
      polled[0].fd = -1;
  }
  close(report[0]);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!ok || jobs_stop_signal) {
    // Stops what is still running (only our own children) and waits for
    // them; they end by the signal they are sent, which says nothing of
    // how they were doing, so none is reported as a failure.
    for (jobs_worker &w : workers) {
      w.finished = true;
      if (w.pid != 0) kill(w.pid, SIGTERM);
    }
    jobs_reap(workers, dir, true);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGCHLD, &old_chld, nullptr);
  return ok && !jobs_stop_signal;
}

// The number of the last perturbation pass of a joined image, as its
// metadata counts them (one reference, pass 0).
static int jobs_join_pass(const join_stats *stats) {
  return stats->refcount > 0 ? stats->refcount - 1 : 0;
}

// The join of a parallel one-shot: the pieces taken into the image as the
// workers finish them, which they do by renaming them into the directory
// of the pieces, where the parent watches for them. A PPM image is written
// as they come: once half of them are in, their statistics foretell the
// header's length well (the centre's pieces come first and hold the
// deepest points), and from then on every piece goes into place and its
// file away at once.
struct jobs_join {
  piece_walk *walk;                 // the tiling of the pieces; borrowed
  const struct filename *names;     // the pieces' names; borrowed
  const render_options *ro;         // the whole image's view; borrowed
  pieces_metadata_fn metadata;
  join_live live;                   // begun only for a PPM image
  join_stats stats;                 // of the pieces taken
  long long taken = 0;
  std::vector<char> state;          // per piece: 0 waiting, 1 taken, 2 placed, 3 failed
  std::vector<std::string> paths;   // per piece taken: its file
  std::vector<long> offsets;        // and where its pixels begin
  std::map<std::string, long long> piece_of;  // a piece's file name to its number
  int watch = -1;                   // inotify descriptor, or -1
  bool failed = false;              // a piece or the PPM image failed (logged)

  jobs_join(piece_walk *w, const struct filename *n, const render_options *r, pieces_metadata_fn m)
      : walk(w), names(n), ro(r), metadata(m) {
    live.begun = false;
    join_stats_begin(&stats);
    state.assign((size_t) w->tile_count, 0);
    paths.assign((size_t) w->tile_count, std::string());
    offsets.assign((size_t) w->tile_count, 0);
  }

  // Watches `dir` for the pieces; without a watch they are all taken at
  // the end. A piece gets its name complete, renamed into place or, where
  // the filesystem cannot rename without replacing, linked: both are seen.
  void watch_begin(const std::string &dir) {
    for (long long k = 0; k < walk->tile_count; ++k)
      if (char *path = filename_name(names, "ppm", (int) walk->frame, (int) (k % walk->cols),
                                     (int) (k / walk->cols))) {
        const char *slash = strrchr(path, '/');
        piece_of[slash ? slash + 1 : path] = k;
        free(path);
      }
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CREATE) < 0) watch_end();
  }

  // What this join holds open, which no worker is to hold.
  std::vector<int> descriptors() const {
    std::vector<int> fds{watch};
    if (live.begun) fds.push_back(fileno(live.out.out));
    return fds;
  }

  void watch_end() {
    if (watch >= 0) close(watch);
    watch = -1;
  }

  // Places piece `k`, taken, and removes its file, which nothing needs any
  // more; false when the image can no longer be written.
  bool place(long long k) {
    if (!join_live_place(&live, (int) k, paths[(size_t) k], offsets[(size_t) k])) {
      failed = true;
      return false;
    }
    state[(size_t) k] = 2;
    unlink(paths[(size_t) k].c_str());
    return true;
  }

  // Takes piece `k` into the statistics and, for a PPM image, into place
  // when the header's length is foretold; false when the piece is not what
  // it should be (logged) or cannot be placed.
  bool take(long long k) {
    if (state[(size_t) k] == 3) return false;
    if (state[(size_t) k] == 0) {
      if (!pieces_take_tile(walk, names, k, &paths[(size_t) k], &offsets[(size_t) k], &stats)) {
        // The image cannot be whole: the pool stops at once.
        state[(size_t) k] = 3;
        failed = true;
        return false;
      }
      state[(size_t) k] = 1;
      taken += 1;
    }
    if (!live.begun || state[(size_t) k] == 2) return true;
    if (join_live_expecting(&live)) return place(k);
    if (2 * taken < walk->tile_count) return true;
    image_stats partial = join_stats_result(&stats);
    char *comment = metadata("# ", ro, nullptr, nullptr, jobs_join_pass(&stats), &partial);
    if (!comment) {
      failed = true;
      return false;
    }
    join_live_expect(&live, record_ppm_header((long long) live.cols * live.width,
                                              (long long) live.rows * live.height, comment)
                                .size());
    free(comment);
    bool ok = true;
    for (long long j = 0; ok && j < walk->tile_count; ++j)
      if (state[(size_t) j] == 1) ok = place(j);
    return ok;
  }

  // Takes the pieces the watch has seen arrive; false when the image can no
  // longer be written.
  bool take_watched() {
    alignas(struct inotify_event) char buffer[16384];
    ssize_t n;
    while ((n = read(watch, buffer, sizeof buffer)) > 0)
      for (char *at = buffer; at < buffer + n;) {
        const struct inotify_event *e = (const struct inotify_event *) at;
        auto piece = e->len > 0 ? piece_of.find(e->name) : piece_of.end();
        // A piece that is not what it should be sets `failed`.
        if (piece != piece_of.end()) take(piece->second);
        at += sizeof(struct inotify_event) + e->len;
      }
    return !failed;
  }

  // Takes the pieces not taken yet and finishes the PPM image: 1 when it
  // is saved (with its statistics in *whole), -1 after a failure (logged).
  int finish(image_stats *whole) {
    bool all = true;
    for (long long k = 0; !failed && k < walk->tile_count; ++k) all = take(k) && all;
    if (!all || failed) return -1;
    *whole = join_stats_result(&stats);
    char *comment = metadata("# ", ro, nullptr, nullptr, jobs_join_pass(&stats), whole);
    int saved = comment ? join_live_end(&live, comment) : -1;
    free(comment);
    return saved;
  }
};

int jobs_run(int argc, char **argv, const options *o, render_options *ro,
             const struct filename *filename, pieces_metadata_fn metadata, jobs_main_fn worker_main) {
  int jobs = o->jobs > 0 ? o->jobs : utility_cores();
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
  std::string parent = slash == std::string::npos ? std::string(".") : final_name.substr(0, slash);
  jobs_clear_stale(parent);
  std::string dir_pattern = parent + "/" + jobs_dir_prefix() + std::to_string((long) getpid()) + "-XXXXXX";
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
                                       "--output", dir + "/piece", "--format", "ppm", "--queue"};
  base.insert(base.end(), extra.begin(), extra.end());
  int workers = std::min(jobs, cols * rows);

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
  grid.queue = false;
  render_options piece;
  render_options_init(&piece);
  render_options_copy(&piece, ro);
  piece.width = width * samples;
  piece.height = height * samples;
  struct tiling tiling;
  piece_walk w;
  piece_walk_begin(&w, &grid, &piece, nullptr, &tiling);
  piece_walk_next_frame(&w);
  jobs_join join(&w, &pieces_names, ro, metadata);
  // A PPM image is joined while its pieces render; a PNG one is compressed
  // as a stream, in order, once they all are.
  bool ok = true;
  if (o->format == record_format_ppm) {
    // Made among the pieces, so that a run killed outright leaves it where
    // the next run clears it away.
    ok = join_live_begin(&join.live, name, mode, cols, rows, width, height, dir.c_str());
    join.watch_begin(dir);
  }
  std::vector<jobs_worker> pool;
  if (ok)
    ok = jobs_run_pool(worker_main, base, dir, jobs_order(cols, rows), workers, &pool, join.watch,
                       [&join]() { return join.take_watched(); }, join.descriptors());

  int status = 1;
  if (ok) {
    result_t result = result_ok;
    for (int k = 0; k < workers; ++k)
      result = jobs_worse(result, jobs_result_of(jobs_read(dir + "/worker-" + std::to_string(k) + ".out")));
    image_stats whole;
    int saved = o->format == record_format_ppm ? join.finish(&whole) : 0;
    if (o->format != record_format_ppm) {
      // A PNG image, compressed in order from the pieces.
      std::vector<std::string> names;
      std::vector<long> offsets;
      if (pieces_gather(&w, &pieces_names, &names, &offsets, &join.stats)) {
        whole = join_stats_result(&join.stats);
        char *comment = metadata("# ", ro, nullptr, nullptr, jobs_join_pass(&join.stats), &whole);
        if (comment &&
            join_write(name, o->format, mode, names, offsets, cols, rows, width, height, comment))
          saved = 1;
        free(comment);
      }
    }
    if (saved > 0) {
      int passes = ro->method == render_method_fpxx ? join.stats.refcount : 0;
      log_result(ro->filename, result, ro->method, whole.iterations, whole.exterior,
                 whole.interior, whole.glitch, passes);
      status = 0;
    }
    // The workers were ending while the pieces were joined. Waiting for
    // the last of them keeps their time in this process's account (what
    // time(1) and the shell report), which a pool that left them to be
    // adopted would lose.
    jobs_reap(pool, dir, true);
  }
  join_live_abandon(&join.live);
  join.watch_end();
  piece_walk_end(&w);
  render_options_end(&piece);
  jobs_remove_dir_at(AT_FDCWD, dir.c_str(), false);
  headless_unprepare();
  free(name);
  if (jobs_stop_signal) {
    // Ends the way the signal would have ended a one-process render.
    signal(jobs_stop_signal, SIG_DFL);
    raise(jobs_stop_signal);
  }
  return status;
}
