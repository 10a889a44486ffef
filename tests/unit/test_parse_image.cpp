// Views read out of image files: PNG text chunks (with the chunk CRC) and
// the fractint block of GIF files. The files are built here from their
// byte layout, so each case shows exactly which bytes it changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "crc.h"
#include "parse.h"
#include "parse_gif.h"
#include "parse_png.h"
#include "parse_support.h"

namespace {


const test_expect kDefaultView = {"-0.75", "0.125", "1.5", 53};

TEST(crc, known_values_and_running_updates) {
  const unsigned char iend[] = {'I', 'E', 'N', 'D'};
  EXPECT_EQ(crc(iend, 4), 0xAE426082u);
  const unsigned char digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc(digits, 9), 0xCBF43926u);
  EXPECT_EQ(crc(digits, 0), 0u);
  // A running CRC over pieces equals the CRC of the whole.
  uint32_t c = update_crc(0xffffffffu, digits, 4);
  c = update_crc(c, digits + 4, 5);
  EXPECT_EQ(c ^ 0xffffffffu, 0xCBF43926u);
}

struct png_case {
  const char *what;
  std::vector<std::string> chunks;
  bool ok;
  test_expect view;
};

TEST(parse_png, text_chunks) {
  const std::string title = "-0.75 + 0.125 i @ 1.5";
  const std::string software = "vastelorbium";
  const std::string nul(1, '\0');
  const png_case cases[] = {
      {"software then title", {png_text("Software", software), png_text("Title", title)}, true,
       kDefaultView},
      {"title then software", {png_text("Title", title), png_text("Software", software)}, true,
       kDefaultView},
      {"the first title is used",
       {png_text("Title", title), png_text("Title", "1 + 1 i @ 1"), png_text("Software", software)},
       true, kDefaultView},
      {"title text ends at a NUL byte",
       {png_text("Software", software), png_text("Title", title + nul + " junk")}, true,
       kDefaultView},
      {"deep title", {png_text("Software", software), png_text("Title", "-1.25 + 0.5 i @ 1e-100")},
       true, {"-1.25", "0.5", "1e-100", 349}},
      {"other software", {png_text("Software", "someone else"), png_text("Title", title)}, false, {}},
      {"software longer", {png_text("Software", software + "!"), png_text("Title", title)}, false,
       {}},
      {"software shorter", {png_text("Software", "vastelorbiu"), png_text("Title", title)}, false,
       {}},
      {"no title", {png_text("Software", software), png_text("Comment", title)}, false, {}},
      {"no software", {png_text("Title", title)}, false, {}},
      {"keywords in a chunk of another type",
       {png_chunk("zTXt", "Software" + nul + software), png_text("Title", title)}, false, {}},
      {"keyword without its NUL",
       {png_chunk("tEXt", "Software"), png_chunk("tEXt", "Soft"), png_chunk("tEXt", ""),
        png_text("Title", title)},
       false, {}},
      {"title not in the pattern", {png_text("Software", software), png_text("Title", "a view")},
       false, {}},
      {"title with an invalid radius",
       {png_text("Software", software), png_text("Title", "-0.75 + 0 i @ -2")}, false, {}},
  };
  for (const png_case &c : cases) {
    test_view v;
    log_capture log;
    EXPECT_EQ(run_parser(parse_png, png_file(c.chunks), v), c.ok) << c.what;
    EXPECT_EQ(log.text(), "") << c.what;
    if (c.ok) expect_view(v, c.view, c.what);
  }
}

TEST(parse_png, wrong_crc_warns_and_still_loads) {
  std::string title = png_text("Title", "-0.75 + 0.125 i @ 1.5", true);
  std::string file = png_file({png_text("Software", "vastelorbium"), title});
  // The stored CRC is the last four bytes of the chunk; the builder flipped
  // one bit of the right one.
  uint32_t stored = 0;
  for (int k = 0; k < 4; k++)
    stored = (stored << 8) | (unsigned char) title[title.size() - 4 + k];
  char expected[64];
  snprintf(expected, sizeof expected, "WARN\tPNG CRC mismatch: %08x %08x\n",
           stored ^ 0x00010000u, stored);
  test_view v;
  log_capture log;
  ASSERT_TRUE(run_parser(parse_png, file, v));
  EXPECT_EQ(log.text(), expected);
  expect_view(v, kDefaultView, "wrong crc");
}

// Cut anywhere, the file never reads past its end; it loads only when both
// text chunks are whole, and a cut inside a chunk is reported.
TEST(parse_png, every_truncation) {
  std::string software = png_text("Software", "vastelorbium");
  std::string title = png_text("Title", "-0.75 + 0.125 i @ 1.5");
  std::string file = png_file({title, software});
  size_t needed = file.find(software) + software.size();
  for (size_t cut = 0; cut < file.size(); cut++) {
    test_view v;
    log_capture log;
    bool ok = run_parser(parse_png, file.substr(0, cut), v);
    EXPECT_EQ(ok, cut >= needed) << cut;
    if (cut < needed && cut >= 8) {
      // Past the signature every cut either falls inside a chunk or leaves
      // fewer than four bytes after the last whole one.
      size_t pos = 8;
      while (pos + 12 <= cut) {
        uint32_t len = 0;
        for (int k = 0; k < 4; k++) len = (len << 8) | (unsigned char) file[pos + k];
        if (pos + 12 + len > cut) break;
        pos += 12 + len;
      }
      EXPECT_EQ(log.text(), cut - pos >= 4 ? "WARN\tPNG truncated?\n" : "") << cut;
    }
  }
}

