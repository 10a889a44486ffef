// The batch modes run end to end: one-shot images, tiles and zoom
// sequences, checked through the files they write (names, the PPM layout,
// the metadata of every tile and frame), the progress and result lines, the
// seams between tiles, the adaptive time budget, and a window closed during
// a render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "ppm_file.h"
#include "x_session.h"

namespace {

// A view whose centre and radius are exact in binary, so that %Re prints
// them as expected below.
const double kX = -0.5, kY = 0.25, kR = 1;
const std::vector<std::string> kView = {"--view", "-0.5", "0.25", "1"};

// The time stamp of a name "vastelorbium_YYYY-MM-DD_hh-mm-ss_..." read as
// universal time and as local time.
void stamp_times(const std::string &name, time_t *utc, time_t *local) {
  struct tm tm = {};
  sscanf(name.c_str(), "vastelorbium_%4d-%2d-%2d_%2d-%2d-%2d", &tm.tm_year, &tm.tm_mon,
         &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  struct tm copy = tm;
  *utc = timegm(&tm);
  copy.tm_isdst = -1;
  *local = mktime(&copy);
}

// Checks a result line: eight fields, no parameter file, the result and
// method names, and the three numbers of every method; perturbation adds
// the glitch percentage and the pass count.
void expect_result_line(const std::string &line, const std::string &result,
                        const std::string &method) {
  std::vector<std::string> f = result_fields(line);
  ASSERT_EQ(f.size(), 8u) << line;
  EXPECT_EQ(f[0], "") << line;
  EXPECT_EQ(f[1], result) << line;
  EXPECT_EQ(f[2], method) << line;
  const std::regex number("[0-9]+\\.[0-9]{6}");
  for (int k = 3; k < 6; ++k) EXPECT_TRUE(std::regex_match(f[k], number)) << line;
  if (method == "fpxx") {
    EXPECT_TRUE(std::regex_match(f[6], number)) << line;
    EXPECT_TRUE(std::regex_match(f[7], std::regex("[1-9][0-9]*"))) << line;
  } else {
    EXPECT_EQ(f[6], "") << line;
    EXPECT_EQ(f[7], "") << line;
  }
}

// A %Re value of the metadata, as a double.
double meta_number(const ppm_file &p, const std::string &key) {
  bool found = false;
  std::string v = p.meta(key, &found);
  EXPECT_TRUE(found) << key;
  EXPECT_TRUE(is_mpfr_e(v)) << key << " " << v;
  return std::strtod(v.c_str(), nullptr);
}

// ---------------------------------------------------------------------------

// --one-shot: one file with the run's time stamp, sequence number 0000, row
// 00 and column 00, in the exact PPM layout, and one result line whose
// numbers are the image's statistics.
TEST(batch, one_shot_writes_one_file) {
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir();
    time_t before = time(nullptr);
    cli_result r = cli_run(program, {"--one-shot", "--size", "128x72"}, dir);
    time_t after = time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files = dir_files(dir);
    ASSERT_EQ(files.size(), 1u) << r.err;
    const std::string &name = files[0];
    EXPECT_TRUE(std::regex_match(
        name, std::regex("vastelorbium_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_0000_00_00\\.ppm")))
        << name;
    time_t utc, local;
    stamp_times(name, &utc, &local);
    bool in_run = (utc >= before - 1 && utc <= after + 1) || (local >= before - 1 && local <= after + 1);
    EXPECT_TRUE(in_run) << name << " is not a time stamp of the run";
    EXPECT_EQ(r.err, "WARN\tavailable video memory: unknown\nNOTICE\tsaved: " + name + "\n");

    std::vector<std::string> out = text_lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    expect_result_line(out[0], "ok", "fp32");

    ppm_file p = ppm_read(dir + "/" + name);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.width, 128);
    EXPECT_EQ(p.height, 72);
    ASSERT_GE(p.comments.size(), 3u);
    EXPECT_EQ(p.comments[0],
              "# vastelorbium -7.5000000000000000e-01 + 0.0000000000000000e+00 i @ 2.0000000000000000e+00");
    EXPECT_EQ(p.comments[1], "# software vastelorbium");
    EXPECT_EQ(p.comments[2], "# version v16");
    EXPECT_EQ(p.meta("view.real"), "-7.5000000000000000e-01");
    EXPECT_EQ(p.meta("view.radius"), "2.0000000000000000e+00");
    EXPECT_EQ(p.meta("image.pixels"), "9216");
    EXPECT_EQ(p.meta("view.aspect"), "1.777778");
    EXPECT_EQ(p.meta("zoom"), "no");
    EXPECT_EQ(p.meta("tiling"), "no");
    EXPECT_FALSE(p.has("tiling.cols"));
    EXPECT_FALSE(p.has("zoom.frame"));
    EXPECT_FALSE(p.has("filename"));
    EXPECT_EQ(p.meta("calc.perturb.refcount"), "0");
    EXPECT_EQ(p.meta("calc.distanceestimate"), "yes");
    // The result line and the metadata read the same image.
    std::vector<std::string> f = result_fields(out[0]);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(p.meta("stats.result"), f[1]);
    EXPECT_EQ(p.meta("stats.maxiters"), f[3]);
    EXPECT_EQ(p.meta("stats.exterior"), f[4]);
    EXPECT_EQ(p.meta("stats.interior"), f[5]);
  }
}

