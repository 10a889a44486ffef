// Reading back the PNG images the program saves, independently of the
// library that wrote them: the chunks are walked by hand, every CRC is
// checked with zlib's crc32, the image data is inflated with zlib and the
// five PNG row filters are undone here. Only what the program writes is
// accepted (8-bit RGB, not interlaced); anything else is an error.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct png_file {
  std::string error;  // empty when the file is a valid PNG of the expected kind
  int width = 0, height = 0;
  std::vector<std::string> chunk_types;                    // in file order
  std::vector<std::pair<std::string, std::string>> texts;  // tEXt keyword and text, in order
  std::string pixels;  // width * height * 3 bytes, top row first

  // The text of the first tEXt chunk with this keyword; `found` tells whether there is one.
  std::string text(const std::string &key, bool *found = nullptr) const {
    for (const auto &t : texts)
      if (t.first == key) {
        if (found) *found = true;
        return t.second;
      }
    if (found) *found = false;
    return "";
  }
};

inline uint32_t png_u32(const std::string &s, size_t at) {
  return ((uint32_t) (unsigned char) s[at] << 24) | ((uint32_t) (unsigned char) s[at + 1] << 16) |
         ((uint32_t) (unsigned char) s[at + 2] << 8) | (uint32_t) (unsigned char) s[at + 3];
}

// The Paeth predictor of the PNG filters.
inline int png_paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Decodes the bytes of a PNG file.
inline png_file png_decode(const std::string &s) {
  png_file p;
  static const char signature[8] = {(char) 137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
  if (s.size() < 8 || s.compare(0, 8, std::string(signature, 8)) != 0) {
    p.error = "no PNG signature";
    return p;
  }
  std::string idat;
  bool ended = false;
  size_t at = 8;
  while (at < s.size()) {
    if (s.size() - at < 12) {
      p.error = "truncated chunk header";
      return p;
    }
    uint32_t len = png_u32(s, at);
    if (s.size() - at - 12 < len) {
      p.error = "truncated chunk";
      return p;
    }
    std::string type = s.substr(at + 4, 4);
    std::string data = s.substr(at + 8, len);
    uint32_t stored = png_u32(s, at + 8 + len);
    uint32_t crc = (uint32_t) crc32(0, (const Bytef *) s.data() + at + 4, (uInt) len + 4);
    if (crc != stored) {
      p.error = "CRC mismatch in " + type;
      return p;
    }
    p.chunk_types.push_back(type);
    if (type == "IHDR") {
      if (len != 13) {
        p.error = "bad IHDR";
        return p;
      }
      p.width = (int) png_u32(data, 0);
      p.height = (int) png_u32(data, 4);
      // bit depth 8, colour type 2 (RGB), compression 0, filter 0, no interlace
      if (data.compare(8, 5, std::string("\x08\x02\x00\x00\x00", 5)) != 0) {
        p.error = "not 8-bit RGB without interlace";
        return p;
      }
    } else if (type == "tEXt") {
      size_t nul = data.find('\0');
      if (nul == std::string::npos) {
        p.error = "tEXt without keyword separator";
        return p;
      }
      p.texts.emplace_back(data.substr(0, nul), data.substr(nul + 1));
    } else if (type == "IDAT") {
      idat += data;
    } else if (type == "IEND") {
      ended = true;
      at += 12 + len;
      break;
    }
    at += 12 + len;
  }
  if (!ended || at != s.size()) {
    p.error = "no IEND at the end";
    return p;
  }
  if (p.width <= 0 || p.height <= 0) {
    p.error = "no image size";
    return p;
  }
  const size_t stride = (size_t) p.width * 3;
  std::string raw((stride + 1) * (size_t) p.height, '\0');
  uLongf raw_len = (uLongf) raw.size();
  if (uncompress((Bytef *) &raw[0], &raw_len, (const Bytef *) idat.data(), (uLong) idat.size()) !=
          Z_OK ||
      raw_len != raw.size()) {
    p.error = "image data does not inflate to the image size";
    return p;
  }
  p.pixels.assign(stride * (size_t) p.height, '\0');
  std::vector<int> prev(stride, 0), cur(stride, 0);
  for (int y = 0; y < p.height; ++y) {
    const unsigned char *line = (const unsigned char *) raw.data() + (size_t) y * (stride + 1);
    int filter = line[0];
    for (size_t x = 0; x < stride; ++x) {
      int a = x >= 3 ? cur[x - 3] : 0, b = prev[x], c = x >= 3 ? prev[x - 3] : 0;
      int v = line[1 + x];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += png_paeth(a, b, c); break;
        default: p.error = "unknown filter"; return p;
      }
      cur[x] = v & 255;
      p.pixels[(size_t) y * stride + x] = (char) cur[x];
    }
    prev.swap(cur);
  }
  return p;
}

inline png_file png_read(const std::string &path) {
  std::string s;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return png_decode(s);
}
