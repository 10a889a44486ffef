// The direct stages one at a time on hand-made records: seeds from the fill
// stage, fresh records, the step with its interior tests, and compaction;
// perturbed records from seeds.
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "gl_context.h"
#include "oracle.h"
#include "utility.h"

namespace {

class stage_test : public render_fixture {
 protected:

  std::vector<float> read_floats(GLuint vbo, size_t count) {
    std::vector<float> data(count);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr) (count * sizeof(float)), data.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return data;
  }
  std::vector<double> read_doubles(GLuint vbo, size_t count) {
    std::vector<double> data(count);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr) (count * sizeof(double)), data.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return data;
  }
  // Runs `draws` perturbed step draws of `n` records (`doubles` values in
  // all) of `chunks` chunks each, every draw reading the records the last
  // one wrote, all of them (escaped and caught records pass through
  // unchanged), and returns the records. After each draw the device's
  // counts of the records that ended and of those that escaped must be
  // those the compaction drops and the escaped stage draws, found here in
  // the records read back: with none, a render takes the draw's output as
  // the next input without compacting it, or draws nothing.
  std::vector<double> fpxx_step_draws(int n, size_t doubles, int draws, int chunks) {
    const size_t R = (size_t) point_record_size(point_record_fpxx) / 8;
    EXPECT_TRUE(rs.fpxx_step.counting);
    for (int d = 0; d < draws; ++d) {
      EXPECT_TRUE(fpxx_step_do(&rs.fpxx_step, (GLuint) n, rs.vbo[1], chunks));
      GLuint ended = 0, escaped = 0;
      EXPECT_TRUE(fpxx_step_ended(&rs.fpxx_step, &ended, &escaped));
      std::vector<double> out = read_doubles(rs.vbo[1], doubles);
      GLuint dropped = 0, drawn = 0;
      for (int k = 0; k < n; ++k) {
        double count = out[R * k + 2], e = out[R * k + 3];
        dropped += !(e <= 0.0 && count >= 0.0);
        drawn += !(e <= 0.0);
      }
      EXPECT_EQ(ended, dropped) << "draw " << d;
      EXPECT_EQ(escaped, drawn) << "draw " << d;
      glBindBuffer(GL_COPY_READ_BUFFER, rs.vbo[1]);
      glBindBuffer(GL_COPY_WRITE_BUFFER, rs.vbo[0]);
      glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0,
                          (GLsizeiptr) (doubles * 8));
      glBindBuffer(GL_COPY_READ_BUFFER, 0);
      glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }
    return read_doubles(rs.vbo[0], doubles);
  }
  // Seeds at view-unit positions with centre 0 and radius 1, so c = position.
  void seed(const std::vector<float> &xy) {
    std::vector<float> seeds;
    for (size_t k = 0; k < xy.size(); k += 2) seeds.insert(seeds.end(), {xy[k], xy[k + 1], -1, 0});
    glBindBuffer(GL_ARRAY_BUFFER, rs.vbo[1]);
    glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr) (seeds.size() * sizeof(float)), seeds.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  // The direct step in either precision: fresh records of the points at
  // `xy` (c = position), their counts set to `counts` where given, then
  // `draws` draws of `iters` iterations; the records' counts after them.
  // After each draw the device's counts of the records that ended and of
  // those that escaped must be those found in the records read back (see
  // fpxx_step_draws).
  std::vector<double> direct_counts(const std::vector<float> &xy, bool fp64, int draws, int iters,
                                    const std::vector<double> &counts = {}) {
    const int N = (int) xy.size() / 2;
    mpfr_temp zero(53), one(53);
    mpfr_set_d(zero, 0, MPFR_RNDN);
    mpfr_set_d(one, 1, MPFR_RNDN);
    render_reshape(&rs, N, 1, 0, nullptr);
    seed(xy);
    GLuint active = 0;
    if (fp64) {
      fp64_init_do(&rs.fp64_init, &active, rs.vbo, rs.query, N, 1, zero, zero, one);
    } else {
      fp32_init_do(&rs.fp32_init, &active, rs.vbo, rs.query, N, 1, zero, zero, one);
    }
    EXPECT_EQ(active, (GLuint) N);
    // The count is the third value of a record in both layouts.
    const size_t width = fp64 ? sizeof(double) : sizeof(float);
    const int R = point_record_size(fp64 ? point_record_fp64 : point_record_fp32) / (int) width;
    glBindBuffer(GL_ARRAY_BUFFER, rs.vbo[0]);
    for (size_t k = 0; k < counts.size(); ++k) {
      double n = counts[k];
      float nf = (float) n;
      glBufferSubData(GL_ARRAY_BUFFER, (GLintptr) ((R * k + 2) * width), (GLsizeiptr) width,
                      fp64 ? (const void *) &n : (const void *) &nf);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    fp32_step *step = fp64 ? &rs.fp64_step : &rs.fp32_step;
    EXPECT_NE(step->counts, 0u);
    std::vector<double> n(N), e(N);
    for (int d = 0; d < draws; ++d) {
      if (fp64) {
        fp64_step_start(&rs.fp64_step, rs.vbo[d % 2], rs.escaperadius2);
        fp64_step_do(&rs.fp64_step, active, rs.vbo[(d + 1) % 2], iters);
      } else {
        fp32_step_start(&rs.fp32_step, rs.vbo[d % 2], rs.escaperadius2);
        fp32_step_do(&rs.fp32_step, active, rs.vbo[(d + 1) % 2], iters);
      }
      GLuint ended = 0, escaped = 0;
      EXPECT_TRUE(fp32_step_ended(step, &ended, &escaped));
      direct_records(rs.vbo[(d + 1) % 2], fp64, N, n, e);
      GLuint dropped = 0, drawn = 0;
      for (int k = 0; k < N; ++k) {
        dropped += !(e[k] <= 0.0 && n[k] >= 0.0);
        drawn += !(e[k] <= 0.0);
      }
      EXPECT_EQ(ended, dropped) << "draw " << d;
      EXPECT_EQ(escaped, drawn) << "draw " << d;
    }
    direct_records(rs.vbo[draws % 2], fp64, N, n, e);
    return n;
  }
  // The counts and escape values of the first `N` direct records in `vbo`.
  void direct_records(GLuint vbo, bool fp64, int N, std::vector<double> &n,
                      std::vector<double> &e) {
    const size_t width = fp64 ? sizeof(double) : sizeof(float);
    const int R = point_record_size(fp64 ? point_record_fp64 : point_record_fp32) / (int) width;
    if (fp64) {
      std::vector<double> r = read_doubles(vbo, (size_t) N * R);
      for (int k = 0; k < N; ++k) n[k] = r[(size_t) R * k + 2], e[k] = r[(size_t) R * k + 3];
    } else {
      std::vector<float> r = read_floats(vbo, (size_t) N * R);
      for (int k = 0; k < N; ++k) n[k] = r[(size_t) R * k + 2], e[k] = r[(size_t) R * k + 3];
    }
  }
};

