// The command line and start-up, checked by running both built programs:
// exact messages on standard error, standard output and exit status.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

struct cli_case {
  std::vector<std::string> args;
  std::string err;  // exact standard error
  std::string out;  // exact standard output
  int status;
};

// Names a case by its arguments in test failures.
void PrintTo(const cli_case &c, std::ostream *os) {
  for (const std::string &a : c.args) *os << a << ' ';
}

const std::string kParseFail = "FATAL\tcouldn't parse command line\n";
const std::string kTooFar = "FATAL\tview reaches beyond 1e+38, the largest coordinate a render can hold\n";

class startup_table : public ::testing::TestWithParam<cli_case> {};

TEST_P(startup_table, messages_output_and_status) {
  const cli_case &c = GetParam();
  for (const std::string &program : cli_programs()) {
    cli_result r = cli_run(program, c.args);
    EXPECT_EQ(r.err, c.err) << program;
    EXPECT_EQ(r.out, c.out) << program;
    EXPECT_EQ(r.status, c.status) << program;
  }
}

// Failures found before any window opens, and the informational exits.
INSTANTIATE_TEST_SUITE_P(
    command_line, startup_table,
    ::testing::Values(
        cli_case{{"--version"}, "", "v16\n", 0},
        cli_case{{"-V", "--bogus", "x", "y"}, "", "v16\n", 0},  // parsing stops at once
        cli_case{{"--one-shot", "--zoom", "5"},
                 "FATAL\tincompatible argument combination\n"
                 "FATAL\tat most one of --interactive --one-shot (--tile || -zoom) can be used\n",
                 "", 1},
        cli_case{{"--interactive", "--tile", "2", "--zoom", "3", "--one-shot"},
                 "FATAL\tincompatible argument combination\n"
                 "FATAL\tat most one of --interactive --one-shot (--tile || -zoom) can be used\n",
                 "", 1},
        // --help is honoured only when the checks pass.
        cli_case{{"--one-shot", "--zoom", "2", "--help"},
                 "FATAL\tincompatible argument combination\n"
                 "FATAL\tat most one of --interactive --one-shot (--tile || -zoom) can be used\n",
                 "", 1},
        cli_case{{"--view", "0", "0", "0"}, "FATAL\t--view: invalid radius: 0\n" + kParseFail, "", 1},
        cli_case{{"--view", "0", "0", "-1"}, "FATAL\t--view: invalid radius: -1\n" + kParseFail, "", 1},
        cli_case{{"--view", "0", "0", "inf"}, "FATAL\t--view: invalid radius: inf\n" + kParseFail, "", 1},
        cli_case{{"--view", "0", "0", "nan"}, "FATAL\t--view: invalid radius: nan\n" + kParseFail, "", 1},
        cli_case{{"--view", "0", "0"}, "FATAL\t--view: argument expected\n" + kParseFail, "", 1},
        cli_case{{"--view", "nan", "0", "1"}, "FATAL\t--view: invalid centre: nan 0\n" + kParseFail, "", 1},
        cli_case{{"--view", "0", "-inf", "1"}, "FATAL\t--view: invalid centre: 0 -inf\n" + kParseFail, "", 1},
        // Its centre would need a billion bits.
        cli_case{{"--view", "0", "0", "1e-300000000"},
                 "FATAL\t--view: invalid radius: 1e-300000000\n" + kParseFail, "", 1},
        cli_case{{"--verbose", "loud"},
                 "FATAL\t--verbose: invalid level: loud\n"
                 "NOTICE\t--verbose: valid levels: fatal error warn notice info debug\n" +
                     kParseFail,
                 "", 1},
        cli_case{{"--verbose"}, "FATAL\t--verbose: argument expected\n" + kParseFail, "", 1},
        cli_case{{"--slice", "4", "--size", "1000x600"},
                 "FATAL\twidth is not a multiple of slice factor 16\n", "", 1},
        cli_case{{"--slice", "3", "--size", "1000x601"},
                 "FATAL\theight is not a multiple of slice factor 8\n", "", 1},
        // --slice 12 is clamped to 8, so the factor is 256.
        cli_case{{"--slice", "12", "--size", "1000x600"},
                 "FATAL\twidth is not a multiple of slice factor 256\n", "", 1},
        // --geometry alone sets the image size too.
        cli_case{{"--slice", "5", "--geometry", "800x600"},
                 "FATAL\theight is not a multiple of slice factor 32\n", "", 1},
        cli_case{{"--size", "1000"}, "FATAL\t--size: invalid dimensions: 1000\n" + kParseFail, "", 1},
        cli_case{{"--size", "0x600"}, "FATAL\t--size: dimensions must be positive: 0x600\n" + kParseFail, "", 1},
        cli_case{{"--geometry", "x"}, "FATAL\t--geometry: invalid dimensions: x\n" + kParseFail, "", 1},
        cli_case{{"--geometry", "-5x5"}, "FATAL\t--geometry: dimensions must be positive: -5x5\n" + kParseFail, "", 1},
        cli_case{{"--tile", "3x"}, "FATAL\t--tile: invalid dimensions: 3x\n" + kParseFail, "", 1},
        cli_case{{"--tile", "0"}, "FATAL\t--tile: dimension must be positive: 0\n" + kParseFail, "", 1},
        cli_case{{"--tile", "2x0"}, "FATAL\t--tile: dimensions must be positive: 2x0\n" + kParseFail, "", 1},
        cli_case{{"--zoom", "0"}, "FATAL\t--zoom: frame count must be positive: 0\n" + kParseFail, "", 1},
        // The deprecation warning comes before the argument is read.
        cli_case{{"-zoom"},
                 "WARN\tdeprecated: -zoom  use --zoom instead\nFATAL\t-zoom: argument expected\n" + kParseFail,
                 "", 1},
        cli_case{{"-size", "7"},
                 "WARN\tdeprecated: -size  use --size instead\nFATAL\t--size: invalid dimensions: 7\n" + kParseFail,
                 "", 1},
        cli_case{{"first.kfr", "second.kfr"}, "FATAL\tunexpected argument: second.kfr\n" + kParseFail, "", 1},
        // Values that are not numbers are refused naming the option, rather
        // than read as 0; the clamps cannot make NaN a usable value.
        cli_case{{"--weight", "nan"}, "FATAL\t--weight: not a finite number: nan\n" + kParseFail, "", 1},
        cli_case{{"-weight", "abc"},
                 "WARN\tdeprecated: -weight  use --weight instead\n"
                 "FATAL\t--weight: not a number: abc\n" + kParseFail,
                 "", 1},
        cli_case{{"--sharpness", "-inf"}, "FATAL\t--sharpness: not a finite number: -inf\n" + kParseFail, "", 1},
        cli_case{{"--max-glitch", "nan"}, "FATAL\t--max-glitch: not a finite number: nan\n" + kParseFail, "", 1},
        cli_case{{"--timeout", "10s"}, "FATAL\t--timeout: not a number: 10s\n" + kParseFail, "", 1},
        cli_case{{"--slice", "two"}, "FATAL\t--slice: not a whole number: two\n" + kParseFail, "", 1},
        cli_case{{"--max-blob", "1.5"}, "FATAL\t--max-blob: not a whole number: 1.5\n" + kParseFail, "", 1},
        cli_case{{"--zoom", "ten"}, "FATAL\t--zoom: not a whole number: ten\n" + kParseFail, "", 1},
        cli_case{{"--tile", "two"}, "FATAL\t--tile: not a whole number: two\n" + kParseFail, "", 1},
        cli_case{{"--view", "abc", "0", "1"}, "FATAL\t--view: not a number: abc\n" + kParseFail, "", 1},
        cli_case{{"--view", "0", "0", "abc"},
                 "FATAL\t--view: invalid radius: abc\nFATAL\t--view: not a number: abc\n" + kParseFail,
                 "", 1},
        // A mistyped option is taken as the file name, so its value is the
        // unexpected argument; the last line says what went wrong.
        cli_case{{"--sizee", "640x360"},
                 "FATAL\tunexpected argument: 640x360\n" + kParseFail +
                     "NOTICE\t--sizee is not a known option; did you mean --size?\n",
                 "", 1},
        cli_case{{"a.kfr", "--one-shoot"},
                 "FATAL\tunexpected argument: --one-shoot\n" + kParseFail +
                     "NOTICE\t--one-shoot is not a known option; did you mean --one-shot?\n",
                 "", 1},
        // At depth 0 the point buffers of an 8192 x 8192 image overflow 32 bits.
        cli_case{{"--size", "8192x8192", "--one-shot", "--overhead"},
                 "FATAL\t--size is too big for my tiny GLsizei, try increasing --slice\n", "", 1},
        cli_case{{"--size", "8192x8192", "--version"}, "", "v16\n", 0},
        // Single-precision pixel positions end at 3.4e38: a view reaching
        // beyond 1e38 (by its radius or its centre) is refused, not
        // rendered as all interior.
        cli_case{{"--one-shot", "--view", "0", "0", "1e38"}, kTooFar, "", 1},
        cli_case{{"--one-shot", "--view", "1e38", "0", "1"}, kTooFar, "", 1},
        cli_case{{"--one-shot", "--view", "0", "-9.99e37", "1e35"}, kTooFar, "", 1}));

