// The statistics summed up on the device against the host's scan of the
// same texels: sizes that are and are not multiples of the summing blocks,
// the values whose tests are easy to get wrong (NaN, infinities, signed
// zeros, subnormals), and the glitch share at the verdict's threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../unit/capture_log.h"
#include "gl_context.h"
#include "image.h"

namespace {

class image_summary_test : public render_fixture {
 protected:
  // Makes the iteration image width x height with these texels (three
  // floats each, bottom row first).
  void upload(int width, int height, const std::vector<float> &texels) {
    glActiveTexture(GL_TEXTURE0 + texture_unit_iterations);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB32F, width, height, 0, GL_RGB, GL_FLOAT,
                 texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  }
};

struct stats {
  result_t result;
  double iterations, exterior, interior, glitch;
};

// The device's statistics are the host scan's, to the last bit.
void expect_same(const stats &device, const stats &host) {
  EXPECT_EQ(device.result, host.result);
  EXPECT_EQ(device.iterations, host.iterations);
  EXPECT_EQ(device.exterior, host.exterior);
  EXPECT_EQ(device.interior, host.interior);
  EXPECT_EQ(device.glitch, host.glitch);
}

// A value picked from the kinds the tests must tell apart.
float special(std::mt19937 &random, bool glitch) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float kinds[] = {0.0f, -0.0f, nan, -nan, inf, -inf, tiny, -tiny, -1.0f, 1.0f};
  int pick = (int) (random() % 40);
  if (pick < 10) return kinds[pick];
  if (glitch) return pick < 36 ? 0.0f : (float) (random() % 50);
  // Iteration values, escaped and interior, with magnitudes of all sizes.
  float v = std::ldexp((float) (random() % 100000) / 1000.0f, (int) (random() % 40) - 20);
  return pick % 2 ? v : -v;
}

TEST_F(image_summary_test, statistics_match_the_host_scan) {
  gl_error_watch watch;
  const struct {
    int width, height;
  } sizes[] = {{1, 1}, {4, 4}, {5, 3}, {37, 23}, {130, 67}, {256, 256}};
  std::mt19937 random(12345);
  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    std::vector<float> texels((size_t) size.width * size.height * 3);
    for (size_t k = 0; k < texels.size(); k += 3) {
      texels[k] = special(random, false);
      texels[k + 1] = special(random, true);
      texels[k + 2] = 1.0f;
    }
    upload(size.width, size.height, texels);
    stats host, device;
    host.result = image_statistics_texels(texels.data(), 3, size.width, size.height,
                                          &host.iterations, &host.exterior, &host.interior,
                                          &host.glitch);
    device.result = image_summary_result(&rs.summary, size.width, size.height, nullptr,
                                         nullptr, -1, &device.iterations, &device.exterior,
                                         &device.interior, &device.glitch);
    expect_same(device, host);
  }
  EXPECT_EQ(watch.errors(), 0);
}

// One glitched pixel in 5000 is a glitched image, one fewer is not; the
// largest magnitude may sit in any block, here the last pixel's.
TEST_F(image_summary_test, verdict_at_the_glitch_threshold) {
  const int width = 100, height = 100;  // 10000 pixels
  for (int glitched : {1, 2, 3}) {
    SCOPED_TRACE(glitched);
    std::vector<float> texels((size_t) width * height * 3, 0.0f);
    for (size_t k = 0; k < texels.size(); k += 3) texels[k] = 1.5f;
    texels[texels.size() - 3] = -7.25f;
    for (int k = 0; k < glitched; ++k) texels[(size_t) k * 3 * 977 + 1] = 2.0f;
    upload(width, height, texels);
    stats device;
    device.result = image_summary_result(&rs.summary, width, height, nullptr, nullptr, -1,
                                         &device.iterations, &device.exterior,
                                         &device.interior, &device.glitch);
    EXPECT_EQ(device.result, glitched >= 2 ? result_glitch : result_ok);
    EXPECT_EQ(device.iterations, 7.25);
    EXPECT_EQ(device.exterior, 99.99);
    EXPECT_EQ(device.interior, 100.0 * 1 / 10000);
    EXPECT_EQ(device.glitch, 100.0 * glitched / 10000);
  }
}