// S = 1, cell (1, 0) of a 4 x 2 image: the pixels (1, 0) and (3, 0), at the
// centres of their pixels in view units.
TEST_F(stage_test, fill_makes_the_seeds_of_one_slice) {
  gl_error_watch errors;
  render_reshape(&rs, 4, 2, 1, nullptr);
  fp32_fillc_do(&rs.fp32_fillc, rs.vbo[1], rs.fbo, rs.tex, render_fill_texture(&rs), 4, 2, 1, 1,
                1, 0);
  std::vector<float> s = read_floats(rs.vbo[1], 8);
  EXPECT_FLOAT_EQ(s[0], -0.5f);
  EXPECT_FLOAT_EQ(s[1], -0.5f);
  EXPECT_FLOAT_EQ(s[4], 1.5f);
  EXPECT_FLOAT_EQ(s[5], -0.5f);
  // Pass 0 and cell (0, 0) clears the iteration image first: every seed
  // then carries -1 and glitch 0.
  render_reshape(&rs, 8, 4, 0, nullptr);
  fp32_fillc_do(&rs.fp32_fillc, rs.vbo[1], rs.fbo, rs.tex, render_fill_texture(&rs), 8, 4, 0, 0,
                0, 0);
  s = read_floats(rs.vbo[1], 32 * 4);
  for (int k = 0; k < 32; ++k) {
    int X = k % 8, Y = k / 8;
    EXPECT_FLOAT_EQ(s[4 * k + 0], (2 * X + 1 - 8) / 4.0f);
    EXPECT_FLOAT_EQ(s[4 * k + 1], (2 * Y + 1 - 4) / 4.0f);
    EXPECT_EQ(s[4 * k + 2], -1.0f);
    EXPECT_EQ(s[4 * k + 3], 0.0f);
  }
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 8);
  EXPECT_EQ(viewport[3], 4);
  EXPECT_EQ(errors.errors(), 0);
}

// Carried-over values: a later pass keeps the image and hands each pixel's
// red and green to its seed.
TEST_F(stage_test, fill_carries_previous_values) {
  render_reshape(&rs, 4, 4, 1, nullptr);
  std::vector<float> image(4 * 4 * 3);
  for (int k = 0; k < 16; ++k) {
    image[3 * k] = 100.0f + k;
    image[3 * k + 1] = (float) (k % 3);
  }
  glActiveTexture(GL_TEXTURE1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGB, GL_FLOAT, image.data());
  fp32_fillc_do(&rs.fp32_fillc, rs.vbo[1], rs.fbo, rs.tex, render_fill_texture(&rs), 4, 4, 1, 1,
                0, 1);
  std::vector<float> s = read_floats(rs.vbo[1], 4 * 4);
  const int pixels[4][2] = {{0, 1}, {2, 1}, {0, 3}, {2, 3}};  // X mod 2 = 0, Y mod 2 = 1
  for (int k = 0; k < 4; ++k) {
    int index = pixels[k][1] * 4 + pixels[k][0];
    EXPECT_EQ(s[4 * k + 2], image[3 * index]) << k;
    EXPECT_EQ(s[4 * k + 3], image[3 * index + 1]) << k;
  }
}

struct step_expect {
  float cx, cy;
  float n;  // after one step draw
  bool escaped;
};

