// Files that cannot be written and tilings too large to count: the batch
// fails with the system's reason and a non-zero status, and no file (not
// even a partial one) is left behind; grids whose products overflow are
// refused before anything starts.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ppm_file.h"

namespace {

// Tilings whose tile count or whole image overflows the numbers that count
// them are refused with a message, before any window opens.
TEST(writing, tilings_that_overflow_are_refused) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--tile", "65536"},
       "FATAL\t--tile: too many tiles: 65536x65536 makes 4294967296, at most 2147483647 are possible\n"},
      {{"--tile", "50000x50000"},
       "FATAL\t--tile: too many tiles: 50000x50000 makes 2500000000, at most 2147483647 are possible\n"},
  };
  for (const auto &c : cases)
    for (const std::string &program : cli_programs()) {
      std::vector<std::string> args{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", program};
      args.insert(args.end(), c.args.begin(), c.args.end());
      cli_result r = cli_run("/usr/bin/env", args);
      EXPECT_EQ(r.status, 1) << c.args[1];
      EXPECT_EQ(r.err, "WARN\ttiling with --no-glitch is prone to seams at tile boundaries\n" + c.err)
          << c.args[1];
      EXPECT_EQ(r.out, "");
    }
}

// A grid wider than an int can count in pixels is still a valid tiling.
TEST(writing, wide_grids_are_accepted) {
  for (const std::string &program : cli_programs()) {
    cli_result r = cli_run(program, {"--overhead", "--tile", "2000000x1", "--size", "64x36"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Whether `unshare -rm` can give a test its own small filesystem (user and
// mount namespaces); some machines do not allow it.
bool private_mounts_work() {
  static int works = -1;
  if (works < 0) works = cli_run("/usr/bin/unshare", {"-rm", "/bin/true"}).status == 0;
  return works == 1;
}

// Runs the program in its own fresh tmpfs mounted with `mount_options`, in
// a new directory `dir`, and lists what the directory holds afterwards
// (after a line "--files--" on standard output).
cli_result run_in_tmpfs(const std::string &mount_options, const std::string &program,
                        const std::vector<std::string> &args) {
  std::string dir = cli_temp_dir();
  const std::string script =
      "mount -t tmpfs -o \"$1\" none \"$2\" && cd \"$2\" || exit 125\n"
      "shift 2\n"
      "\"$@\"\n"
      "status=$?\n"
      "echo --files--\n"
      "ls -A\n"
      "exit $status\n";
  std::vector<std::string> all{"-rm", "/bin/sh", "-c", script, "sh", mount_options, dir, program};
  all.insert(all.end(), args.begin(), args.end());
  return cli_run("/usr/bin/unshare", all);
}

// The files listed after "--files--".
std::vector<std::string> files_left(const cli_result &r) {
  size_t at = r.out.find("--files--\n");
  if (at == std::string::npos) return {"(no listing)"};
  return text_lines(r.out.substr(at + 10));
}

struct failing_write {
  const char *name;
  std::string mount;  // tmpfs options
  std::vector<std::string> args;
  std::string message;  // the ERROR line's pattern
  int errors;           // how many images fail
};

// A read-only directory and a full filesystem: every image of the batch
// fails with the name and the system's reason, nothing is left in the
// directory (no temporary file, no partial image), and the run ends with
// status 1 after saying how many images were lost.
TEST(writing, write_failures_fail_the_batch_and_leave_nothing) {
  if (!private_mounts_work()) GTEST_SKIP() << "unshare -rm is not allowed here";
  const std::string name = "vastelorbium_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_0000_\\d\\d_\\d\\d\\.ppm";
  const failing_write cases[] = {
      {"read_only_one_shot", "ro,size=1m", {"--one-shot", "--size", "64x36"},
       "ERROR\tcouldn't open output file: " + name + ": Read-only file system", 1},
      {"read_only_tiles", "ro,size=1m", {"--tile", "2", "--size", "64x36"},
       "ERROR\tcouldn't open output file: " + name + ": Read-only file system", 4},
      // 256 x 144 pixels are 110 kB: the first 64 kB fit, the rest does not.
      {"full_one_shot", "size=64k", {"--one-shot", "--size", "256x144"},
       "ERROR\terror writing to file: " + name + ": No space left on device", 1},
  };
  for (const failing_write &c : cases)
    for (const std::string &program : cli_programs()) {
      SCOPED_TRACE(std::string(c.name) + " " + program);
      cli_result r = run_in_tmpfs(c.mount, program, c.args);
      EXPECT_EQ(r.status, 1) << r.err;
      std::vector<std::string> errors = text_lines_with(r.err, "ERROR\t");
      ASSERT_EQ(errors.size(), (size_t) c.errors + 1) << r.err;
      for (int k = 0; k < c.errors; ++k)
        EXPECT_TRUE(std::regex_match(errors[k], std::regex(c.message))) << errors[k];
      EXPECT_EQ(errors.back(), "ERROR\t" + std::to_string(c.errors) +
                                   (c.errors == 1 ? " image" : " images") + " could not be saved");
      EXPECT_EQ(text_lines_with(r.err, "NOTICE\tsaved"), std::vector<std::string>{});
      EXPECT_EQ(files_left(r), std::vector<std::string>{});
    }
}

// Where private mounts are not allowed, the file size limit makes writes
// fail part way through just as a full disk does: in one process, and in a
// parallel one-shot whose pieces fit under the limit but whose image,
// written while the pieces render, does not.
TEST(writing, write_failure_under_a_file_size_limit) {
  const struct {
    const char *limit;  // in 512-byte blocks
    std::vector<std::string> args;
    size_t errors;  // the failure, and for a batch the count of images lost
    bool result;    // a batch prints the image's result line before saving it
  } cases[] = {
      // 110 kB.
      {"32", {"--one-shot", "--size", "256x144"}, 2, true},
      // 442 kB, in pieces of about 25 kB.
      {"128", {"--one-shot", "--size", "512x288", "--jobs", "8"}, 1, false},
  };
  for (const auto &c : cases)
    for (const std::string &program : cli_programs()) {
      SCOPED_TRACE(program + " " + c.args.back());
      std::string dir = cli_temp_dir();
      const std::string script = std::string("ulimit -f ") + c.limit + "; trap '' XFSZ; exec \"$@\"";
      std::vector<std::string> args{"-c", script, "sh", program};
      args.insert(args.end(), c.args.begin(), c.args.end());
      cli_result r = cli_run("/bin/sh", args, dir);
      EXPECT_EQ(r.status, 1) << r.err;
      std::vector<std::string> errors = text_lines_with(r.err, "ERROR\t");
      ASSERT_EQ(errors.size(), c.errors) << r.err;
      EXPECT_TRUE(std::regex_match(errors[0], std::regex("ERROR\terror writing to file: .*\\.ppm: File too large")))
          << errors[0];
      if (!c.result) {
        EXPECT_EQ(r.out, "");
      }
      EXPECT_EQ(dir_files(dir), std::vector<std::string>{});
    }
}

}  // namespace
