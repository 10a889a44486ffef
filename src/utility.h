// utility: integer min/max, the bits a pixel needs at a zoom depth, the
// mapping from pixel positions to points of the complex plane, a small
// owner for MPFR temporaries in host code, and the one-line form of outside
// text.
#pragma once

#include <string>

#include <mpfr.h>

int min(int a, int b);
int max(int a, int b);

// Mantissa bits needed to tell neighbouring pixels apart at this radius.
int pxbits(const mpfr_t radius, int height);

// Sets `to` to exactly `from`, at `from`'s precision.
void utility_copy(mpfr_t to, const mpfr_t from);

// Sets x + y i to the point under pixel position (i, j) of a width x height
// image (j grows downward); x and y take the centre's precision plus 8 bits.
void pixel_coordinate(mpfr_t x, mpfr_t y, double width, double height,
                      const mpfr_t centerx, const mpfr_t centery,
                      const mpfr_t radius, double i, double j);

// The largest coordinate a pixel of any view may have. The shallowest method
// computes in single-precision floats, which end at 3.4e38; beyond that the
// pixel positions overflow and every pixel would pass for interior.
#define VIEW_COORDINATE_MAX 1e38

// Whether every pixel of the width x height view around (centerx, centery)
// with this radius lies within VIEW_COORDINATE_MAX of 0 on both axes.
bool view_is_representable(const mpfr_t centerx, const mpfr_t centery, const mpfr_t radius,
                           int width, int height);

// The way host code holds MPFR temporaries: an mpfr_t (or a block of them)
// initialised on construction and cleared on destruction, so that every
// return path clears them. Records that own MPFR values init and clear them
// in their own _begin/_end pairs instead.
//
// One mpfr_t whose lifetime is one scope.
struct mpfr_temp {
  mpfr_t v;
  explicit mpfr_temp(mpfr_prec_t prec) { mpfr_init2(v, prec); }
  ~mpfr_temp() { mpfr_clear(v); }
  mpfr_temp(const mpfr_temp &) = delete;
  mpfr_temp &operator=(const mpfr_temp &) = delete;
  operator mpfr_ptr() { return v; }
  operator mpfr_srcptr() const { return v; }
};

// A fixed number of MPFR values at one precision, for one scope.
template <int N> struct mpfr_block {
  mpfr_t v[N];
  explicit mpfr_block(mpfr_prec_t prec) {
    for (int k = 0; k < N; ++k) mpfr_init2(v[k], prec);
  }
  ~mpfr_block() {
    for (int k = 0; k < N; ++k) mpfr_clear(v[k]);
  }
  mpfr_block(const mpfr_block &) = delete;
  mpfr_block &operator=(const mpfr_block &) = delete;
  mpfr_ptr operator[](int k) { return v[k]; }
};

// `text` as one line: control characters become C escapes (\n, \t, \r,
// \x1b, ...) and a backslash becomes two, so outside text (a file name, say)
// can neither start a line of its own in a file header nor be mistaken for
// an escape it did not contain.
std::string utility_escape_controls(const char *text);

// The cores this process may run on (its affinity, as a container or
// taskset sets it), or those online when that cannot be asked.
int utility_cores();

// Those of utility_cores that no other thread holds now, the calling one's
// own among them (at least 1): what work split over threads can count on,
// judged from the threads the system has running or ready to run.
int utility_idle_cores();

// Ends this process with `status` after a fatal error: by exit, unless the
// process has set utility_exit_hook, which is called instead and must not
// return. A pool worker sets it: it is a fork of its parent, and the exit
// handlers it inherited (the libraries', the program's destructors) are the
// parent's to run.
extern void (*utility_exit_hook)(int status);
[[noreturn]] void utility_exit(int status);