// c = 2 escapes at n = 4 with z = 1446 and dz = 4637; the cardioid and the
// period-2 disc are interior at the first step; the cusp is iterated.
TEST_F(stage_test, single_precision_step) {
  gl_error_watch errors;
  render_reshape(&rs, 8, 1, 0, nullptr);
  seed({2, 0, 0, 0, -1, 0, 0.25f, 0, -0.1225611f, 0.7448617f, 0.5f, 0.5f, -2, 0, 1, 1});
  mpfr_temp zero(53), one(53);
  mpfr_set_d(zero, 0, MPFR_RNDN);
  mpfr_set_d(one, 1, MPFR_RNDN);
  GLuint active = 0;
  fp32_init_do(&rs.fp32_init, &active, rs.vbo, rs.query, 8, 1, zero, zero, one);
  ASSERT_EQ(active, 8u);
  const int R = point_record_size(point_record_fp32) / 4;  // floats a record
  std::vector<float> fresh = read_floats(rs.vbo[0], 8 * R);
  for (int k = 0; k < 8; ++k) {
    for (int c = 2; c < 8; ++c) EXPECT_EQ(fresh[R * k + c], 0.0f) << k;
    // No periodicity checkpoint yet: the saved value matches no orbit.
    EXPECT_GE(fresh[R * k + 8], 1e29f) << k;
  }
  fp32_step_start(&rs.fp32_step, rs.vbo[0], rs.escaperadius2);
  fp32_step_do(&rs.fp32_step, active, rs.vbo[1], 512);
  std::vector<float> r = read_floats(rs.vbo[1], 8 * R);
  // c = 2: escaped in the first draw.
  EXPECT_EQ(r[2], 4.0f);
  EXPECT_GT(r[3], 0.0f);
  EXPECT_EQ(r[4], 1446.0f);
  EXPECT_EQ(r[6], 4637.0f);
  // c = 0 and c = -1: interior, nothing iterated.
  for (int k : {1, 2}) {
    EXPECT_EQ(r[R * k + 2], -1.0f) << k;
    EXPECT_EQ(r[R * k + 3], 0.0f) << k;
    EXPECT_EQ(r[R * k + 4], 0.0f) << k;
  }
  // The cusp is outside both tests: it runs the whole draw.
  EXPECT_EQ(r[R * 3 + 2], 512.0f);
  EXPECT_LE(r[R * 3 + 3], 0.0f);
  // Centre of the period-3 component: caught by its attracting cycle.
  EXPECT_EQ(r[R * 4 + 2], -1.0f);
  // c = -2 lands on the fixed point z = 2 of the boundary's tip: its orbit
  // repeats exactly, so it is interior (it never escapes).
  EXPECT_EQ(r[R * 6 + 2], -1.0f);
  // 1 + i: z runs 1 + i, 1 + 3i, -7 + 7i, 1 - 97i, and |z|^2 first passes
  // er2 (about 3.6e5) at the fifth iteration.
  EXPECT_EQ(r[R * 7 + 2], 5.0f);
  // The draw counted what ended in it: the three that escaped and the four
  // found interior; only the cusp goes on.
  GLuint ended = 0, escaped = 0;
  ASSERT_TRUE(fp32_step_ended(&rs.fp32_step, &ended, &escaped));
  EXPECT_EQ(ended, 7u);
  EXPECT_EQ(escaped, 3u);
  // Compaction keeps only the records still iterating: escaped and interior
  // ones are done.
  GLuint kept = 0;
  fp32_unescaped_start(&rs.fp32_unescaped, rs.vbo[1]);
  fp32_unescaped_do(&rs.fp32_unescaped, &kept, active, rs.vbo[0], rs.query);
  ASSERT_EQ(kept, 1u);
  std::vector<float> k = read_floats(rs.vbo[0], R);
  EXPECT_EQ(k[0], 0.25f);
  // The escaped stage writes exactly the escaped ones: 2, 0.5 + 0.5i, 1 + i,
  // each one texel of the image (a view of radius 2, so that 1 + i falls
  // inside it; the count is of texels written).
  mpfr_temp two(53);
  mpfr_set_d(two, 2, MPFR_RNDN);
  fp32_escaped_start(&rs.fp32_escaped, rs.tex, rs.fbo, rs.vbo[1], rs.escaperadius2, 8, 1, zero,
                     zero, two);
  glBindFramebuffer(GL_FRAMEBUFFER, rs.fbo);
  glViewport(0, 0, 8, 1);
  fp32_escaped_do(&rs.fp32_escaped, active);
  EXPECT_EQ(fp32_escaped_count(&rs.fp32_escaped), 3u);
  EXPECT_EQ(fp32_escaped_count(&rs.fp32_escaped), 0u);  // read once
  // A second, longer draw: the record carries on from where it stopped.
  fp32_step_do(&rs.fp32_step, kept, rs.vbo[1], 4 * 512);
  r = read_floats(rs.vbo[1], R);
  EXPECT_EQ(r[2], 512.0f + 4 * 512);
  // The counts are of that draw alone.
  ASSERT_TRUE(fp32_step_ended(&rs.fp32_step, &ended, &escaped));
  EXPECT_EQ(ended, 0u);
  EXPECT_EQ(escaped, 0u);
  EXPECT_EQ(errors.errors(), 0);
}

TEST_F(stage_test, double_precision_step) {
  gl_error_watch errors;
  render_reshape(&rs, 4, 1, 0, nullptr);
  // c = centre + offset with an offset below float resolution of the centre:
  // the double-precision init keeps it.
  seed({1, 0, 0, 0, 0, 0, 0, 0});
  mpfr_temp cx(53), cy(53), r(53);
  mpfr_set_d(cx, 2, MPFR_RNDN);
  mpfr_set_d(cy, 0, MPFR_RNDN);
  mpfr_set_d(r, 1e-12, MPFR_RNDN);
  GLuint active = 0;
  fp64_init_do(&rs.fp64_init, &active, rs.vbo, rs.query, 4, 1, cx, cy, r);
  const int R = point_record_size(point_record_fp64) / 8;  // doubles a record
  std::vector<double> fresh = read_doubles(rs.vbo[0], 4 * R);
  EXPECT_EQ(fresh[0], 2 + 1e-12);
  EXPECT_EQ(fresh[R], 2.0);
  fp64_step_start(&rs.fp64_step, rs.vbo[0], rs.escaperadius2);
  fp64_step_do(&rs.fp64_step, active, rs.vbo[1], 1024);
  std::vector<double> out = read_doubles(rs.vbo[1], 4 * R);
  EXPECT_EQ(out[R + 2], 4.0);
  EXPECT_EQ(out[R + 4], 1446.0);
  EXPECT_EQ(out[R + 6], 4637.0);
  // The double-precision orbit of 2 + 1e-12 differs from that of 2.
  EXPECT_NE(out[4], 1446.0);
  EXPECT_NEAR(out[4], 1446.0, 1e-6);
  EXPECT_EQ(errors.errors(), 0);
}

