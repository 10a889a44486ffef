// logging: globals, run-time-level messages, the debug build's OpenGL error
// reporting and the per-image result line.
// stdarg before mpfr.h makes MPFR declare its va_list printers.
#include <cstdarg>

#include "logging.h"
#include <cstring>
#include <string>

#include <unistd.h>

#include <GL/glew.h>

#include "utility.h"

log_level_t log_level = LOG_NOTICE;
FILE *log_target = nullptr;
const char *const log_prefix[7] = {"OOPS\t", "FATAL\t", "ERROR\t", "WARN\t",
                                   "NOTICE\t", "INFO\t", "DEBUG\t"};
const char *const result_name[6] = {"ok", "glitch", "parse", "deep", "timeout", "error"};
const char *const render_method_name[3] = {"fp32", "fp64", "fpxx"};
int opengl_error_printout_count = 0;
bool log_status_shown = false;

void log_message_at(log_level_t level, const char *format, ...) {
  if (log_level < level) return;
  assert(log_target);
  if (log_status_shown) log_status_end();
  if (level <= LOG_DEBUG) fputs(log_prefix[level], log_target);
  va_list ap;
  va_start(ap, format);
  mpfr_vfprintf(log_target, format, ap);
  va_end(ap);
}

bool log_target_is_terminal() { return log_target && isatty(fileno(log_target)); }

void log_status(const char *text) {
  if (log_level < LOG_NOTICE || !log_target) return;
  if (!log_target_is_terminal()) {
    log_notice("progress: %s\n", text);
    return;
  }
  // Back to the start of the line, the text, and the rest of the old line erased.
  fprintf(log_target, "\r%s\033[K", text);
  fflush(log_target);
  log_status_shown = true;
}

void log_status_end() {
  if (!log_status_shown) return;
  log_status_shown = false;
  fputs("\r\033[K", log_target);
  fflush(log_target);
}

#ifdef VASTELORBIUM_DEBUG
void opengl_error_check(const char *function, const char *file, int line) {
  GLenum e = glGetError();
  if (e == GL_NO_ERROR) return;
  int n = ++opengl_error_printout_count;
  if (n == 50) {
    log_warn("too many OpenGL errors, not printing any more\n");
  } else if (n <= 49) {
    log_warn("OpenGL error %d in %s() (%s:%d)\n", (int) e, function, file, line);
  }
}
#endif

// A file name as the first field of a result line: on one line (control
// characters escaped) and, when it holds a comma or a double quote, quoted
// with its quotes doubled, so that it stays exactly one field.
static std::string log_result_field(const char *name) {
  std::string field = utility_escape_controls(name);
  if (field.find_first_of(",\"") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void log_result(const char *filename, result_t result, render_method_t method,
                double iterations, double exterior, double interior,
                double glitch, int passes) {
  if ((int) result < 0 || (int) result > 5) return;
  std::string field;
  if (filename) {
    const char *slash = strrchr(filename, '/');
    field = log_result_field(slash ? slash + 1 : filename);
  }
  const char *base = field.c_str();
  // The result line may share the terminal with a status line.
  log_status_end();
  if (result == result_parse || result == result_deep || result == result_error) {
    printf("%s,%s,,,,,,\n", base, result_name[result]);
    fflush(stdout);
    return;
  }
  switch (method) {
    case render_method_fp32:
    case render_method_fp64:
      printf("%s,%s,%s,%f,%f,%f,,\n", base, result_name[result],
             render_method_name[method], iterations, exterior, interior);
      break;
    case render_method_fpxx:
      printf("%s,%s,%s,%f,%f,%f,%f,%d\n", base, result_name[result],
             render_method_name[method], iterations, exterior, interior, glitch,
             passes);
      break;
    default:
      return;
  }
  // Result lines are read by scripts while a long batch runs.
  fflush(stdout);
}
