// Palettes: the built-ins, the palette file format and its errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "palette.h"

namespace {

// Index 0 is pinned to "classic" with exact values: a single white stop and an orange interior.
// The loop then holds each built-in to what lookup needs, at least one stop, a positive period and
// a name of its own.
TEST(palette, builtins_start_with_the_classic_look) {
  ASSERT_GE(palette_builtin_count(), 4);
  const palette *classic = palette_builtin(0);
  EXPECT_STREQ(classic->name, "classic");
  EXPECT_EQ(palette_find("classic"), classic);
  ASSERT_EQ(classic->n, 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(classic->stops[0][c], 1.0f);
  EXPECT_EQ(classic->interior[0], 1.0f);
  EXPECT_EQ(classic->interior[1], 0.7f);
  EXPECT_EQ(classic->interior[2], 0.0f);
  std::set<std::string> names;
  for (int i = 0; i < palette_builtin_count(); ++i) {
    const palette *p = palette_builtin(i);
    EXPECT_GE(p->n, 1) << p->name;
    EXPECT_GT(p->period, 0) << p->name;
    // insert() reports false for a name already in the set. With a duplicate, palette_find could
    // return only one of the two, and the pointer check below would fail for the other.
    EXPECT_TRUE(names.insert(p->name).second) << "two palettes named " << p->name;
    EXPECT_EQ(palette_find(p->name), p);
  }
  EXPECT_EQ(palette_find("no such palette"), nullptr);
  // Valid indices end at count - 1; the count itself must give null.
  EXPECT_EQ(palette_builtin(palette_builtin_count()), nullptr);
}

TEST(palette, file_format) {
  // One text mixes the accepted variations: comments on their own line and after a value, a blank
  // line, leading spaces and a tab, trailing blanks, a CRLF ending and mixed-case hex.
  const std::string text =
      "# sunset, three colours\n"
      "period 12.5   # iterations per cycle\n"
      "\n"
      "  interior 102030\n"
      "ff0000\r\n"
      "\tFFa500  \n"
      "000080 # blue\n";
  palette p;
  std::string error;
  ASSERT_TRUE(palette_parse(text, "sunset.txt", &p, &error)) << error;
  EXPECT_STREQ(p.name, "sunset.txt");
  EXPECT_EQ(p.period, 12.5f);
  ASSERT_EQ(p.n, 3);
  // The stops come back in file order and in lower case, so FFa500 reads ffa500.
  EXPECT_EQ(palette_stops_text(&p), "ff0000 ffa500 000080");
  EXPECT_EQ(palette_hex(p.interior), "102030");
  // Without period and interior: 32 iterations a cycle, black inside.
  ASSERT_TRUE(palette_parse("abcdef\n", "one", &p, &error)) << error;
  EXPECT_EQ(p.period, 32.0f);
  EXPECT_EQ(palette_hex(p.interior), "000000");
  EXPECT_EQ(palette_stops_text(&p), "abcdef");
}

TEST(palette, file_errors_name_the_line) {
  std::string many;
  // The <= writes one line more than PALETTE_MAX_STOPS: with 64 allowed, the 65th line is the one
  // reported.
  for (int i = 0; i <= PALETTE_MAX_STOPS; ++i) many += "808080\n";
  const struct {
    std::string text, error;
  } cases[] = {
      {"", "no colours"},
      {"# only a comment\n", "no colours"},
      {"ff00\n", "line 1: expected RRGGBB, \"period N\" or \"interior RRGGBB\""},
      {"ff0000\nfg0000\n", "line 2: expected RRGGBB, \"period N\" or \"interior RRGGBB\""},
      {"ff0000 00ff00\n", "line 1: expected RRGGBB, \"period N\" or \"interior RRGGBB\""},
      {"period 0\nff0000\n", "line 1: period must be a positive number"},
      {"period -3\nff0000\n", "line 1: period must be a positive number"},
      {"period nan\nff0000\n", "line 1: period must be a positive number"},
      {"period 4x\nff0000\n", "line 1: period must be a positive number"},
      {"ff0000\ninterior blue\n", "line 2: interior colour must be RRGGBB"},
      {many, "line 65: more than 64 colours"},
  };
  for (const auto &c : cases) {
    // Starting from a filled palette makes a partial write visible: the name must still be the
    // built-in's after the failure.
    palette p = *palette_builtin(1);
    std::string error;
    EXPECT_FALSE(palette_parse(c.text, "bad", &p, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_STREQ(p.name, palette_builtin(1)->name) << "a failed read leaves the palette alone";
  }
}

TEST(palette, load_reads_files_and_refuses_large_ones) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/vastelorbium_paletteXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  fputs("period 8\n00ff00\n0000ff\n", f);
  fclose(f);
  palette p;
  std::string error;
  ASSERT_TRUE(palette_load(path, &p, &error)) << error;
  // Dropping five characters removes "/tmp/".
  EXPECT_EQ(std::string(p.name), std::string(path).substr(5));  // the base name
  EXPECT_EQ(p.n, 2);
  // Far more than any palette: refused without being taken in whole.
  f = fopen(path, "w");
  // Each line is 7 bytes: 65536 / 7 + 10 gives 9372 lines, or 65604 bytes, just past the limit.
  for (int i = 0; i < PALETTE_FILE_MAX / 7 + 10; ++i) fputs("ffffff\n", f);
  fclose(f);
  EXPECT_FALSE(palette_load(path, &p, &error));
  EXPECT_EQ(error, "file is larger than 65536 bytes");
  remove(path);
  EXPECT_FALSE(palette_load(path, &p, &error));
  EXPECT_EQ(error, "No such file or directory");
}

TEST(palette, hex_rounds_to_eight_bits) {
  // The inputs cover rounding and clamping: 0.7 * 255 is about 178.5 and gives b3 (179), 0.5 gives
  // 80 (128), while -0.5 and 2 are held to 00 and ff.
  const float a[3] = {1, 0.7f, 0}, b[3] = {-0.5f, 2, 0.5f};
  EXPECT_EQ(palette_hex(a), "ffb300");
  EXPECT_EQ(palette_hex(b), "00ff80");
}

}  // namespace