// The step in both precisions, over two draws, on points whose escapes fall
// at every position of the loop's unrolled runs of iterations, next to its
// periodicity checkpoints and across the draws: just outside the cusp at
// 1/4, c = 1/4 + eps escapes after about pi / sqrt(eps) iterations, here
// from about 20 to about 1400. Each count must be the oracle's escape index
// at the precision's own width, and points of attracting cycles of periods
// 3 to 5 must be found interior (count -1), never escaped.
TEST_F(stage_test, direct_steps_escape_where_the_oracle_does) {
  const int N = 64, interior = 4;
  std::vector<float> xy;
  for (int k = 0; k < N - interior; ++k) {
    float eps = (float) (0.025 * std::pow(5e-6 / 0.025, k / (double) (N - interior - 1)));
    xy.insert(xy.end(), {0.25f + eps, 0.0f});
  }
  xy.insert(xy.end(), {-1.7548777f, 0.0f, -1.3107026f, 0.0f, -0.1565201f, 1.0322471f,
                       -0.5043668f, 0.5627657f});
  for (bool fp64 : {false, true}) {
    SCOPED_TRACE(fp64 ? "fp64" : "fp32");
    gl_error_watch errors;
    const int iters = fp64 ? 1024 : 512;
    const int draws = fp64 ? 2 : 3;
    std::vector<double> n = direct_counts(xy, fp64, draws, iters);
    int differing = 0;
    for (int k = 0; k < N; ++k) {
      mpfr_temp cx(53), cy(53);
      mpfr_set_d(cx, xy[2 * k], MPFR_RNDN);
      mpfr_set_d(cy, xy[2 * k + 1], MPFR_RNDN);
      oracle_texel want = oracle_pixel(cx, cy, fp64 ? 53 : 24, draws * iters, false);
      if (k >= N - interior) {
        EXPECT_FALSE(want.escaped) << k;
        EXPECT_EQ(n[k], -1.0) << k;
        continue;
      }
      ASSERT_TRUE(want.escaped) << k;
      differing += n[k] != want.n;
      // Rounding differs from the oracle's only where an orbit passes the
      // escape radius by a hair; a lost or repeated step is a whole count.
      EXPECT_NEAR(n[k], want.n, 1.0) << k;
    }
    EXPECT_LE(differing, 2);
    EXPECT_EQ(errors.errors(), 0);
  }
}

// Records whose counts reach the last periodicity checkpoint (2^30) or lie
// beyond it, as a pixel of a render left to run for very long would: the
// step must still advance them and find their escapes (a checkpoint
// schedule that overflowed its int would loop for ever or stop saving
// early), a cycle met right after the last checkpoint is still caught, and
// past it a cycle is no longer looked for, so such a record stays active.
TEST_F(stage_test, direct_steps_go_on_past_the_last_checkpoint) {
  const double last = 1073741824.0;
  struct start {
    float x;
    double n;
    bool cycle;
  };
  // c = 1/4 + 0.001 escapes after about a hundred iterations; -1.3107026 is
  // the centre of the period-4 disc, not found by the interior tests.
  const std::vector<start> starts{{0.251f, last - 5, false}, {0.251f, last, false},
                                  {0.251f, 3e9, false},      {-1.3107026f, last - 100, true},
                                  {-1.3107026f, 3e9, true}};
  const int iters = 1024;
  std::vector<float> xy;
  std::vector<double> counts;
  for (const start &s : starts) {
    xy.insert(xy.end(), {s.x, 0.0f});
    counts.push_back(s.n);
  }
  for (bool fp64 : {false, true}) {
    SCOPED_TRACE(fp64 ? "fp64" : "fp32");
    gl_error_watch errors;
    std::vector<double> n = direct_counts(xy, fp64, 1, iters, counts);
    for (size_t k = 0; k < starts.size(); ++k) {
      SCOPED_TRACE(k);
      const start &s = starts[k];
      if (s.cycle) {
        // Caught by the value saved at the last checkpoint, or, beyond it,
        // still counting.
        EXPECT_EQ(n[k], s.n < last ? -1.0 : s.n + iters);
        continue;
      }
      mpfr_temp cx(53), cy(53);
      mpfr_set_d(cx, s.x, MPFR_RNDN);
      mpfr_set_d(cy, 0, MPFR_RNDN);
      oracle_texel want = oracle_pixel(cx, cy, fp64 ? 53 : 24, iters, false);
      ASSERT_TRUE(want.escaped);
      // The count goes on from where it stood; a float count adds the steps
      // in one rounding.
      double expected = fp64 ? s.n + want.n : (double) ((float) s.n + (float) want.n);
      EXPECT_NEAR(n[k], expected, fp64 ? 1.0 : 128.0);
    }
    EXPECT_EQ(errors.errors(), 0);
  }
}

