// parse_png: walks the chunks of a PNG file for two tEXt chunks, Software
// (which must be exactly "vastelorbium") and Title (the view), in either
// order. The walk works on raw bytes with the file length, so NUL bytes in
// the image data do not stop it, and every chunk is bounds-checked before
// any of its bytes is read: the 32-bit chunk length comes from the file.
#include "parse_png.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crc.h"
#include "logging.h"
#include "parse.h"

static uint32_t parse_png_read_u32(const unsigned char *p) {
  return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) |
         ((uint32_t) p[2] << 8) | (uint32_t) p[3];
}

// True when the `len` bytes at `text` begin with `key` and its NUL.
static bool parse_png_match_keyword(const unsigned char *text, size_t len,
                                    const char *key) {
  size_t n = strlen(key) + 1;
  return len >= n && memcmp(text, key, n) == 0;
}

// Reads the view from a Title text.
static bool parse_png_read_title(const std::string &title, mpfr_t cx,
                                 mpfr_t cy, mpfr_t cz) {
  // Every token is shorter than the text it comes from.
  size_t n = title.size() + 1;
  std::vector<char> sx(n), sy(n), sz(n);
  if (sscanf(title.c_str(), "%s + %s i @ %s", sx.data(), sy.data(),
             sz.data()) != 3)
    return false;
  log_debug("parse_png sx '%s'\n", sx.data());
  log_debug("parse_png sy '%s'\n", sy.data());
  log_debug("parse_png sz '%s'\n", sz.data());
  return parse_view(cx, cy, cz, sx.data(), sy.data(), sz.data());
}

bool parse_png(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  const uint32_t type_text = 0x74455874;  // "tEXt"
  const unsigned char *bytes = (const unsigned char *) source;
  if (length < 8 || memcmp(bytes, signature, 8) != 0) return false;
  bool software = false;
  bool have_title = false;
  std::string title;
  // 64-bit offsets: a chunk length near 2^32 must not wrap the sums.
  const uint64_t end = (uint64_t) length;
  uint64_t pos = 8;
  while (end - pos >= 4) {
    uint64_t len = parse_png_read_u32(bytes + pos);
    // Length, type, data and CRC must all lie inside the file.
    if (len + 12 > end - pos) {
      log_warn("PNG truncated?\n");
      return false;
    }
    const unsigned char *chunk = bytes + pos + 4;  // type, then data
    uint32_t computed = crc(chunk, (size_t) len + 4);
    uint32_t type = parse_png_read_u32(chunk);
    log_debug("parse_png type = %08x (want %08x)\n", type, type_text);
    if (type == type_text) {
      const unsigned char *text = chunk + 4;
      size_t text_len = (size_t) len;
      if (!software && parse_png_match_keyword(text, text_len, "Software")) {
        log_debug("parse_png Software\n");
        text += 9;
        text_len -= 9;
        if (text_len == 12 && memcmp(text, "vastelorbium", 12) == 0) {
          software = true;
          log_debug("parse_png Software vastelorbium\n");
        }
      }
      if (!have_title && parse_png_match_keyword(text, text_len, "Title")) {
        log_debug("parse_png Title\n");
        title.assign((const char *) text + 6, text_len - 6);
        have_title = true;
        log_debug("parse_png Title '%s'\n", title.c_str());
      }
    }
    uint32_t stored = parse_png_read_u32(chunk + 4 + len);
    if (stored != computed)
      log_warn("PNG CRC mismatch: %08x %08x\n", computed, stored);
    pos += len + 12;
    if (software && have_title) {
      log_debug("parse_png Software vastelorbium + Title\n");
      return parse_png_read_title(title, cx, cy, cz);
    }
  }
  return false;
}
