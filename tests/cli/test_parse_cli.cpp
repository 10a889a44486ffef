// Loading a parameter file named on the command line, checked by running
// both built programs: the exact messages for files that cannot be loaded or
// parsed, the result line, the exit status, and a file that loads.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli_harness.h"

namespace {

const std::string kFixtures = std::string(VASTELORBIUM_FIXTURES) + "/parse/";

// Runs a program with no display at all and a time limit: a failure that
// is reported before any window opens works without one, and a file that
// blocks the loader shows up as status 124 instead of a hung suite.
cli_result run_without_display(const std::string &program,
                               const std::vector<std::string> &args) {
  std::vector<std::string> wrapped{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                   "/usr/bin/timeout", "30", program};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return cli_run("/usr/bin/env", wrapped);
}

struct failing_file {
  std::string path;
  std::string base;    // the result line's first field
  const char *error;   // "load" or "parse"
  std::string reason;  // the line after the specified one
};

const std::string kFormatsTried =
    "no format found a usable view in it; formats tried: vastelorbium PPM, "
    "vastelorbium PNG, fractint GIF, mm (+ i @ lines), parameter file corners=, "
    "parameter file center-mag=, kfr (Re: Im: Zoom:), sft (r= i= s=), mdz corners, "
    "mdz centre, XaoS position (view X Y W H)";

TEST(parse_cli, files_that_fail_before_any_window) {
  const std::string dir = cli_temp_dir();
  const std::string empty = dir + "/empty.kfr";
  FILE *f = fopen(empty.c_str(), "wb");
  ASSERT_TRUE(f);
  fclose(f);
  const std::string fifo = dir + "/pipe.kfr";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string subdir = dir + "/views";
  ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);

  const std::string big = dir + "/big.par";
  f = fopen(big.c_str(), "wb");
  ASSERT_TRUE(f);
  fclose(f);
  ASSERT_EQ(truncate(big.c_str(), 100 << 20), 0);

  const failing_file cases[] = {
      {dir + "/missing.kfr", "missing.kfr", "load", dir + "/missing.kfr: no such file"},
      {subdir, "views", "load", subdir + ": is a directory"},
      {empty, "empty.kfr", "load", empty + ": empty"},
      {fifo, "pipe.kfr", "load", fifo + ": not a regular file"},
      {"/dev/null", "null", "load", "/dev/null: not a regular file"},
      {big, "big.par", "load",
       big + ": too large (104857600 bytes; location files are at most 4194304 bytes)"},
      {kFixtures + "unrecognised.txt", "unrecognised.txt", "parse", kFormatsTried},
      // Recognised as kfr, but Zoom 0 gives no valid radius.
      {kFixtures + "kfr_zoom0.kfr", "kfr_zoom0.kfr", "parse", kFormatsTried},
      {kFixtures + "ppar_classic_others.par", "ppar_classic_others.par", "parse",
       "the parameter file holds only other fractal types than the Mandelbrot set (mandel or "
       "mandelfp): Dragon (julia), Spiral (lambda)"},
      {kFixtures + "xaos_julia.xpf", "xaos_julia.xpf", "parse",
       "the XaoS position file shows a Julia set ((julia #t)), not the Mandelbrot set"},
  };
  for (const failing_file &c : cases) {
    for (const std::string &program : cli_programs()) {
      cli_result r = run_without_display(program, {c.path});
      // The specified lines stay as they are; the reason comes between them.
      EXPECT_EQ(r.err, std::string("ERROR\tfailed to ") + c.error + " file: " + c.path +
                           "\nERROR\t" + c.reason + "\nFATAL\tfailed to load parameters: " +
                           c.path + "\n")
          << program << " " << c.path;
      EXPECT_EQ(r.out, c.base + ",parse,,,,,,\n") << program << " " << c.path;
      EXPECT_EQ(r.status, 1) << program << " " << c.path;
    }
  }
  (void) !system(("rm -rf '" + dir + "'").c_str());
}

// A mistyped option is a file name that does not exist: after the
// specified lines, the last one says which option was probably meant. A
// file of that name still loads, without the remark.
TEST(parse_cli, mistyped_option) {
  const std::string dir = cli_temp_dir();
  for (const std::string &program : cli_programs()) {
    cli_result r = cli_run("/usr/bin/env", {"-u", "DISPLAY", program, "--one-shoot"}, dir);
    EXPECT_EQ(r.err,
              "ERROR\tfailed to load file: --one-shoot\n"
              "ERROR\t--one-shoot: no such file\n"
              "FATAL\tfailed to load parameters: --one-shoot\n"
              "NOTICE\t--one-shoot is not a known option; did you mean --one-shot?\n")
        << program;
    EXPECT_EQ(r.out, "--one-shoot,parse,,,,,,\n");
    EXPECT_EQ(r.status, 1);
  }
  if (getenv("DISPLAY") && *getenv("DISPLAY")) {
    FILE *f = fopen((dir + "/--one-shoot").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("Re: -0.75\nIm: 0\nZoom: 1\n", f);
    fclose(f);
    for (const std::string &program : cli_programs()) {
      cli_result r = cli_run(program, {"--overhead", "--one-shot", "--one-shoot"}, dir);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "NOTICE\tloaded parameter file: --one-shoot\nWARN\tavailable video memory: unknown\n");
    }
  }
  (void) !system(("rm -rf '" + dir + "'").c_str());
}

