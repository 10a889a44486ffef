// Time-stamped names of saved images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "filename.h"

namespace {

// A name generator stamped 2024-03-05 07:08:09.
filename fixed_stamp() {
  filename s;
  memset(&s, 0, sizeof(s));
  s.tm.tm_year = 124;
  s.tm.tm_mon = 2;
  s.tm.tm_mday = 5;
  s.tm.tm_hour = 7;
  s.tm.tm_min = 8;
  s.tm.tm_sec = 9;
  return s;
}

std::string name_of(const filename &s, const char *ext, int seqno, int tilex, int tiley) {
  char *name = filename_name(&s, ext, seqno, tilex, tiley);
  EXPECT_NE(name, nullptr);
  std::string result = name ? name : "";
  free(name);
  return result;
}

TEST(filename, forms) {
  const filename s = fixed_stamp();
  const struct {
    int seqno, tilex, tiley;
    const char *name;
  } cases[] = {
      // Batch image: frame 12, column 7, row 3; the row comes first.
      {12, 7, 3, "vastelorbium_2024-03-05_07-08-09_0012_03_07.ppm"},
      {0, 0, 0, "vastelorbium_2024-03-05_07-08-09_0000_00_00.ppm"},
      // Screenshots: no tile position.
      {0, -1, -1, "vastelorbium_2024-03-05_07-08-09_0000.ppm"},
      {1, -1, -1, "vastelorbium_2024-03-05_07-08-09_0001.ppm"},
      {12345, -1, -1, "vastelorbium_2024-03-05_07-08-09_12345.ppm"},
      // Only both -1 means no tile position.
      {2, 4, -1, "vastelorbium_2024-03-05_07-08-09_0002_-1_04.ppm"},
      {2, 123, 45, "vastelorbium_2024-03-05_07-08-09_0002_45_123.ppm"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(name_of(s, "ppm", c.seqno, c.tilex, c.tiley), c.name)
        << c.seqno << " " << c.tilex << " " << c.tiley;
}

TEST(filename, long_names_are_cut_to_999_characters) {
  const filename s = fixed_stamp();
  const std::string ext(2000, 'x');
  const std::string full = "vastelorbium_2024-03-05_07-08-09_0003_01_02." + ext;
  std::string name = name_of(s, ext.c_str(), 3, 2, 1);
  EXPECT_EQ(name.size(), 999u);
  EXPECT_EQ(name, full.substr(0, 999));
  // Just short enough: nothing is cut.
  const std::string ext2(999 - strlen("vastelorbium_2024-03-05_07-08-09_0003."), 'y');
  EXPECT_EQ(name_of(s, ext2.c_str(), 3, -1, -1).size(), 999u);
  EXPECT_EQ(name_of(s, ext2.c_str(), 3, -1, -1).back(), 'y');
}

// Sets TZ for one scope, so that local time and universal time differ.
struct scoped_tz {
  std::string old;
  bool had;
  explicit scoped_tz(const char *tz) {
    const char *o = getenv("TZ");
    had = o != nullptr;
    if (had) old = o;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~scoped_tz() {
    if (had) setenv("TZ", old.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
};

TEST(filename, stamp_is_universal_time) {
  // Five and a half hours ahead: the local hour or minute always differs.
  scoped_tz tz("XST-5:30");
  filename s;
  time_t before = time(nullptr);
  filename_begin(&s);
  time_t after = time(nullptr);
  ASSERT_GE(s.t, (int64_t) before);
  ASSERT_LE(s.t, (int64_t) after);
  time_t t = (time_t) s.t;
  struct tm utc;
  gmtime_r(&t, &utc);
  EXPECT_EQ(s.tm.tm_year, utc.tm_year);
  EXPECT_EQ(s.tm.tm_yday, utc.tm_yday);
  EXPECT_EQ(s.tm.tm_hour, utc.tm_hour);
  EXPECT_EQ(s.tm.tm_min, utc.tm_min);
  EXPECT_EQ(s.tm.tm_sec, utc.tm_sec);

  char expect[64];
  snprintf(expect, sizeof(expect), "vastelorbium_%04d-%02d-%02d_%02d-%02d-%02d_0000.ppm",
           utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  EXPECT_EQ(name_of(s, "ppm", 0, -1, -1), expect);
}

}  // namespace
