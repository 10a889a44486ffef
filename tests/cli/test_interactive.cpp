// Interactive exploration driven through the real window system: each case
// starts a built program on its own virtual X server, sends it keys, wheel
// steps and clicks with xdotool, waits for the program to report what it
// did, and checks the views it reports, the screenshots it saves and how it
// ends.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "ppm_file.h"
#include "x_session.h"

namespace {

// Window and image size of most cases: small enough for llvmpipe to render
// in a fraction of a second.
const int kW = 160, kH = 90;
// How long anything may take to happen under a loaded machine.
const double kDeadline = 60;

struct view {
  double x, y, r;
};

// The point under window position (x, y) of a w x h window showing `v`:
// rows grow downward, the imaginary axis upward, and the radius is half the
// window height.
void point_under(const view &v, int w, int h, double x, double y, double *px, double *py) {
  *px = v.x + v.r * (x - w * 0.5) * 2 / h;
  *py = v.y + v.r * (h * 0.5 - y) * 2 / h;
}

// The NOTICE messages of a log, without their prefix.
std::vector<std::string> notices(const std::string &err) {
  std::vector<std::string> found;
  for (const std::string &l : text_lines_with(err, "NOTICE\t")) found.push_back(l.substr(7));
  return found;
}

// The NOTICE messages that describe a view or a method ("view.real V", ...).
std::vector<std::string> view_notices(const std::string &err) {
  std::vector<std::string> found;
  for (const std::string &n : notices(err))
    if (n.rfind("view.", 0) == 0 || n.rfind("calc.", 0) == 0) found.push_back(n);
  return found;
}

// Parses "view.real V" and the like into a map key -> value text, checking
// that every value is in MPFR's %Re form.
std::map<std::string, std::string> notice_map(const std::vector<std::string> &lines) {
  std::map<std::string, std::string> m;
  for (const std::string &l : lines) {
    size_t space = l.find(' ');
    std::string key = l.substr(0, space), value = l.substr(space + 1);
    if (key.rfind("view.", 0) == 0) {
      EXPECT_TRUE(is_mpfr_e(value)) << l;
    }
    EXPECT_EQ(m.count(key), 0u) << "reported twice: " << l;
    m[key] = value;
  }
  return m;
}

// The view after `lines` were reported, in order, over `v`.
view apply_notices(view v, const std::vector<std::string> &lines) {
  for (const std::string &l : lines) {
    size_t space = l.find(' ');
    std::string key = l.substr(0, space);
    double d = std::strtod(l.c_str() + space + 1, nullptr);
    if (key == "view.real") v.x = d;
    if (key == "view.imag") v.y = d;
    if (key == "view.radius") v.r = d;
  }
  return v;
}

const view kDefault = {-0.75, 0, 2};
const std::vector<std::string> kDefaultFirst = {
    "view.real -7.5000000000000000e-01", "view.imag 0.0000000000000000e+00",
    "view.radius 2.0000000000000000e+00", "calc.fp fp32", "calc.perturb no"};

// One run of the interactive program on a private X server: started in a
// fresh directory (screenshots land there), its window found and focused,
// and its first image finished before any input is sent, so that every
// event arrives while the program waits for the user.
struct session {
  x_server x;
  cli_child child;
  std::string dir;
  std::string window;

  // With `finished` false it returns as soon as the first render has begun.
  ::testing::AssertionResult begin(const std::string &program, std::vector<std::string> args,
                                   bool finished = true) {
    if (x_find_program("xdotool").empty())
      return ::testing::AssertionFailure() << "xdotool is not installed";
    if (!x.start()) return ::testing::AssertionFailure() << "couldn't start Xvfb";
    dir = cli_temp_dir();
    if (!child.start(program, args, dir, {x.env(), "WAYLAND_DISPLAY="}))
      return ::testing::AssertionFailure() << "couldn't start " << program;
    window = x.find_window(child, kDeadline);
    if (window.empty())
      return ::testing::AssertionFailure() << "no window; stderr:\n" << child.err();
    // Without a window manager nothing gives the window the keyboard focus;
    // xdotool's key and keydown then go through XTEST like a real keyboard.
    cli_result f = x.xdo({"windowfocus", "--sync", window});
    if (f.status != 0) return ::testing::AssertionFailure() << "windowfocus: " << f.err;
    if (finished ? !wait_results(1) : !wait_view_notices(kDefaultFirst.size()))
      return ::testing::AssertionFailure() << "first image not under way; stderr:\n" << child.err();
    return ::testing::AssertionSuccess();
  }

