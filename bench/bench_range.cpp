// Measures the cost of one perturbed step in the two extended-range
// representations against the plain double step, on the same device in one
// run, and prints the ratios:
//   plain     dz <- 2 Z dz + dz^2 + dc in doubles (the step of shallow views);
//   floatexp  every value a double mantissa with its own exponent,
//             normalised after each operation (the shader text fp64_floatexp);
//   scaled    dz = 2^s w with a per-point exponent s: the step stays in plain
//             doubles on w, with 2^s and 2^(s0 - s) as factors that change
//             only when w is renormalised (when it leaves [2^-256, 2^256],
//             tested every sixteen steps).
// The points iterate against an orbit of constant |2 Z| = 1, so their values
// neither grow nor shrink and every variant does the same work on every
// iteration. Each draw is timed to completion; the best of five is kept.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "logging.h"
#include "render.h"
#include "shader.h"
#include "stopwatch.h"
#include "bench_context.h"

static const char *const bench_range_varyings[1] = {"o"};

static const char *const plain_vert = R"glsl(
uniform dvec2 orbit[64];
uniform int iters;
in dvec2 dc0;
out dvec4 o;
void main() {
  dvec2 dc = dc0 * 1e-300LF;
  dvec2 dz = dc;
  for (int i = 0; i < iters; ++i) {
    dvec2 Z = orbit[i & 63];
    dvec2 z = Z + dz;
    if (cmag2(z) > 1e6) break;
    dz = 2.0 * cmul(Z, dz) + csqr(dz) + dc;
  }
  o = dvec4(dz, 0.0, 0.0);
}
)glsl";

static const char *const floatexp_vert = R"glsl(
uniform dvec2 orbit[64];
uniform int iters;
in dvec2 dc0;
out dvec4 o;
void main() {
  dvec3 dc = fe_make(dc0, -3300.0);
  dvec3 dz = dc;
  for (int i = 0; i < iters; ++i) {
    dvec2 Z = orbit[i & 63];
    dvec2 z = Z + fe_to(dz);
    if (cmag2(z) > 1e6) break;
    dz = fe_add(fe_add(fe_mul(fe_from(2.0 * Z), dz), fe_sqr(dz)), dc);
  }
  o = dvec4(dz, 0.0);
}
)glsl";

static const char *const scaled_vert = R"glsl(
uniform dvec2 orbit[64];
uniform int iters;
in dvec2 dc0;
out dvec4 o;
void main() {
  double s0 = -3300.0;
  dvec2 d = dc0;
  dvec2 w = d;
  double s = s0;
  double fs = ldexp(1.0LF, int(max(s, -2000.0)));
  double fd = 1.0;
  for (int i = 0; i < iters; ++i) {
    dvec2 Z = orbit[i & 63];
    dvec2 z = Z + fs * w;
    if (cmag2(z) > 1e6) break;
    w = 2.0 * cmul(Z, w) + fs * csqr(w) + fd * d;
    double big = max(abs(w.x), abs(w.y));
    if ((i & 15) == 15 && !(big < 1.157920892373162e77LF && big > 8.636168555094445e-78LF)) {
      int k;
      frexp(big, k);
      w = ldexp(w, ivec2(-k));
      s += double(k);
      fs = ldexp(1.0LF, int(clamp(s, -2000.0, 2000.0)));
      fd = ldexp(1.0LF, int(clamp(s0 - s, -2000.0, 2000.0)));
    }
  }
  o = dvec4(w, s, 0.0);
}
)glsl";

struct bench_range_variant {
  const char *name;
  const char *vert;
};

int main(int argc, char **argv) {
  log_target = stderr;
  log_level = LOG_WARN;
  int points = argc > 1 ? atoi(argv[1]) : 16384;
  int iters = argc > 2 ? atoi(argv[2]) : 1024;
  GLFWwindow *window = bench_context_open(64, 64);
  if (!window) return 1;
  std::vector<double> dc((size_t) points * 2), orbit(128);
  for (int k = 0; k < points; ++k) {
    dc[2 * k] = std::cos(k * 0.001) * (1 + k % 7);
    dc[2 * k + 1] = std::sin(k * 0.001) * (1 + k % 5);
  }
  for (int k = 0; k < 64; ++k) {
    orbit[2 * k] = 0.5 * std::cos(k);
    orbit[2 * k + 1] = 0.5 * std::sin(k);
  }
  GLuint vbo[2], vao, query;
  glGenBuffers(2, vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo[0]);
  glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr) dc.size() * 8, dc.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, vbo[1]);
  glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr) points * 32, nullptr, GL_DYNAMIC_COPY);
  glGenVertexArrays(1, &vao);
  glGenQueries(1, &query);
  const bench_range_variant variants[] = {
      {"plain", plain_vert}, {"floatexp", floatexp_vert}, {"scaled", scaled_vert}};
  double plain_seconds = 0;
  stopwatch *clock = stopwatch_new();
  printf("%-10s %12s %14s %8s\n", "variant", "best s", "iter/s", "x plain");
  for (const bench_range_variant &v : variants) {
    GLuint program = compile_program_tf(v.name, v.vert, nullptr, nullptr, 1, bench_range_varyings);
    glUseProgram(program);
    glUniform2dv(glGetUniformLocation(program, "orbit"), 64, orbit.data());
    glUniform1i(glGetUniformLocation(program, "iters"), iters);
    glUseProgram(0);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo[0]);
    GLint dc0 = glGetAttribLocation(program, "dc0");
    glVertexAttribLPointer(dc0, 2, GL_DOUBLE, 16, nullptr);
    glEnableVertexAttribArray(dc0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    double best = INFINITY;
    for (int rep = 0; rep < 5; ++rep) {
      glFinish();
      stopwatch_reset(clock);
      shader_feedback_draw(vao, program, vbo[1], query, (GLuint) points);
      glFinish();
      double t = stopwatch_elapsed(clock);
      if (t < best) best = t;
    }
    if (plain_seconds == 0) plain_seconds = best;
    printf("%-10s %12.4f %14.4g %8.2f\n", v.name, best, (double) points * iters / best,
           best / plain_seconds);
    glDeleteProgram(program);
  }
  stopwatch_delete(clock);
  glDeleteQueries(1, &query);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(2, vbo);
  glfwTerminate();
  return 0;
}
