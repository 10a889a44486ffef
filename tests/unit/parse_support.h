// Shared by the parameter-file tests: a view of three MPFR values, checks
// of a loaded view against expected decimal values and precisions, exact
// capture of the log, and builders for the binary formats (PNG chunks and
// the fractint block of a GIF), so that each case shows the bytes it tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <mpfr.h>

#include "capture_log.h"
#include "logging.h"
#include "parse.h"

// The directory of the parameter-file fixtures, with a trailing slash.
inline const std::string kDir = std::string(VASTELORBIUM_FIXTURES) + "/parse/";

// The bytes of one fixture, read by the program's own loader; empty when it
// cannot be read.
inline std::string fixture_bytes(const std::string &name) {
  int length = 0;
  char *buffer = load_file((kDir + name).c_str(), &length);
  if (!buffer) return std::string();
  std::string s(buffer, (size_t) length);
  free(buffer);
  return s;
}

// The three outputs, initialised at 53 bits as the program's caller does.
struct test_view {
  mpfr_t cx, cy, cz;
  test_view() { mpfr_inits2(53, cx, cy, cz, (mpfr_ptr) nullptr); }
  ~test_view() { mpfr_clears(cx, cy, cz, (mpfr_ptr) nullptr); }
  test_view(const test_view &) = delete;
  test_view &operator=(const test_view &) = delete;
};

// What a recognised file must give: centre values read at `prec` bits must
// equal the outputs exactly (so a centre read at too few bits and widened
// afterwards fails), and the radius at 53 bits must agree to a few ulps
// (it is often computed, e.g. 2 / zoom).
struct test_expect {
  const char *cx, *cy, *cz;
  mpfr_prec_t prec;
};

inline void expect_view(const test_view &v, const test_expect &e,
                        const std::string &what) {
  EXPECT_EQ(mpfr_get_prec(v.cx), e.prec) << what;
  EXPECT_EQ(mpfr_get_prec(v.cy), e.prec) << what;
  EXPECT_EQ(mpfr_get_prec(v.cz), 53) << what;
  mpfr_t x;
  mpfr_init2(x, e.prec);
  mpfr_set_str(x, e.cx, 10, MPFR_RNDN);
  EXPECT_TRUE(mpfr_equal_p(x, v.cx)) << what << ": cx " << e.cx;
  mpfr_set_str(x, e.cy, 10, MPFR_RNDN);
  EXPECT_TRUE(mpfr_equal_p(x, v.cy)) << what << ": cy " << e.cy;
  mpfr_set_prec(x, 53);
  mpfr_set_str(x, e.cz, 10, MPFR_RNDN);
  mpfr_sub(x, x, v.cz, MPFR_RNDN);
  mpfr_div(x, x, v.cz, MPFR_RNDN);
  EXPECT_LT(std::fabs(mpfr_get_d(x, MPFR_RNDN)), 1e-15) << what << ": cz " << e.cz;
  mpfr_clear(x);
}

// Sends the log to a temporary file while it lives; text() is what was
// written so far. The level is raised to WARN at least so warnings show.
struct log_capture : capture_log {
  log_capture() : capture_log(log_level < LOG_WARN ? LOG_WARN : log_level) {}
};

// Runs one parser over `bytes` held in a heap buffer of exactly the file
// length plus the NUL, as load_file gives it, so a read past the end is an
// AddressSanitizer error rather than a silent read of the test's memory.
inline bool run_parser(parse_format_t format, const std::string &bytes,
                       test_view &v) {
  std::vector<char> buffer(bytes.begin(), bytes.end());
  buffer.push_back(0);
  buffer.shrink_to_fit();
  return format(buffer.data(), (int) bytes.size(), v.cx, v.cy, v.cz);
}

inline std::string be32(uint32_t u) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; k++) s[k] = (char) (u >> (24 - 8 * k));
  return s;
}

inline const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

// One PNG chunk: length, type, data and the CRC (over type and data),
// computed here bit by bit so that it does not depend on the crc module.
inline std::string png_chunk(const std::string &type, const std::string &data,
                             bool corrupt_crc = false) {
  std::string body = type + data;
  uint32_t c = 0xffffffffu;
  for (unsigned char b : body) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  c ^= 0xffffffffu;
  if (corrupt_crc) c ^= 0x00010000u;
  return be32((uint32_t) data.size()) + body + be32(c);
}

inline std::string png_text(const std::string &keyword, const std::string &text,
                            bool corrupt_crc = false) {
  return png_chunk("tEXt", keyword + std::string(1, '\0') + text, corrupt_crc);
}

// A 1x1 greyscale image header and its end, around the given chunks.
inline std::string png_file(const std::vector<std::string> &chunks) {
  std::string s = png_signature;
  s += png_chunk("IHDR", be32(1) + be32(1) + std::string("\x08\x00\x00\x00\x00", 5));
  for (const std::string &c : chunks) s += c;
  s += png_chunk("IEND", "");
  return s;
}

// The fractint picture information sub-block: length byte, "Fractal" and
// its NUL, type, corners and constant as little-endian doubles, version.
struct gif_info {
  int type;
  double xmin, xmax, ymin, ymax;
  double creal = 0, cimag = 0;
  int version = 2004;
};

inline std::string le16(int v) {
  return std::string{(char) (v & 0xff), (char) ((v >> 8) & 0xff)};
}

inline std::string le_double(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  std::string s(8, '\0');
  for (int k = 0; k < 8; k++) s[k] = (char) (u >> (8 * k));
  return s;
}

inline std::string gif_info_block(const gif_info &info) {
  std::string data("Fractal", 8);  // with its NUL
  data += le16(0);                  // old iteration count
  data += le16(info.type);
  data += le_double(info.xmin) + le_double(info.xmax);
  data += le_double(info.ymin) + le_double(info.ymax);
  data += le_double(info.creal) + le_double(info.cimag);
  data.resize(78, '\0');  // fields this reader does not use
  data += le16(info.version);
  data.resize(102, '\0');
  return std::string(1, (char) data.size()) + data;
}

// A GIF header with one fractint application extension whose sub-blocks
// are `blocks`, closed by a zero-length block and the trailer.
inline std::string gif_file(const std::vector<std::string> &blocks) {
  std::string s("GIF89a", 6);
  s += le16(1) + le16(1) + std::string("\x00\x00\x00", 3);  // 1x1, no palette
  s += std::string("\x21\xff\x0b", 3) + "fractint001";
  for (const std::string &b : blocks) s += b;
  s += std::string(1, '\0');
  s += ";";
  return s;
}