// A chunk length near 2^32 must not wrap the bounds check (length + 12
// wraps to 0 for 0xFFFFFFF4 in 32 bits) and must not be read.
TEST(parse_png, chunk_length_near_two_to_the_32) {
  const uint32_t lengths[] = {0xFFFFFFFFu, 0xFFFFFFF4u, 0xFFFFFFF3u, 0xFFFFFFF0u,
                              0x80000000u, 0x7FFFFFFFu};
  for (uint32_t len : lengths) {
    std::string file = png_file({png_text("Software", "vastelorbium")});
    file.resize(file.size() - 12);  // drop IEND
    file += be32(len) + "tEXtTitle" + std::string(1, '\0') + "-0.75 + 0.125 i @ 1.5";
    file += be32(0);
    test_view v;
    log_capture log;
    EXPECT_FALSE(run_parser(parse_png, file, v)) << std::hex << len;
    EXPECT_EQ(log.text(), "WARN\tPNG truncated?\n") << std::hex << len;
  }
}

TEST(parse_png, signature) {
  std::string file = png_file({png_text("Software", "vastelorbium"),
                               png_text("Title", "-0.75 + 0.125 i @ 1.5")});
  for (size_t cut : {0, 1, 7}) {
    test_view v;
    EXPECT_FALSE(run_parser(parse_png, file.substr(0, cut), v)) << cut;
  }
  file[1] = 'Q';
  test_view v;
  EXPECT_FALSE(run_parser(parse_png, file, v));
}

struct gif_case {
  const char *what;
  std::string file;
  bool ok;
  test_expect view;
};

const gif_info kWhole0 = {0, -2, 1, -1.5, 1.5};
const gif_info kWhole4 = {4, -2, 1, -1.5, 1.5};
const gif_info kWhole1 = {1, -2, 1, -1.5, 1.5};

TEST(parse_gif, fractint_blocks) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string other_block = std::string(1, '\x05') + "hello";
  const std::string type1_extension = gif_file({gif_info_block(kWhole1)});
  const gif_case cases[] = {
      {"type 0", gif_file({gif_info_block(kWhole0)}), true, {"-0.5", "0", "1.5", 53}},
      {"type 4", gif_file({gif_info_block(kWhole4)}), true, {"-0.5", "0", "1.5", 53}},
      {"type 1", type1_extension, false, {}},
      {"zero height", gif_file({gif_info_block({0, -2, 1, 0.25, 0.25})}), false, {}},
      {"inverted height", gif_file({gif_info_block({0, -2, 1, 1.5, -1.5})}), true,
       {"-0.5", "0", "1.5", 53}},
      // An infinite height is not a radius.
      {"overflowing height", gif_file({gif_info_block({0, -2, 1, -1e308, 1e308})}), false, {}},
      {"infinite corner", gif_file({gif_info_block({0, -2, 1, -1.5, inf})}), false, {}},
      {"NaN corner", gif_file({gif_info_block({0, -2, 1, nan, 1.5})}), false, {}},
      {"information after another sub-block",
       gif_file({other_block, gif_info_block(kWhole0)}), true, {"-0.5", "0", "1.5", 53}},
      {"second extension after a skipped one",
       type1_extension + gif_file({gif_info_block(kWhole4)}).substr(6), true,
       {"-0.5", "0", "1.5", 53}},
      {"not a GIF", "GIX" + gif_file({gif_info_block(kWhole0)}).substr(3), false, {}},
      {"no identifier", gif_file({gif_info_block(kWhole0)}).replace(16, 11, "fractint002"), false,
       {}},
  };
  for (const gif_case &c : cases) {
    test_view v;
    EXPECT_EQ(run_parser(parse_gif, c.file, v), c.ok) << c.what;
    if (c.ok) expect_view(v, c.view, c.what);
  }
}

// A block cut short by the end of the file is never read: the view loads
// only when every field of the block lies inside the file with a byte to
// spare, and no cut reads past the end.
TEST(parse_gif, block_cut_short) {
  std::string file = gif_file({gif_info_block(kWhole0)});
  size_t block = file.find("fractint001") + 11;
  for (size_t cut = 0; cut < file.size(); cut++) {
    test_view v;
    EXPECT_EQ(run_parser(parse_gif, file.substr(0, cut), v), cut >= block + 82) << cut;
  }
}

// A file made of nothing but identifiers makes every walk run through the
// whole file; the walks share their sub-blocks, so this stays fast.
TEST(parse_gif, many_identifiers_stay_linear) {
  std::string file = "GIF89a";
  while (file.size() < (4u << 20)) file += "fractint001";
  test_view v;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_parser(parse_gif, file, v));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
}

// The committed PNG and GIF fixtures (also the fuzzer's seeds) load through
// the full dispatch.
TEST(parse_image, committed_fixtures) {
  const struct {
    const char *file;
    test_expect view;
  } cases[] = {{"vastelorbium.png", kDefaultView}, {"fractint.gif", {"-0.5", "0", "1.5", 53}}};
  for (const auto &c : cases) {
    test_view v;
    log_capture log;
    ASSERT_TRUE(load_parameter_file((kDir + c.file).c_str(), v.cx, v.cy, v.cz)) << c.file;
    expect_view(v, c.view, c.file);
  }
}

}  // namespace
