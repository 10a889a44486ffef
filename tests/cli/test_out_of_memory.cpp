// Memory running out, end to end: the program is run with chosen
// allocations made to fail (a preloaded allocator), and must report the
// failure, print one result line per image that says so, write no image
// it could not finish and end with a failure status, never crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/fpxx_step.h"
#include "../../src/slice.h"
#include "ppm_file.h"

namespace {

#ifdef VASTELORBIUM_FAIL_ALLOC_PRELOAD
cli_result run_failing(const std::string &program, size_t bytes,
                       const std::vector<std::string> &args, const std::string &dir) {
  return cli_run(program, args, dir,
                 {std::string("LD_PRELOAD=") + VASTELORBIUM_FAIL_ALLOC_PRELOAD,
                  "FAIL_ALLOC_SIZE=" + std::to_string(bytes)});
}
#endif

// A chunk of the reference orbit that cannot be had ends the image as
// failed: one result line "error", no file, status 1.
TEST(out_of_memory, orbit_chunk_fails_the_image) {
#ifndef VASTELORBIUM_FAIL_ALLOC_PRELOAD
  GTEST_SKIP() << "allocation failures are injected only outside the sanitizer build";
#else
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir();
    cli_result r = run_failing(program, sizeof(fpxx_step_orbit),
                               {"--one-shot", "--size", "64x36", "--view", "-0.743643887037151",
                                "0.131825904205330", "1e-14"},
                               dir);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> out = text_lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_EQ(out[0], ",error,,,,,,");
    EXPECT_NE(r.err.find("ERROR\tcouldn't allocate memory for the reference orbit\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("saved: "), std::string::npos) << r.err;
    EXPECT_TRUE(dir_files(dir).empty());
  }
#endif
}

// Tiles go on after a failed one; each prints its own line.
TEST(out_of_memory, batch_goes_on_after_a_failed_tile) {
#ifndef VASTELORBIUM_FAIL_ALLOC_PRELOAD
  GTEST_SKIP() << "allocation failures are injected only outside the sanitizer build";
#else
  std::string dir = cli_temp_dir();
  cli_result r = run_failing(VASTELORBIUM_RELEASE_BIN, sizeof(fpxx_step_orbit),
                             {"--tile", "2x1", "--size", "64x36", "--view", "-0.743643887037151",
                              "0.131825904205330", "1e-14"},
                             dir);
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> out = text_lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0], ",error,,,,,,");
  EXPECT_EQ(result_fields(out[1])[1], "ok") << out[1];
  std::vector<std::string> files = dir_files(dir);
  ASSERT_EQ(files.size(), 1u) << r.err;
  EXPECT_NE(files[0].find("_00_01.ppm"), std::string::npos) << files[0];
#endif
}

// Memory the run needs from the start is had before anything renders: the
// render engine's host records, and the buffer a batch image is read back
// into, so that an image is never reported that could not be saved. The
// run ends at once with status 1, no result line and no file.
TEST(out_of_memory, start_up_refuses_to_go_on) {
#ifndef VASTELORBIUM_FAIL_ALLOC_PRELOAD
  GTEST_SKIP() << "allocation failures are injected only outside the sanitizer build";
#else
  const struct {
    size_t bytes;
    const char *err;
  } cases[] = {
      {sizeof(slice_table),
       "ERROR\tcouldn't allocate memory for the render state\n"
       "FATAL\tcouldn't start the render engine\n"},
      {64 * 3 * 36,
       "FATAL\tcouldn't allocate 6912 bytes to read the image back, render it in tiles with "
       "--tile\n"},
  };
  for (const auto &c : cases) {
    for (const std::string &program : cli_programs()) {
      std::string dir = cli_temp_dir();
      cli_result r = run_failing(program, c.bytes, {"--one-shot", "--size", "64x36"}, dir);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_TRUE(dir_files(dir).empty());
    }
  }
#endif
}

}  // namespace
