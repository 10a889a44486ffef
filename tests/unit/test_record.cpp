// Writing images as P6 PPM and PNG files: layout, row order, the PNG text
// chunks, never overwriting a file, the messages for files that cannot be
// written (with nothing left behind), and recognising a complete file for
// resuming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../cli/png_file.h"
#include "capture_log.h"
#include "record.h"
#include "temp_dir.h"

namespace {


bool exists(const std::string &name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

// A bottom-row-first buffer in which every pixel encodes its own position
// in the picture: red = column, green = row from the top, blue = a tag.
std::vector<unsigned char> test_pixels(int width, int height, unsigned char tag) {
  std::vector<unsigned char> p((size_t) width * height * 3);
  for (int y = 0; y < height; ++y) {       // buffer row, 0 = bottom
    int top_row = height - 1 - y;          // row counted from the top
    for (int x = 0; x < width; ++x) {
      unsigned char *px = &p[((size_t) y * width + x) * 3];
      px[0] = (unsigned char) x;
      px[1] = (unsigned char) top_row;
      px[2] = tag;
    }
  }
  return p;
}

const char comment[] = "# vastelorbium -0.75 + 0 i @ 2\n# software vastelorbium\n";

TEST(record, file_layout_top_row_first_with_tight_rows) {
  temp_dir dir;
  ASSERT_FALSE(dir.path.empty());
  // 1001 is not a multiple of 4: rows must still be exactly 3 * 1001 bytes.
  const struct {
    int width, height;
  } sizes[] = {{1001, 5}, {1280, 720}, {1, 1}, {3, 2}};
  for (const auto &size : sizes) {
    std::string name = dir.file(("image_" + std::to_string(size.width) + ".ppm").c_str());
    std::vector<unsigned char> pixels = test_pixels(size.width, size.height, 7);
    capture_log log;
    ASSERT_TRUE(record_write(name.c_str(), size.width, size.height, comment, pixels.data()));
    EXPECT_EQ(log.text(), "NOTICE\tsaved: " + name + "\n");

    std::string data = read_file(name);
    std::string header = std::string("P6\n") + comment + std::to_string(size.width) + " " +
                         std::to_string(size.height) + "\n255\n";
    ASSERT_EQ(data.size(), header.size() + (size_t) size.width * size.height * 3) << size.width;
    EXPECT_EQ(data.substr(0, header.size()), header);
    const unsigned char *body = (const unsigned char *) data.data() + header.size();
    bool in_place = true;
    for (int row = 0; row < size.height && in_place; ++row)
      for (int x = 0; x < size.width && in_place; ++x) {
        const unsigned char *px = body + ((size_t) row * size.width + x) * 3;
        in_place = px[0] == (unsigned char) x && px[1] == (unsigned char) row && px[2] == 7;
        EXPECT_TRUE(in_place) << size.width << "x" << size.height << " at " << x << "," << row;
      }
  }
}

TEST(record, never_overwrites_a_file) {
  temp_dir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string name = dir.file("shot.ppm");
  std::vector<unsigned char> first = test_pixels(4, 3, 1), second = test_pixels(4, 3, 2),
                             third = test_pixels(4, 3, 3);
  capture_log log;
  ASSERT_TRUE(record_write(name.c_str(), 4, 3, comment, first.data()));
  std::string first_data = read_file(name);
  ASSERT_TRUE(record_write(name.c_str(), 4, 3, comment, second.data()));
  ASSERT_TRUE(record_write(name.c_str(), 4, 3, comment, third.data()));
  EXPECT_EQ(log.text(), "NOTICE\tsaved: " + name + "\n" +
                        "NOTICE\tsaved: " + dir.file("shot-1.ppm") + "\n" +
                        "NOTICE\tsaved: " + dir.file("shot-2.ppm") + "\n");
  // The first file is untouched; each later image is in its own file.
  EXPECT_EQ(read_file(name), first_data);
  std::string second_data = read_file(dir.file("shot-1.ppm"));
  std::string third_data = read_file(dir.file("shot-2.ppm"));
  ASSERT_EQ(second_data.size(), first_data.size());
  ASSERT_EQ(third_data.size(), first_data.size());
  EXPECT_EQ((unsigned char) second_data.back(), 2);
  EXPECT_EQ((unsigned char) third_data.back(), 3);
}

TEST(record, a_file_that_was_there_before_is_kept) {
  temp_dir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string name = dir.file("kept.ppm"), target = dir.file("target");
  { std::ofstream(name) << "precious"; }
  { std::ofstream(target) << "also precious"; }
  // A symbolic link in place of the name is not followed either.
  const std::string link = dir.file("link.ppm");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::vector<unsigned char> pixels = test_pixels(2, 2, 9);
  capture_log log;
  EXPECT_TRUE(record_write(name.c_str(), 2, 2, comment, pixels.data()));
  EXPECT_TRUE(record_write(link.c_str(), 2, 2, comment, pixels.data()));
  EXPECT_EQ(read_file(name), "precious");
  EXPECT_EQ(read_file(target), "also precious");
  EXPECT_EQ(read_file(dir.file("kept-1.ppm")).substr(0, 3), "P6\n");
  EXPECT_EQ(read_file(dir.file("link-1.ppm")).substr(0, 3), "P6\n");
  EXPECT_EQ(log.text(), "NOTICE\tsaved: " + dir.file("kept-1.ppm") + "\n" +
                        "NOTICE\tsaved: " + dir.file("link-1.ppm") + "\n");
}

TEST(record, variant_names_go_before_the_extension) {
  temp_dir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(mkdir(dir.file("a.d").c_str(), 0777), 0);
  const struct {
    const char *name;
    const char *variant;
  } cases[] = {
      {"plain", "plain-1"},
      {"two.dots.ppm", "two.dots-1.ppm"},
      {"a.d/noext", "a.d/noext-1"},  // a dot in the directory is no extension
      {".hidden", ".hidden-1"},
  };
  std::vector<unsigned char> pixels = test_pixels(2, 2, 0);
  for (const auto &c : cases) {
    const std::string name = dir.file(c.name);
    capture_log log;
    ASSERT_TRUE(record_write(name.c_str(), 2, 2, comment, pixels.data())) << c.name;
    ASSERT_TRUE(record_write(name.c_str(), 2, 2, comment, pixels.data())) << c.name;
    EXPECT_EQ(log.text(), "NOTICE\tsaved: " + name + "\nNOTICE\tsaved: " + dir.file(c.variant) + "\n");
  }
}

// Names chosen by the user are never replaced nor varied: a taken name
// fails the save, with the system's reason, and leaves the file as it was.
TEST(record, exclusive_mode_refuses_a_taken_name) {
  temp_dir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string name = dir.file("poster_0000_00_00.ppm");
  std::vector<unsigned char> first = test_pixels(3, 2, 1), second = test_pixels(3, 2, 2);
  capture_log log;
  ASSERT_TRUE(record_write(name.c_str(), 3, 2, comment, first.data(), record_format_ppm, record_exclusive));
  std::string before = read_file(name);
  EXPECT_FALSE(record_write(name.c_str(), 3, 2, comment, second.data(), record_format_ppm, record_exclusive));
  EXPECT_EQ(log.text(), "NOTICE\tsaved: " + name + "\nERROR\terror writing to file: " + name +
                            ": File exists\n");
  EXPECT_EQ(read_file(name), before);
  EXPECT_EQ(dir_entries(dir.path), std::vector<std::string>{"poster_0000_00_00.ppm"});
}

// Runs `f` with the effective user "nobody" when the test runs as root, for
// whom directory permissions would not apply.
template <typename F>
void as_unprivileged(F f) {
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  f();
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }
}

// A file that cannot be created is reported with the name and the system's
// reason, and nothing is left in the directory.
TEST(record, unopenable_file_gives_an_error_and_no_file) {
  temp_dir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // reachable for "nobody" too
  ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0555), 0);
  { std::ofstream(dir.file("plain")) << "x"; }
  const struct {
    std::string name;
    const char *reason;
  } cases[] = {
      {dir.file("missing/dir/image.ppm"), "No such file or directory"},
      {dir.file("plain/image.ppm"), "Not a directory"},
      {dir.file("locked/image.ppm"), "Permission denied"},
  };
  std::vector<unsigned char> pixels = test_pixels(2, 2, 0);
  for (const auto &c : cases) {
    capture_log log;
    bool ok = true;
    as_unprivileged([&] { ok = record_write(c.name.c_str(), 2, 2, comment, pixels.data()); });
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(log.text(), "ERROR\tcouldn't open output file: " + c.name + ": " + c.reason + "\n");
  }
  EXPECT_FALSE(exists(dir.file("missing")));
  EXPECT_EQ(dir_entries(dir.file("locked")), std::vector<std::string>{});
}