// The perturbed step programs (plain with and without rebasing, the deep
// one and the one with merged steps), over six draws of 256 iterations, on
// records whose escapes or cycles are found at every position of the
// loop's runs of iterations, next to the periodicity checkpoints and
// across the draws; the records start at counts of every phase against the
// runs. Around the cusp c = 1/4, whose orbit creeps towards 1/2 and never
// escapes, c = 1/4 + eps escapes after about pi / sqrt(eps) iterations;
// in the neck c = -3/4 + i eps after about pi / eps, with an orbit that
// keeps passing closer to 0 than to the reference's, so that with rebasing
// on its records go back to the orbit's start again and again. Each count
// must be the oracle's escape index less one (the records start from
// z = c). Around c = -0.7 in the main cardioid, whose fixed point attracts
// slowly (multiplier about 0.95), every point settles only after hundreds
// of iterations, so that it is caught at one of the later checkpoints:
// each must be found interior, never escaped.
TEST_F(stage_test, perturbed_steps_escape_where_the_oracle_does) {
  struct view {
    const char *name;
    double c_ref;
    std::vector<double> cs;
  };
  view around_cusp{"around the cusp", 0.25, {}}, in_cardioid{"in the cardioid", -0.7, {}};
  for (int k = 0; k < 40; ++k)
    around_cusp.cs.insert(around_cusp.cs.end(), {0.25 + 0.025 * std::pow(2e-4, k / 39.0), 0.0});
  for (int k = 0; k < 16; ++k)
    around_cusp.cs.insert(around_cusp.cs.end(), {-0.75, 0.1 * std::pow(0.025, k / 15.0)});
  for (int k = 0; k < 16; ++k)
    in_cardioid.cs.insert(in_cardioid.cs.end(), {-0.7 + 0.01 * std::cos(0.4 * k), 0.01 * std::sin(0.4 * k)});
  struct kind {
    const char *name;
    bool deep, rebase, bla;
  };
  const int draws = 6, iters = FPXX_STEP_ITERS;
  const int R = point_record_size(point_record_fpxx) / 8;
  const int per = point_record_per_offset(point_record_fpxx) / 8;
  mpfr_temp refx(53), refy(53), zero(53), radius(53);
  mpfr_set_d(refy, 0, MPFR_RNDN);
  mpfr_set_d(zero, 0, MPFR_RNDN);
  mpfr_set_d(radius, 1, MPFR_RNDN);
  for (const view &v : {around_cusp, in_cardioid}) {
    SCOPED_TRACE(v.name);
    const int N = (int) v.cs.size() / 2;
    mpfr_set_d(refx, v.c_ref, MPFR_RNDN);
    std::vector<oracle_texel> want(N);
    for (int k = 0; k < N; ++k) {
      mpfr_temp cx(53), cy(53);
      mpfr_set_d(cx, v.cs[2 * k], MPFR_RNDN);
      mpfr_set_d(cy, v.cs[2 * k + 1], MPFR_RNDN);
      want[k] = oracle_pixel(cx, cy, 53, draws * iters + 1, false);
      ASSERT_EQ(want[k].escaped, v.c_ref > 0) << k;
    }
    for (const kind &kd : {kind{"plain", false, true, false}, kind{"plain without rebasing", false, false, false},
                           kind{"deep", true, false, false}, kind{"merged steps", false, true, true}}) {
      SCOPED_TRACE(kd.name);
      gl_error_watch errors;
      render_reshape(&rs, N, 1, 0, nullptr);
      // The deep program for this radius: its threshold set above it.
      fpxx_scale scale = fpxx_scale_for(radius, 1, kd.deep ? 2 : FPXX_DEEP_EXPONENT);
      ASSERT_EQ(scale.deep, kd.deep);
      // Record k at the count n0 = k mod 8: the value z_(n0 + 1) as a
      // difference from Z_(n0 + 1) at orbit index n0 + 1 (the orbit starts
      // at Z_0 = 0, Z_1 = c_ref), the derivative dz/dc relative to h, no
      // checkpoint yet. The first few iterations in doubles (for the
      // reference exactly the host's: its orbit is real).
      double unit = std::ldexp(1.0, (int) -scale.s0);
      double h = kd.deep ? 1 : std::ldexp(1.0, (int) scale.lh);
      std::vector<double> r((size_t) N * R, 0.0);
      for (int k = 0; k < N; ++k) {
        double *q = &r[(size_t) k * R];
        const int n0 = k % 8;
        std::complex<double> c(v.cs[2 * k], v.cs[2 * k + 1]), z = c, Z = v.c_ref, dz = 1;
        for (int j = 0; j < n0; ++j) {
          dz = 2.0 * z * dz + 1.0;
          z = z * z + c;
          Z = Z * Z + v.c_ref;
        }
        const double values[] = {(c.real() - v.c_ref) * unit, c.imag() * unit, (double) n0, 0,
                                 (z.real() - Z.real()) * unit, (z.imag() - Z.imag()) * unit,
                                 dz.real() * h, dz.imag() * h};
        std::copy(std::begin(values), std::end(values), q);
        for (int i = 0; i < 4; ++i) q[per + i] = 1e30;
        q[per + 4] = kd.deep ? (double) scale.s0 : 0;
        q[per + 5] = kd.deep ? (double) scale.lh : 0;
        q[per + 6] = kd.deep ? (double) scale.s0 : 0;
        q[per + 7] = n0 + 1;
      }
      glBindBuffer(GL_ARRAY_BUFFER, rs.vbo[0]);
      glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr) (r.size() * 8), r.data());
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      // Offsets this large leave no merged step valid: the program with them
      // steps singly and tries them at its aligned indices.
      fpxx_step_start(&rs.fpxx_step, rs.vbo[0], rs.escaperadius2, zero, zero, refx, refy, true,
                      scale, 1, kd.rebase, kd.bla, floatexp{1.0, 1});
      std::vector<double> out = fpxx_step_draws(N, r.size(), draws, 1);
      int differing = 0;
      for (int k = 0; k < N; ++k) {
        double n = out[(size_t) R * k + 2];
        if (!want[k].escaped) {
          EXPECT_EQ(n, -1.0) << k;
          continue;
        }
        EXPECT_GT(out[(size_t) R * k + 3], 0.0) << k << " has not escaped";
        differing += n != want[k].n - 1;
        // A lost or repeated step is a whole count.
        EXPECT_NEAR(n, want[k].n - 1, 1.0) << k;
      }
      EXPECT_LE(differing, 2);
      EXPECT_EQ(errors.errors(), 0);
    }
  }
}

