// Renders standard views at 1280 x 720 with the release build and prints,
// per view: wall time, iterations computed, iterations per second, and the
// iterations per second of the step draws alone on the same points in the
// same run. Their ratio is the engine's overhead figure: how much of the
// GPU's iteration throughput a whole render keeps.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "logging.h"
#include "poll.h"
#include "render.h"
#include "stopwatch.h"

struct bench_view {
  const char *name;
  const char *x, *y, *r;
};

static const bench_view views[] = {
    {"default", "-0.75", "0", "2"},
    {"seahorse", "-0.7435", "0.1314", "0.005"},
    {"fp64 filaments", "-0.77568377", "0.13646737", "1e-9"},
    {"fpxx 1e-30", "3e-31", "1", "1e-30"},
    {"fpxx 1e-100", "3e-101", "1", "1e-100"},
    {"fpxx 1e-300", "3e-301", "1", "1e-300"},
};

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

int main(int argc, char **argv) {
  log_target = stderr;
  log_level = LOG_WARN;
  int width = 1280, height = 720;
  if (argc == 3) {
    width = atoi(argv[1]);
    height = atoi(argv[2]);
  }
  if (!glfwInit()) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GL_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GL_FALSE);
  GLFWwindow *window = glfwCreateWindow(width, height, "vastelorbium bench", nullptr, nullptr);
  if (!window) {
    fprintf(stderr, "no OpenGL 4.1 context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  glewExperimental = GL_TRUE;
  glewInit();
  glGetError();
  render rs;
  rs.begun = false;
  render_begin(&rs);
  render_options ro;
  render_options_init(&ro);
  ro.calculate_de = ro.show_de = ro.series_approx = true;
  ro.max_glitch = 0.02;
  ro.max_blob = 1;
  ro.sharpness = 0.01;
  ro.width = ro.win_width = width;
  ro.height = ro.win_height = height;
  poll *p = poll_new(window, false, &ro, 0.1, 1.0, nullptr, nullptr);
  stopwatch *wall = stopwatch_new();
  printf("%-16s %-6s %9s %14s %11s %11s %7s %6s %6s %8s %8s\n", "view", "method", "wall s",
         "iterations", "iter/s", "step iter/s", "step %", "passes", "skip", "orbit s", "search s");
  for (const bench_view &v : views) {
    mpfr_t x, y, r;
    mpfr_inits2(1100, x, y, r, (mpfr_ptr) nullptr);
    mpfr_set_str(x, v.x, 10, MPFR_RNDN);
    mpfr_set_str(y, v.y, 10, MPFR_RNDN);
    mpfr_set_str(r, v.r, 10, MPFR_RNDN);
    render_options_set_location(&ro, x, y, r);
    mpfr_clears(x, y, r, (mpfr_ptr) nullptr);
    // The result line goes to standard output; keep the table readable.
    FILE *saved = stdout;
    stdout = fopen("/dev/null", "w");
    stopwatch_reset(wall);
    render_do(&rs, &ro, p);
    glFinish();
    double seconds = stopwatch_elapsed(wall);
    fclose(stdout);
    stdout = saved;
    double iterations = escaped_iterations(width, height) + rs.running_iterations;
    bool perturbed = ro.method == render_method_fpxx;
    printf("%-16s %-6s %9.3f %14.0f %11.4g %11.4g %6.1f%% %6d %6d %8.3f %8.3f\n", v.name,
           render_method_name[ro.method], seconds, iterations, iterations / seconds,
           iterations / rs.step_seconds, 100.0 * rs.step_seconds / seconds,
           perturbed ? rs.pass + 1 : 0, perturbed ? rs.fpxx_approx.n : 0,
           perturbed ? rs.fpxx_step.orbit_seconds : 0.0, perturbed ? rs.search_seconds : 0.0);
    fflush(stdout);
  }
  stopwatch_delete(wall);
  poll_delete(p);
  render_options_end(&ro);
  render_end(&rs);
  glfwTerminate();
  return 0;
}
