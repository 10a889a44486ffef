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
// Usage: bench_render [--rounds N] [WIDTH HEIGHT [VIEW ...]], VIEW a name
// from the table (the deep views take minutes at full size on a software
// renderer). With N rounds each view renders N times in turn and every
// figure is the median of its N values: a shallow view takes tens of
// milliseconds, where one render says little on a shared machine.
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
  // Every call renders anew, even the same view again: the engine's copy
  // of the options is made to differ in size, which restarts the render
  // without remaking the storage (that follows the size it was made for).
  rs->options.width = -1;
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

// The figures of one render of a view.
struct bench_row {
  double seconds, iterations, stepped, step, first, orbit, series, search, query, merged, single;
  double skipped;
  int cycles, refs;
  long orbit_values;
};

// The median of `values` (the mean of the two middle ones for an even count).
static double bench_median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The row whose every figure is the median of that figure over `rows`.
static bench_row bench_row_median(const std::vector<bench_row> &rows) {
  bench_row m = rows[0];
  double bench_row::*fields[] = {&bench_row::seconds, &bench_row::iterations,
                                 &bench_row::stepped, &bench_row::step,
                                 &bench_row::first,   &bench_row::orbit,
                                 &bench_row::series,  &bench_row::search,
                                 &bench_row::query,   &bench_row::merged,
                                 &bench_row::single,  &bench_row::skipped};
  for (double bench_row::*f : fields) {
    std::vector<double> values;
    for (const bench_row &r : rows) values.push_back(r.*f);
    m.*f = bench_median(values);
  }
  std::vector<double> cycles;
  for (const bench_row &r : rows) cycles.push_back(r.cycles);
  m.cycles = (int) bench_median(cycles);
  return m;
}

int main(int argc, char **argv) {
  log_target = stderr;
  log_level = LOG_WARN;
  int rounds = 1;
  if (argc >= 3 && strcmp(argv[1], "--rounds") == 0) {
    rounds = std::max(1, atoi(argv[2]));
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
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
  // without it, one after the other: "bla" says which ("no" where it was
  // asked for but not used: in a view too shallow for it, or where no
  // record could take a merged step, so the render stepped one by one with
  // the program without them), "orbit" the orbit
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
      std::vector<bench_row> rows;
      bool perturbed = false;
      for (int round = 0; round < rounds; ++round) {
        bench_row r = {};
        r.seconds = bench_render_view(&rs, &ro, p, v, width, height);
        r.iterations = escaped_iterations(width, height);
        perturbed = ro.method == render_method_fpxx;
        if (perturbed) fpxx_step_counts(&rs.fpxx_step, &r.merged, &r.single);
        // The first blocks' fragment passes and their read-backs count as
        // step draws.
        r.step = rs.step_seconds + rs.first_seconds;
        r.first = rs.first_seconds;
        r.orbit = perturbed ? rs.fpxx_step.orbit_seconds : 0.0;
        r.series = perturbed ? rs.series_seconds : 0.0;
        r.search = perturbed ? rs.search_seconds : 0.0;
        r.query = rs.query_seconds;
        r.stepped = rs.stepped_iterations;
        r.cycles = rs.cycles;
        r.refs = perturbed ? rs.pass + 1 : 0;
        r.orbit_values = perturbed ? rs.fpxx_step.chunks * FPXX_STEP_ITERS : 0L;
        r.skipped = perturbed ? rs.series_skipped : 0.0;
        rows.push_back(r);
      }
      bench_row r = bench_row_median(rows);
      // Shares and rates of the medians: the ratio is that of the median
      // step time to the median wall time.
      double share = 100.0 / r.seconds;
      double orbit = share * r.orbit, series = share * r.series, search = share * r.search;
      double query = share * r.query;
      printf("%-11s %-4s %-3s %8.3f %12.4g %12.4g %10.4g %10.4g %6.3f %6d %6d %8ld %10.4g %10.4g "
             "%10.4g %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f\n",
             v.name, render_method_name[ro.method],
             !perturbed ? "-" : !bla ? "off" : rs.fpxx_step.bla_on ? "on" : "no",
             r.seconds, r.iterations, r.stepped, r.iterations / r.seconds, r.iterations / r.step,
             r.step / r.seconds, r.cycles, r.refs, r.orbit_values, r.skipped, r.merged, r.single,
             share * r.first, orbit, series, search, query, orbit + series + search + query);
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