  void xdo(const std::vector<std::string> &args) {
    cli_result r = x.xdo(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // Sends keys, in xdotool's notation ("Prior", "shift+Up", "q").
  void key(const std::string &k) { xdo({"key", k}); }

  // Waits until the program has printed at least `n` result lines, one per
  // finished image.
  bool wait_results(size_t n) {
    double deadline = x_now() + kDeadline;
    while (text_lines(child.out()).size() < n) {
      if (child.exited() || x_now() > deadline) return text_lines(child.out()).size() >= n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Waits until at least `n` NOTICE lines satisfy `match`.
  bool wait_notices(size_t n, const std::function<bool(const std::string &)> &match) {
    return child.wait_err(
        [&](const std::string &err) {
          size_t count = 0;
          for (const std::string &l : notices(err)) count += match(l);
          return count >= n;
        },
        kDeadline);
  }
  bool wait_view_notices(size_t n) {
    return wait_notices(n, [](const std::string &l) {
      return l.rfind("view.", 0) == 0 || l.rfind("calc.", 0) == 0;
    });
  }

  // Quits with Q and returns the exit status.
  int quit() {
    key("q");
    return child.wait_exit(kDeadline);
  }
};

// ---------------------------------------------------------------------------
// Start and end.

struct start_case {
  std::vector<std::string> args;
  std::vector<std::string> first;  // the NOTICE lines before the first render
};

void PrintTo(const start_case &c, std::ostream *os) {
  for (const std::string &a : c.args) *os << a << ' ';
}

class first_render : public ::testing::TestWithParam<start_case> {};

// The first pass of the loop reports everything: the centre, the radius and
// the method, whatever the view.
TEST_P(first_render, reports_view_and_method) {
  const start_case &c = GetParam();
  for (const std::string &program : cli_programs()) {
    session s;
    std::vector<std::string> args{"--size", "160x90"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(s.begin(program, args)) << program;
    EXPECT_EQ(s.quit(), 0) << program;
    EXPECT_EQ(view_notices(s.child.err()), c.first) << program << "\n" << s.child.err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    interactive, first_render,
    ::testing::Values(
        start_case{{}, kDefaultFirst},
        // 2 x 10^-6 across 90 rows needs 29 bits a pixel: double precision.
        start_case{{"--view", "-1.25", "0.125", "1e-6"},
                   {"view.real -1.2500000000000000e+00", "view.imag 1.2500000000000000e-01",
                    "view.radius 9.9999999999999995e-07", "calc.fp fp64", "calc.perturb no"}}));

enum class ending { key_q, key_escape, close_request };

struct ending_case {
  const char *name;
  ending how;
};

void PrintTo(const ending_case &c, std::ostream *os) { *os << c.name; }

class quitting : public ::testing::TestWithParam<ending_case> {};

// Q, Escape and the window's close request all end the run with status 0,
// without another render and after the finished image's result line.
TEST_P(quitting, ends_with_status_0) {
  for (const std::string &program : cli_programs()) {
    session s;
    ASSERT_TRUE(s.begin(program, {"--size", "160x90"})) << program;
    switch (GetParam().how) {
      case ending::key_q: s.key("q"); break;
      case ending::key_escape: s.key("Escape"); break;
      case ending::close_request: EXPECT_TRUE(s.x.send_close(s.window)); break;
    }
    EXPECT_EQ(s.child.wait_exit(kDeadline), 0) << program << "\n" << s.child.err();
    EXPECT_EQ(view_notices(s.child.err()), kDefaultFirst) << program;
    std::vector<std::string> out = text_lines(s.child.out());
    ASSERT_EQ(out.size(), 1u) << s.child.out();
    std::vector<std::string> f = result_fields(out[0]);
    ASSERT_EQ(f.size(), 8u) << out[0];
    EXPECT_EQ(f[1], "ok");
    EXPECT_EQ(f[2], "fp32");
    EXPECT_EQ(dir_files(s.dir), std::vector<std::string>{}) << program;
  }
}

INSTANTIATE_TEST_SUITE_P(interactive, quitting,
                         ::testing::Values(ending_case{"q", ending::key_q},
                                           ending_case{"Escape", ending::key_escape},
                                           ending_case{"close_request", ending::close_request}),
                         [](const ::testing::TestParamInfo<ending_case> &i) {
                           return std::string(i.param.name);
                         });

// A screenshot asked for just before quitting is still saved, even when the
// two requests reach the program together while it renders: the render
// stops, and the frame that carries the screenshot is presented on the way
// out. The view takes seconds to render, so the keys arrive mid-render.
TEST_P(quitting, screenshot_asked_just_before_is_saved) {
  for (const std::string &program : cli_programs()) {
    session s;
    ASSERT_TRUE(s.begin(program, {"--size", "160x90", "--view", "0.2501", "0", "0.00001"}, false))
        << program;
    switch (GetParam().how) {
      case ending::key_q: s.xdo({"key", "--delay", "0", "s", "q"}); break;
      case ending::key_escape: s.xdo({"key", "--delay", "0", "s", "Escape"}); break;
      case ending::close_request:
        s.key("s");
        EXPECT_TRUE(s.x.send_close(s.window));
        break;
    }
    EXPECT_EQ(s.child.wait_exit(kDeadline), 0) << program << "\n" << s.child.err();
    std::vector<std::string> files = dir_files(s.dir);
    ASSERT_EQ(files.size(), 1u) << program << "\n" << s.child.err();
    EXPECT_EQ(files[0].substr(33), "0000.ppm");
    EXPECT_EQ(text_lines_with(s.child.err(), "NOTICE\tsaved: "),
              std::vector<std::string>{"NOTICE\tsaved: " + files[0]});
    ppm_file p = ppm_read(s.dir + "/" + files[0]);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.meta("view.real"), "2.5009999999999999e-01");
    EXPECT_EQ(p.meta("view.radius"), "1.0000000000000001e-05");
  }
}

// ---------------------------------------------------------------------------
// Keyboard.

// An expected NOTICE line: a view value compared as a number, or a method
// line compared as text.
struct expect_line {
  std::string key;
  double value;
  std::string text;
};

struct key_case {
  std::string keys;  // xdotool notation
  std::vector<expect_line> lines;
  std::vector<std::string> start = {};  // view options; none: the default view
};

void PrintTo(const key_case &c, std::ostream *os) { *os << c.keys; }

// The default view: centre -0.75, radius 2, in a 90-row window, where a
// pixel is 4/90 high.
const double kPixel = 4.0 / 90.0;
const double kRoot2 = std::sqrt(2.0);

class keyboard : public ::testing::TestWithParam<key_case> {};

// One key press changes exactly what it should: a zoom only the radius, an
// arrow only one coordinate by 10 pixels (times 5 with shift, 10 with
// control), and the method lines appear when the zoom crosses into double
// precision or perturbation (whose render Q then stops).
TEST_P(keyboard, changes_only_what_it_should) {
  const key_case &c = GetParam();
  for (const std::string &program : cli_programs()) {
    session s;
    std::vector<std::string> args{"--size", "160x90"};
    args.insert(args.end(), c.start.begin(), c.start.end());
    ASSERT_TRUE(s.begin(program, args)) << program;
    s.key(c.keys);
    ASSERT_TRUE(s.wait_view_notices(kDefaultFirst.size() + c.lines.size())) << s.child.err();
    EXPECT_EQ(s.quit(), 0);
    std::vector<std::string> all = view_notices(s.child.err());
    ASSERT_EQ(all.size(), kDefaultFirst.size() + c.lines.size()) << s.child.err();
    std::map<std::string, std::string> got =
        notice_map(std::vector<std::string>(all.begin() + kDefaultFirst.size(), all.end()));
    ASSERT_EQ(got.size(), c.lines.size()) << s.child.err();
    for (const expect_line &e : c.lines) {
      ASSERT_EQ(got.count(e.key), 1u) << e.key << " missing:\n" << s.child.err();
      if (!e.text.empty()) {
        EXPECT_EQ(got[e.key], e.text);
      } else {
        double v = std::strtod(got[e.key].c_str(), nullptr);
        EXPECT_NEAR(v, e.value, std::fabs(e.value) * 1e-15 + 1e-15) << e.key << " " << got[e.key];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    interactive, keyboard,
    ::testing::Values(
        key_case{"Prior", {{"view.radius", 2 / kRoot2, ""}}},
        key_case{"Next", {{"view.radius", 2 * kRoot2, ""}}},
        key_case{"shift+Prior", {{"view.radius", 2 * std::pow(0.7071067811865476, 5), ""}}},
        // 2 / 2^25 across 90 rows needs 33 bits a pixel.
        key_case{"ctrl+shift+Prior",
                 {{"view.radius", 2 / 33554432.0, ""},
                  {"calc.fp", 0, "fp64"},
                  {"calc.perturb", 0, "no"}}},
        key_case{"Up", {{"view.imag", 10 * kPixel, ""}}},
        key_case{"Down", {{"view.imag", -10 * kPixel, ""}}},
        key_case{"Left", {{"view.real", -0.75 - 10 * kPixel, ""}}},
        key_case{"Right", {{"view.real", -0.75 + 10 * kPixel, ""}}},
        key_case{"shift+Down", {{"view.imag", -50 * kPixel, ""}}},
        key_case{"ctrl+Up", {{"view.imag", 100 * kPixel, ""}}},
        key_case{"ctrl+shift+Left", {{"view.real", -0.75 - 500 * kPixel, ""}}},
        // From 1e-9 to 3e-17 across 90 rows: 64 bits a pixel, perturbation.
        key_case{"ctrl+shift+Prior",
                 {{"view.radius", 1e-9 * std::pow(0.7071067811865476, 50), ""},
                  {"calc.fp", 0, "fp64"},
                  {"calc.perturb", 0, "yes"}},
                 {"--view", "-0.743643887037151", "0.131825904205330", "1e-9"}}));

// Page Up from the default view: the radius becomes the square root of 2,
// printed in MPFR's %Re form, and the centre is not reported again.
TEST(interactive, page_up_reports_root_2_and_no_centre) {
  for (const std::string &program : cli_programs()) {
    session s;
    ASSERT_TRUE(s.begin(program, {"--size", "160x90"})) << program;
    s.key("Prior");
    ASSERT_TRUE(s.wait_view_notices(6)) << s.child.err();
    EXPECT_EQ(s.quit(), 0);
    std::vector<std::string> all = view_notices(s.child.err());
    ASSERT_EQ(all.size(), 6u) << s.child.err();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(all[5], m, std::regex("view\\.radius (\\S+)"))) << all[5];
    EXPECT_TRUE(is_mpfr_e(m[1])) << m[1];
    EXPECT_EQ(std::strtod(m[1].str().c_str(), nullptr), std::sqrt(2.0)) << m[1];
  }
}

// E twice: the glitch highlighting is reported on, then off, and the view is
// left alone (no view lines, no new render).
TEST(interactive, show_glitches_toggles_without_touching_the_view) {
  for (const std::string &program : cli_programs()) {
    session s;
    ASSERT_TRUE(s.begin(program, {"--size", "160x90"})) << program;
    s.key("e");
    ASSERT_TRUE(s.wait_notices(1, [](const std::string &l) { return l.rfind("show glitches", 0) == 0; }));
    s.key("e");
    ASSERT_TRUE(s.wait_notices(2, [](const std::string &l) { return l.rfind("show glitches", 0) == 0; }));
    EXPECT_EQ(s.quit(), 0);
    std::vector<std::string> n = notices(s.child.err());
    std::vector<std::string> expected = kDefaultFirst;
    expected.push_back("show glitches: yes");
    expected.push_back("show glitches: no");
    EXPECT_EQ(n, expected) << s.child.err();
    EXPECT_EQ(text_lines(s.child.out()).size(), 1u) << s.child.out();
  }
}

// Holding a key down gives one action only: the key repeats the X server
// generates while it is held are ignored.
TEST(interactive, held_key_acts_once) {
  for (const std::string &program : cli_programs()) {
    session s;
    ASSERT_TRUE(s.begin(program, {"--size", "160x90"})) << program;
    // Well past the server's repeat delay (660 ms by default); then a marker
    // key whose report shows that everything sent before it was handled.
    s.xdo({"keydown", "Prior", "sleep", "1.5", "keyup", "Prior"});
    s.key("e");
    ASSERT_TRUE(s.wait_notices(1, [](const std::string &l) { return l.rfind("show glitches", 0) == 0; }));
    EXPECT_EQ(s.quit(), 0);
    std::vector<std::string> all = view_notices(s.child.err());
    ASSERT_EQ(all.size(), 6u) << s.child.err();
    EXPECT_EQ(all[5], "view.radius 1.4142135623730951e+00");
  }
}

// Keys without a binding, horizontal wheel steps and the extra mouse
// buttons do nothing: no view change, no new render.
TEST(interactive, unbound_input_is_ignored) {
  for (const std::string &program : cli_programs()) {
    session s;
    ASSERT_TRUE(s.begin(program, {"--size", "160x90"})) << program;
    s.xdo({"mousemove", "--window", s.window, "--sync", "30", "20"});
    s.xdo({"key", "a", "F1", "space", "KP_Add", "Home"});
    // 6 and 7 scroll sideways; 8 and 9 are the fourth and fifth buttons.
    s.xdo({"click", "6", "click", "7", "click", "8", "click", "9"});
    s.key("e");
    ASSERT_TRUE(s.wait_notices(1, [](const std::string &l) { return l.rfind("show glitches", 0) == 0; }));
    EXPECT_EQ(s.quit(), 0);
    EXPECT_EQ(view_notices(s.child.err()), kDefaultFirst) << s.child.err();
    EXPECT_EQ(text_lines(s.child.out()).size(), 1u) << s.child.out();
  }
}

// ---------------------------------------------------------------------------
// Mouse.

struct mouse_case {
  const char *name;
  std::vector<std::string> held;  // modifier keys held during the action
  std::string button;             // xdotool button: 1 left, 2 middle, 3 right, 4/5 wheel
  int clicks;                     // how many times in quick succession
  int x, y;                       // window position of the pointer
  double steps;                   // zoom steps (1/sqrt 2 each) in all, or 0 to recentre
  size_t lines;                   // view lines reported, or 0 when events may be merged
  const char *method;             // the method reported when the zoom changes it
};

void PrintTo(const mouse_case &c, std::ostream *os) { *os << c.name; }

class mouse : public ::testing::TestWithParam<mouse_case> {};

// A wheel step or a click zooms about the pointer: the point of the complex
// plane under the pointer stays there, within a hundredth of a pixel; the
// middle button moves that point to the centre and keeps the radius. A
// burst of wheel steps, which the program takes in one or several batches,
// adds up to the same zoom about the same point.
TEST_P(mouse, keeps_the_point_under_the_pointer) {
  const mouse_case &c = GetParam();
  const double radius = kDefault.r * std::pow(0.7071067811865476, c.steps);
  // The view reported after the first five lines.
  auto reported = [](const std::string &err) {
    std::vector<std::string> all = view_notices(err);
    std::vector<std::string> after;
    if (all.size() > kDefaultFirst.size()) after.assign(all.begin() + kDefaultFirst.size(), all.end());
    return after;
  };
  for (const std::string &program : cli_programs()) {
    session s;
    ASSERT_TRUE(s.begin(program, {"--size", "160x90"})) << program;
    std::vector<std::string> args{"mousemove", "--window", s.window, "--sync",
                                  std::to_string(c.x), std::to_string(c.y)};
    for (const std::string &k : c.held) args.insert(args.end(), {"keydown", k});
    args.insert(args.end(), {"click", "--repeat", std::to_string(c.clicks), "--delay", "1", c.button});
    for (const std::string &k : c.held) args.insert(args.end(), {"keyup", k});
    s.xdo(args);
    ASSERT_TRUE(s.child.wait_err(
        [&](const std::string &err) {
          std::vector<std::string> after = reported(err);
          if (c.lines) return after.size() >= c.lines;
          return std::fabs(apply_notices(kDefault, after).r - radius) < radius * 1e-12;
        },
        kDeadline))
        << s.child.err();
    EXPECT_EQ(s.quit(), 0);
    std::vector<std::string> after = reported(s.child.err());
    if (c.lines) {
      ASSERT_EQ(after.size(), c.lines) << s.child.err();
      std::map<std::string, std::string> m = notice_map(after);  // each entry once, in %Re form
      if (c.method) {
        EXPECT_EQ(m["calc.fp"], c.method);
        EXPECT_EQ(m["calc.perturb"], "no");
      } else {
        EXPECT_EQ(m.count("calc.fp"), 0u);
      }
    }
    view v = apply_notices(kDefault, after);
    double x0, y0, x1, y1;
    point_under(kDefault, kW, kH, c.x, c.y, &x0, &y0);
    point_under(v, kW, kH, c.x, c.y, &x1, &y1);
    double pixel = 2 * v.r / kH;
    if (c.steps == 0) {
      EXPECT_EQ(v.r, kDefault.r);
      EXPECT_NEAR(v.x, x0, 1e-12) << s.child.err();
      EXPECT_NEAR(v.y, y0, 1e-12) << s.child.err();
    } else {
      EXPECT_NEAR(v.r, radius, radius * 1e-12) << s.child.err();
      EXPECT_NEAR(x1, x0, 0.01 * pixel) << s.child.err();
      EXPECT_NEAR(y1, y0, 0.01 * pixel) << s.child.err();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    interactive, mouse,
    ::testing::Values(mouse_case{"wheel_up_top_right", {}, "4", 1, 150, 8, 1, 3, nullptr},
                      mouse_case{"wheel_down_bottom_left", {}, "5", 1, 6, 84, -1, 3, nullptr},
                      mouse_case{"left_bottom_right", {}, "1", 1, 155, 85, 1, 3, nullptr},
                      mouse_case{"right_top_left", {}, "3", 1, 20, 10, -1, 3, nullptr},
                      mouse_case{"middle_recentres", {}, "2", 1, 40, 60, 0, 2, nullptr},
                      // Scroll events carry no modifiers: they come from the key state.
                      mouse_case{"shift_wheel_up", {"shift"}, "4", 1, 120, 70, 5, 3, nullptr},
                      mouse_case{"ctrl_left", {"ctrl"}, "1", 1, 30, 30, 10, 3, nullptr},
                      mouse_case{"ctrl_shift_wheel_down", {"ctrl", "shift"}, "5", 1, 100, 20, -50, 3, nullptr},
                      // 2^-24 across 90 rows needs 33 bits a pixel.
                      mouse_case{"ctrl_shift_left_into_fp64", {"ctrl", "shift"}, "1", 1, 140, 15, 50, 5, "fp64"},
                      mouse_case{"twenty_wheel_steps", {}, "4", 20, 150, 10, 20, 0, nullptr}),
    [](const ::testing::TestParamInfo<mouse_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Screenshots.

// S saves the frame on screen under a time-stamped name with sequence
// numbers 0000, 0001, ... Its metadata describes the view that was last
// reported and the colouring in force, at the image size (not the window
// size), and its pixels are those a one-shot render of that view makes. A
// colouring change in between shows in the next screenshot.
TEST(interactive, screenshots_describe_the_view_on_screen) {
  for (const std::string &program : cli_programs()) {
    session s;
    // The window is larger than the image: the screenshot is the image.
    ASSERT_TRUE(s.begin(program, {"--size", "160x90", "--geometry", "192x108"})) << program;
    // Weight 4, then a wheel step into the upper right of the window.
    s.key("9");
    s.xdo({"mousemove", "--window", s.window, "--sync", "170", "20", "click", "4"});
    ASSERT_TRUE(s.wait_view_notices(8)) << s.child.err();
    ASSERT_TRUE(s.wait_results(2)) << s.child.err();
    auto saved = [](const std::string &l) { return l.rfind("saved: ", 0) == 0; };
    s.key("s");
    ASSERT_TRUE(s.wait_notices(1, saved)) << s.child.err();
    // Weight 5 (key 0) and glitch highlighting redisplay the same view.
    s.key("0");
    s.key("e");
    ASSERT_TRUE(s.wait_notices(1, [](const std::string &l) { return l == "show glitches: yes"; }));
    s.key("s");
    ASSERT_TRUE(s.wait_notices(2, saved)) << s.child.err();
    EXPECT_EQ(s.quit(), 0);

    const std::string err = s.child.err();
    std::vector<std::string> files = dir_files(s.dir);
    ASSERT_EQ(files.size(), 2u) << err;
    const std::regex name("vastelorbium_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_(\\d{4})\\.ppm");
    std::smatch m0, m1;
    ASSERT_TRUE(std::regex_match(files[0], m0, name)) << files[0];
    ASSERT_TRUE(std::regex_match(files[1], m1, name)) << files[1];
    EXPECT_EQ(m0[1], "0000");
    EXPECT_EQ(m1[1], "0001");
    EXPECT_EQ(files[0].substr(0, 33), files[1].substr(0, 33)) << "one time stamp per run";
    EXPECT_EQ(text_lines_with(err, "NOTICE\tsaved: "),
              (std::vector<std::string>{"NOTICE\tsaved: " + files[0], "NOTICE\tsaved: " + files[1]}));

    // The last reported value of each view entry.
    std::map<std::string, std::string> last;
    for (const std::string &l : view_notices(err)) last[l.substr(0, l.find(' '))] = l.substr(l.find(' ') + 1);
    ASSERT_NE(last["view.radius"], "2.0000000000000000e+00") << "the wheel step was not seen";

    ppm_file shots[2] = {ppm_read(s.dir + "/" + files[0]), ppm_read(s.dir + "/" + files[1])};
    const char *weights[2] = {"4.0000000000000000e+00", "5.0000000000000000e+00"};
    const char *glitches[2] = {"no", "yes"};
    for (int k = 0; k < 2; ++k) {
      const ppm_file &p = shots[k];
      ASSERT_EQ(p.error, "");
      EXPECT_EQ(p.width, kW);
      EXPECT_EQ(p.height, kH);
      ASSERT_FALSE(p.comments.empty());
      EXPECT_EQ(p.comments[0], "# vastelorbium " + last["view.real"] + " + " + last["view.imag"] +
                                   " i @ " + last["view.radius"]);
      for (const char *key : {"view.real", "view.imag", "view.radius"}) EXPECT_EQ(p.meta(key), last[key]) << key;
      EXPECT_EQ(p.meta("image.width"), "160");
      EXPECT_EQ(p.meta("image.height"), "90");
      EXPECT_EQ(p.meta("colour.weight"), weights[k]);
      EXPECT_EQ(p.meta("colour.showglitches"), glitches[k]);
      EXPECT_EQ(p.meta("zoom"), "no");
      EXPECT_EQ(p.meta("tiling"), "no");
      EXPECT_EQ(p.meta("calc.fp"), "fp32");
      EXPECT_EQ(p.meta("calc.perturb.refcount"), "0");
      EXPECT_EQ(p.meta("stats.result"), "ok");
    }
    EXPECT_NE(shots[0].pixels, shots[1].pixels) << "the second shows the new weight";

    // A one-shot render of the reported view with the same colouring.
    std::string one = cli_temp_dir();
    cli_result r = cli_run(program,
                           {"--one-shot", "--size", "160x90", "--weight", "4", "--view",
                            last["view.real"], last["view.imag"], last["view.radius"]},
                           one, {s.x.env(), "WAYLAND_DISPLAY="});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> one_files = dir_files(one);
    ASSERT_EQ(one_files.size(), 1u);
    ppm_file reference = ppm_read(one + "/" + one_files[0]);
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.pixels.size(), shots[0].pixels.size());
    int differ = 0;
    for (size_t k = 0; k < reference.pixels.size(); ++k)
      differ += std::abs((int) (unsigned char) reference.pixels[k] - (unsigned char) shots[0].pixels[k]) > 2;
    EXPECT_LE(differ, 10) << "bytes that differ from the one-shot render of the view";
  }
}

// A screenshot is the picture in the window: the same pixels, top row first,
// when the window and the image have one size. The view is not symmetric
// about the real axis, so an image upside down would show.
TEST(interactive, screenshot_is_the_window_content) {
  for (const std::string &program : cli_programs()) {
    session s;
    ASSERT_TRUE(s.begin(program, {"--size", "160x90", "--view", "-0.743644786", "0.1318252536", "0.002"}))
        << program;
    s.key("s");
    ASSERT_TRUE(s.wait_notices(1, [](const std::string &l) { return l.rfind("saved: ", 0) == 0; }));
    // The frame saved was presented just before; the program waits now.
    std::string screen = s.x.grab_window(s.window, kW, kH);
    EXPECT_EQ(s.quit(), 0);
    std::vector<std::string> files = dir_files(s.dir);
    ASSERT_EQ(files.size(), 1u);
    ppm_file shot = ppm_read(s.dir + "/" + files[0]);
    ASSERT_EQ(shot.error, "");
    ASSERT_EQ(screen.size(), shot.pixels.size()) << "couldn't read the window";
    int differ = 0, flipped = 0;
    for (int j = 0; j < kH; ++j)
      for (int i = 0; i < kW; ++i)
        for (int c = 0; c < 3; ++c) {
          int v = (unsigned char) screen[((size_t) j * kW + i) * 3 + c];
          differ += std::abs(v - shot.at(i, j, c)) > 2;
          flipped += std::abs(v - shot.at(i, kH - 1 - j, c)) > 2;
        }
    EXPECT_LE(differ, 10) << program;
    EXPECT_GT(flipped, 1000) << "the view should look different upside down";
  }
}

}  // namespace

namespace {

// A screenshot of a perturbation view counts its references as the batch
// images do: one per pass, the number the result line reports.
TEST(screenshots, perturbation_view_counts_its_references) {
  const std::string program = cli_programs().front();
  session s;
  ASSERT_TRUE(s.begin(program, {"--size", "160x90", "--view", "3e-31", "1", "1e-30"})) << program;
  s.key("s");
  ASSERT_TRUE(s.wait_notices(1, [](const std::string &l) { return l.rfind("saved: ", 0) == 0; }))
      << s.child.err();
  EXPECT_EQ(s.quit(), 0);
  std::vector<std::string> results = text_lines(s.child.out());
  ASSERT_EQ(results.size(), 1u);
  std::string passes = results[0].substr(results[0].rfind(',') + 1);
  ASSERT_NE(results[0].find(",fpxx,"), std::string::npos) << results[0];
  std::vector<std::string> files = dir_files(s.dir);
  ASSERT_EQ(files.size(), 1u);
  ppm_file shot = ppm_read(s.dir + "/" + files[0]);
  ASSERT_EQ(shot.error, "");
  EXPECT_EQ(shot.meta("calc.perturb"), "yes");
  EXPECT_EQ(shot.meta("calc.perturb.refcount"), passes);
}

}  // namespace

namespace {

// A screenshot taken while the image is still being computed says so: a
// WARN line and the result "partial", whatever its statistics say. The
// pixels not decided yet show the grey checker, and the window title gives
// the radius and how far the render has come.
TEST(screenshots, unfinished_render_is_partial) {
  const std::string program = cli_programs().front();
  session s;
  // Near the cusp the escape counts run into the millions: the first image
  // takes far longer than this test.
  ASSERT_TRUE(s.begin(program, {"--size", "160x90", "--view", "0.25000001", "0", "2e-12"}, false))
      << program;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  s.key("s");
  ASSERT_TRUE(s.wait_notices(1, [](const std::string &l) { return l.rfind("saved: ", 0) == 0; }))
      << s.child.err();
  cli_result title = s.x.xdo({"getwindowname", s.window});
  EXPECT_EQ(s.quit(), 0);
  EXPECT_TRUE(std::regex_match(title.out, std::regex("vastelorbium @ 2\\.000e-12: pass 1, [0-9]+ %\n")))
      << title.out;
  EXPECT_NE(s.child.err().find("WARN\tscreenshot of an unfinished render\n"), std::string::npos)
      << s.child.err();
  std::vector<std::string> files = dir_files(s.dir);
  ASSERT_EQ(files.size(), 1u);
  ppm_file shot = ppm_read(s.dir + "/" + files[0]);
  ASSERT_EQ(shot.error, "");
  EXPECT_EQ(shot.meta("stats.result"), "partial");
  int dark = 0, light = 0;
  for (size_t k = 0; k + 2 < shot.pixels.size(); k += 3) {
    int r = (unsigned char) shot.pixels[k], g = (unsigned char) shot.pixels[k + 1],
        b = (unsigned char) shot.pixels[k + 2];
    dark += r == g && g == b && std::abs(r - 112) <= 1;
    light += r == g && g == b && std::abs(r - 143) <= 1;
  }
  EXPECT_GT(dark, 100) << "no checker of undecided pixels";
  EXPECT_GT(light, 100) << "no checker of undecided pixels";
}

// P cycles through the palettes (shift+P goes back), redisplaying the same
// view without a new render; the screenshot records the palette on screen,
// and the title says the image is done.
TEST(interactive, palette_key_cycles_the_palettes) {
  const std::string program = cli_programs().front();
  session s;
  ASSERT_TRUE(s.begin(program, {"--size", "160x90"})) << program;
  cli_result title = s.x.xdo({"getwindowname", s.window});
  EXPECT_EQ(title.out, "vastelorbium @ 2.000e+00: done\n");
  s.key("p");
  s.key("p");
  s.key("shift+p");
  auto palette_line = [](const std::string &l) { return l.rfind("palette: ", 0) == 0; };
  ASSERT_TRUE(s.wait_notices(3, palette_line)) << s.child.err();
  s.key("s");
  ASSERT_TRUE(s.wait_notices(1, [](const std::string &l) { return l.rfind("saved: ", 0) == 0; }));
  EXPECT_EQ(s.quit(), 0);
  std::vector<std::string> seen;
  for (const std::string &l : notices(s.child.err()))
    if (palette_line(l)) seen.push_back(l);
  EXPECT_EQ(seen, (std::vector<std::string>{"palette: fire", "palette: ocean", "palette: fire"}));
  EXPECT_EQ(text_lines(s.child.out()).size(), 1u) << "a palette change is no new render";
  std::vector<std::string> files = dir_files(s.dir);
  ASSERT_EQ(files.size(), 1u);
  ppm_file shot = ppm_read(s.dir + "/" + files[0]);
  ASSERT_EQ(shot.error, "");
  EXPECT_EQ(shot.meta("colour.palette"), "fire");
  EXPECT_EQ(shot.meta("stats.result"), "ok");
}

}  // namespace