// A write that fails part way (here the file size limit, which fails writes
// as a full disk does) leaves no file under the final name and no temporary
// file either, and says why.
TEST(record, write_failure_leaves_nothing_behind) {
  temp_dir dir;
  ASSERT_FALSE(dir.path.empty());
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  // Small images fail only when the buffer is flushed at the end, large
  // ones in the middle of the rows.
  const struct {
    int width, height;
  } sizes[] = {{40, 30}, {300, 200}};
  for (record_format format : {record_format_ppm, record_format_png}) {
    for (const auto &size : sizes) {
      const std::string name =
          dir.file(("big_" + std::to_string(size.width) + "." + record_extension(format)).c_str());
      std::vector<unsigned char> pixels = test_pixels(size.width, size.height, 0);
      struct rlimit small = old;
      small.rlim_cur = 120;  // past the start of the header, short of any image
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      capture_log log;
      bool ok = record_write(name.c_str(), size.width, size.height, comment, pixels.data(), format);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
      EXPECT_FALSE(ok) << name;
      EXPECT_EQ(log.text(), "ERROR\terror writing to file: " + name + ": File too large\n");
      EXPECT_EQ(dir_entries(dir.path), std::vector<std::string>{}) << name;
    }
  }
  signal(SIGXFSZ, old_handler);
}

