// Option values and mistyped options: the shared number readers refuse what
// is not a number instead of reading it as 0, and an argument that looks
// like an option gets the nearest known one suggested.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "capture_log.h"
#include "startup.h"

namespace {

TEST(options_numbers, reals) {
  const struct {
    const char *text;
    bool finite;
    bool ok;
    double value;
    const char *log;
  } cases[] = {
      {"1.5", true, true, 1.5, ""},
      {" -2e-3 ", true, true, -2e-3, ""},
      {"0x10", true, true, 16, ""},
      {"inf", false, true, INFINITY, ""},
      {"abc", true, false, 0, "FATAL\t--weight: not a number: abc\n"},
      {"", true, false, 0, "FATAL\t--weight: not a number: \n"},
      {"2s", false, false, 0, "FATAL\t--weight: not a number: 2s\n"},
      {"nan", true, false, 0, "FATAL\t--weight: not a finite number: nan\n"},
      {"nan", false, false, 0, "FATAL\t--weight: not a finite number: nan\n"},
      {"-inf", true, false, 0, "FATAL\t--weight: not a finite number: -inf\n"},
      {"1e999", true, false, 0, "FATAL\t--weight: not a finite number: 1e999\n"},
  };
  for (const auto &c : cases) {
    capture_log log;
    double value = 7;
    EXPECT_EQ(startup_read_real("--weight", c.text, c.finite, &value), c.ok) << c.text;
    EXPECT_EQ(log.text(), c.log) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 7) << c.text;  // untouched on failure
  }
}

TEST(options_numbers, whole_numbers) {
  const struct {
    const char *text;
    bool ok;
    int value;
    const char *log;
  } cases[] = {
      {"3", true, 3, ""},
      {"-1", true, -1, ""},
      {"2147483647", true, 2147483647, ""},
      {"2.5", false, 0, "FATAL\t--slice: not a whole number: 2.5\n"},
      {"four", false, 0, "FATAL\t--slice: not a whole number: four\n"},
      {"2147483648", false, 0, "FATAL\t--slice: number out of range: 2147483648\n"},
      {"-99999999999999999999", false, 0,
       "FATAL\t--slice: number out of range: -99999999999999999999\n"},
  };
  for (const auto &c : cases) {
    capture_log log;
    int value = 7;
    EXPECT_EQ(startup_read_int("--slice", c.text, &value), c.ok) << c.text;
    EXPECT_EQ(log.text(), c.log) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 7) << c.text;
  }
}

TEST(options_suggest, nearest_option) {
  const struct {
    const char *typed;
    const char *expected;  // null: nothing close enough
  } cases[] = {
      {"--one-shoot", "--one-shot"}, {"--sizee", "--size"},   {"--sharpnes", "--sharpness"},
      {"--verbsoe", "--verbose"},    {"--no-glicth", "--no-glitch"}, {"--one", "--one-shot"},
      {"--geomtery", "--geometry"},  {"--fast", nullptr},     {"--completely-different", nullptr},
  };
  for (const auto &c : cases) {
    const char *got = startup_closest_option(c.typed);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.typed;
    else
      EXPECT_EQ(got, nullptr) << c.typed << " gave " << got;
  }
}

// The usage text, as print_usage writes it to standard output.
std::string usage_text() {
  fflush(stdout);
  FILE *tmp = tmpfile();
  int saved = dup(1);
  dup2(fileno(tmp), 1);
  print_usage("vastelorbium");
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string s;
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) s.append(buf, n);
  fclose(tmp);
  return s;
}

// Every option the usage lists can be suggested: one slip away from it, the
// option itself comes back. This catches an option added to the parser and
// the usage but not to the suggestion list.
TEST(options_suggest, every_listed_option_is_known) {
  std::string usage = usage_text();
  std::set<std::string> names;
  for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < usage.size() && (islower((unsigned char) usage[end]) || usage[end] == '-')) ++end;
    if (end > at + 2) names.insert(usage.substr(at, end - at));
  }
  ASSERT_GT(names.size(), 15u) << usage;
  for (const std::string &name : names) {
    std::string typo = name + "x";
    const char *got = startup_closest_option(typo.c_str());
    EXPECT_STREQ(got, name.c_str()) << typo;
  }
}

TEST(options_suggest, hint_after_failure) {
  const struct {
    const char *unknown;
    const char *log;
  } cases[] = {
      {"--one-shoot", "NOTICE\t--one-shoot is not a known option; did you mean --one-shot?\n"},
      {"--fast", "NOTICE\t--fast is not a known option; --help lists them\n"},
      {nullptr, ""},
  };
  for (const auto &c : cases) {
    options o;
    options_defaults(&o);
    o.unknown_option = c.unknown;
    capture_log log;
    startup_hint_unknown_option(&o);
    EXPECT_EQ(log.text(), c.log);
  }
}

}  // namespace