// A reference at a nucleus comes back to 0 at its period p: records go
// back to the orbit's start there (z = Z_p + dz becomes the difference from
// Z_0 = 0), so they never read the orbit past p and the host computes it
// about one draw past p, however long the records live. (A render asks for
// a multiple of p; here it is p itself, so that they go back often.)
// Points around the
// period-3 nucleus of the rabbit's bulb: rings across its boundary (early
// escapes and interior points, which the periodicity state must still
// catch), three beside the bulb's root that escape after 10^4 iterations,
// and four within 1e-9 of the reference. With the reference 1e-6 off the
// nucleus (Z_p about 1e-5), records whose difference is below |Z_p| there
// must not go back and those above must add Z_p when they do; both still
// escape where MPFR says, in the plain program, with merged steps and in
// the deep program (scaled doubles), which goes back between its runs of
// steps.
TEST_F(stage_test, perturbed_records_go_back_to_the_start_at_the_period) {
  const std::complex<double> nucleus(-0.12256116687665358, 0.7448617666197442);
  const std::complex<double> root(-0.125, 0.649519052838329);
  std::vector<std::complex<double>> cs;
  for (double ring : {0.1, 0.11})
    for (int k = 0; k < 24; ++k) cs.push_back(nucleus + std::polar(ring, 2 * M_PI * k / 24));
  for (double t : {3e-3, 1e-3, 3e-4}) cs.push_back(root + t);
  for (int k = 0; k < 4; ++k) cs.push_back(nucleus + std::polar(1e-9, 1.5 * k));
  const int N = (int) cs.size();
  const int R = point_record_size(point_record_fpxx) / 8;
  const int per = point_record_per_offset(point_record_fpxx) / 8;
  const int chunks = 4, iters = chunks * FPXX_STEP_ITERS, draws = 19;
  std::vector<oracle_texel> want(N);
  int long_lived = 0;
  for (int k = 0; k < N; ++k) {
    mpfr_temp cx(53), cy(53);
    mpfr_set_d(cx, cs[k].real(), MPFR_RNDN);
    mpfr_set_d(cy, cs[k].imag(), MPFR_RNDN);
    want[k] = oracle_pixel(cx, cy, 53, draws * iters + 1, false);
    long_lived += want[k].escaped && want[k].n > 10000;
  }
  ASSERT_EQ(long_lived, 3);
  mpfr_temp zero(53), radius(53);
  mpfr_set_d(zero, 0, MPFR_RNDN);
  mpfr_set_d(radius, 1, MPFR_RNDN);
  struct kind {
    const char *name;
    bool deep, bla;
  };
  for (double off : {0.0, 1e-6}) {
    const std::complex<double> c_ref = nucleus + off;
    mpfr_temp refx(53), refy(53);
    mpfr_set_d(refx, c_ref.real(), MPFR_RNDN);
    mpfr_set_d(refy, c_ref.imag(), MPFR_RNDN);
    // |Z_3| of the reference, in doubles as the host's rounding gives it.
    std::complex<double> Z = 0;
    for (int j = 0; j < 3; ++j) Z = Z * Z + c_ref;
    if (off == 0)
      ASSERT_LT(std::abs(Z), 1e-15);
    else
      ASSERT_GT(std::abs(Z), 1e-6);
    for (const kind &kd : {kind{"", false, false}, kind{", merged steps", false, true},
                           kind{", deep", true, false}, kind{", deep, merged steps", true, true}}) {
      SCOPED_TRACE(std::string(off == 0 ? "at the nucleus" : "beside it") + kd.name);
      const bool bla = kd.bla;
      gl_error_watch errors;
      render_reshape(&rs, N, 1, 0, nullptr);
      // The deep program for this radius: its threshold set above it.
      const fpxx_scale scale = fpxx_scale_for(radius, 1, kd.deep ? 2 : FPXX_DEEP_EXPONENT);
      ASSERT_EQ(scale.deep, kd.deep);
      const double unit = std::ldexp(1.0, (int) -scale.s0);
      const double h = kd.deep ? 1 : std::ldexp(1.0, (int) scale.lh);
      // Record k at count 0: z_1 = c as a difference from Z_1 = c_ref at
      // orbit index 1, its derivative 1 relative to h, no checkpoint yet.
      std::vector<double> r((size_t) N * R, 0.0);
      for (int k = 0; k < N; ++k) {
        double *q = &r[(size_t) k * R];
        const std::complex<double> dc = (cs[k] - c_ref) * unit;
        const double values[] = {dc.real(), dc.imag(), 0, 0, dc.real(), dc.imag(), h, 0};
        std::copy(std::begin(values), std::end(values), q);
        for (int i = 0; i < 4; ++i) q[per + i] = 1e30;
        q[per + 4] = kd.deep ? (double) scale.s0 : 0;
        q[per + 5] = kd.deep ? (double) scale.lh : 0;
        q[per + 6] = kd.deep ? (double) scale.s0 : 0;
        q[per + 7] = 1;
      }
      glBindBuffer(GL_ARRAY_BUFFER, rs.vbo[0]);
      glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr) (r.size() * 8), r.data());
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      fpxx_step_start(&rs.fpxx_step, rs.vbo[0], rs.escaperadius2, zero, zero, refx, refy, true,
                      scale, 1, true, bla, floatexp{1.0, 1}, 3);
      // The deep program goes back first FPXX_STEP_WRAP_MIN past the
      // records' start, at a multiple of p.
      const long P = rs.fpxx_step.period;
      ASSERT_EQ(P, kd.deep ? 3 * ((1 + FPXX_STEP_WRAP_MIN + 2) / 3) : 3);
      std::vector<double> out = fpxx_step_draws(N, r.size(), draws, chunks);
      int differing = 0, caught = 0;
      for (int k = 0; k < N; ++k) {
        double n = out[(size_t) R * k + 2], e = out[(size_t) R * k + 3];
        if (!want[k].escaped) {
          EXPECT_LE(e, 0.0) << k << " escaped";
          caught += n == -1.0;
          continue;
        }
        EXPECT_GT(e, 0.0) << k << " has not escaped";
        differing += n != want[k].n - 1;
        EXPECT_NEAR(n, want[k].n - 1, 1.0) << k;
      }
      EXPECT_LE(differing, 2);
      // Interior points are caught, the four beside the reference too.
      EXPECT_GE(caught, 4 + 12);
      if (off == 0) {
        // Every record went back at P: the orbit ends a draw and a chunk
        // past it, where the records' 19 draws would otherwise have taken it
        // to 19456 values.
        EXPECT_LE(rs.fpxx_step.chunks * FPXX_STEP_ITERS, P + iters + FPXX_STEP_ITERS);
      }
      EXPECT_EQ(errors.errors(), 0);
    }
  }
}

