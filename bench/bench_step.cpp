// The step draws alone, per iteration: the double-precision step and the
// perturbed step programs over the same number of records for the same
// number of iterations, with points just outside the cusp at 1/4 that
// neither escape nor settle within them, so that every record runs every
// iteration. The perturbed step is measured as the program runs it: the
// plain program with rebasing on, the deep (extended-range) program, and
// the program with merged steps where no merged step is valid, so that it
// takes single steps only (and tries a merged one every 16 of them).
//
// Every stage is timed several times, the stages in turn, and the fastest
// time of each counts: on a loaded machine the fastest run is the one that
// was least disturbed. Prints each stage's iterations per second and its
// rate as a share of the double-precision one.
//
// Usage: bench_step [RECORDS [ITERATIONS [ROUNDS]]] (default 14400, 16384
// and 5).
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "logging.h"
#include "render.h"
#include "stopwatch.h"
#include "utility.h"
#include "bench_context.h"

// One perturbed program as the bench runs it.
struct bench_step_kind {
  const char *name;
  bool deep;
  bool bla;
};

// Fills `vbo` with `n` records of `layout`: c (or the offset from the
// reference) spread over a tiny line, the count 1 (past the first step's
// interior test), z = c expressed as the layout holds it, no checkpoint yet.
// Perturbed records hold the whole derivative dz/dc = 1 relative to h =
// 2^lh, that is h; in a deep view as 1 at exponent lh, with the offset and
// the difference scaled by 2^s0.
static void bench_step_records(GLuint vbo, int n, point_record_t layout, double c0,
                               const fpxx_scale &scale) {
  int stride = point_record_size(layout) / 8, per = point_record_per_offset(layout) / 8;
  bool fpxx = layout == point_record_fpxx;
  double unit = std::ldexp(1.0, (int) -scale.s0);
  std::vector<double> r((size_t) n * stride, 0.0);
  for (int k = 0; k < n; ++k) {
    double *p = &r[(size_t) k * stride];
    p[0] = (c0 + 1e-13 * k) * unit;
    p[1] = 1e-13 * unit;
    p[2] = 1;
    p[4] = fpxx ? p[0] : 0;  // the difference of z = c from Z = c_ref
    p[5] = fpxx ? p[1] : 0;
    if (fpxx && DE) p[6] = scale.deep ? 1 : std::ldexp(1.0, (int) scale.lh);
    for (int c = 0; c < (fpxx ? 4 : 2); ++c) p[per + c] = 1e30;
    if (fpxx && scale.deep) {
      p[per + 4] = (double) scale.s0;  // s
      p[per + 5] = (double) scale.lh;  // t
      p[per + 6] = (double) scale.s0;  // s at the checkpoint
    }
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
  int rounds = argc > 3 ? atoi(argv[3]) : 5;
  if (n < 1 || iterations < FPXX_STEP_ITERS || rounds < 1) return 1;
  GLFWwindow *window = bench_context_open(64, 64);
  if (!window) return 1;
  render rs;
  rs.begun = false;
  render_begin(&rs);
  render_reshape(&rs, n, 1, 0, nullptr);
  const double c_ref = 0.25 + 1e-8;  // escapes only after about 31000 iterations
  stopwatch *watch = stopwatch_new();
  // The perturbed reference c_ref from z = c_ref, drawn in draws of the
  // longest the stage allows.
  mpfr_temp cx(128), cy(128), zx(128), zy(128), radius(53);
  mpfr_set_d(cx, c_ref, MPFR_RNDN);
  mpfr_set_d(cy, 0, MPFR_RNDN);
  mpfr_set_d(zx, c_ref, MPFR_RNDN);
  mpfr_set_d(zy, 0, MPFR_RNDN);
  mpfr_set_d(radius, 1e-12, MPFR_RNDN);
  int chunks = rs.fpxx_step.max_chunks, draws = iterations / (chunks * FPXX_STEP_ITERS);
  if (draws < 1) draws = 1;
  const bench_step_kind kinds[] = {{"fpxx", false, false},
                                   {"fpxx-deep", true, false},
                                   {"fpxx-bla", false, true}};
  const int nkinds = (int) (sizeof kinds / sizeof kinds[0]);
  // An offset this large leaves every merged step without a valid radius.
  const floatexp no_merged{1.0, 8};
  const fpxx_scale plain = fpxx_scale_for(radius, 1);
  // Timed as the stages run in a render: one draw of all the iterations
  // for the double step; for the perturbed ones the orbit computed before
  // the timing (the first round computes it). A first round of each has
  // the driver compile its program.
  double fp64_best = 0;
  std::vector<double> best(nkinds, 0.0), skipped(nkinds, 0.0), single(nkinds, 0.0);
  for (int round = 0; round <= rounds; ++round) {
    fp64_step_start(&rs.fp64_step, rs.vbo[0], rs.escaperadius2);
    bench_step_records(rs.vbo[0], n, point_record_fp64, c_ref, plain);
    glFinish();
    stopwatch_reset(watch);
    fp64_step_do(&rs.fp64_step, (GLuint) n, rs.vbo[1], iterations);
    glFinish();
    double seconds = stopwatch_elapsed(watch);
    if (round > 0 && (fp64_best == 0 || seconds < fp64_best)) fp64_best = seconds;
    for (int k = 0; k < nkinds; ++k) {
      // The deep program for this radius: the threshold set above it.
      fpxx_scale scale = fpxx_scale_for(radius, 1, kinds[k].deep ? 0 : FPXX_DEEP_EXPONENT);
      fpxx_step_start(&rs.fpxx_step, rs.vbo[0], rs.escaperadius2, zx, zy, cx, cy, true,
                      scale, 0, true, kinds[k].bla, no_merged);
      for (int d = 0; d < draws; ++d) fpxx_step_do(&rs.fpxx_step, 0, rs.vbo[1], chunks);
      fpxx_step_start(&rs.fpxx_step, rs.vbo[0], rs.escaperadius2, zx, zy, cx, cy, false, scale, 0, true, kinds[k].bla, no_merged);
      bench_step_records(rs.vbo[0], n, point_record_fpxx, 0, scale);
      fpxx_step_counts_clear(&rs.fpxx_step);
      glFinish();
      stopwatch_reset(watch);
      // Every draw starts from the same records: the rate is what counts.
      for (int d = 0; d < draws; ++d) fpxx_step_do(&rs.fpxx_step, (GLuint) n, rs.vbo[1], chunks);
      glFinish();
      seconds = stopwatch_elapsed(watch);
      if (round > 0 && (best[k] == 0 || seconds < best[k])) best[k] = seconds;
      // What the device says the records did, where it counts.
      if (!fpxx_step_counts(&rs.fpxx_step, &skipped[k], &single[k])) single[k] = -1;
    }
  }
  double fp64_rate = (double) n * iterations / fp64_best;
  // The last columns are the shares of the iterations asked for that the
  // device counted as single and as merged steps: 1 and 0 when the bench
  // measures what it says (-1 where the device does not count).
  printf("%-10s %10s %12s %8s %8s %8s\n", "step", "records", "iter/s", "/fp64", "single", "merged");
  printf("%-10s %10d %12.4g %8.3f\n", "fp64", n, fp64_rate, 1.0);
  for (int k = 0; k < nkinds; ++k) {
    double asked = (double) n * draws * chunks * FPXX_STEP_ITERS;
    double rate = asked / best[k];
    printf("%-10s %10d %12.4g %8.3f %8.3f %8.3f\n", kinds[k].name, n, rate, rate / fp64_rate,
           single[k] < 0 ? -1.0 : single[k] / asked, single[k] < 0 ? -1.0 : skipped[k] / asked);
  }
  stopwatch_delete(watch);
  render_end(&rs);
  glfwTerminate();
  return 0;
}