TEST(startup, usage_text) {
  for (const std::string &program : cli_programs()) {
    cli_result r = cli_run(program, {"--help", "--no-such-option"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind(program + " [argument]* [filename]\nArguments:\n\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("    --slice S           split calculations into 4^S blocks\n"
                         "                        valid range from 0 (default) to 8\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\nIf a filename argument is given, it will be loaded to set the\n"
                         "viewing parameters.\n"),
              std::string::npos);
    int lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    EXPECT_NE(r.out.find("    --tiles LIST        with --tile, render only these tiles, counted\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("    --jobs N            with --one-shot, render in N processes at once\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("    --no-rebase         don't move perturbed points back to the start of\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("    --queue             with --output, render the pieces whose records\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("    --no-bla            step perturbed points one iteration at a time,\n"),
              std::string::npos);
    EXPECT_EQ(lines, 79);
  }
}

// Warnings printed by parsing and the checks show whatever --verbose says,
// since the level applies only afterwards.
TEST(startup, parse_time_warnings_ignore_verbose) {
  for (const std::string &program : cli_programs()) {
    cli_result r = cli_run(program, {"--verbose", "fatal", "-tile", "2", "--overhead"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "WARN\tdeprecated: -tile  use --tile instead\n"
              "WARN\ttiling with --no-glitch is prone to seams at tile boundaries\n");
    r = cli_run(program, {"--verbose", "fatal", "--no-de", "--tile", "2", "--overhead"});
    EXPECT_EQ(r.err, "WARN\ttiling with --no-de is prone to seams at tile boundaries\n");
    EXPECT_EQ(r.status, 0);
  }
}

// Lines of `text` that begin with `prefix`.
std::vector<std::string> lines_with(const std::string &text, const std::string &prefix) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
    at = end + 1;
  }
  return found;
}

// The memory report on llvmpipe, which answers neither vendor query: the
// "unknown" warning, then the allocation rounded up to kB and right-aligned.
TEST(startup, memory_report) {
  const struct {
    std::vector<std::string> args;
    std::string alloc;
  } cases[] = {
      // 1280 x 720 with distance estimates: 4 + 12 + 16 + 2 x 136 + 65 = 369
      // bytes a pixel (two perturbed records of 136 bytes, and the first
      // block's four record targets of 16 bytes and its byte of marks).
      {{}, "INFO\tvideo memory we alloc:      332100 kB"},
      // --geometry alone sizes the image too: 800 x 600 x 369 bytes.
      {{"--geometry", "800x600"}, "INFO\tvideo memory we alloc:      172969 kB"},
      // Without distance estimates: 4 + 8 + 16 + 2 x 120 + 49 = 317 bytes a
      // pixel (a record target fewer: no dz).
      {{"--no-de"}, "INFO\tvideo memory we alloc:      285300 kB"},
      // Depth 1 quarters the slice-sized storage: 4 + 12 + (16 + 272 + 65) / 4.
      {{"--slice", "1", "--size", "640x360"}, "INFO\tvideo memory we alloc:       23457 kB"},
      // Depth 3 starts its slices without the first block and its targets:
      // 4 + 12 + (16 + 272) / 64.
      {{"--slice", "3", "--size", "640x360"}, "INFO\tvideo memory we alloc:        4613 kB"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"--one-shot", "--overhead", "--verbose", "info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const std::string &program : cli_programs()) {
      cli_result r = cli_run(program, args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines_with(r.err, "WARN\tavailable video memory"),
                std::vector<std::string>{"WARN\tavailable video memory: unknown"});
      EXPECT_EQ(lines_with(r.err, "INFO\tvideo memory we alloc"), std::vector<std::string>{c.alloc});
      EXPECT_EQ(lines_with(r.err, "INFO\tVersion "), std::vector<std::string>{"INFO\tVersion v16"});
    }
  }
}

TEST(startup, default_level_hides_info) {
  for (const std::string &program : cli_programs()) {
    cli_result r = cli_run(program, {"--one-shot", "--overhead"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "WARN\tavailable video memory: unknown\n");
    EXPECT_EQ(r.out, "");
  }
}

// A driver that offers only OpenGL 3.3: the 4.1 attempt warns, the 3.3
// context is taken, and double precision is reported missing.
TEST(startup, falls_back_to_opengl_3_3) {
  for (const std::string &program : cli_programs()) {
    cli_result r = cli_run(program, {"--one-shot", "--overhead"}, "",
                           {"MESA_GL_VERSION_OVERRIDE=3.3", "MESA_GLSL_VERSION_OVERRIDE=330"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "WARN\tcouldn't create window with OpenGL core 4.1 context\n"
              "WARN\tno FP64 support available, zoom depth will be limited\n"
              "WARN\tavailable video memory: unknown\n");
  }
}

// Without double precision every view renders in single precision, deep
// ones included, and the 3.3 shaders compile and run without GL errors.
TEST(startup, opengl_3_3_renders_in_single_precision) {
  for (const std::string &program : cli_programs()) {
    for (const char *radius : {"1.5", "1e-20"}) {
      std::string dir = cli_temp_dir();
      cli_result r = cli_run(program, {"--one-shot", "--size", "64x36", "--view", "-0.75", "0.1", radius},
                             dir, {"MESA_GL_VERSION_OVERRIDE=3.3", "MESA_GLSL_VERSION_OVERRIDE=330"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out.rfind(",ok,fp32,", 0), 0u) << r.out;
      EXPECT_EQ(r.err.find("OpenGL error"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("link failed"), std::string::npos) << r.err;
    }
  }
}

// Windows beyond the screen shrink to fit it, keeping their shape (the X
// server refuses or crashes on far larger ones), and the image keeps its
// size; images beyond the GPU's largest texture are refused up front with
// the remedy, never rendered into nothing and reported as done.
TEST(startup, window_and_image_limits) {
  const std::regex fitted("(WARN|INFO)\twindow (\\d+)x(\\d+) does not fit the screen "
                          "\\((\\d+)x(\\d+)\\), using (\\d+)x(\\d+)");
  const struct {
    std::vector<std::string> args;
    int status;
    const char *window;  // the window asked for, when it must shrink
    double shape;        // its width / height, kept
    const char *level;   // of the message: a warning when --geometry asked for it
  } cases[] = {
      {{"--size", "64x36", "--geometry", "32768x32768"}, 0, "32768x32768", 1.0, "WARN"},
      {{"--size", "64x36", "--geometry", "65536x8"}, 0, "65536x8", 8192.0, "WARN"},
      {{"--size", "64x36", "--geometry", "99999x99999"}, 0, "99999x99999", 1.0, "WARN"},
      {{"--size", "64x36", "--geometry", "160x90"}, 0, nullptr, 0, nullptr},
      // --size sets the window too; the image is beyond any texture.
      {{"--size", "32768x32768", "--slice", "4"}, 1, "32768x32768", 1.0, "INFO"},
      {{"--size", "65536x16", "--geometry", "64x16"}, 1, nullptr, 0, nullptr},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"--one-shot", "--verbose", "info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const std::string &program : cli_programs()) {
      std::string trace = program;
      for (const std::string &a : args) trace += " " + a;
      SCOPED_TRACE(trace);
      std::string dir = cli_temp_dir();
      cli_result r = cli_run(program, args, dir);
      EXPECT_EQ(r.status, c.status) << r.err;
      std::smatch m;
      bool shrunk = std::regex_search(r.err, m, fitted);
      EXPECT_EQ(shrunk, c.window != nullptr) << r.err;
      if (shrunk && c.window) {
        EXPECT_EQ(m[1].str(), c.level);
        EXPECT_EQ(m[2].str() + "x" + m[3].str(), c.window);
        int w = std::stoi(m[6]), h = std::stoi(m[7]);
        EXPECT_LE(w, std::stoi(m[4]));
        EXPECT_LE(h, std::stoi(m[5]));
        EXPECT_GE(h, 1);
        if (h > 10) {
          EXPECT_NEAR((double) w / h, c.shape, 0.01 * c.shape);
        }
      }
      std::vector<std::string> files;
      for (const std::string &l : lines_with(r.err, "NOTICE\tsaved: ")) files.push_back(l);
      if (c.status == 0) {
        EXPECT_EQ(r.out.rfind(",ok,fp32,", 0), 0u) << r.out;
        EXPECT_EQ(files.size(), 1u) << r.err;
      } else {
        EXPECT_EQ(r.out, "") << "nothing rendered, nothing reported";
        EXPECT_TRUE(files.empty()) << r.err;
        EXPECT_TRUE(std::regex_search(
            r.err, std::regex("FATAL\t--size \\d+x\\d+ is beyond this GPU's largest image of "
                              "\\d+x\\d+, render it in tiles with --tile\n")))
            << r.err;
      }
    }
  }
}

// Up to the limit a huge view renders as what it is: every pixel escapes.
TEST(startup, huge_view_renders_as_exterior) {
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir();
    cli_result r = cli_run(program, {"--one-shot", "--size", "64x36", "--view", "0", "0", "5e37"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(",ok,fp32,", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(",100.000000,0.000000,"), std::string::npos) << r.out;
  }
}

// Without a display a batch render renders headless, the very file a
// window gives; only what needs a window fails, and says what to do: the
// interactive mode, a batch render where no headless context is to be had
// (EGL without a driver), and one on a display that does not answer.
TEST(startup, no_display) {
  const std::vector<std::string> none{"DISPLAY=", "WAYLAND_DISPLAY="};
  const std::vector<std::string> shot{"--one-shot", "--size", "96x54", "--view", "-0.7436447860",
                                      "0.1318252536", "0.00029"};
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir();
    std::vector<std::string> args = shot;
    args.insert(args.end(), {"--output", dir + "/headless"});
    cli_result headless = cli_run(program, args, "", none);
    ASSERT_EQ(headless.status, 0) << headless.err;
    EXPECT_EQ(headless.err.find("OpenGL error"), std::string::npos) << headless.err;
    args = shot;
    args.insert(args.end(), {"--output", dir + "/window"});
    cli_result window = cli_run(program, args);
    ASSERT_EQ(window.status, 0) << window.err;
    EXPECT_EQ(headless.out, window.out);
    std::string image = cli_read_file(dir + "/headless_0000_00_00.ppm");
    EXPECT_GT(image.size(), 96u * 54 * 3);
    EXPECT_TRUE(image == cli_read_file(dir + "/window_0000_00_00.ppm"));

    for (const std::vector<std::string> &c :
         {std::vector<std::string>{"--overhead"},
          std::vector<std::string>{"--one-shot", "--overhead", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent"}}) {
      std::vector<std::string> env = none, options;
      for (const std::string &a : c) (a.find('=') == std::string::npos ? options : env).push_back(a);
      SCOPED_TRACE(c.front() + " " + c.back());
      cli_result r = cli_run(program, options, "", env);
      EXPECT_EQ(r.status, 1);
      // The specified line first, then the window system's reason and what to do.
      EXPECT_EQ(r.err.rfind("FATAL\tcouldn't initialize glfw\nFATAL\tglfw: X11: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("\nNOTICE\tno display: run under scripts/with-display.sh or xvfb-run -a, "
                           "or set DISPLAY to a running X server\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
    }
    // A display that is named but has no server behind it.
    cli_result r = cli_run(program, {"--one-shot", "--overhead"}, "", {"DISPLAY=:7391", "WAYLAND_DISPLAY="});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "FATAL\tcouldn't initialize glfw\nFATAL\tglfw: X11: Failed to open display :7391\n"
              "NOTICE\tthe display :7391 could not be used: is its X server running? Without "
              "one, run under scripts/with-display.sh or xvfb-run -a\n");
  }
}

}  // namespace
