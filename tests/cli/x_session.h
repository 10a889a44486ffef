// Drives a built program through the real window system: a private virtual
// X server per test, the program started in the background with its output
// read while it runs, input sent with xdotool, and the close request that a
// window manager sends when the user clicks a window's close button.
//
// Every test gets its own X server because the pointer, the keyboard focus
// and the stacking of windows are shared by all clients of one display, and
// the suite runs tests in parallel: a window of another test on the same
// display could take our clicks and keys.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

// The full path of a program found on PATH; empty when there is none.
inline std::string x_find_program(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// Seconds since an arbitrary fixed point, for deadlines.
inline double x_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A program running in the background. Its standard output and error go to
// files that can be read at any time; the destructor kills it if it is still
// running, so a failing test never leaves it behind.
struct cli_child {
  pid_t pid = -1;
  int status = -1;  // exit status, or 128 + signal number, once it ended
  std::string out_path, err_path;

  cli_child() = default;
  cli_child(const cli_child &) = delete;
  cli_child &operator=(const cli_child &) = delete;
  ~cli_child() {
    kill_now();
    if (!out_path.empty()) unlink(out_path.c_str());
    if (!err_path.empty()) unlink(err_path.c_str());
  }

  // Starts `program` with `args` in `cwd` (empty: the current directory).
  bool start(const std::string &program, const std::vector<std::string> &args,
             const std::string &cwd, const std::vector<std::string> &env) {
    char out_tmp[] = "/tmp/cli_child_outXXXXXX";
    char err_tmp[] = "/tmp/cli_child_errXXXXXX";
    int out_fd = mkstemp(out_tmp);
    int err_fd = mkstemp(err_tmp);
    if (out_fd < 0 || err_fd < 0) return false;
    out_path = out_tmp;
    err_path = err_tmp;
    pid = cli_spawn(program, args, cwd, env, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    return pid > 0;
  }

  std::string out() const { return cli_read_file(out_path); }
  std::string err() const { return cli_read_file(err_path); }

  // True once the program has ended (reaps it).
  bool exited() {
    if (pid <= 0) return true;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0) return false;
    status = r == pid ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : -1;
    pid = -1;
    return true;
  }

  // Waits until the program ends; kills it after `seconds`. Returns the
  // status, which is 128 + SIGKILL for a program that had to be killed.
  int wait_exit(double seconds) {
    double deadline = x_now() + seconds;
    while (!exited()) {
      if (x_now() > deadline) {
        kill_now();
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
  }

  // Waits until the standard error satisfies `ready`; false on timeout or
  // when the program ended first without satisfying it.
  bool wait_err(const std::function<bool(const std::string &)> &ready, double seconds) {
    double deadline = x_now() + seconds;
    for (;;) {
      bool gone = exited();
      if (ready(err())) return true;
      if (gone || x_now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void kill_now() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    status = 128 + SIGKILL;
    pid = -1;
  }
};

// A private Xvfb server; the destructor stops it.
struct x_server {
  pid_t pid = -1;
  std::string display;  // ":N"

  x_server() = default;
  x_server(const x_server &) = delete;
  x_server &operator=(const x_server &) = delete;
  ~x_server() { stop(); }

  // Starts the server and waits until it accepts clients: Xvfb writes its
  // display number to the -displayfd descriptor once it is ready, which
  // also lets it pick a free number itself. -noreset: by default the server
  // resets whenever its last client disconnects, and refuses the clients
  // that connect meanwhile; xdotool's short connections would do that
  // while the program under test is starting.
  bool start(double seconds = 20) {
    std::string xvfb = x_find_program("Xvfb");
    if (xvfb.empty()) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      std::string fd = std::to_string(fds[1]);
      execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
            "-nolisten", "tcp", "-noreset", (char *) nullptr);
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return false;
    }
    std::string number;
    double deadline = x_now() + seconds;
    while (x_now() < deadline) {
      struct pollfd p = {fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') {
        close(fds[0]);
        display = ":" + number;
        return !number.empty();
      }
      number += c;
    }
    close(fds[0]);
    stop();
    return false;
  }

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
  }

  std::string env() const { return "DISPLAY=" + display; }

  // Runs xdotool against this server, under a time limit: its --sync
  // options wait for the window system without one.
  cli_result xdo(const std::vector<std::string> &args) const {
    static const std::string timeout = x_find_program("timeout");
    static const std::string xdotool = x_find_program("xdotool");
    std::vector<std::string> wrapped{"30", xdotool};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return cli_run(timeout, wrapped, "", {env(), "WAYLAND_DISPLAY="});
  }

  // The first window of `child` as xdotool names it (a decimal id); empty
  // when none appeared within `seconds` or the program ended first.
  std::string find_window(cli_child &child, double seconds) const {
    double deadline = x_now() + seconds;
    while (x_now() < deadline && !child.exited()) {
      cli_result r = xdo({"search", "--onlyvisible", "--pid", std::to_string(child.pid)});
      if (r.status == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  // Reads the window's contents as top-down rows of RGB bytes; empty when
  // that fails. Like send_close, it loads Xlib at run time and relies on
  // the stable layout of XImage (a 24-bit visual in 32-bit pixels).
  std::string grab_window(const std::string &window, int width, int height) const {
    void *xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xlib) return "";
    struct image {  // XImage, up to the fields read here
      int width, height, xoffset, format;
      char *data;
      int byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, depth, bytes_per_line,
          bits_per_pixel;
      unsigned long red_mask, green_mask, blue_mask;
    };
    typedef void *(*open_display_t)(const char *);
    typedef image *(*get_image_t)(void *, unsigned long, int, int, unsigned, unsigned,
                                  unsigned long, int);
    typedef int (*free_t)(void *);
    typedef int (*close_display_t)(void *);
    auto open_display = (open_display_t) dlsym(xlib, "XOpenDisplay");
    auto get_image = (get_image_t) dlsym(xlib, "XGetImage");
    auto xfree = (free_t) dlsym(xlib, "XFree");
    auto close_display = (close_display_t) dlsym(xlib, "XCloseDisplay");
    std::string rgb;
    void *dpy = open_display && get_image && xfree && close_display
                    ? open_display(display.c_str())
                    : nullptr;
    if (dpy) {
      const int ZPixmap = 2;
      image *im = get_image(dpy, strtoul(window.c_str(), nullptr, 10), 0, 0, (unsigned) width,
                            (unsigned) height, ~0UL, ZPixmap);
      if (im && im->bits_per_pixel == 32 && im->byte_order == 0 && im->width == width &&
          im->height == height && im->red_mask == 0xff0000 && im->green_mask == 0xff00 &&
          im->blue_mask == 0xff) {
        rgb.reserve((size_t) width * height * 3);
        for (int j = 0; j < height; ++j)
          for (int i = 0; i < width; ++i) {
            const unsigned char *px =
                (const unsigned char *) im->data + (size_t) j * im->bytes_per_line + (size_t) i * 4;
            rgb += (char) px[2];  // least significant byte first: blue, green, red
            rgb += (char) px[1];
            rgb += (char) px[0];
          }
      }
      if (im) {
        xfree(im->data);
        xfree(im);
      }
      close_display(dpy);
    }
    dlclose(xlib);
    return rgb;
  }

  // Asks the window to close as a window manager does for the close button:
  // a WM_DELETE_WINDOW client message. Without a window manager nothing else
  // produces it (xdotool's windowclose destroys the window under the
  // program instead). Xlib is loaded at run time so that the tests need no
  // X development files; its event layout is the stable X11 ABI.
  bool send_close(const std::string &window) const {
    void *xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xlib) return false;
    typedef void *(*open_display_t)(const char *);
    typedef unsigned long (*intern_atom_t)(void *, const char *, int);
    typedef int (*send_event_t)(void *, unsigned long, int, long, void *);
    typedef int (*sync_t)(void *, int);
    typedef int (*close_display_t)(void *);
    auto open_display = (open_display_t) dlsym(xlib, "XOpenDisplay");
    auto intern_atom = (intern_atom_t) dlsym(xlib, "XInternAtom");
    auto send_event = (send_event_t) dlsym(xlib, "XSendEvent");
    auto sync = (sync_t) dlsym(xlib, "XSync");
    auto close_display = (close_display_t) dlsym(xlib, "XCloseDisplay");
    bool ok = false;
    void *dpy = open_display && intern_atom && send_event && sync && close_display
                    ? open_display(display.c_str())
                    : nullptr;
    if (dpy) {
      // XClientMessageEvent inside the 24-long XEvent union.
      struct client_message {
        int type;
        unsigned long serial;
        int send_event;
        void *display;
        unsigned long window;
        unsigned long message_type;
        int format;
        long l[5];
      };
      union {
        client_message m;
        long pad[24];
      } ev;
      memset(&ev, 0, sizeof ev);
      const int ClientMessage = 33;
      ev.m.type = ClientMessage;
      ev.m.window = strtoul(window.c_str(), nullptr, 10);
      ev.m.message_type = intern_atom(dpy, "WM_PROTOCOLS", 0);
      ev.m.format = 32;
      ev.m.l[0] = (long) intern_atom(dpy, "WM_DELETE_WINDOW", 0);
      ev.m.l[1] = 0;  // CurrentTime
      ok = send_event(dpy, ev.m.window, 0, 0, &ev) != 0;
      sync(dpy, 0);
      close_display(dpy);
    }
    dlclose(xlib);
    return ok;
  }
};