// The first block of a slice, in both precisions: cell (1, 0) of a 16 x 8
// image at depth 1, and the whole image at depth 0. Pixels that escape
// within the block's iterations are written into their own cells of the
// image with the oracle's escape index and glitch value 0, and every other
// pixel of the image holds the cleared value: at depth 1 it keeps the
// value the first slice's fill cleared it to, at depth 0 the block writes
// it over an image that was never cleared. The others become records,
// each having run the whole block without escaping.
TEST_F(stage_test, first_block_writes_early_escapes_and_keeps_the_rest) {
  const int W = 16, H = 8, iters = 8;
  const int R32 = point_record_size(point_record_fp32) / 4;
  const int R64 = point_record_size(point_record_fp64) / 8;
  std::vector<oracle_texel> want = oracle_image("-0.75", "0.1", "1.2", W, H, 53, iters, true);
  const struct {
    int S;
    bool fp64;
  } cases[] = {{1, false}, {1, true}, {0, false}, {0, true}};
  for (const auto &c : cases) {
    const int S = c.S;
    const bool fp64 = c.fp64;
    SCOPED_TRACE(std::string(fp64 ? "fp64" : "fp32") + " depth " + std::to_string(S));
    gl_error_watch errors;
    render_reshape(&rs, W, H, S, nullptr);
    mpfr_temp x(53), y(53), r(53);
    mpfr_set_str(x, "-0.75", 10, MPFR_RNDN);
    mpfr_set_str(y, "0.1", 10, MPFR_RNDN);
    mpfr_set_str(r, "1.2", 10, MPFR_RNDN);
    const int cellx = S == 1 ? 1 : 0;
    if (S == 1) {
      // The first slice of the first pass clears the image.
      fp32_fillc_do(&rs.fp32_fillc, rs.vbo[1], rs.fbo, rs.tex, render_fill_texture(&rs), W, H, 0,
                    S, 0, 0);
    } else {
      // Left over from an earlier image: none of it may show through.
      fp32_escaped_target(rs.tex, rs.fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, rs.fbo);
      glClearColor(7, 7, 7, 7);
      glClear(GL_COLOR_BUFFER_BIT);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // The point buffers start with room for one record: the block grows
    // them to the records it keeps.
    const int64_t record = point_record_size(fp64 ? point_record_fp64 : point_record_fp32);
    int64_t held[2] = {record, record};
    for (GLuint vbo : rs.vbo) {
      glBindBuffer(GL_ARRAY_BUFFER, vbo);
      glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr) record, nullptr, GL_DYNAMIC_COPY);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    fp32_init_view v = {rs.tex, W, H, S, cellx, 0, x, y, r, rs.escaperadius2, iters, held};
    GLuint active = 0, escaped = 0;
    (fp64 ? fp64_init_first : fp32_init_first)(fp64 ? &rs.fp64_init : &rs.fp32_init,
                                               &rs.first_targets, &rs.fp32_fillc, &active,
                                               &escaped, rs.vbo, rs.query, rs.fbo,
                                               render_fill_texture(&rs), &v);
    std::vector<float> image = gl_read_texture(GL_TEXTURE1, W, H, 3);
    int cell_escapes = 0, early = 0;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) {
        int k = Y * W + X;
        bool in_cell = S == 0 || (X % 2 == 1 && Y % 2 == 0);
        bool written = image[3 * k] > 0;
        EXPECT_EQ(image[3 * k + 1], 0.0f) << X << ' ' << Y;
        if (!written) {
          EXPECT_EQ(image[3 * k], -1.0f) << X << ' ' << Y;
          EXPECT_EQ(image[3 * k + 2], 0.0f) << X << ' ' << Y;
        }
        if (!in_cell) {
          EXPECT_FALSE(written) << X << ' ' << Y;
          continue;
        }
        cell_escapes += written;
        if (!want[k].escaped || want[k].d < 0.05) continue;  // chaotic next to the boundary
        early += 1;
        EXPECT_TRUE(written) << X << ' ' << Y;
        if (written) {
          EXPECT_EQ((int) std::floor(image[3 * k]), want[k].n) << X << ' ' << Y;
        }
      }
    EXPECT_GT(early, 4);
    EXPECT_EQ((int) escaped, cell_escapes);
    ASSERT_LE(active + escaped, (GLuint) (W * H >> (2 * S)));
    EXPECT_GT(active, 1u);
    for (int64_t bytes : held) EXPECT_GE(bytes, record * active);
    for (GLuint k = 0; k < active; ++k) {
      double n, e;
      if (fp64) {
        std::vector<double> rec = read_doubles(rs.vbo[0], R64 * active);
        n = rec[R64 * k + 2];
        e = rec[R64 * k + 3];
      } else {
        std::vector<float> rec = read_floats(rs.vbo[0], R32 * active);
        n = rec[R32 * k + 2];
        e = rec[R32 * k + 3];
      }
      EXPECT_EQ(n, (double) iters) << k;
      EXPECT_LE(e, 0.0) << k;
    }
    EXPECT_EQ(errors.errors(), 0);
  }
}

