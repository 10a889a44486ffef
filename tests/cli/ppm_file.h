// Reading back the images the program saves: a strict reader of the P6
// layout it writes (magic line, "# " comment lines, size and maximum, then
// exactly the pixel bytes), the metadata in the comment, the image files of
// a directory, and the log and result lines the runs print.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.h"

struct ppm_file {
  std::string error;  // empty when the file has the expected layout
  std::vector<std::string> comments;  // comment lines without their newline
  int width = 0, height = 0;
  std::string pixels;  // width * height * 3 bytes, top row first

  // The value of the metadata line "# key value"; `found` tells whether it exists.
  std::string meta(const std::string &key, bool *found = nullptr) const {
    const std::string head = "# " + key + " ";
    for (const std::string &c : comments)
      if (c.compare(0, head.size(), head) == 0) {
        if (found) *found = true;
        return c.substr(head.size());
      }
    if (found) *found = false;
    return "";
  }
  bool has(const std::string &key) const {
    bool found = false;
    meta(key, &found);
    return found;
  }
  // Channel c (0 red, 1 green, 2 blue) of pixel (i, j), j = 0 the top row.
  int at(int i, int j, int c) const {
    return (unsigned char) pixels[((size_t) j * width + i) * 3 + c];
  }
};

// Reads a PPM file as the program writes it; `error` says what is wrong.
inline ppm_file ppm_read(const std::string &path) {
  ppm_file p;
  std::string s = cli_read_file(path);
  if (s.compare(0, 3, "P6\n") != 0) {
    p.error = "no P6 magic line";
    return p;
  }
  size_t at = 3;
  while (at < s.size() && s[at] == '#') {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) {
      p.error = "unterminated comment";
      return p;
    }
    std::string line = s.substr(at, end - at);
    if (line.compare(0, 2, "# ") != 0) {
      p.error = "comment line without \"# \": " + line;
      return p;
    }
    p.comments.push_back(line);
    at = end + 1;
  }
  size_t size_end = s.find('\n', at);
  size_t max_end = size_end == std::string::npos ? size_end : s.find('\n', size_end + 1);
  if (max_end == std::string::npos) {
    p.error = "no size and maximum lines";
    return p;
  }
  std::string size_line = s.substr(at, size_end - at);
  std::smatch m;
  if (!std::regex_match(size_line, m, std::regex("([1-9][0-9]*) ([1-9][0-9]*)"))) {
    p.error = "bad size line: " + size_line;
    return p;
  }
  p.width = std::stoi(m[1]);
  p.height = std::stoi(m[2]);
  if (s.substr(size_end + 1, max_end - size_end - 1) != "255") {
    p.error = "maximum is not 255";
    return p;
  }
  p.pixels = s.substr(max_end + 1);
  if (p.pixels.size() != (size_t) p.width * p.height * 3)
    p.error = "pixel data of " + std::to_string(p.pixels.size()) + " bytes, expected " +
              std::to_string((size_t) p.width * p.height * 3);
  return p;
}

// Names of the regular files in `dir`, sorted.
inline std::vector<std::string> dir_files(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of `text`, without their newlines.
inline std::vector<std::string> text_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The lines of `text` that begin with `prefix`.
inline std::vector<std::string> text_lines_with(const std::string &text,
                                                const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &l : text_lines(text))
    if (l.compare(0, prefix.size(), prefix) == 0) found.push_back(l);
  return found;
}

// Splits a result line into its comma-separated fields; a field in double
// quotes may hold commas, and a doubled quote inside it stands for one.
inline std::vector<std::string> result_fields(const std::string &line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t k = 0; k < line.size(); ++k) {
    char c = line[k];
    if (quoted) {
      if (c != '"') fields.back() += c;
      else if (k + 1 < line.size() && line[k + 1] == '"') fields.back() += line[++k];
      else quoted = false;
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Whether `s` is a whole number in MPFR's %Re form ("-1.2500000000000000e+00").
inline bool is_mpfr_e(const std::string &s) {
  return std::regex_match(s, std::regex("-?[0-9]\\.[0-9]+e[+-][0-9]+"));
}

// Counts the pixels whose largest channel difference exceeds `limit`, and
// the mean absolute difference of all bytes.
inline void image_difference(const std::string &a, const std::string &b, int limit, int *pixels,
                      double *mean) {
  *pixels = 0;
  double sum = 0;
  for (size_t k = 0; k + 2 < a.size(); k += 3) {
    int d = 0;
    for (int c = 0; c < 3; ++c) {
      int e = std::abs((int) (unsigned char) a[k + c] - (int) (unsigned char) b[k + c]);
      d = std::max(d, e);
      sum += e;
    }
    *pixels += d > limit;
  }
  *mean = sum / a.size();
}
