// Loading a parameter file named on the command line, checked by running
// both built programs: the exact messages for files that cannot be loaded or
// parsed, the result line, the exit status, and a file that loads.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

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
  std::string base;   // the result line's first field
  const char *error;  // "load" or "parse"
};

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

  const failing_file cases[] = {
      {dir + "/missing.kfr", "missing.kfr", "load"},
      {subdir, "views", "load"},
      {empty, "empty.kfr", "load"},
      {fifo, "pipe.kfr", "load"},
      {"/dev/null", "null", "load"},
      {kFixtures + "unrecognised.txt", "unrecognised.txt", "parse"},
      // Recognised as kfr, but Zoom 0 gives no valid radius.
      {kFixtures + "kfr_zoom0.kfr", "kfr_zoom0.kfr", "parse"},
  };
  for (const failing_file &c : cases) {
    for (const std::string &program : cli_programs()) {
      cli_result r = run_without_display(program, {c.path});
      EXPECT_EQ(r.err, std::string("ERROR\tfailed to ") + c.error + " file: " + c.path +
                           "\nFATAL\tfailed to load parameters: " + c.path + "\n")
          << program << " " << c.path;
      EXPECT_EQ(r.out, c.base + ",parse,,,,,,\n") << program << " " << c.path;
      EXPECT_EQ(r.status, 1) << program << " " << c.path;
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

}  // namespace