// The caller's framebuffer and viewport are left as they were, and an
// image of another size than asked for is refused, not summed.
TEST_F(image_summary_test, keeps_state_and_refuses_other_sizes) {
  std::vector<float> texels(8 * 6 * 3, 0.0f);
  for (size_t k = 0; k < texels.size(); k += 3) texels[k] = 3.0f;
  upload(8, 6, texels);
  glBindFramebuffer(GL_FRAMEBUFFER, rs.fbo);
  glViewport(3, 4, 50, 60);
  stats device;
  device.result = image_summary_result(&rs.summary, 8, 6, nullptr, nullptr, -1,
                                       &device.iterations, &device.exterior, &device.interior,
                                       &device.glitch);
  EXPECT_EQ(device.result, result_ok);
  EXPECT_EQ(device.exterior, 100.0);
  GLint framebuffer = 0, viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ((GLuint) framebuffer, rs.fbo);
  EXPECT_EQ(viewport[0], 3);
  EXPECT_EQ(viewport[1], 4);
  EXPECT_EQ(viewport[2], 50);
  EXPECT_EQ(viewport[3], 60);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  capture_log log(LOG_ERROR);
  device.result = image_summary_result(&rs.summary, 8, 7, nullptr, nullptr, -1,
                                       &device.iterations, &device.exterior, &device.interior,
                                       &device.glitch);
  EXPECT_EQ(device.result, result_error);
  EXPECT_EQ(device.exterior + device.interior + device.glitch + device.iterations, 0.0);
  EXPECT_EQ(log.text(), "ERROR\titeration image is 8 x 6, not 8 x 7: not read back\n");
}

// An image summed up early and changed afterwards only within the runs
// given at the end: the statistics are those of the changed image, with
// runs that cross rows and blocks, end at the last pixel, or are empty,
// whether the final sums were drawn ahead of the read or by it. A summary
// drawn at another size is not reused, and sums drawn ahead serve one
// read only: the image changed after it is summed up anew.
TEST_F(image_summary_test, early_summary_with_the_changed_runs) {
  gl_error_watch watch;
  std::mt19937 random(777);
  const struct {
    int width, height;
    std::vector<std::pair<int, int>> runs;  // first pixel, count
    int drawn_width;                        // of the early summary
  } cases[] = {
      {37, 23, {{0, 1}, {35, 5}, {200, 90}, {37 * 23 - 3, 3}}, 37},
      {64, 40, {{64 * 5 + 60, 200}, {64 * 30, 0}}, 64},
      {64, 40, {}, 64},
      {40, 23, {{10, 20}}, 37},  // the early summary is of another size
  };
  for (bool ahead : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " with " +
                   std::to_string(c.runs.size()) + " runs" + (ahead ? ", drawn ahead" : ""));
      std::vector<float> before((size_t) c.drawn_width * c.height * 3, 0.0f);
      for (size_t k = 0; k < before.size(); k += 3) before[k] = special(random, false);
      upload(c.drawn_width, c.height, before);
      image_summary_draw(&rs.summary, c.drawn_width, c.height);
      std::vector<float> after((size_t) c.width * c.height * 3, 0.0f);
      if (c.drawn_width == c.width) after = before;
      else
        for (size_t k = 0; k < after.size(); k += 3) after[k] = special(random, false);
      std::vector<GLint> first;
      std::vector<GLsizei> count;
      for (const auto &run : c.runs) {
        first.push_back(run.first);
        count.push_back(run.second);
        // Each changed pixel escapes with a value above all others.
        for (int k = run.first; k < run.first + run.second; ++k) {
          after[3 * k] = 1.0e6f + (float) k;
          after[3 * k + 1] = k % 3 ? 0.0f : 1.0f;
        }
      }
      upload(c.width, c.height, after);
      stats host, device;
      host.result = image_statistics_texels(after.data(), 3, c.width, c.height, &host.iterations,
                                            &host.exterior, &host.interior, &host.glitch);
      if (ahead) {
        ASSERT_TRUE(image_summary_sum(&rs.summary, c.width, c.height, first.data(), count.data(),
                                      (int) first.size()));
      }
      device.result = image_summary_result(&rs.summary, c.width, c.height, first.data(),
                                           count.data(), (int) first.size(), &device.iterations,
                                           &device.exterior, &device.interior, &device.glitch);
      expect_same(device, host);
      // Every pixel changes: the next read sums up the whole image again.
      for (size_t k = 0; k < after.size(); k += 3) after[k] = special(random, false);
      upload(c.width, c.height, after);
      host.result = image_statistics_texels(after.data(), 3, c.width, c.height, &host.iterations,
                                            &host.exterior, &host.interior, &host.glitch);
      device.result = image_summary_result(&rs.summary, c.width, c.height, nullptr, nullptr, -1,
                                           &device.iterations, &device.exterior, &device.interior,
                                           &device.glitch);
      expect_same(device, host);
    }
  }
  EXPECT_EQ(watch.errors(), 0);
}

}  // namespace
