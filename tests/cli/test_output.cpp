// What the batch modes leave for people to keep, run end to end: PNG files
// read back by an independent decoder and loaded again as parameter files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "png_file.h"
#include "ppm_file.h"

namespace {

// A perturbation view whose centre needs more than 53 bits (63 at this
// radius): a loader that kept only doubles would print other digits.
const std::vector<std::string> kDeep = {"--view", "-0.74364388703715870475", "0.13182590420531197049",
                                        "1e-14"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The one file a run wrote in `dir`, or an empty name.
std::string only_file(const std::string &dir) {
  std::vector<std::string> files = dir_files(dir);
  return files.size() == 1 ? files[0] : "";
}

// --format png: the image is a valid PNG (every CRC, the inflated data and
// its filters checked by the independent reader) with the same pixels as
// the PPM of the same render; its text chunks carry the program's name, the
// view as the Title in the form the loader reads, and every metadata line
// of the PPM under its own key. Loaded back, it gives the same view to the
// last digit.
TEST(png, same_pixels_as_ppm_all_metadata_and_loads_back) {
  for (const std::string &program : cli_programs()) {
    SCOPED_TRACE(program);
    std::string png_dir = cli_temp_dir(), ppm_dir = cli_temp_dir(), again = cli_temp_dir();
    const std::vector<std::string> args = with({"--one-shot", "--size", "64x36"}, kDeep);
    cli_result a = cli_run(program, with(args, {"--format", "png"}), png_dir);
    cli_result b = cli_run(program, with(args, {"--format", "ppm"}), ppm_dir);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string png_name = only_file(png_dir), ppm_name = only_file(ppm_dir);
    ASSERT_NE(png_name, "") << a.err;
    EXPECT_EQ(png_name.substr(png_name.size() - 4), ".png");
    EXPECT_EQ(ppm_name.substr(ppm_name.size() - 4), ".ppm");
    EXPECT_NE(a.err.find("NOTICE\tsaved: " + png_name + "\n"), std::string::npos) << a.err;

    png_file p = png_read(png_dir + "/" + png_name);
    ppm_file q = ppm_read(ppm_dir + "/" + ppm_name);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(q.error, "");
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 36);
    EXPECT_TRUE(p.pixels == q.pixels) << "the PNG holds other pixels than the PPM";
    EXPECT_EQ(p.text("Software"), "vastelorbium");
    ASSERT_FALSE(q.comments.empty());
    EXPECT_EQ("# vastelorbium " + p.text("Title"), q.comments[0]);
    EXPECT_EQ(p.text("Title"),
              p.text("view.real") + " + " + p.text("view.imag") + " i @ " + p.text("view.radius"));
    // Every metadata line of the PPM is a text chunk of the PNG.
    for (size_t k = 1; k < q.comments.size(); ++k) {
      const std::string line = q.comments[k].substr(2);
      const std::string key = line.substr(0, line.find(' '));
      bool found = false;
      EXPECT_EQ(p.text(key, &found), line.substr(key.size() + 1)) << key;
      EXPECT_TRUE(found) << key;
    }
    EXPECT_EQ(p.text("calc.perturb"), "yes");

    cli_result c = cli_run(program, {"--one-shot", "--size", "64x36", "--format", "png",
                                     png_dir + "/" + png_name},
                           again);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(result_fields(text_lines(c.out).at(0))[0], png_name);
    const std::string loaded = only_file(again);
    ASSERT_NE(loaded, "");
    png_file l = png_read(again + "/" + loaded);
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.text("filename"), png_name);
    for (const char *k : {"view.real", "view.imag", "view.radius"}) EXPECT_EQ(l.text(k), p.text(k)) << k;
    EXPECT_GT(p.text("view.real").size(), 24u) << "the centre should carry more than 17 digits";
    EXPECT_TRUE(l.pixels == p.pixels);
  }
}

// Every image of a tiled zoom is written in the chosen format.
TEST(png, tiles_and_zoom_frames) {
  const std::string program = cli_programs().front();
  std::string dir = cli_temp_dir();
  cli_result r = cli_run(program, {"--zoom", "2", "--tile", "2", "--size", "32x18", "--format", "png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = dir_files(dir);
  ASSERT_EQ(files.size(), 8u) << r.err;
  for (const std::string &f : files) {
    EXPECT_EQ(f.substr(f.size() - 4), ".png");
    png_file p = png_read(dir + "/" + f);
    EXPECT_EQ(p.error, "") << f;
    EXPECT_EQ(p.text("tiling"), "yes") << f;
    EXPECT_EQ(p.text("zoom"), "yes") << f;
  }
}

// An unknown format is refused before anything starts.
TEST(png, unknown_format_is_refused) {
  cli_result r = cli_run(cli_programs().front(), {"--one-shot", "--format", "gif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "FATAL\t--format: unknown format (ppm or png): gif\nFATAL\tcouldn't parse command line\n");
}

}  // namespace
