// Parameter files as people have them: the classic layout of entries with
// indented keys, comments and continued lines, several fractal types in one
// file and entries picked by name; XaoS position files; and the reasons
// given when a file cannot be used.
#include <gtest/gtest.h>

#include <string>

#include "parse.h"
#include "parse_ppar.h"
#include "parse_support.h"
#include "parse_xaos.h"

namespace {

// Runs the whole dispatch with a request, the way the loader does.
bool run_request(const std::string &bytes, const parse_request &request, std::string *why,
                 test_view &v) {
  return parse_with(bytes.c_str(), (int) bytes.size(), request, why, v.cx, v.cy, v.cz);
}

// The deep entry of the collection: both centre parts are continued in the
// middle of their digits, and the radius of 1e-20 needs 83 bits.
const test_expect kSeahorse = {"-0.7435431234567890123456789", "0.131287654321098765432109",
                               "1e-20", 83};

struct classic_case {
  const char *file;
  const char *entry;  // --entry, or null
  bool ok;
  test_expect view;
  const char *log;  // exact log at INFO
  const char *why;  // reason when it fails
};

const classic_case kClassicCases[] = {
    {"ppar_classic.par", nullptr, true, kSeahorse,
     "INFO\tskipping parameter entry Julia_first: type julia is not the Mandelbrot set\n", ""},
    // CRLF line ends read the same, continuations included.
    {"ppar_classic_crlf.par", nullptr, true, kSeahorse,
     "INFO\tskipping parameter entry Julia_first: type julia is not the Mandelbrot set\n", ""},
    // Names match without regard to case; a named entry skips nothing.
    {"ppar_classic.par", "whole_SET", true, {"-0.5", "0", "1.5", 53}, "", ""},
    {"ppar_classic.par", "Lambda_last", false, {}, "",
     "entry Lambda_last is of type lambda, not the Mandelbrot set (mandel or mandelfp)"},
    {"ppar_classic.par", "Mandel_missing", false, {}, "",
     "no entry named Mandel_missing; the entries are: Julia_first, Seahorse_deep, Whole_set, "
     "Lambda_last"},
    {"ppar_classic_others.par", nullptr, false, {},
     "INFO\tskipping parameter entry Dragon: type julia is not the Mandelbrot set\n"
     "INFO\tskipping parameter entry Spiral: type lambda is not the Mandelbrot set\n",
     "the parameter file holds only other fractal types than the Mandelbrot set (mandel or "
     "mandelfp): Dragon (julia), Spiral (lambda)"},
    // The extra center-mag fields load their centre and magnification.
    {"ppar_classic_rotated.par", nullptr, true, {"-0.75", "0.125", "2", 53},
     "WARN\tentry Tilted_centre: center-mag rotation 30 and skew 0 are not supported; loading "
     "the view unrotated\n",
     ""},
    {"ppar_classic_rotated.par", "Tilted_corners", true, {"-0.5", "0", "1.5", 53},
     "WARN\tentry Tilted_corners: the third corner -1.8/-1.6 shows a rotated or skewed view; "
     "loading it unrotated\n",
     ""},
    {"ppar_classic_rotated.par", "Square_corners", true, {"-0.5", "0", "1.5", 53}, "", ""},
    // An entry that is nobody's view.
    {nullptr, nullptr, false, {}, "", "entry Empty has neither corners= nor center-mag="},
};

// A file of many entries names only the first few when the one asked for
// is missing.
TEST(parse_classic, missing_entry_lists_a_few) {
  std::string text;
  for (int k = 0; k < 1000; ++k) text += "E" + std::to_string(k) + " { type=julia }\n";
  parse_request request;
  request.entry = "Mandel";
  test_view v;
  std::string why;
  EXPECT_FALSE(run_request(text, request, &why, v));
  EXPECT_EQ(why, "no entry named Mandel; the entries are: E0, E1, E2, E3, E4, E5, E6, E7, ...");
}

TEST(parse_classic, entries_types_and_names) {
  for (const classic_case &c : kClassicCases) {
    std::string bytes = c.file ? fixture_bytes(c.file) : "Empty { type=mandel maxiter=100 }\n";
    std::string what = std::string(c.file ? c.file : "inline") + " " + (c.entry ? c.entry : "");
    ASSERT_FALSE(bytes.empty()) << what;
    parse_request request;
    request.entry = c.entry;
    capture_log log(LOG_INFO);
    test_view v;
    std::string why = "untouched";
    EXPECT_EQ(run_request(bytes, request, &why, v), c.ok) << what;
    EXPECT_EQ(log.text(), c.log) << what;
    if (c.ok)
      expect_view(v, c.view, what);
    else
      EXPECT_EQ(why, c.why) << what;
  }
}

// Each piece of the layout on its own, in files of one unnamed entry as
// well as inside braces.
TEST(parse_classic, layout) {
  const struct {
    const char *text;
    bool ok;
    test_expect view;
  } cases[] = {
      // Keys after other keys and after indentation.
      {"  reset=2004 type=mandel center-mag=-0.75/0.125/0.5 maxiter=512\n", true,
       {"-0.75", "0.125", "2", 53}},
      {"\tcorners=-2/1/-1.5/1.5 maxiter=512 center-mag=0/0/1\n", true, {"-0.5", "0", "1.5", 53}},
      // A key glued to another word is no key.
      {"xcorners=-2/1/-1.5/1.5\n", false, {}},
      // A comment hides what follows it, keys included.
      {"; corners=-2/1/-1.5/1.5\n", false, {}},
      {"center-mag=-0.75/0.125/0.5 ; corners=-2/1/-1.5/1.5\n", true, {"-0.75", "0.125", "2", 53}},
      // Continuation: no backslash and no leading white space survive, and
      // white space after the backslash is allowed.
      {"corners=-2/1/-1.\\  \n      5/1.5\n", true, {"-0.5", "0", "1.5", 53}},
      {"Name {\n corners=-2/1/\\\n\t-1.5/1.5 }\n", true, {"-0.5", "0", "1.5", 53}},
      // A whole entry on one line, and a second one after its brace.
      {"A { type=julia corners=0/1/0/1 } B { corners=-2/1/-1.5/1.5 }\n", true,
       {"-0.5", "0", "1.5", 53}},
      // An entry left open at the end still counts.
      {"Open {\n center-mag=-0.75/0.125/0.5\n", true, {"-0.75", "0.125", "2", 53}},
      // Type names are not case-sensitive.
      {"X { type=MANDELFP center-mag=-0.75/0.125/0.5 }\n", true, {"-0.75", "0.125", "2", 53}},
      {"X { type=mandel3 center-mag=-0.75/0.125/0.5 }\n", false, {}},
  };
  for (const auto &c : cases) {
    test_view v;
    std::string why;
    EXPECT_EQ(run_request(c.text, parse_request(), &why, v), c.ok) << c.text;
    if (c.ok) expect_view(v, c.view, c.text);
  }
}

// A value continued inside a number reads exactly like the same value on
// one line, down to the last bit at a depth that needs hundreds of bits.
TEST(parse_classic, continuation_equals_one_line) {
  const std::string digits = "0.13128765432109876543210987654321098765432109876543210987654321";
  const std::string one = "center-mag=-1.74/" + digits + "/1e60\n";
  const std::string split = "center-mag=-1.74/" + digits.substr(0, 30) + "\\\r\n    " +
                            digits.substr(30) + "/1e60\r\n";
  test_view a, b;
  ASSERT_TRUE(run_parser(parse_ppar_center, one, a));
  ASSERT_TRUE(run_parser(parse_ppar_center, split, b));
  EXPECT_GT(mpfr_get_prec(a.cy), 200);
  EXPECT_TRUE(mpfr_equal_p(a.cx, b.cx));
  EXPECT_TRUE(mpfr_equal_p(a.cy, b.cy));
  EXPECT_TRUE(mpfr_equal_p(a.cz, b.cz));
}

struct xaos_case {
  const char *file;
  double aspect;
  bool ok;
  test_expect view;
  const char *log;
  const char *why;
};

const xaos_case kXaosCases[] = {
    // The imaginary part changes sign; a square rectangle in a wide picture
    // is fitted by its height.
    {"xaos_mandel.xpf", 16.0 / 9.0, true,
     {"0.26294324588", "0.0024215732998", "3.31912320565e-7", 53}, "", ""},
    // The last view counts, after an initstate undid the formula; the
    // 4 x 1 rectangle is fitted by its width.
    {"xaos_wide.xpf", 16.0 / 9.0, true, {"-0.5", "-0.25", "1.125", 53}, "", ""},
    // In a square picture the same rectangle needs half its width.
    {"xaos_wide.xpf", 1.0, true, {"-0.5", "-0.25", "2", 53}, "", ""},
    {"xaos_rotated.xpf", 16.0 / 9.0, true, {"-0.75", "-0.1", "0.5", 53},
     "WARN\tthe XaoS position is rotated by 45 degrees; loading it unrotated\n", ""},
    {"xaos_newton.xpf", 16.0 / 9.0, false, {}, "",
     "the XaoS position file shows the formula 'newton, not the Mandelbrot set ('mandel)"},
    {"xaos_julia.xpf", 16.0 / 9.0, false, {}, "",
     "the XaoS position file shows a Julia set ((julia #t)), not the Mandelbrot set"},
};

TEST(parse_xaos, position_files) {
  for (const xaos_case &c : kXaosCases) {
    std::string bytes = fixture_bytes(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    parse_request request;
    request.aspect = c.aspect;
    capture_log log(LOG_INFO);
    test_view v;
    std::string why;
    EXPECT_EQ(run_request(bytes, request, &why, v), c.ok) << c.file;
    EXPECT_EQ(log.text(), c.log) << c.file;
    if (c.ok)
      expect_view(v, c.view, c.file);
    else
      EXPECT_EQ(why, c.why) << c.file;
  }
}

// Forms that are no usable view are passed over; a file without one is
// no position file at all, and says nothing about why.
TEST(parse_xaos, malformed_views) {
  const struct {
    const char *text;
    bool ok;
  } cases[] = {
      {"(view 1 2 3)", false},
      {"(view 1 2 3 4 5)", false},
      {"(view a b c d)", false},
      {"(view 0 0 0 0)", false},
      {"(view 0 0 -1 -1)", false},
      {"(view 0 0 nan 1)", false},
      {"(view 0 0 1 1", false},
      {"(view 0 0 1 1)(view 0 0 1)", true},  // the last usable one
      {"(view (0) 0 1 1)", false},
  };
  for (const auto &c : cases) {
    test_view v;
    std::string why;
    EXPECT_EQ(run_request(c.text, parse_request(), &why, v), c.ok) << c.text;
    EXPECT_EQ(why, "") << c.text;
  }
}

// A name given for a file that has no entries loads the file all the same
// and says the name went unused.
TEST(parse_classic, entry_name_for_a_file_without_entries) {
  const struct {
    const char *file;
    const char *entry;
    std::string log;
  } cases[] = {
      {"kfr_unix.kfr", "Foo",
       "NOTICE\tloaded parameter file: " + kDir + "kfr_unix.kfr\nWARN\t--entry Foo ignored: " + kDir +
           "kfr_unix.kfr has no entries to choose from\n"},
      {"ppar_classic.par", "Whole_set", "NOTICE\tloaded parameter file: " + kDir + "ppar_classic.par\n"},
  };
  for (const auto &c : cases) {
    parse_request request;
    request.entry = c.entry;
    capture_log log;
    test_view v;
    EXPECT_TRUE(load_parameter_file((kDir + c.file).c_str(), v.cx, v.cy, v.cz, &request)) << c.file;
    EXPECT_EQ(log.text(), c.log);
  }
}

// Text taken from a file cannot forge log lines.
TEST(parse_classic, names_are_printable_in_messages) {
  std::string text = "Evil\x1b[2J\x0b { type=julia corners=0/1/0/1 }\n";
  capture_log log(LOG_INFO);
  test_view v;
  std::string why;
  EXPECT_FALSE(run_request(text, parse_request(), &why, v));
  EXPECT_EQ(log.text(),
            "INFO\tskipping parameter entry Evil?[2J?: type julia is not the Mandelbrot set\n");
}

}  // namespace