// A view deeper than doubles resolve is rendered by perturbation and saved
// like any other; its metadata counts one reference per pass, as many as
// the result line reports.
TEST(batch, perturbation_image_counts_its_references) {
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir();
    cli_result r = cli_run(program,
                           {"--one-shot", "--size", "128x72", "--view", "-0.743643887037151",
                            "0.131825904205330", "1e-14"},
                           dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out = text_lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    expect_result_line(out[0], "ok", "fpxx");
    std::vector<std::string> files = dir_files(dir);
    ASSERT_EQ(files.size(), 1u) << r.err;
    ppm_file p = ppm_read(dir + "/" + files[0]);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.meta("calc.fp"), "fp64");
    EXPECT_EQ(p.meta("calc.perturb"), "yes");
    std::vector<std::string> f = result_fields(out[0]);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(p.meta("calc.perturb.refcount"), f[7]);
    EXPECT_EQ(p.meta("stats.glitch"), f[6]);
  }
}

// A parameter file's name is outside input: whatever it holds (newlines, a
// forged view line, commas, quotes, a backslash) it stays one metadata line
// and one field of the result line, and the saved image still loads back as
// its own view.
TEST(batch, hostile_file_name_stays_in_its_line_and_field) {
  const std::string dir = cli_temp_dir();
  const std::string name = "a\n# vastelorbium 1 + 1 i @ 1\nb,c\"d\\e\t.kfr";
  const std::string escaped = "a\\n# vastelorbium 1 + 1 i @ 1\\nb,c\"d\\\\e\\t.kfr";
  FILE *f = fopen((dir + "/" + name).c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("Re: -0.5\nIm: 0.25\nZoom: 2\n", f);  // kfr counts the imaginary axis downwards
  fclose(f);
  for (const std::string &program : cli_programs()) {
    std::string out_dir = cli_temp_dir(), again = cli_temp_dir();
    cli_result r = cli_run(program, {"--one-shot", "--size", "64x36", dir + "/" + name}, out_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out = text_lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    const std::string quoted = "\"a\\n# vastelorbium 1 + 1 i @ 1\\nb,c\"\"d\\\\e\\t.kfr\",ok,";
    EXPECT_EQ(out[0].substr(0, quoted.size()), quoted);
    std::vector<std::string> fields = result_fields(out[0]);
    ASSERT_EQ(fields.size(), 8u) << out[0];
    EXPECT_EQ(fields[0], escaped);
    EXPECT_EQ(fields[1], "ok");

    std::vector<std::string> files = dir_files(out_dir);
    ASSERT_EQ(files.size(), 1u) << r.err;
    ppm_file p = ppm_read(out_dir + "/" + files[0]);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.meta("filename"), escaped);
    EXPECT_EQ(p.comments[0],
              "# vastelorbium -5.0000000000000000e-01 + -2.5000000000000000e-01 i @ 1.0000000000000000e+00");
    for (size_t k = 1; k < p.comments.size(); ++k)
      EXPECT_NE(p.comments[k].compare(0, 15, "# vastelorbium "), 0) << "a forged view line";

    cli_result r2 = cli_run(program, {"--one-shot", "--size", "64x36", out_dir + "/" + files[0]}, again);
    ASSERT_EQ(r2.status, 0) << r2.err;
    std::vector<std::string> loaded = dir_files(again);
    ASSERT_EQ(loaded.size(), 1u) << r2.err;
    ppm_file b = ppm_read(again + "/" + loaded[0]);
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.comments[0], p.comments[0]);
  }
}