// Perturbed records from seeds: the first pass makes one record per seed
// in the seeds' order, a later pass only of the escaped glitched seeds,
// whose pixels it marks as not escaped. Each record holds the pixel's
// offset from the reference, dc = r x + dx, as doubles from the view's
// offset in MPFR, with its error, periodicity state and scales cleared.
TEST_F(stage_test, perturbed_init_makes_the_records_of_a_pass) {
  gl_error_watch errors;
  const int W = 4, H = 2;
  render_reshape(&rs, W, H, 0, nullptr);
  // Seeds: view positions, the previous value (positive once escaped) and
  // the
  // glitch flag, at the centres of the pixels in view units.
  const float seeds[W * H][4] = {{-1.5f, -0.5f, -1, 0}, {-0.5f, -0.5f, 12.5f, 1},
                                 {0.5f, -0.5f, 7.25f, 0},  {1.5f, -0.5f, -1, 1},
                                 {-1.5f, 0.5f, 3.5f, 1},   {-0.5f, 0.5f, -1, 0},
                                 {0.5f, 0.5f, 9.75f, 1},   {1.5f, 0.5f, 4.0f, 0}};
  mpfr_temp cx(200), cy(200), r(53), refx(200), refy(200);
  mpfr_set_str(cx, "-0.74364388703715870475219150611477977821525620794818128981688390241", 10,
               MPFR_RNDN);
  mpfr_set_str(cy, "0.13182590420531197049313205638514067897295227932891896620912767634", 10,
               MPFR_RNDN);
  mpfr_set_d(r, 3.0e-20, MPFR_RNDN);
  mpfr_set_str(refx, "-0.7436438870371587047521961", 10, MPFR_RNDN);
  mpfr_set_str(refy, "0.1318259042053119704931337", 10, MPFR_RNDN);
  const long s0 = -64;
  double dx, dy, rs0;
  fpxx_init_view_offset(&dx, &dy, &rs0, cx, cy, r, refx, refy, s0);
  ASSERT_NE(dx, 0.0);
  const int zdz = DE ? 4 : 2;
  const int R = point_record_size(point_record_fpxx) / 8;
  for (int pass : {0, 1}) {
    SCOPED_TRACE(pass);
    glBindBuffer(GL_ARRAY_BUFFER, rs.vbo[0]);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(seeds), seeds);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    std::vector<float> image(W * H * 3);
    for (int k = 0; k < W * H; ++k) image[3 * k] = seeds[k][2];
    glActiveTexture(GL_TEXTURE1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGB, GL_FLOAT, image.data());
    fp32_escaped_target(rs.tex, rs.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, rs.fbo);
    glViewport(0, 0, W, H);
    GLuint active = 0;
    fpxx_init_do(&rs.fpxx_init, &active, rs.vbo, rs.query, pass, W, H, cx, cy, r, refx, refy,
                 s0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<int> kept;
    for (int k = 0; k < W * H; ++k)
      if (pass == 0 || (seeds[k][2] > 0 && seeds[k][3] != 0)) kept.push_back(k);
    ASSERT_EQ(active, (GLuint) kept.size());
    std::vector<double> rec = read_doubles(rs.vbo[1], (size_t) R * active);
    for (size_t j = 0; j < kept.size(); ++j) {
      const float *c = seeds[kept[j]];
      const double *q = &rec[(size_t) R * j];
      // The device may fuse the product and the sum.
      double want[2] = {rs0 * (double) c[0] + dx, rs0 * (double) c[1] + dy};
      double fused[2] = {std::fma(rs0, (double) c[0], dx), std::fma(rs0, (double) c[1], dy)};
      for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(q[i] == want[i] || q[i] == fused[i]) << j << ' ' << i << ' ' << q[i];
        EXPECT_EQ(q[4 + i], q[i]) << j;  // z starts at c, a difference from Z = c_ref
      }
      EXPECT_EQ(q[2], 0.0);
      EXPECT_EQ(q[3], 0.0);
      for (int i = 2; i < zdz; ++i) EXPECT_EQ(q[4 + i], 0.0) << j;
      EXPECT_EQ(q[4 + zdz], 0.0) << j;  // error
      // Unset periodicity state: the shaders' constant is a float literal.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(q[5 + zdz + i], (double) 1.0e30f) << j;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(q[9 + zdz + i], 0.0) << j;
    }
    // The first pass leaves the image alone; a later one marks its pixels
    // with the negated previous value.
    std::vector<float> after(W * H * 3);
    glActiveTexture(GL_TEXTURE1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, after.data());
    for (int k = 0; k < W * H; ++k) {
      bool marked = pass == 1 && seeds[k][2] > 0 && seeds[k][3] != 0;
      EXPECT_EQ(after[3 * k], marked ? -seeds[k][2] : seeds[k][2]) << k;
    }
  }
  EXPECT_EQ(errors.errors(), 0);
}

}  // namespace
