// logging: the log globals, the leveled log statement, the OpenGL error check
// of the debug build and the one-line result summary printed per image.
//
// A log line is the level's prefix followed by a message formatted with MPFR's
// printf, so "%Re" prints an mpfr_t. Messages carry their own newline. The
// level is compared before anything is formatted, so a filtered message costs
// one comparison. DEBUG lines and OpenGL error checks exist only in the debug
// build (VASTELORBIUM_DEBUG); the release build contains no trace of them.
#pragma once

#include <cassert>
#include <cstdio>

#include <mpfr.h>

typedef enum {
  LOG_OOPS = 0,
  LOG_FATAL = 1,
  LOG_ERROR = 2,
  LOG_WARN = 3,
  LOG_NOTICE = 4,
  LOG_INFO = 5,
  LOG_DEBUG = 6
} log_level_t;

typedef enum {
  render_method_fp32 = 0,
  render_method_fp64 = 1,
  render_method_fpxx = 2
} render_method_t;

typedef enum {
  result_ok = 0,
  result_glitch = 1,
  result_parse = 2,
  result_deep = 3,
  result_timeout = 4,
  result_error = 5  // the render failed (out of memory): no image
} result_t;

extern log_level_t log_level;
extern FILE *log_target;
extern const char *const log_prefix[7];
extern const char *const result_name[6];
extern const char *const render_method_name[3];
extern int opengl_error_printout_count;
// A status line is shown in place at the end of the terminal (log_status)
// and must be cleared before anything else is written there.
extern bool log_status_shown;

// Writes the message at a level fixed where the statement is written.
#define log_message(level, ...)                     \
  do {                                              \
    if (log_level >= (level)) {                     \
      assert(log_target);                           \
      if (log_status_shown) log_status_end();       \
      fputs(log_prefix[(level)], log_target);       \
      mpfr_fprintf(log_target, __VA_ARGS__);        \
    }                                               \
  } while (0)

// Writes a message whose level is only known at run time.
void log_message_at(log_level_t level, const char *format, ...);

// Whether the log goes to a terminal, where a status line can be rewritten
// in place.
bool log_target_is_terminal();
// Shows `text` as the status line at NOTICE level: on a terminal it replaces
// the previous status line in place (no newline); elsewhere it is written as
// the NOTICE line "progress: TEXT".
void log_status(const char *text);
// Clears a status line shown on the terminal; nothing otherwise.
void log_status_end();

#define log_fatal(...) log_message(LOG_FATAL, __VA_ARGS__)
#define log_error(...) log_message(LOG_ERROR, __VA_ARGS__)
#define log_warn(...) log_message(LOG_WARN, __VA_ARGS__)
#define log_notice(...) log_message(LOG_NOTICE, __VA_ARGS__)
#define log_info(...) log_message(LOG_INFO, __VA_ARGS__)

#ifdef VASTELORBIUM_DEBUG
#define log_debug(...) log_message(LOG_DEBUG, __VA_ARGS__)
// Reads one OpenGL error and reports it; never changes control flow.
#define gl_check() opengl_error_check(__func__, __FILE__, __LINE__)
void opengl_error_check(const char *function, const char *file, int line);
#else
#define log_debug(...) do { } while (0)
#define gl_check() do { } while (0)
#endif

// Prints the comma-separated summary of one image on standard output.
void log_result(const char *filename, result_t result, render_method_t method,
                double iterations, double exterior, double interior,
                double glitch, int passes);
