// utility: numeric helpers shared by the command line, the interactive
// controls, the tiling and the render options.
#include "utility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <sched.h>
#include <unistd.h>

int min(int a, int b) { return a < b ? a : b; }
int max(int a, int b) { return a > b ? a : b; }

int pxbits(const mpfr_t radius, int height) {
  mpfr_temp d(53);
  mpfr_log2(d, radius, MPFR_RNDN);
  double dd = mpfr_get_d(d, MPFR_RNDN);
  // Height 1024 and radius 2 give 10 + 2 - 1 = 11 bits; each halving of the radius adds one.
  return (int) (std::ceil(std::log2((double) height)) + 2 - std::floor(dd));
}

void utility_copy(mpfr_t to, const mpfr_t from) {
  // mpfr_set_prec discards the old value, so `to` must be initialised already and must not be the
  // same variable as `from`.
  mpfr_set_prec(to, mpfr_get_prec(from));
  mpfr_set(to, from, MPFR_RNDN);
}

void pixel_coordinate(mpfr_t x, mpfr_t y, double width, double height,
                      const mpfr_t centerx, const mpfr_t centery,
                      const mpfr_t radius, double i, double j) {
  // Changing the precision wipes x and y, so neither may be the centre or the radius passed in.
  mpfr_set_prec(x, mpfr_get_prec(centerx) + 8);
  mpfr_set_prec(y, mpfr_get_prec(centery) + 8);
  // Both offsets are in radii and divide by the height, which keeps pixels square: in 1920x1080, i
  // = 0 gives about -1.78 and j = 0 gives 1, the top edge.
  double fx = (i - width * 0.5) * 2 / height;
  double fy = (height * 0.5 - j) * 2 / height;
  mpfr_mul_d(x, radius, fx, MPFR_RNDN);
  mpfr_add(x, x, centerx, MPFR_RNDN);
  mpfr_mul_d(y, radius, fy, MPFR_RNDN);
  mpfr_add(y, y, centery, MPFR_RNDN);
}

bool view_is_representable(const mpfr_t centerx, const mpfr_t centery, const mpfr_t radius,
                           int width, int height) {
  // Turns away NaN and infinities before any arithmetic.
  if (!mpfr_number_p(centerx) || !mpfr_number_p(centery) || !mpfr_number_p(radius))
    return false;
  // The farthest pixel on each axis, rounded upwards so that the test errs
  // on the safe side.
  mpfr_temp x(53), y(53);
  // The half width is the radius times the aspect; a height of 0 or less counts as square.
  mpfr_mul_d(x, radius, height > 0 ? (double) width / height : 1.0, MPFR_RNDU);
  mpfr_abs(x, x, MPFR_RNDU);
  mpfr_abs(y, radius, MPFR_RNDU);
  mpfr_temp c(53);
  mpfr_abs(c, centerx, MPFR_RNDU);
  mpfr_add(x, x, c, MPFR_RNDU);
  mpfr_abs(c, centery, MPFR_RNDU);
  mpfr_add(y, y, c, MPFR_RNDU);
  return mpfr_cmp_d(x, VIEW_COORDINATE_MAX) <= 0 && mpfr_cmp_d(y, VIEW_COORDINATE_MAX) <= 0;
}

std::string utility_escape_controls(const char *text) {
  std::string out;
  for (const char *c = text; *c; ++c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test, so
    // UTF-8 text would be escaped.
    unsigned char u = (unsigned char) *c;
    switch (u) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          // Backslash, x, two digits and the terminator.
          char hex[5];
          snprintf(hex, sizeof hex, "\\x%02x", u);
          out += hex;
        } else {
          out += *c;
        }
    }
  }
  return out;
}

int utility_cores() {
  cpu_set_t set;
  // The call fails on machines with more CPUs than cpu_set_t can hold; the online count then
  // stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? (int) online : 1;
}

int utility_idle_cores() {
  int cores = utility_cores();
  FILE *f = fopen("/proc/loadavg", "r");
  if (!f) return cores;
  // the fourth field: the threads running or ready to run, and all of them
  double load[3];
  long running = 0, threads = 0;
  int fields = fscanf(f, "%lf %lf %lf %ld/%ld", &load[0], &load[1], &load[2], &running, &threads);
  fclose(f);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // A partial read or a zero count falls back to all the cores, which also keeps the division
  // below from dividing by 0.
  if (fields != 5 || running < 1 || online < 1) return cores;
  // the others, the calling thread aside, spread evenly over the machine
  long others = (running - 1) * cores / online;
  // With 4 cores allowed of 16 online and 9 threads running, others is 8 * 4 / 16 = 2, leaving 2.
  // An overloaded machine would go below 1 without the clamp.
  return (int) std::max(1L, std::min((long) cores, cores - others));
}

void (*utility_exit_hook)(int status) = nullptr;

void utility_exit(int status) {
  if (utility_exit_hook) utility_exit_hook(status);
  exit(status);
}
