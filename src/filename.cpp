// filename: time-stamped names of saved images.
#include "filename.h"

#include <cstdio>
#include <cstring>
#include <string>

// Fixes one time stamp and builds image names from it: filename_begin has to run before
// filename_name, and because it clears prefix, a prefix must be set after it.
void filename_begin(filename *s) {
  time_t now = time(nullptr);
  s->t = (int64_t) now;
  memset(&s->tm, 0, sizeof(s->tm));
  gmtime_r(&now, &s->tm);
  s->prefix = nullptr;
}

char *filename_name(const filename *s, const char *ext, int seqno, int tilex, int tiley) {
  char buffer[1000];
  const struct tm &tm = s->tm;
  if (s->prefix) {
    // The prefix is joined outside the fixed buffer, which holds just the suffix: seqno 7, tilex
    // 3, tiley 1 and ext png give _0007_01_03.png, row before column.
    std::string name(s->prefix);
    if (tilex == -1 && tiley == -1)
      snprintf(buffer, sizeof(buffer), "_%04d.%s", seqno, ext);
    else
      snprintf(buffer, sizeof(buffer), "_%04d_%02d_%02d.%s", seqno, tiley, tilex, ext);
    name += buffer;
    return strdup(name.c_str());
  }
  if (tilex == -1 && tiley == -1)
    snprintf(buffer, sizeof(buffer), "vastelorbium_%04d-%02d-%02d_%02d-%02d-%02d_%04d.%s",
             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             seqno, ext);
  else
    snprintf(buffer, sizeof(buffer), "vastelorbium_%04d-%02d-%02d_%02d-%02d-%02d_%04d_%02d_%02d.%s",
             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             seqno, tiley, tilex, ext);
  return strdup(buffer);
}
