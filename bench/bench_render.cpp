// Renders standard views at 1280 x 720 with the release build and prints,
// per view: wall time; the escape-count iterations (the escape counts of
// the image's pixels, the iterations an ideal renderer must do); the
// iterations the step draws actually ran on the device (records times
// iterations per draw); the iterations per second of the whole render and of
// the step draws alone on the same points in the same run, and their ratio,
// the engine's overhead figure (how much of the step draws' throughput a
// whole render keeps); the ping-pong cycles; and the shares of the wall time
// spent in the first blocks of the direct methods (the slice's first
// iterations in one fragment pass, with its read-backs: these count as step
// draws in the rate and the ratio), and on the host in the reference orbit,
// the series approximation, the period and nucleus search, and the
// compaction and escaped draws with their count read-backs.
//
// Usage: bench_render [WIDTH HEIGHT [VIEW ...]], VIEW a name from the table
// (the deep views take minutes at full size on a software renderer).
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logging.h"
#include "parse.h"
#include "poll.h"
#include "render.h"
#include "stopwatch.h"
#include "bench_context.h"
#include "bench_views.h"

// Iterations done by the records that escaped: their escape counts.
static double escaped_iterations(int width, int height) {
  std::vector<float> red((size_t) width * height);
  glActiveTexture(GL_TEXTURE1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, red.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  double sum = 0;
  for (float v : red)
    if (v > 0) sum += std::floor(v);
  return sum;
}

// Renders view `v` at width x height the way the batch loop does, with the
// result line kept out of the table; returns the wall seconds.
static double bench_render_view(render *rs, render_options *ro, poll *p, const bench_view &v,
                                int width, int height) {
  ro->width = ro->win_width = width;
  ro->height = ro->win_height = height;
  // The centre at the precision the program itself gives such a radius:
  // the reference orbit's cost grows with it.
  mpfr_t x, y, r;
  mpfr_init2(r, 53);
  mpfr_set_str(r, v.r, 10, MPFR_RNDN);
  mpfr_inits2(precision_for_radius(r), x, y, (mpfr_ptr) nullptr);
  mpfr_set_str(x, v.x, 10, MPFR_RNDN);
  mpfr_set_str(y, v.y, 10, MPFR_RNDN);
  render_options_set_location(ro, x, y, r);
  mpfr_clears(x, y, r, (mpfr_ptr) nullptr);
  // The storage a one-shot run of this view makes at start-up, before its
  // render (the textures, the point buffers for the method's records and
  // the first block's targets): the render itself finds it made, whichever
  // view came before it here.
  point_record_t layout = render_method_layout(ro->method);
  render_reshape(rs, width, height, ro->slice, nullptr, 1, layout);
  render_reserve(rs, layout);
  FILE *saved = stdout;
  stdout = fopen("/dev/null", "w");
  stopwatch *wall = stopwatch_new();
  stopwatch_reset(wall);
  render_do(rs, ro, p);
  glFinish();
  double seconds = stopwatch_elapsed(wall);
  fclose(stdout);
  stdout = saved;
  return seconds;
}

int main(int argc, char **argv) {
  log_target = stderr;
  log_level = LOG_WARN;
  int width = 1280, height = 720;
  if (argc >= 3) {
    width = atoi(argv[1]);
    height = atoi(argv[2]);
  }
  std::vector<std::string> chosen(argv + (argc >= 3 ? 3 : argc), argv + argc);
  GLFWwindow *window = bench_context_open(width, height);
  if (!window) return 1;
  render rs;
  rs.begun = false;
  render_begin(&rs);
  render_options ro;
  render_options_init(&ro);
  ro.calculate_de = ro.show_de = ro.series_approx = true;
  ro.max_glitch = 0.02;
  ro.max_blob = 1;
  ro.sharpness = 0.01;
  poll *p = poll_new(window, false, &ro, 0.1, 1.0, nullptr, nullptr);
  // The driver compiles each program for the GPU at its first draw; a small
  // render of one view per method first keeps that out of the figures. It
  // must be large enough for each program to draw: at 64 x 36 the whole
  // set ended in its first block and never drew an escaped point.
  for (int k : {0, 2, 3, 5}) bench_render_view(&rs, &ro, p, bench_views[k], 320, 180);
  // Perturbed views render twice, with the bilinear approximation and
  // without it, one after the other: "bla" says which, "orbit" the orbit
  // values computed, "skip" counts the iterations the series skipped over
  // all records, "merged" those the merged steps skipped and "single" those
  // stepped one by one (0 where the device cannot count them), "host%" the
  // share of the wall time the host spent on the reference orbit, the
  // series, the searches and the queries.
  printf("%-11s %-4s %-3s %8s %12s %12s %10s %10s %6s %6s %6s %8s %10s %10s %10s %5s %5s %5s %5s "
         "%5s %5s\n",
         "view", "meth", "bla", "wall s", "iterations", "stepped", "iter/s", "step it/s", "ratio",
         "cycles", "refs", "orbit", "skip", "merged", "single", "1st%", "ref%", "ser%", "srch%",
         "qry%", "host%");
  for (const bench_view &v : bench_views) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), v.name) == chosen.end())
      continue;
    for (bool bla : {true, false}) {
      ro.bla = bla;
      double seconds = bench_render_view(&rs, &ro, p, v, width, height);
      double iterations = escaped_iterations(width, height);
      bool perturbed = ro.method == render_method_fpxx;
      double merged = 0, single = 0;
      if (perturbed) fpxx_step_counts(&rs.fpxx_step, &merged, &single);
      double share = 100.0 / seconds;
      double step = rs.step_seconds + rs.first_seconds;
      double orbit = perturbed ? share * rs.fpxx_step.orbit_seconds : 0.0;
      double series = perturbed ? share * rs.series_seconds : 0.0;
      double search = perturbed ? share * rs.search_seconds : 0.0;
      double query = share * rs.query_seconds;
      printf("%-11s %-4s %-3s %8.3f %12.4g %12.4g %10.4g %10.4g %6.3f %6d %6d %8ld %10.4g %10.4g "
             "%10.4g %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f\n",
             v.name, render_method_name[ro.method], perturbed ? (bla ? "on" : "off") : "-",
             seconds, iterations, rs.stepped_iterations, iterations / seconds, iterations / step,
             step / seconds, rs.cycles, perturbed ? rs.pass + 1 : 0,
             perturbed ? rs.fpxx_step.chunks * FPXX_STEP_ITERS : 0L,
             perturbed ? rs.series_skipped : 0.0, merged, single, share * rs.first_seconds, orbit,
             series, search, query, orbit + series + search + query);
      fflush(stdout);
      if (!perturbed) break;
    }
  }
  ro.bla = true;
  poll_delete(p);
  render_options_end(&ro);
  render_end(&rs);
  glfwTerminate();
  return 0;
}
