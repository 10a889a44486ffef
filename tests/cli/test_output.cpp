// What the batch modes leave for people to keep, run end to end: PNG files
// read back by an independent decoder and loaded again as parameter files,
// palettes, supersampling, the radii of zoom sequences, and the progress
// shown while an image is computed.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "png_file.h"
#include "ppm_file.h"
#include "x_session.h"

#include <algorithm>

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

// The one image of a one-shot run in `dir`, read as PPM.
ppm_file one_image(const std::string &program, const std::vector<std::string> &args,
                   std::string *err = nullptr) {
  std::string dir = cli_temp_dir();
  cli_result r = cli_run(program, with({"--one-shot"}, args), dir);
  if (err) *err = r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  std::string name = only_file(dir);
  if (name.empty()) {
    ppm_file none;
    none.error = "no image written: " + r.err;
    return none;
  }
  return ppm_read(dir + "/" + name);
}

// ---------------------------------------------------------------------------
// Palettes.

const std::vector<std::string> kSpiral = {"--view", "-0.743644786", "0.1318252536", "0.002",
                                          "--size", "96x54"};

// --palette list names the built-ins, classic first, and exits.
TEST(palette, list_names_the_builtins) {
  cli_result r = cli_run(cli_programs().front(), {"--palette", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names = text_lines(r.out);
  ASSERT_GE(names.size(), 4u) << r.out;
  EXPECT_EQ(names[0], "classic");
  for (const char *n : {"fire", "ocean", "rainbow", "grey"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

// The default is the classic look; another palette changes the exterior
// colours, a palette file and an interior colour are used as given, and
// every choice is recorded in the metadata.
TEST(palette, changes_colours_and_is_recorded) {
  const std::string program = cli_programs().front();
  const std::string file = std::string(VASTELORBIUM_FIXTURES) + "/palette/sunset.palette";
  ppm_file classic = one_image(program, kSpiral);
  ppm_file named = one_image(program, with(kSpiral, {"--palette", "classic"}));
  ppm_file fire = one_image(program, with(kSpiral, {"--palette", "fire"}));
  ppm_file sunset = one_image(program, with(kSpiral, {"--palette", file, "--interior-colour", "#00ff80"}));
  for (const ppm_file *p : {&classic, &named, &fire, &sunset}) ASSERT_EQ(p->error, "");
  EXPECT_TRUE(classic.pixels == named.pixels) << "classic is the default";
  EXPECT_EQ(classic.meta("colour.palette"), "classic");
  EXPECT_EQ(classic.meta("colour.palette.colours"), "ffffff");
  EXPECT_EQ(classic.meta("colour.interior"), "ffb300");
  EXPECT_EQ(fire.meta("colour.palette"), "fire");
  EXPECT_EQ(sunset.meta("colour.palette"), "sunset.palette");
  EXPECT_EQ(sunset.meta("colour.palette.period"), "20");
  EXPECT_EQ(sunset.meta("colour.palette.colours"), "ff4000 ffd000 ff60a0 400060");
  EXPECT_EQ(sunset.meta("colour.interior"), "00ff80");
  // The classic exterior is grey (white shaded towards black); fire's is not.
  int coloured_classic = 0, coloured_fire = 0, interior_sunset = 0, interior_classic = 0;
  for (size_t k = 0; k + 2 < classic.pixels.size(); k += 3) {
    auto at = [&](const ppm_file &p, int c) { return (int) (unsigned char) p.pixels[k + c]; };
    bool grey = at(classic, 0) == at(classic, 1) && at(classic, 1) == at(classic, 2);
    bool orange = at(classic, 0) == 255 && std::abs(at(classic, 1) - 179) <= 1 && at(classic, 2) == 0;
    coloured_classic += !grey && !orange;
    interior_classic += orange;
    coloured_fire += std::abs(at(fire, 0) - at(fire, 2)) > 40;
    interior_sunset += at(sunset, 0) == 0 && at(sunset, 1) == 255 && at(sunset, 2) == 128;
  }
  EXPECT_EQ(coloured_classic, 0);
  EXPECT_GT(interior_classic, 0) << "the view should hold some interior";
  EXPECT_GT(coloured_fire, (int) classic.pixels.size() / 3 / 4);
  EXPECT_EQ(interior_sunset, interior_classic) << "the interior takes the colour given";
}

TEST(palette, bad_choices_are_refused) {
  const std::string program = cli_programs().front();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--palette", "/nonexistent/none.palette"},
       "FATAL\t--palette: not a palette name, and not a palette file (No such file or directory): "
       "/nonexistent/none.palette\n"},
      {{"--interior-colour", "12345"}, "FATAL\t--interior-colour: expected RRGGBB: 12345\n"},
      {{"--interior-colour", "gg0000"}, "FATAL\t--interior-colour: expected RRGGBB: gg0000\n"},
  };
  for (const auto &c : cases) {
    cli_result r = cli_run(program, with({"--one-shot", "--overhead"}, c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// ---------------------------------------------------------------------------
// Supersampling.

struct supersample_case {
  const char *name;
  std::vector<std::string> mode;  // batch mode options
  int files;
};

void PrintTo(const supersample_case &c, std::ostream *os) { *os << c.name; }

class supersampling : public ::testing::TestWithParam<supersample_case> {};

// --supersample 2 renders 2 x 2 samples per pixel and averages them: every
// file equals the render of the same view at twice the size (with the
// boundary weight one step heavier, since distances count samples there)
// scaled down by averaging 2 x 2 blocks, in one-shot, tile and zoom runs.
TEST_P(supersampling, equals_a_downscaled_large_render) {
  const supersample_case &c = GetParam();
  for (const std::string &program : cli_programs()) {
    SCOPED_TRACE(program);
    std::string small_dir = cli_temp_dir(), large_dir = cli_temp_dir();
    const std::vector<std::string> view = {"--view", "-0.743644786", "0.1318252536", "0.002"};
    cli_result a = cli_run(program, with(with(c.mode, view), {"--size", "48x28", "--supersample", "2"}),
                           small_dir);
    cli_result b = cli_run(program, with(with(c.mode, view), {"--size", "96x56", "--weight", "1"}),
                           large_dir);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    std::vector<std::string> small = dir_files(small_dir), large = dir_files(large_dir);
    ASSERT_EQ(small.size(), (size_t) c.files);
    ASSERT_EQ(large.size(), (size_t) c.files);
    for (size_t f = 0; f < small.size(); ++f) {
      ppm_file s = ppm_read(small_dir + "/" + small[f]), l = ppm_read(large_dir + "/" + large[f]);
      ASSERT_EQ(s.error, "");
      ASSERT_EQ(l.error, "");
      ASSERT_EQ(s.width, 48);
      ASSERT_EQ(s.height, 28);
      EXPECT_EQ(s.meta("image.width"), "48");
      EXPECT_EQ(s.meta("image.supersample"), "2");
      EXPECT_EQ(s.meta("view.radius"), l.meta("view.radius"));
      int off = 0, far = 0;
      for (int j = 0; j < 28; ++j)
        for (int i = 0; i < 48; ++i)
          for (int k = 0; k < 3; ++k) {
            int sum = l.at(2 * i, 2 * j, k) + l.at(2 * i + 1, 2 * j, k) + l.at(2 * i, 2 * j + 1, k) +
                      l.at(2 * i + 1, 2 * j + 1, k);
            int d = std::abs(s.at(i, j, k) * 4 - sum);
            off += d > 4;  // more than one level after rounding
            far += d > 12;
          }
      EXPECT_EQ(far, 0) << small[f];
      EXPECT_LE(off, 4) << small[f];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(output, supersampling,
                         ::testing::Values(supersample_case{"one_shot", {"--one-shot"}, 1},
                                           supersample_case{"tiles", {"--tile", "2"}, 4},
                                           supersample_case{"zoom", {"--zoom", "2", "--zoom-start", "0.004"}, 2}),
                         [](const ::testing::TestParamInfo<supersample_case> &i) {
                           return std::string(i.param.name);
                         });

// The averaging is not a copy of one sample: a supersampled image differs
// from the same render without it.
TEST(supersampling, smooths_the_image) {
  const std::string program = cli_programs().front();
  ppm_file plain = one_image(program, kSpiral);
  ppm_file smooth = one_image(program, with(kSpiral, {"--supersample", "3"}));
  ASSERT_EQ(plain.error, "");
  ASSERT_EQ(smooth.error, "");
  EXPECT_EQ(smooth.width, 96);
  // Averaged edges take intermediate grey levels where a single sample is
  // nearly black or white.
  int mid_plain = 0, mid_smooth = 0;
  for (size_t k = 0; k < plain.pixels.size(); k += 3) {
    int a = (unsigned char) plain.pixels[k], b = (unsigned char) smooth.pixels[k];
    mid_plain += a > 64 && a < 192;
    mid_smooth += b > 64 && b < 192;
  }
  EXPECT_GT(mid_smooth, mid_plain);
}

// ---------------------------------------------------------------------------
// Zoom sequences.

// --zoom-end: the frames step from the start radius down to the view's
// radius, which the last frame has exactly; the frame count follows. Each
// frame's view is the zoom's centre and the frame's radius.
TEST(zoom_options, end_at_the_view) {
  const std::string program = cli_programs().front();
  std::string dir = cli_temp_dir();
  cli_result r = cli_run(program,
                         {"--zoom-end", "--zoom-start", "4", "--zoom-rate", "2", "--view", "-0.5",
                          "0.25", "1", "--size", "32x18"},
                         dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = dir_files(dir);
  ASSERT_EQ(files.size(), 5u) << r.err;
  const double radii[] = {4, 2 * std::sqrt(2.0), 2, std::sqrt(2.0), 1};
  for (size_t f = 0; f < files.size(); ++f) {
    ppm_file p = ppm_read(dir + "/" + files[f]);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.meta("zoom.frame"), std::to_string(f));
    EXPECT_EQ(p.meta("zoom.frames"), "5");
    EXPECT_NEAR(std::strtod(p.meta("view.radius").c_str(), nullptr) / radii[f], 1, 1e-14) << f;
    EXPECT_EQ(p.meta("view.radius"), p.meta("zoom.radius"));
    EXPECT_EQ(p.meta("view.real"), "-5.0000000000000000e-01");
  }
  EXPECT_EQ(ppm_read(dir + "/" + files.back()).meta("view.radius"), "1.0000000000000000e+00");
}

TEST(zoom_options, conflicting_and_idle_options) {
  const std::string program = cli_programs().front();
  cli_result r = cli_run(program, {"--zoom", "5", "--zoom-end", "--zoom-rate", "2", "--overhead"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "FATAL\t--zoom-rate can't be used together with --zoom F and --zoom-end\n");
  r = cli_run(program, {"--one-shot", "--zoom-rate", "2", "--overhead"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("WARN\t--zoom-start and --zoom-rate have no effect without --zoom\n"),
            std::string::npos)
      << r.err;
  for (const char *bad : {"0", "-1", "x"}) {
    r = cli_run(program, {"--zoom", "2", "--zoom-rate", bad, "--overhead"});
    EXPECT_EQ(r.status, 1) << bad;
  }
  r = cli_run(program, {"--zoom", "2", "--zoom-start", "0", "--overhead"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("FATAL\t--zoom-start: invalid radius: 0\n"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Progress.

// A view near the cusp whose escape counts run into the millions: a small
// image takes longer than the time limits below.
const std::vector<std::string> kLong = {"--view", "0.25000001", "0", "2e-12", "--size", "160x90"};

// When standard error is not a terminal, a render that takes a while
// reports its progress every few seconds as NOTICE lines (pass, share of
// pixels, time spent), and the lines stop when the image is done.
TEST(progress, log_lines_on_a_long_render_then_stop) {
  const std::string program = cli_programs().front();
  std::string dir = cli_temp_dir();
  cli_result r = cli_run(program, with({"--one-shot", "--timeout", "12"}, kLong), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = text_lines(r.err);
  const std::regex progress("NOTICE\tprogress: pass 1, [0-9]{1,3} %, ([0-9]+) s elapsed");
  std::vector<int> seconds;
  size_t last_progress = 0, saved = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::smatch m;
    if (std::regex_match(lines[k], m, progress)) {
      seconds.push_back(std::stoi(m[1]));
      last_progress = k;
    } else {
      EXPECT_EQ(lines[k].find("progress"), std::string::npos) << lines[k];
    }
    if (lines[k].rfind("NOTICE\tsaved: ", 0) == 0) saved = k;
  }
  // A loaded machine may display less often than once a second, so the
  // second line is not certain; more than one every few seconds is wrong.
  ASSERT_GE(seconds.size(), 1u) << r.err;
  EXPECT_GE(seconds[0], 4) << r.err;
  EXPECT_LE(seconds.size(), 3u) << "every few seconds, not at every display";
  for (size_t k = 1; k < seconds.size(); ++k) EXPECT_GE(seconds[k] - seconds[k - 1], 4) << r.err;
  EXPECT_GT(saved, last_progress) << "no progress after the image";
}

// On a terminal the progress is one line rewritten in place and cleared
// before the next message, so no progress line is left in the log.
TEST(progress, rewritten_in_place_on_a_terminal) {
  const std::string script = x_find_program("script");
  if (script.empty()) GTEST_SKIP() << "script(1) is not installed";
  std::string command = "'" + cli_programs().front() + "' --one-shot --timeout 4";
  for (const std::string &a : kLong) command += " '" + a + "'";
  std::string dir = cli_temp_dir();
  cli_result r = cli_run(script, {"-qec", command, "/dev/null"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\rpass 1, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\033[K"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("progress:"), std::string::npos) << r.out;
  // The status line is cleared before the result line, and what follows
  // starts a line of its own.
  EXPECT_NE(r.out.find("\r\033[K,timeout,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nNOTICE\tsaved: "), std::string::npos) << r.out;
}

}  // namespace
