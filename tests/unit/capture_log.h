// Captures what the program logs during one scope: log lines go to a
// temporary file at a chosen level, and the previous target and level come
// back when the scope ends.
#pragma once

#include <cstdio>
#include <string>

#include "logging.h"

struct capture_log {
  FILE *file;
  FILE *old_target;
  log_level_t old_level;
  explicit capture_log(log_level_t level = LOG_NOTICE)
      : file(tmpfile()), old_target(log_target), old_level(log_level) {
    log_target = file;
    log_level = level;
  }
  ~capture_log() {
    log_target = old_target;
    log_level = old_level;
    if (file) fclose(file);
  }
  capture_log(const capture_log &) = delete;
  capture_log &operator=(const capture_log &) = delete;
  // Everything logged so far.
  std::string text() const {
    std::string s;
    if (!file) return s;
    fflush(file);
    long end = ftell(file);
    rewind(file);
    s.resize(end > 0 ? (size_t) end : 0);
    size_t got = fread(&s[0], 1, s.size(), file);
    s.resize(got);
    fseek(file, 0, SEEK_END);
    return s;
  }
};