TEST(parse_cli, valid_kfr_loads) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (the suite runs under Xvfb)";
  const std::string file = kFixtures + "kfr_unix.kfr";
  for (const std::string &program : cli_programs()) {
    const std::string dir = cli_temp_dir();
    cli_result r = cli_run(program, {"--overhead", "--one-shot", "--verbose", "notice", file}, dir);
    EXPECT_EQ(r.status, 0) << program << "\n" << r.err;
    EXPECT_NE(r.err.find("NOTICE\tloaded parameter file: " + file + "\n"), std::string::npos)
        << program << "\n" << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << program << "\n" << r.err;
    (void) !system(("rm -rf '" + dir + "'").c_str());
  }
}

// The comment lines of a saved image that describe its view.
std::vector<std::string> view_lines(const std::string &ppm) {
  std::vector<std::string> lines;
  size_t at = 3;  // after "P6\n"
  while (at < ppm.size() && ppm[at] == '#') {
    size_t end = ppm.find('\n', at);
    std::string line = ppm.substr(at, end - at);
    if (line.rfind("# vastelorbium ", 0) == 0 || line.rfind("# view.", 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The only file in a directory.
std::string only_file(const std::string &dir) {
  std::string found;
  int count = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') {
        found = dir + "/" + e->d_name;
        count += 1;
      }
    closedir(d);
  }
  return count == 1 ? found : "";
}

// An image saved by the program loads back to the same centre and radius,
// deep views included: rendering from it saves the same view lines.
TEST(parse_cli, saved_image_loads_back) {
  if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  const char *views[][3] = {{"-0.75", "0.1", "0.5"},
                            {"-1.76877883300000000001", "-0.00173899600000000003", "1e-13"}};
  for (const auto &v : views) {
    std::string first = cli_temp_dir(), second = cli_temp_dir();
    cli_result r = cli_run(VASTELORBIUM_RELEASE_BIN,
                           {"--one-shot", "--size", "32x18", "--view", v[0], v[1], v[2]}, first);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string saved = only_file(first);
    ASSERT_NE(saved, "");
    r = cli_run(VASTELORBIUM_RELEASE_BIN, {"--one-shot", "--size", "32x18", saved}, second);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string again = only_file(second);
    ASSERT_NE(again, "");
    std::vector<std::string> a = view_lines(cli_read_file(saved)), b = view_lines(cli_read_file(again));
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(a, b);
    // The result line names the file the view came from.
    std::string base = saved.substr(saved.rfind('/') + 1);
    EXPECT_EQ(r.out.rfind(base + ",ok,", 0), 0u) << r.out;
  }
}

// The lines of a saved image that say which view it shows, the whole
// picture's view for a tile included.
std::vector<std::string> picture_lines(const std::string &ppm) {
  std::vector<std::string> lines;
  size_t at = 3;
  while (at < ppm.size() && ppm[at] == '#') {
    size_t end = ppm.find('\n', at);
    std::string line = ppm.substr(at, end - at);
    if (line.rfind("# vastelorbium ", 0) == 0 || line.rfind("# view.", 0) == 0 ||
        line.rfind("# tiling.real", 0) == 0 || line.rfind("# tiling.imag", 0) == 0 ||
        line.rfind("# tiling.radius", 0) == 0)
      lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The first image a run saves, in a fresh directory.
std::string first_image(const std::vector<std::string> &args) {
  std::string dir = cli_temp_dir();
  cli_result r = cli_run(VASTELORBIUM_RELEASE_BIN, args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string found;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' && (found.empty() || found > e->d_name)) found = e->d_name;
    closedir(d);
  }
  std::string bytes = found.empty() ? "" : cli_read_file(dir + "/" + found);
  (void) !system(("rm -rf '" + dir + "'").c_str());
  return bytes;
}

// Files in other programs' layouts render the view they describe: the same
// image lines as the view given on the command line. The XaoS rectangle is
// fitted to the whole picture, so its radius follows the size and tiling.
TEST(parse_cli, other_layouts_render_their_view) {
  if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  const struct {
    std::vector<std::string> from_file;
    std::vector<std::string> from_view;
  } cases[] = {
      {{"--size", "32x18", "--entry", "Whole_set", kFixtures + "ppar_classic.par"},
       {"--size", "32x18", "--view", "-0.5", "0", "1.5"}},
      {{"--size", "32x32", kFixtures + "xaos_wide.xpf"},
       {"--size", "32x32", "--view", "-0.5", "-0.25", "2"}},
      {{"--size", "32x18", kFixtures + "xaos_wide.xpf"},
       {"--size", "32x18", "--view", "-0.5", "-0.25", "1.125"}},
      {{"--size", "16x16", "--tile", "2x1", kFixtures + "xaos_wide.xpf"},
       {"--size", "16x16", "--tile", "2x1", "--view", "-0.5", "-0.25", "1"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> a{"--one-shot"}, b{"--one-shot"};
    if (std::find(c.from_file.begin(), c.from_file.end(), "--tile") != c.from_file.end())
      a = b = {};
    a.insert(a.end(), c.from_file.begin(), c.from_file.end());
    b.insert(b.end(), c.from_view.begin(), c.from_view.end());
    std::vector<std::string> got = picture_lines(first_image(a));
    std::vector<std::string> want = picture_lines(first_image(b));
    EXPECT_GE(want.size(), 5u) << c.from_file.back();
    EXPECT_EQ(got, want) << c.from_file.back();
  }
}

}  // namespace
