// Loading a view from a parameter file: the file loader, the line splitting
// shared by the text formats, every text format through its fixtures, and
// the order in which the formats are tried.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "parse.h"
#include "parse_kfr.h"
#include "parse_mdz.h"
#include "parse_mm.h"
#include "parse_ppar.h"
#include "parse_ppm.h"
#include "parse_sft.h"
#include "parse_xaos.h"
#include "parse_support.h"
#include "utility.h"

namespace {

// A temporary directory removed with everything in it.
struct temp_dir {
  std::string path;
  temp_dir() {
    char tmpl[] = "/tmp/vastelorbium_parseXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~temp_dir() { (void) !system(("rm -rf '" + path + "'").c_str()); }
};

void write_file(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

TEST(parse_load, regular_file_gives_bytes_and_a_nul) {
  int length = -1;
  char *buffer = load_file((kDir + "vastelorbium.ppm").c_str(), &length);
  ASSERT_TRUE(buffer);
  // The image data holds NUL bytes; the length still covers all of them.
  static const char bytes[] =
      "P6\n# vastelorbium -0.75 + 0.125 i @ 1.5\n"
      "# software vastelorbium\n# version v16\n2 1\n255\n"
      "\x00\x00\x00\xff\x80\x00";
  std::string expected(bytes, sizeof bytes - 1);
  EXPECT_EQ(length, (int) expected.size());
  EXPECT_EQ(std::string(buffer, (size_t) length), expected);
  EXPECT_EQ(buffer[length], 0);
  free(buffer);
}

// Everything that is not a non-empty regular file gives null, and none of
// it blocks: a FIFO with no writer would block a plain open for ever.
TEST(parse_load, refuses_what_is_not_a_nonempty_regular_file) {
  temp_dir dir;
  const std::string fifo = dir.path + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = dir.path + "/empty";
  write_file(empty, "");
  const std::string paths[] = {dir.path + "/missing", dir.path, empty, fifo,
                               "/dev/null"};
  alarm(10);  // a hang ends the test binary instead of the whole suite
  for (const std::string &path : paths) {
    int length = -1;
    char *buffer = load_file(path.c_str(), &length);
    EXPECT_EQ(buffer, nullptr) << path;
    free(buffer);
  }
  alarm(0);
}

TEST(parse_load, unreadable_file) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  temp_dir dir;
  const std::string path = dir.path + "/secret.kfr";
  write_file(path, fixture_bytes("kfr_unix.kfr"));
  chmod(path.c_str(), 0);
  int length = -1;
  EXPECT_EQ(load_file(path.c_str(), &length), nullptr);
}

const std::string kFormatsTried =
    "ERROR\tno format found a usable view in it; formats tried: vastelorbium PPM, "
    "vastelorbium PNG, fractint GIF, mm (+ i @ lines), parameter file corners=, "
    "parameter file center-mag=, kfr (Re: Im: Zoom:), sft (r= i= s=), mdz corners, "
    "mdz centre, XaoS position (view X Y W H)\n";

// The messages of load_parameter_file: a load failure with its reason, a
// parse failure (including a file whose only candidate has an invalid
// radius) with the formats tried or the reason a format gave, and success.
TEST(parse_load, parameter_file_messages) {
  const std::string others = kDir + "ppar_classic_others.par";
  const struct {
    std::string path;
    std::string log;
    bool ok;
  } cases[] = {
      {kDir + "missing.kfr",
       "ERROR\tfailed to load file: " + kDir + "missing.kfr\nERROR\t" + kDir +
           "missing.kfr: no such file\n",
       false},
      {kDir + "empty.txt",
       "ERROR\tfailed to load file: " + kDir + "empty.txt\nERROR\t" + kDir + "empty.txt: empty\n",
       false},
      {kDir, "ERROR\tfailed to load file: " + kDir + "\nERROR\t" + kDir + ": is a directory\n", false},
      {"/dev/null", "ERROR\tfailed to load file: /dev/null\nERROR\t/dev/null: not a regular file\n",
       false},
      {kDir + "unrecognised.txt",
       "ERROR\tfailed to parse file: " + kDir + "unrecognised.txt\n" + kFormatsTried, false},
      {kDir + "kfr_zoom0.kfr", "ERROR\tfailed to parse file: " + kDir + "kfr_zoom0.kfr\n" + kFormatsTried,
       false},
      {others,
       "ERROR\tfailed to parse file: " + others +
           "\nERROR\tthe parameter file holds only other fractal types than the Mandelbrot set "
           "(mandel or mandelfp): Dragon (julia), Spiral (lambda)\n",
       false},
      {kDir + "xaos_newton.xpf",
       "ERROR\tfailed to parse file: " + kDir +
           "xaos_newton.xpf\nERROR\tthe XaoS position file shows the formula 'newton, not the "
           "Mandelbrot set ('mandel)\n",
       false},
      {kDir + "kfr_unix.kfr", "NOTICE\tloaded parameter file: " + kDir + "kfr_unix.kfr\n", true},
  };
  for (const auto &c : cases) {
    log_capture log;
    log_level = LOG_NOTICE;
    test_view v;
    EXPECT_EQ(load_parameter_file(c.path.c_str(), v.cx, v.cy, v.cz), c.ok) << c.path;
    EXPECT_EQ(log.text(), c.log);
    if (c.ok) expect_view(v, {"-1.7490234375", "-0.25", "0.5", 53}, c.path);
  }
}

TEST(parse_load, unreadable_file_says_why) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  temp_dir dir;
  const std::string path = dir.path + "/secret.kfr";
  write_file(path, fixture_bytes("kfr_unix.kfr"));
  chmod(path.c_str(), 0);
  log_capture log;
  test_view v;
  EXPECT_FALSE(load_parameter_file(path.c_str(), v.cx, v.cy, v.cz));
  EXPECT_EQ(log.text(), "ERROR\tfailed to load file: " + path + "\nERROR\t" + path +
                            ": not readable (permission denied)\n");
}

// A file beyond the limit is refused from its size alone, before a byte is
// read: a sparse file of 2 GB costs nothing. Images of this program keep
// their view in the header, so a large one is read only that far.
TEST(parse_load, size_limit) {
  temp_dir dir;
  const std::string sparse = dir.path + "/huge.kfr";
  write_file(sparse, "Re: 0\n");
  ASSERT_EQ(truncate(sparse.c_str(), (off_t) 2 << 30), 0);
  const std::string newlines = dir.path + "/newlines.txt";
  write_file(newlines, std::string((size_t) 20 << 20, '\n'));
  const std::string just_over = dir.path + "/over.kfr";
  write_file(just_over, "Re: -0.75\nIm: 0\nZoom: 1\n" + std::string((size_t) parse_file_max, ' '));
  for (const std::string &path : {sparse, newlines, just_over}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    log_capture log;
    test_view v;
    alarm(20);  // reading 2 GB would take far longer than refusing it
    EXPECT_FALSE(load_parameter_file(path.c_str(), v.cx, v.cy, v.cz)) << path;
    alarm(0);
    EXPECT_EQ(log.text(), "ERROR\tfailed to load file: " + path + "\nERROR\t" + path +
                              ": too large (" + std::to_string((long long) st.st_size) +
                              " bytes; location files are at most " +
                              std::to_string(parse_file_max) + " bytes)\n");
  }
  // At the limit a file is still read whole.
  const std::string at_limit = dir.path + "/limit.kfr";
  std::string text = "Re: -0.75\nIm: 0\nZoom: 1\n";
  write_file(at_limit, text + std::string((size_t) parse_file_max - text.size(), '\n'));
  test_view v;
  {
    log_capture log;
    EXPECT_TRUE(load_parameter_file(at_limit.c_str(), v.cx, v.cy, v.cz));
  }
  expect_view(v, {"-0.75", "0", "2", 53}, "at the limit");

  // A large image of this program: its header and then many megabytes of
  // pixels (sparse, so the file costs no disk).
  const std::string image = dir.path + "/large.ppm";
  write_file(image, "P6\n# vastelorbium -0.75 + 0.125 i @ 1.5\n# software vastelorbium\n4096 4096\n255\n");
  ASSERT_EQ(truncate(image.c_str(), (off_t) 4096 * 4096 * 3 + 80), 0);
  test_view w;
  {
    log_capture log;
    EXPECT_TRUE(load_parameter_file(image.c_str(), w.cx, w.cy, w.cz));
  }
  expect_view(w, {"-0.75", "0.125", "1.5", 53}, "large image");
  // The same for a PNG, whose text chunks come before its pixel data.
  const std::string png = dir.path + "/large.png";
  write_file(png, png_signature + png_text("Software", "vastelorbium") +
                      png_text("Title", "-0.75 + 0.125 i @ 1.5"));
  ASSERT_EQ(truncate(png.c_str(), (off_t) 3 * parse_file_max), 0);
  test_view u;
  {
    log_capture log;
    EXPECT_TRUE(load_parameter_file(png.c_str(), u.cx, u.cy, u.cz));
  }
  expect_view(u, {"-0.75", "0.125", "1.5", 53}, "large PNG");
  // One whose view line runs past the part read would give a cut view.
  const std::string cut = dir.path + "/cut.ppm";
  write_file(cut, "P6\n# vastelorbium -0.75" + std::string((size_t) parse_file_head, '0') +
                      " + 0 i @ 1.5\n");
  ASSERT_EQ(truncate(cut.c_str(), (off_t) parse_file_max * 2), 0);
  log_capture log;
  EXPECT_FALSE(load_parameter_file(cut.c_str(), w.cx, w.cy, w.cz));
  EXPECT_EQ(log.text(), "ERROR\tfailed to load file: " + cut + "\nERROR\t" + cut +
                            ": too large, and its view line does not end within the header\n");
}

// The text parsers stay linear in the file on input shaped against each
// of them, at the largest size read whole. A quadratic walk of a few
// megabytes would run for hours; the alarm ends the test binary instead.
TEST(parse_load, hostile_layouts_stay_linear) {
  const size_t n = (size_t) parse_file_max;
  auto repeat = [n](const std::string &unit) {
    std::string s;
    s.reserve(n + unit.size());
    while (s.size() + unit.size() <= n) s += unit;
    return s;
  };
  const std::string inputs[] = {
      std::string(n, '\n'),  repeat("\\\n"),  repeat("{"),     repeat("{}"),
      repeat("(view "),     repeat("(\""),    repeat(" type="), repeat("corners= "),
      repeat("a "),         repeat("Re: \n"), repeat(";\\\n"), repeat(" x"),
  };
  alarm(120);
  for (const std::string &text : inputs) {
    test_view v;
    log_capture log;
    std::string why;
    EXPECT_FALSE(parse_with(text.c_str(), (int) text.size(), parse_request(), &why, v.cx, v.cy,
                            v.cz))
        << text.substr(0, 8);
  }
  alarm(0);
}

TEST(parse_lines, line_ends_byte_order_marks_and_exhaustion) {
  std::string text = "one\r\n\xef\xbb\xbftwo\nthree\r\r\nlast";
  char *cursor = &text[0];
  std::vector<std::string> lines;
  while (char *line = parse_line(&cursor)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three\r", "last"}));
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(parse_line(&cursor), nullptr);
  EXPECT_EQ(parse_line(nullptr), nullptr);

  // A byte-order mark cut short is kept as it is.
  std::string partial = "\xef\xbb";
  cursor = &partial[0];
  EXPECT_EQ(std::string(parse_line(&cursor)), "\xef\xbb");
}

TEST(parse_lines, separator_pieces) {
  std::string text = "-0.75/0//2";
  char *cursor = &text[0];
  std::vector<std::string> pieces;
  while (char *piece = parse_separator(&cursor, '/')) pieces.push_back(piece);
  EXPECT_EQ(pieces, (std::vector<std::string>{"-0.75", "0", "", "2"}));
}

// Non-numbers read as zero, the empty text too, and trailing text is
// ignored; nothing is left NaN.
TEST(parse_lines, numbers) {
  const struct {
    const char *text;
    double value;
  } cases[] = {{"", 0}, {"x", 0}, {"  -0.75 and more", -0.75}, {"1e3", 1000}};
  for (const auto &c : cases) {
    mpfr_temp x(53);
    mpfr_set_nan(x);
    parse_number(x, c.text);
    EXPECT_EQ(mpfr_get_d(x, MPFR_RNDN), c.value) << "'" << c.text << "'";
  }
}

// One fixture per format and case. `format` is the parser that must
// recognise the file on its own (null when no parser may), `parse` must give
// the same view through the full dispatch.
struct text_case {
  const char *file;
  parse_format_t format;
  bool ok;
  test_expect view;
};

const char *const kDeepRe =
    "-1.76875921178034531231234567890123456789012345678901234567890123";
const char *const kDeepIm =
    "0.01234567890123456789012345678901234567890123456789012345678901";

const text_case kTextCases[] = {
    {"vastelorbium.ppm", parse_ppm, true, {"-0.75", "0.125", "1.5", 53}},
    {"vastelorbium_p5.ppm", parse_ppm, false, {}},
    {"other_comment.ppm", parse_ppm, false, {}},
    // The file's imaginary axis points down; Zoom 4 is radius 0.5.
    {"kfr_unix.kfr", parse_kfr, true, {"-1.7490234375", "-0.25", "0.5", 53}},
    {"kfr_windows.kfr", parse_kfr, true, {"-1.7490234375", "-0.25", "0.5", 53}},
    {"kfr_bom.kfr", parse_kfr, true, {"-1.7490234375", "-0.25", "0.5", 53}},
    {"kfr_repeated.kfr", parse_kfr, true, {"-1.7490234375", "-0.25", "0.5", 53}},
    // Radius 1e-100: 16 + 332.2 bits, rounded up.
    {"kfr_deep.kfr", parse_kfr, true, {kDeepRe, kDeepIm, "1e-100", 349}},
    {"kfr_zoom0.kfr", parse_kfr, false, {}},
    // A radius of 2e-300000000 would need about a billion bits.
    {"kfr_too_deep.kfr", parse_kfr, false, {}},
    {"mm_ordered.txt", parse_mm, true, {"-0.75", "0.125", "1.5", 53}},
    {"mm_shuffled.txt", parse_mm, true, {"-0.75", "0.125", "1.5", 53}},
    {"mm_windows.txt", parse_mm, true, {"-0.75", "0.125", "1.5", 53}},
    {"mm_radius_only.txt", parse_mm, false, {}},
    {"ppar_corners.par", parse_ppar_corners, true, {"-0.5", "0", "1.5", 53}},
    {"ppar_corners_extra.par", parse_ppar_corners, true, {"-0.5", "0", "1.5", 53}},
    {"ppar_corners_slashes.par", parse_ppar_corners, true, {"-0.5", "0", "1.5", 53}},
    {"ppar_corners_three.par", parse_ppar_corners, false, {}},
    // The first corners line decides, even when a later one is usable.
    {"ppar_corners_flat_first.par", parse_ppar_corners, false, {}},
    {"ppar_center.par", parse_ppar_center, true, {"-0.75", "0", "2", 53}},
    {"ppar_center_extra.par", parse_ppar_center, true, {"-0.75", "0.125", "2", 53}},
    {"ppar_center_two.par", parse_ppar_center, false, {}},
    {"sft.sft", parse_sft, true, {"-0.75", "0.125", "1.5", 53}},
    {"mdz_corners.mdz", parse_mdz_corners, true, {"0", "0.5", "1", 100}},
    {"mdz_corners_flat.mdz", parse_mdz_corners, false, {}},
    {"mdz_precision_zero.mdz", parse_mdz_corners, false, {}},
    {"mdz_precision_text.mdz", parse_mdz_corners, false, {}},
    {"mdz_precision_negative.mdz", parse_mdz_corners, false, {}},
    {"mdz_precision_enormous.mdz", parse_mdz_corners, false, {}},
    {"mdz_precision_huge.mdz", parse_mdz_corners, false, {}},
    {"mdz_center.mdz", parse_mdz_center, true, {"-0.75", "0.125", "1", 53}},
    {"mdz_center_negative_aspect.mdz", parse_mdz_center, true, {"-0.75", "0.125", "1", 53}},
    {"unrecognised.txt", nullptr, false, {}},
    {"ppar_classic.par", parse_ppar_center, true,
     {"-0.7435431234567890123456789", "0.131287654321098765432109", "1e-20", 83}},
    {"ppar_classic_crlf.par", parse_ppar_center, true,
     {"-0.7435431234567890123456789", "0.131287654321098765432109", "1e-20", 83}},
    {"ppar_classic_others.par", nullptr, false, {}},
    {"ppar_classic_rotated.par", parse_ppar_center, true, {"-0.75", "0.125", "2", 53}},
    {"xaos_mandel.xpf", parse_xaos, true, {"0.26294324588", "0.0024215732998", "3.31912320565e-7", 53}},
    {"xaos_wide.xpf", parse_xaos, true, {"-0.5", "-0.25", "1.125", 53}},
    {"xaos_newton.xpf", parse_xaos, false, {}},
    {"xaos_julia.xpf", parse_xaos, false, {}},
};

const parse_format_t kTextFormats[] = {parse_ppm, parse_mm, parse_ppar_corners,
                                       parse_ppar_center, parse_kfr, parse_sft,
                                       parse_mdz_corners, parse_mdz_center, parse_xaos};

TEST(parse_text, fixtures) {
  log_capture log;  // some fixtures warn
  for (const text_case &c : kTextCases) {
    std::string bytes = fixture_bytes(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    test_view direct, dispatched;
    if (c.format) {
      EXPECT_EQ(run_parser(c.format, bytes, direct), c.ok) << c.file;
    }
    EXPECT_EQ(run_parser(parse, bytes, dispatched), c.ok) << c.file;
    if (c.ok) {
      expect_view(direct, c.view, std::string(c.file) + " (own parser)");
      expect_view(dispatched, c.view, std::string(c.file) + " (dispatch)");
    }
  }
}

// Each text format recognises only its own fixtures: no parser accepts a
// file meant for another one (which would make the dispatch order matter
// where it should not).
TEST(parse_text, formats_do_not_overlap) {
  log_capture log;
  for (const text_case &c : kTextCases) {
    if (!c.ok) continue;
    std::string bytes = fixture_bytes(c.file);
    for (parse_format_t format : kTextFormats) {
      if (format == c.format) continue;
      test_view v;
      EXPECT_FALSE(run_parser(format, bytes, v)) << c.file;
    }
  }
}

// Files that fit two formats: the first in the fixed order wins.
TEST(parse_text, dispatch_order) {
  const struct {
    const char *file;
    parse_format_t later;  // also recognises the file, with another view
    test_expect later_view;
    test_expect view;
  } cases[] = {
      {"ppar_both.par", parse_ppar_center, {"0", "0", "1", 53}, {"-0.5", "0", "1.5", 53}},
      {"mdz_all_keys.mdz", parse_mdz_center, {"-0.75", "0.125", "2", 53}, {"0", "0.5", "1", 120}},
  };
  for (const auto &c : cases) {
    std::string bytes = fixture_bytes(c.file);
    test_view later, dispatched;
    ASSERT_TRUE(run_parser(c.later, bytes, later)) << c.file;
    expect_view(later, c.later_view, c.file);
    ASSERT_TRUE(run_parser(parse, bytes, dispatched)) << c.file;
    expect_view(dispatched, c.view, c.file);
  }
}

// A line end style or a byte-order mark changes nothing, not even the
// precision: the view from each variant equals the Unix one exactly.
TEST(parse_text, line_end_variants_equal_unix) {
  test_view unix_view;
  ASSERT_TRUE(run_parser(parse, fixture_bytes("kfr_unix.kfr"), unix_view));
  for (const char *file : {"kfr_windows.kfr", "kfr_bom.kfr"}) {
    test_view v;
    ASSERT_TRUE(run_parser(parse, fixture_bytes(file), v)) << file;
    EXPECT_TRUE(mpfr_equal_p(v.cx, unix_view.cx)) << file;
    EXPECT_TRUE(mpfr_equal_p(v.cy, unix_view.cy)) << file;
    EXPECT_TRUE(mpfr_equal_p(v.cz, unix_view.cz)) << file;
  }
}

// The mdz precision comes from the file: every value MPFR accepts up to the
// bound is used as it stands; beyond it, or below MPFR's minimum, the file
// fails before any value reaches MPFR.
TEST(parse_text, mdz_precision_bounds) {
  const struct {
    long long precision;
    bool ok;
  } cases[] = {{MPFR_PREC_MIN, true},         {53, true},
               {parse_precision_max, true},   {parse_precision_max + 1, false},
               {MPFR_PREC_MIN - 1, false},    {-1, false},
               {(long long) 1 << 40, false}};
  for (const auto &c : cases) {
    std::string text = "precision " + std::to_string(c.precision) +
                       "\naspect 1\nxmin -1\nxmax 1\nymax 0.5\n";
    test_view v;
    EXPECT_EQ(run_parser(parse_mdz_corners, text, v), c.ok) << c.precision;
    if (c.ok) expect_view(v, {"0", "-0.5", "1", (mpfr_prec_t) c.precision}, text);
  }
}

// A centre needs at most parse_precision_max bits: the deepest radius that
// still fits loads at the precision it asks for.
TEST(parse_text, deepest_view_within_bound) {
  test_view v;
  ASSERT_TRUE(run_parser(parse, "r=-0.75\ni=0.1\ns=1e-315000\n", v));
  EXPECT_EQ(mpfr_get_prec(v.cx), precision_for_radius(v.cz));
  EXPECT_LE(mpfr_get_prec(v.cx), parse_precision_max);
  EXPECT_GT(mpfr_get_prec(v.cx), 1000000);
}

// Tokens as long as the whole line must be read without overrunning any
// buffer (the AddressSanitizer run checks this) and still give the view.
TEST(parse_text, tokens_as_long_as_the_line) {
  const std::string zeros(100000, '0');
  const struct {
    std::string text;
    parse_format_t format;
  } cases[] = {
      {"P6\n# vastelorbium -0.75" + zeros + " + 0.125" + zeros + " i @ 1.5" + zeros + "\n",
       parse_ppm},
      {"-0.75" + zeros + " +\n0.125" + zeros + " i\n1.5" + zeros + " @\n", parse_mm},
      {"corners=-2." + zeros + "/1/-1.5/1.5" + zeros + "\n", parse_ppar_corners},
  };
  for (const auto &c : cases) {
    test_view v;
    ASSERT_TRUE(run_parser(c.format, c.text, v));
    if (c.format == parse_ppar_corners)
      expect_view(v, {"-0.5", "0", "1.5", 53}, "corners");
    else
      expect_view(v, {"-0.75", "0.125", "1.5", 53}, c.text.substr(0, 20));
  }
  // A single token that fills the line (no pattern match) is refused safely.
  test_view v;
  EXPECT_FALSE(run_parser(parse, "P6\n# vastelorbium" + zeros + "\n", v));
}

// A view this program writes into its PPM header reads back exactly, even
// at a depth where the centre needs hundreds of bits.
TEST(parse_text, ppm_round_trip) {
  mpfr_temp radius(53), x(400), y(400);
  mpfr_set_str(radius, "3.5e-110", 10, MPFR_RNDN);
  int p = precision_for_radius(radius);
  mpfr_set_prec(x, p);
  mpfr_set_prec(y, p);
  mpfr_set_str(x, "-1.7400623825793399052208441670658728", 10, MPFR_RNDN);
  mpfr_set_str(y, "0.0281753397792110489924115211443195", 10, MPFR_RNDN);
  mpfr_div_ui(y, y, 3, MPFR_RNDN);  // every bit in use
  char *comment = nullptr;
  mpfr_asprintf(&comment, "# vastelorbium %Re + %Re i @ %Re\n",
                (mpfr_ptr) x, (mpfr_ptr) y, (mpfr_ptr) radius);
  std::string text = std::string("P6\n") + comment + "# software vastelorbium\n1 1\n255\n";
  mpfr_free_str(comment);
  test_view v;
  ASSERT_TRUE(run_parser(parse, text, v));
  EXPECT_EQ(mpfr_get_prec(v.cx), p);
  EXPECT_TRUE(mpfr_equal_p(v.cx, x));
  EXPECT_TRUE(mpfr_equal_p(v.cy, y));
  EXPECT_TRUE(mpfr_equal_p(v.cz, radius));
}

}  // namespace

// A centre that is not a finite number is no view, whatever the format.
TEST(parse_text, centre_must_be_finite) {
  const char *const files[] = {
      "Re: nan\nIm: 0\nZoom: 1\n",
      "r=0\ni=inf\ns=2\n",
      "-inf +\n0 i\n2 @\n",
  };
  for (const char *text : files) {
    test_view v;
    EXPECT_FALSE(parse(text, (int) strlen(text), v.cx, v.cy, v.cz)) << text;
  }
  const char *good = "Re: -0.75\nIm: 0\nZoom: 1\n";
  test_view v;
  EXPECT_TRUE(parse(good, (int) strlen(good), v.cx, v.cy, v.cz));
}
