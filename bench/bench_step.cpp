// The step draws alone, per iteration: the double-precision step and the
// perturbed step over the same number of records for the same number of
// iterations, with points just outside the cusp at 1/4 that neither escape
// nor settle within them, so that every record runs every iteration. Prints
// each stage's iterations per second and the perturbed step's rate as a
// share of the double-precision one.
//
// Usage: bench_step [RECORDS [ITERATIONS]] (default 14400 and 16384).
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "logging.h"
#include "render.h"
#include "stopwatch.h"
#include "utility.h"
#include "bench_context.h"

// Fills `vbo` with `n` records of `layout`: c (or the offset from the
// reference) spread over a tiny line, the count 1 (past the first step's
// interior test), z = c expressed as the layout holds it, no checkpoint yet.
static void bench_step_records(GLuint vbo, int n, point_record_t layout, double c0) {
  int stride = point_record_size(layout) / 8, per = point_record_per_offset(layout) / 8;
  std::vector<double> r((size_t) n * stride, 0.0);
  for (int k = 0; k < n; ++k) {
    double *p = &r[(size_t) k * stride];
    p[0] = c0 + 1e-13 * k;
    p[1] = 1e-13;
    p[2] = 1;
    p[4] = layout == point_record_fpxx ? p[0] : 0;  // the difference of z = c from Z = c_ref
    p[5] = layout == point_record_fpxx ? p[1] : 0;
    for (int c = 0; c < (layout == point_record_fpxx ? 4 : 2); ++c) p[per + c] = 1e30;
  }
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr) (r.size() * 8), r.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

int main(int argc, char **argv) {
  log_target = stderr;
  log_level = LOG_WARN;
  int n = argc > 1 ? atoi(argv[1]) : 14400;
  int iterations = argc > 2 ? atoi(argv[2]) : 16384;
  if (n < 1 || iterations < FPXX_STEP_ITERS) return 1;
  GLFWwindow *window = bench_context_open(64, 64);
  if (!window) return 1;
  render rs;
  rs.begun = false;
  render_begin(&rs);
  render_reshape(&rs, n, 1, 0, nullptr);
  const double c_ref = 0.25 + 1e-8;  // escapes only after about 31000 iterations
  stopwatch *watch = stopwatch_new();
  // Double precision: one draw of all the iterations, after a first one
  // that has the driver compile the program.
  double fp64_seconds = 0;
  fp64_step_start(&rs.fp64_step, rs.vbo[0], rs.escaperadius2);
  for (int pass = 0; pass < 2; ++pass) {
    bench_step_records(rs.vbo[0], n, point_record_fp64, c_ref);
    glFinish();
    stopwatch_reset(watch);
    fp64_step_do(&rs.fp64_step, (GLuint) n, rs.vbo[1], iterations);
    glFinish();
    fp64_seconds = stopwatch_elapsed(watch);
  }
  // Perturbed: the reference c_ref from z = c_ref, drawn in draws of the
  // longest the stage allows, the orbit computed before the timing.
  mpfr_temp cx(128), cy(128), zx(128), zy(128), dzx(128), dzy(128), radius(53);
  mpfr_set_d(cx, c_ref, MPFR_RNDN);
  mpfr_set_d(cy, 0, MPFR_RNDN);
  mpfr_set_d(zx, c_ref, MPFR_RNDN);
  mpfr_set_d(zy, 0, MPFR_RNDN);
  mpfr_set_d(dzx, 1, MPFR_RNDN);
  mpfr_set_d(dzy, 0, MPFR_RNDN);
  mpfr_set_d(radius, 1e-12, MPFR_RNDN);
  fpxx_scale scale = fpxx_scale_for(radius, 1);
  int chunks = rs.fpxx_step.max_chunks, draws = iterations / (chunks * FPXX_STEP_ITERS);
  if (draws < 1) draws = 1;
  double fpxx_seconds = 0;
  for (int pass = 0; pass < 2; ++pass) {
    fpxx_step_start(&rs.fpxx_step, rs.vbo[0], rs.escaperadius2, zx, zy, dzx, dzy, cx, cy, true,
                    scale, 0, false, false, floatexp{0.0, 0});
    for (int k = 0; k < draws; ++k) fpxx_step_do(&rs.fpxx_step, 0, rs.vbo[1], chunks);
    fpxx_step_start(&rs.fpxx_step, rs.vbo[0], rs.escaperadius2, zx, zy, dzx, dzy, cx, cy, false,
                    scale, 0, false, false, floatexp{0.0, 0});
    bench_step_records(rs.vbo[0], n, point_record_fpxx, 0);
    glFinish();
    stopwatch_reset(watch);
    for (int k = 0; k < draws; ++k) {
      // Every draw starts from the same records: the rate is what counts.
      fpxx_step_do(&rs.fpxx_step, (GLuint) n, rs.vbo[1], chunks);
    }
    glFinish();
    fpxx_seconds = stopwatch_elapsed(watch);
  }
  double fp64_rate = (double) n * iterations / fp64_seconds;
  double fpxx_rate = (double) n * draws * chunks * FPXX_STEP_ITERS / fpxx_seconds;
  printf("%-10s %10s %12s\n", "step", "records", "iter/s");
  printf("%-10s %10d %12.4g\n", "fp64", n, fp64_rate);
  printf("%-10s %10d %12.4g\n", "fpxx", n, fpxx_rate);
  printf("fpxx / fp64 per iteration: %.3f\n", fpxx_rate / fp64_rate);
  stopwatch_delete(watch);
  render_end(&rs);
  glfwTerminate();
  return 0;
}