// A PNG decoded by an independent reader (zlib for the CRCs and the image
// data, the row filters undone by hand) holds the pixels top row first, and
// its text chunks carry the program's name, the view line as the Title and
// every metadata line under its own key, all before the image data.
TEST(record, png_pixels_and_text_chunks) {
  temp_dir dir;
  ASSERT_FALSE(dir.path.empty());
  const char meta[] =
      "# vastelorbium -7.5e-01 + 1.25e-01 i @ 2.0e+00\n"
      "# software vastelorbium\n"
      "# view.real -7.5e-01\n"
      "# colour.palette my palette\n"
      "# stats.result ok\n";
  const struct {
    int width, height;
  } sizes[] = {{1001, 5}, {128, 72}, {1, 1}};
  for (const auto &size : sizes) {
    std::string name = dir.file(("image_" + std::to_string(size.width) + ".png").c_str());
    std::vector<unsigned char> pixels = test_pixels(size.width, size.height, 7);
    capture_log log;
    ASSERT_TRUE(record_write(name.c_str(), size.width, size.height, meta, pixels.data(),
                             record_format_png));
    EXPECT_EQ(log.text(), "NOTICE\tsaved: " + name + "\n");
    png_file p = png_read(name);
    ASSERT_EQ(p.error, "") << size.width;
    ASSERT_EQ(p.width, size.width);
    ASSERT_EQ(p.height, size.height);
    bool in_place = true;
    for (int row = 0; row < size.height && in_place; ++row)
      for (int x = 0; x < size.width && in_place; ++x) {
        const unsigned char *px = (const unsigned char *) p.pixels.data() + ((size_t) row * size.width + x) * 3;
        in_place = px[0] == (unsigned char) x && px[1] == (unsigned char) row && px[2] == 7;
        EXPECT_TRUE(in_place) << size.width << "x" << size.height << " at " << x << "," << row;
      }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Software", "vastelorbium"},
        {"Title", "-7.5e-01 + 1.25e-01 i @ 2.0e+00"},
        {"software", "vastelorbium"},
        {"view.real", "-7.5e-01"},
        {"colour.palette", "my palette"},
        {"stats.result", "ok"}};
    EXPECT_EQ(p.texts, expected);
    ASSERT_GE(p.chunk_types.size(), 3u);
    EXPECT_EQ(p.chunk_types.front(), "IHDR");
    size_t first_idat = 0;
    while (first_idat < p.chunk_types.size() && p.chunk_types[first_idat] != "IDAT") ++first_idat;
    for (size_t k = first_idat; k < p.chunk_types.size(); ++k)
      EXPECT_NE(p.chunk_types[k], "tEXt") << "text after the image data";
  }
}

// Keys that are not valid PNG keywords are left out rather than failing the file.
TEST(record, png_texts_skip_invalid_keywords) {
  std::string long_key(80, 'k');
  std::string meta = "# vastelorbium 0 + 0 i @ 1\n#  leading space\n# " + long_key +
                     " too long\n# ok.key fine\n# nospace\n";
  auto texts = record_png_texts(meta.c_str());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Software", "vastelorbium"}, {"Title", "0 + 0 i @ 1"}, {"ok.key", "fine"}};
  EXPECT_EQ(texts, expected);
}

// The existing file under a final name decides whether a piece is redone:
// only a complete image of the same size and view counts as done, in
// either format.
TEST(record, check_tells_complete_files_from_others) {
  temp_dir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string view = "# vastelorbium -0.75 + 0 i @ 2\n";
  for (record_format format : {record_format_ppm, record_format_png}) {
    SCOPED_TRACE(record_extension(format));
    const std::string name = dir.file((std::string("done.") + record_extension(format)).c_str());
    std::vector<unsigned char> pixels = test_pixels(5, 4, 3);
    {
      capture_log log;
      ASSERT_TRUE(record_write(name.c_str(), 5, 4, comment, pixels.data(), format));
    }
    long at = -1;
    std::string found;
    EXPECT_EQ(record_check(name.c_str(), format, 5, 4, view.c_str(), &at, &found), record_complete);
    EXPECT_EQ(found, comment);
    if (format == record_format_ppm) {
      EXPECT_EQ((size_t) at, record_ppm_header(5, 4, comment).size());
    }
    const std::string absent = dir.file((std::string("absent.") + record_extension(format)).c_str());
    EXPECT_EQ(record_check(absent.c_str(), format, 5, 4, view.c_str(), nullptr, nullptr), record_absent);
    EXPECT_EQ(record_check(name.c_str(), format, 4, 5, view.c_str(), nullptr, nullptr), record_other);
    EXPECT_EQ(record_check(name.c_str(), format, 5, 4, "# vastelorbium -0.75 + 0 i @ 1\n", nullptr,
                           nullptr), record_other);
    // Cut short by one byte, or one byte too long.
    std::string data = read_file(name);
    for (const std::string &changed : {data.substr(0, data.size() - 1), data + "x"}) {
      { std::ofstream(name, std::ios::binary | std::ios::trunc) << changed; }
      EXPECT_EQ(record_check(name.c_str(), format, 5, 4, view.c_str(), nullptr, nullptr), record_other);
    }
  }
}

}  // namespace