struct batch_case {
  std::vector<std::string> args;  // besides the size and view
  int frames, cols, rows;
  bool zoom, tile;
};

void PrintTo(const batch_case &c, std::ostream *os) {
  for (const std::string &a : c.args) *os << a << ' ';
}

class sequence : public ::testing::TestWithParam<batch_case> {};

// Tiles and zoom frames: one file per tile per frame, named by frame, row
// and column, saved in reading order within each frame, with the progress
// counters right-aligned in four columns; each file's metadata gives the
// tile's own view, the whole tiled image and the zoom frame.
TEST_P(sequence, files_progress_and_metadata) {
  const batch_case &c = GetParam();
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir();
    std::vector<std::string> args{"--size", "128x72"};
    args.insert(args.end(), kView.begin(), kView.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    cli_result r = cli_run(program, args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files = dir_files(dir);
    const size_t n = (size_t) c.frames * c.cols * c.rows;
    ASSERT_EQ(files.size(), n) << r.err;
    const std::string stamp = files[0].substr(0, 33);  // "vastelorbium_DATE_TIME_"

    // Progress and saved lines, in order.
    std::vector<std::string> expected;
    std::vector<std::string> names;
    char buf[200];
    for (int f = 0; f < c.frames; ++f) {
      if (c.zoom) {
        snprintf(buf, sizeof buf, "NOTICE\tzoom %4d/%d", f + 1, c.frames);
        expected.push_back(buf);
      }
      for (int row = 0; row < c.rows; ++row)
        for (int col = 0; col < c.cols; ++col) {
          if (c.tile) {
            snprintf(buf, sizeof buf, "NOTICE\ttile %4d/%d", row * c.cols + col + 1, c.rows * c.cols);
            expected.push_back(buf);
          }
          snprintf(buf, sizeof buf, "%s%04d_%02d_%02d.ppm", stamp.c_str(), f, row, col);
          names.push_back(buf);
          expected.push_back("NOTICE\tsaved: " + names.back());
        }
    }
    EXPECT_EQ(text_lines_with(r.err, "NOTICE\t"), expected);
    std::vector<std::string> out = text_lines(r.out);
    ASSERT_EQ(out.size(), n) << r.out;
    for (const std::string &l : out) expect_result_line(l, "ok", "fp32");

    size_t k = 0;
    for (int f = 0; f < c.frames; ++f) {
      // The whole picture of this frame: the zoom ignores the starting
      // radius and halves 256 at every frame.
      double fr = c.zoom ? 128.0 / (1 << f) : kR;
      for (int row = 0; row < c.rows; ++row)
        for (int col = 0; col < c.cols; ++col, ++k) {
          SCOPED_TRACE(program + " " + names[k]);
          ppm_file p = ppm_read(dir + "/" + names[k]);
          ASSERT_EQ(p.error, "");
          EXPECT_EQ(p.width, 128);
          EXPECT_EQ(p.height, 72);
          // The tile centre is the point of the whole image under the
          // tile's centre; rows from the top.
          double W = 128.0 * c.cols, H = 72.0 * c.rows;
          double tx = kX + fr * ((col + 0.5) * 128 - W / 2) * 2 / H;
          double ty = kY + fr * (H / 2 - (row + 0.5) * 72) * 2 / H;
          double tr = fr / c.rows;
          EXPECT_NEAR(meta_number(p, "view.real"), tx, 1e-13 * fr);
          EXPECT_NEAR(meta_number(p, "view.imag"), ty, 1e-13 * fr);
          EXPECT_EQ(meta_number(p, "view.radius"), tr);
          ASSERT_FALSE(p.comments.empty());
          EXPECT_EQ(p.comments[0], "# vastelorbium " + p.meta("view.real") + " + " +
                                       p.meta("view.imag") + " i @ " + p.meta("view.radius"));
          EXPECT_EQ(p.meta("tiling"), c.tile ? "yes" : "no");
          if (c.tile) {
            EXPECT_EQ(p.meta("tiling.cols"), std::to_string(c.cols));
            EXPECT_EQ(p.meta("tiling.rows"), std::to_string(c.rows));
            EXPECT_EQ(p.meta("tiling.col"), std::to_string(col));
            EXPECT_EQ(p.meta("tiling.row"), std::to_string(row));
            EXPECT_EQ(meta_number(p, "tiling.real"), kX);
            EXPECT_EQ(meta_number(p, "tiling.imag"), kY);
            EXPECT_EQ(meta_number(p, "tiling.radius"), fr);
          } else {
            EXPECT_FALSE(p.has("tiling.cols"));
          }
          EXPECT_EQ(p.meta("zoom"), c.zoom ? "yes" : "no");
          if (c.zoom) {
            snprintf(buf, sizeof buf, "%.16e", fr);
            EXPECT_EQ(p.meta("zoom.radius"), buf);
            EXPECT_EQ(p.meta("zoom.frame"), std::to_string(f));
            EXPECT_EQ(p.meta("zoom.frames"), std::to_string(c.frames));
            EXPECT_EQ(meta_number(p, "zoom.real"), kX);
            EXPECT_EQ(meta_number(p, "zoom.imag"), kY);
          } else {
            EXPECT_FALSE(p.has("zoom.frame"));
          }
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(batch, sequence,
                         ::testing::Values(batch_case{{"--tile", "3x2"}, 1, 3, 2, false, true},
                                           batch_case{{"--zoom", "3"}, 3, 1, 1, true, false},
                                           batch_case{{"--zoom", "3", "--tile", "2"}, 3, 2, 2, true, true}));

// --overhead stops after start-up in every mode: nothing rendered, nothing
// written, status 0.
TEST(batch, overhead_writes_nothing) {
  const std::vector<std::vector<std::string>> modes = {
      {"--one-shot"}, {"--tile", "2"}, {"--zoom", "2"}, {"--zoom", "2", "--tile", "3x2"}, {"--interactive"}};
  for (const auto &mode : modes)
    for (const std::string &program : cli_programs()) {
      std::string dir = cli_temp_dir();
      std::vector<std::string> args{"--overhead", "--size", "128x72"};
      args.insert(args.end(), mode.begin(), mode.end());
      cli_result r = cli_run(program, args, dir);
      EXPECT_EQ(r.status, 0) << mode[0] << "\n" << r.err;
      EXPECT_EQ(r.out, "") << mode[0];
      EXPECT_EQ(dir_files(dir), std::vector<std::string>{}) << mode[0];
      EXPECT_EQ(text_lines_with(r.err, "NOTICE\t"), std::vector<std::string>{}) << mode[0];
    }
}

// A saved image is a parameter file: loading a tile renders the tile's view
// again, and the result line and the metadata name the file it came from.
TEST(batch, saved_image_loads_back_as_its_view) {
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir(), again = cli_temp_dir();
    std::vector<std::string> args{"--tile", "2x1", "--size", "128x72"};
    args.insert(args.end(), kView.begin(), kView.end());
    cli_result r = cli_run(program, args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files = dir_files(dir);
    ASSERT_EQ(files.size(), 2u);
    const std::string tile = files[1];  // row 00, column 01
    cli_result r2 = cli_run(program, {"--one-shot", "--size", "128x72", dir + "/" + tile}, again);
    ASSERT_EQ(r2.status, 0) << r2.err;
    std::vector<std::string> out = text_lines(r2.out);
    ASSERT_EQ(out.size(), 1u) << r2.out;
    EXPECT_EQ(result_fields(out[0])[0], tile);
    std::vector<std::string> loaded = dir_files(again);
    ASSERT_EQ(loaded.size(), 1u);
    ppm_file a = ppm_read(dir + "/" + tile), b = ppm_read(again + "/" + loaded[0]);
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.meta("filename"), tile);
    EXPECT_FALSE(a.has("filename"));
    EXPECT_EQ(b.meta("tiling"), "no");
    // The tile's centre carries 8 bits more than a loaded view keeps.
    for (const char *k : {"view.real", "view.imag", "view.radius"})
      EXPECT_NEAR(meta_number(b, k), meta_number(a, k), 1e-15) << k;
    int differ = 0;
    for (size_t k = 0; k < a.pixels.size() && k < b.pixels.size(); ++k)
      differ += std::abs((int) (unsigned char) a.pixels[k] - (int) (unsigned char) b.pixels[k]) > 8;
    EXPECT_LE(differ, 20);
  }
}

// ---------------------------------------------------------------------------

// The pixels of a one-shot render of a view at twice the tile size, and of a
// 2 x 2 tiling of it put side by side (row 0 at the top).
struct seam_images {
  int width = 0, height = 0;
  std::string whole, tiled;
};

// Tiles are seamless: with distance estimates on, the four tiles of a 2 x 2
// tiling put together equal a one-shot render of the whole view at twice the
// size, up to a handful of boundary pixels and small colour differences.
// The view is full of exterior detail, so a tile shifted by a single pixel
// would already differ far beyond that.
TEST(batch, tiles_join_without_seams) {
  const std::vector<std::string> view = {"--view", "-0.743644786", "0.1318252536", "0.002"};
  for (const std::string &program : cli_programs()) {
    std::string whole_dir = cli_temp_dir(), tile_dir = cli_temp_dir();
    std::vector<std::string> one{"--one-shot", "--size", "320x180"}, tiles{"--tile", "2", "--size", "160x90"};
    one.insert(one.end(), view.begin(), view.end());
    tiles.insert(tiles.end(), view.begin(), view.end());
    cli_result r1 = cli_run(program, one, whole_dir);
    cli_result r2 = cli_run(program, tiles, tile_dir);
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.err;
    std::vector<std::string> wf = dir_files(whole_dir), tf = dir_files(tile_dir);
    ASSERT_EQ(wf.size(), 1u);
    ASSERT_EQ(tf.size(), 4u);
    ppm_file whole = ppm_read(whole_dir + "/" + wf[0]);
    ASSERT_EQ(whole.error, "");
    ASSERT_EQ(whole.width, 320);
    ASSERT_EQ(whole.height, 180);
    std::string tiled(whole.pixels.size(), '\0');
    for (const std::string &name : tf) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(name, m, std::regex("_0000_(\\d\\d)_(\\d\\d)\\.ppm$"))) << name;
      int row = std::stoi(m[1]), col = std::stoi(m[2]);
      ppm_file t = ppm_read(tile_dir + "/" + name);
      ASSERT_EQ(t.error, "");
      ASSERT_EQ(t.width, 160);
      ASSERT_EQ(t.height, 90);
      for (int j = 0; j < 90; ++j)
        tiled.replace(((size_t) (row * 90 + j) * 320 + col * 160) * 3, 160 * 3, t.pixels,
                      (size_t) j * 160 * 3, 160 * 3);
    }
    int bad = 0;
    double mean = 0;
    image_difference(whole.pixels, tiled, 8, &bad, &mean);
    EXPECT_LE(bad, 20) << program << ": pixels differing by more than 8";
    EXPECT_LT(mean, 0.5) << program;

    // The tolerance is meaningful: the whole image against itself moved one
    // pixel to the right fails it by far.
    std::string shifted = whole.pixels;
    for (int j = 0; j < 180; ++j)
      shifted.replace((size_t) j * 320 * 3 + 3, 319 * 3, whole.pixels, (size_t) j * 320 * 3, 319 * 3);
    image_difference(whole.pixels, shifted, 8, &bad, &mean);
    EXPECT_GT(bad, 1000);
  }
}

// ---------------------------------------------------------------------------

// Just outside the cusp at 1/4 the exterior escapes very slowly (after 10^4
// to 10^7 iterations): a 160 x 90 image there takes far longer than any
// budget the tests set, however fast the engine gets.
const std::vector<std::string> kSlowView = {"--view", "0.25000001", "0", "2e-12", "--size", "160x90"};

// With a time budget shorter than the images take, each image stops at the
// budget, is still saved, and its result line says "timeout" (the metadata
// judges the image itself); the budget then grows by a tenth over the time
// the image took, so each image runs at least about 1.05 times as long as
// the one before.
TEST(batch, time_budget_grows_by_a_tenth) {
  for (const std::string &program : cli_programs()) {
    std::string dir = cli_temp_dir();
    std::vector<std::string> args{"--tile", "3x1", "--timeout", "0.3", "--verbose", "info"};
    args.insert(args.end(), kSlowView.begin(), kSlowView.end());
    cli_result r = cli_run(program, args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files = dir_files(dir);
    ASSERT_EQ(files.size(), 3u) << r.err;
    std::vector<std::string> out = text_lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    for (const std::string &l : out) expect_result_line(l, "timeout", "fp64");
    for (const std::string &name : files) {
      ppm_file p = ppm_read(dir + "/" + name);
      EXPECT_EQ(p.error, "") << name;
      EXPECT_NE(p.meta("stats.result"), "timeout") << name;
    }
    EXPECT_EQ(text_lines_with(r.err, "INFO\ttimeout").size(), 3u) << r.err;
    std::vector<double> elapsed;
    const std::string prefix = "INFO\telapsed time: ";
    for (const std::string &l : text_lines_with(r.err, prefix))
      elapsed.push_back(std::strtod(l.c_str() + prefix.size(), nullptr));
    ASSERT_EQ(elapsed.size(), 3u) << r.err;
    EXPECT_GE(elapsed[0], 0.3) << r.err;
    EXPECT_GE(elapsed[1], 1.05 * elapsed[0]) << r.err;
    EXPECT_GE(elapsed[2], 1.05 * elapsed[1]) << r.err;
  }
}

// A budget of zero or less is no budget at all.
TEST(batch, timeout_zero_or_negative_means_no_limit) {
  for (const char *t : {"0", "-1"})
    for (const std::string &program : cli_programs()) {
      std::string dir = cli_temp_dir();
      cli_result r = cli_run(program, {"--one-shot", "--size", "128x72", "--timeout", t}, dir);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> out = text_lines(r.out);
      ASSERT_EQ(out.size(), 1u) << r.out;
      expect_result_line(out[0], "ok", "fp32");
      EXPECT_EQ(dir_files(dir).size(), 1u);
    }
}

// ---------------------------------------------------------------------------

struct close_case {
  const char *name;
  std::vector<std::string> args;
  std::string close_after;  // the NOTICE line to wait for, empty: the window
  std::vector<std::string> saved;  // ends of the names of the files written
  size_t results;
};

void PrintTo(const close_case &c, std::ostream *os) { *os << c.name; }

class closing : public ::testing::TestWithParam<close_case> {};

// Closing the window during a batch render ends the run after that render,
// without writing its image, with status 0; images finished before stay.
TEST_P(closing, ends_the_run_without_the_image) {
  const close_case &c = GetParam();
  for (const std::string &program : cli_programs()) {
    x_server x;
    ASSERT_TRUE(x.start());
    std::string dir = cli_temp_dir();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), kSlowView.begin(), kSlowView.end());
    cli_child child;
    ASSERT_TRUE(child.start(program, args, dir, {x.env(), "WAYLAND_DISPLAY="}));
    std::string window = x.find_window(child, 60);
    ASSERT_NE(window, "") << child.err();
    if (!c.close_after.empty()) {
      ASSERT_TRUE(child.wait_err(
          [&](const std::string &err) { return err.find(c.close_after) != std::string::npos; }, 60))
          << child.err();
    }
    ASSERT_TRUE(x.send_close(window));
    EXPECT_EQ(child.wait_exit(60), 0) << child.err();
    std::vector<std::string> files = dir_files(dir);
    ASSERT_EQ(files.size(), c.saved.size()) << child.err();
    for (size_t k = 0; k < files.size(); ++k)
      EXPECT_EQ(files[k].substr(33), c.saved[k]);
    EXPECT_EQ(text_lines(child.out()).size(), c.results) << child.out();
    EXPECT_EQ(child.err().find("tile    3/3"), std::string::npos) << child.err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    batch, closing,
    ::testing::Values(
        // The only image, closed as soon as the window shows.
        close_case{"one_shot", {"--one-shot"}, "", {}, 0},
        // The first tile stops at its budget and is saved; the second is
        // under way when the window closes, with a budget of 2.2 s.
        close_case{"second_tile", {"--tile", "3x1", "--timeout", "2"}, "NOTICE\ttile    2/3", {"0000_00_00.ppm"}, 1}),
    [](const ::testing::TestParamInfo<close_case> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A perturbed render says at INFO level how many iterations the series
// skipped, how many merged steps (BLA) skipped and how many were stepped
// one by one, so a user sees why it is fast or slow; without the series or
// without BLA they skip nothing. The three add up to the pixels' escape
// counts (plus one per pixel: the perturbed count starts from z = c).
TEST(batch, perturbation_reports_skipped_and_stepped_iterations) {
  const char *const p8007[] = {
      "-0.74364388703715870475219150611477977821525620794818128981688390181856073578380",
      "0.13182590420531197049313205638514067897295227932891896620912767746551348173830",
      "3e-30"};
  const struct {
    const char *const *view;
    const char *option;
    bool series, bla;
  } cases[] = {{p8007, nullptr, true, true},
               {p8007, "--no-bla", true, false},
               {p8007, "--no-approx", false, true}};
  for (const auto &c : cases) {
    std::vector<std::string> args{"--one-shot", "--size",   "16x9",    "--view",
                                  c.view[0],    c.view[1],  c.view[2], "--verbose", "info"};
    if (c.option) args.push_back(c.option);
    cli_result r = cli_run(cli_programs()[0], args, cli_temp_dir());
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = r.err.find("INFO\titerations skipped by the series: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    double series = -1, merged = -1, single = -1;
    ASSERT_EQ(sscanf(r.err.c_str() + at,
                     "INFO\titerations skipped by the series: %lf, by BLA: %lf, stepped one by "
                     "one: %lf",
                     &series, &merged, &single),
              3)
        << r.err.substr(at);
    EXPECT_EQ(series > 0, c.series) << series;
    EXPECT_EQ(merged > 0, c.bla) << merged;
    EXPECT_GT(single, 0);
    if (c.bla && c.series) {
      EXPECT_GT(merged, single);
    }
    // Beside the minibrot the pixels escape after about 8000 to 36000
    // iterations; every one of them was skipped or stepped.
    EXPECT_GT(series + merged + single, 16 * 9 * 8000.0);
    EXPECT_LT(series + merged + single, 16 * 9 * 40000.0);
  }
}

}  // namespace
