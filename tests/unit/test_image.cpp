// Statistics and verdict of an iteration image on the host, row turning,
// erosion, peak glitches, and the readbacks' refusals that need no GPU.
#include <gtest/gtest.h>

#include "capture_log.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "image.h"

namespace {

const float nan_f = std::numeric_limits<float>::quiet_NaN();


// An RG image with every texel (r, g).
std::vector<float> filled(int width, int height, float r, float g) {
  std::vector<float> v((size_t) width * height * 2);
  for (size_t k = 0; k < v.size(); k += 2) {
    v[k] = r;
    v[k + 1] = g;
  }
  return v;
}

struct stats {
  double iterations = -1, exterior = -1, interior = -1, glitch = -1;
  result_t result = result_timeout;
};

stats compute(const std::vector<float> &rg, int width, int height) {
  stats s;
  s.result = image_statistics(rg.data(), width, height, &s.iterations, &s.exterior,
                              &s.interior, &s.glitch);
  return s;
}

TEST(image, cleared_image) {
  stats s = compute(filled(100, 100, -1, 0), 100, 100);
  EXPECT_EQ(s.iterations, 1.0);
  EXPECT_EQ(s.exterior, 0.0);
  EXPECT_EQ(s.interior, 100.0);
  EXPECT_EQ(s.glitch, 0.0);
  EXPECT_EQ(s.result, result_ok);
}

TEST(image, glitch_verdict_at_two_in_ten_thousand) {
  const struct {
    int width, height, glitched;
    result_t result;
  } cases[] = {
      {100, 100, 1, result_ok},
      {100, 100, 2, result_glitch},
      {100, 100, 3, result_glitch},
      {200, 100, 3, result_ok},
      {200, 100, 4, result_glitch},
      // exactly 0.02 %, where 17 * (100 / 85000) rounds to just below 0.02
      {250, 340, 17, result_glitch},
      {250, 340, 16, result_ok},
      {1, 1, 1, result_glitch},
  };
  for (const auto &c : cases) {
    std::vector<float> rg = filled(c.width, c.height, 5.5f, 0);
    for (int k = 0; k < c.glitched; ++k) rg[2 * (size_t) (k * 7) + 1] = 1;
    stats s = compute(rg, c.width, c.height);
    EXPECT_EQ(s.result, c.result) << c.width << "x" << c.height << " " << c.glitched;
    EXPECT_DOUBLE_EQ(s.glitch, 100.0 * c.glitched / (c.width * c.height));
    EXPECT_EQ(s.exterior, 100.0);
  }
}

// Texels read back whole (three channels with distance estimates) give the
// statistics of their red and green alone, whatever the third holds, and
// one channel of them comes out top row first.
TEST(image, whole_texels_give_the_same_statistics_and_channels) {
  const int w = 3, h = 2;
  // (red, green) bottom row first: escaped, interior, glitched, NaN...
  const float rg[w * h * 2] = {7.5f, 0, -1, 0, 2.25f, 3, nan_f, 0, -0.5f, nan_f, 40, 0};
  std::vector<float> rgb;
  for (int k = 0; k < w * h; ++k) rgb.insert(rgb.end(), {rg[2 * k], rg[2 * k + 1], 1e6f * k});
  stats pairs, whole;
  pairs.result = image_statistics(rg, w, h, &pairs.iterations, &pairs.exterior,
                                  &pairs.interior, &pairs.glitch);
  whole.result = image_statistics_texels(rgb.data(), 3, w, h, &whole.iterations, &whole.exterior,
                                         &whole.interior, &whole.glitch);
  EXPECT_EQ(whole.result, pairs.result);
  EXPECT_EQ(whole.iterations, 40.0);
  EXPECT_EQ(whole.iterations, pairs.iterations);
  EXPECT_EQ(whole.exterior, pairs.exterior);
  EXPECT_EQ(whole.interior, pairs.interior);
  EXPECT_EQ(whole.glitch, pairs.glitch);
  float *green = image_texels_channel(rgb.data(), 3, 1, w, h);
  ASSERT_NE(green, nullptr);
  // the top row is the second row read back
  EXPECT_EQ(green[0], 0);
  EXPECT_TRUE(std::isnan(green[1]));
  EXPECT_EQ(green[2], 0);
  EXPECT_EQ(green[3], 0);
  EXPECT_EQ(green[4], 0);
  EXPECT_EQ(green[5], 3);
  free(green);
}

TEST(image, values_by_kind) {
  // 10 texels: escaped, interior, recalculated (negative), NaN and infinite
  std::vector<float> rg = {
      3.5f,  0,       // exterior
      -1,    0,       // interior
      -42.f, 2,       // interior, glitched, largest magnitude
      0,     0,       // interior (0 is not escaped)
      nan_f, 0,       // neither, not the largest
      7,     nan_f,   // exterior, glitched (NaN glitch value)
      12,    -3,      // exterior, glitched (any non-zero)
      -1,    0,  -1, 0,  -1, 0,
  };
  stats s = compute(rg, 5, 2);
  EXPECT_EQ(s.iterations, 42.0);
  EXPECT_DOUBLE_EQ(s.exterior, 30.0);
  EXPECT_DOUBLE_EQ(s.interior, 60.0);
  EXPECT_DOUBLE_EQ(s.glitch, 30.0);
  EXPECT_EQ(s.result, result_glitch);
}

TEST(image, flip_rows) {
  // the texture's bottom row (g = 5) comes first from the GPU
  std::vector<float> one = {5, 7};
  image_flip_rows(one.data(), 1, 2);
  EXPECT_EQ(one, (std::vector<float>{7, 5}));
  std::vector<float> odd = {1, 2, 3, 4, 5, 6};  // three rows of two
  image_flip_rows(odd.data(), 2, 3);
  EXPECT_EQ(odd, (std::vector<float>{5, 6, 3, 4, 1, 2}));
  std::vector<float> single = {9, 8, 7};
  image_flip_rows(single.data(), 3, 1);
  EXPECT_EQ(single, (std::vector<float>{9, 8, 7}));
}

std::vector<unsigned char> erode(const std::vector<unsigned char> &m, int w, int h) {
  unsigned char *out = image_erode(m.data(), w, h);
  std::vector<unsigned char> v(out, out + (size_t) w * h);
  free(out);
  return v;
}

TEST(image, erode) {
  // only the centre clear: every pixel has it in its neighbourhood
  std::vector<unsigned char> hole = {1, 1, 1, 1, 0, 1, 1, 1, 1};
  EXPECT_EQ(erode(hole, 3, 3), std::vector<unsigned char>(9, 0));
  // all set: edges and corners judged on the positions inside survive
  std::vector<unsigned char> full(12, 1);
  EXPECT_EQ(erode(full, 4, 3), full);
  // one clear pixel on the top edge clears its 3 x 2 neighbourhood
  std::vector<unsigned char> edge(20, 1);
  edge[2] = 0;  // (2, 0) of 5 x 4
  const std::vector<unsigned char> want = {1, 0, 0, 0, 1,  //
                                           1, 0, 0, 0, 1,  //
                                           1, 1, 1, 1, 1,  //
                                           1, 1, 1, 1, 1};
  EXPECT_EQ(erode(edge, 5, 4), want);
}

TEST(image, peak_glitches_order) {
  const int w = 4, h = 2;
  std::vector<float> g = {1, 0, 3, -2,  //
                          0.5f, 0, 3, nan_f};
  std::vector<float> n = {10, 99, 10, 50,  //
                          12, 99, 10, 50};
  int count = -5;
  pixel *p = image_find_peak_glitches(g.data(), n.data(), w, h, &count);
  ASSERT_EQ(count, 4);
  ASSERT_NE(p, nullptr);
  // (n 12, e 0.5), then n 10 by e: the two 3s top row first, then the 1
  EXPECT_EQ(p[0].n, 12);
  EXPECT_EQ(p[0].e, 0.5f);
  EXPECT_EQ(p[0].i, 0);
  EXPECT_EQ(p[0].j, 1);
  EXPECT_EQ(p[1].e, 3);
  EXPECT_EQ(p[1].j, 0);
  EXPECT_EQ(p[2].e, 3);
  EXPECT_EQ(p[2].j, 1);
  EXPECT_EQ(p[3].n, 10);
  EXPECT_EQ(p[3].e, 1);
  EXPECT_EQ(p[3].i, 0);
  free(p);

  std::vector<float> none = {0, -1, nan_f, 0, 0, 0, 0, 0};
  p = image_find_peak_glitches(none.data(), n.data(), w, h, &count);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(count, 0);
}

// These sizes are refused before any GPU call, so no context is needed.
TEST(image, readbacks_refuse_sizes_they_cannot_hold) {
  const struct {
    int width, height;
  } cases[] = {{0, 10}, {10, -1}, {0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    capture_log log(LOG_ERROR);
    EXPECT_EQ(image_get_glitched(c.width, c.height), nullptr);
    EXPECT_EQ(image_get_iterations(c.width, c.height), nullptr);
    stats s;
    s.result = image_result(c.width, c.height, &s.iterations, &s.exterior,
                            &s.interior, &s.glitch);
    EXPECT_EQ(s.result, result_error) << "an image not read back is not ok";
    EXPECT_EQ(s.iterations, 0.0);
    EXPECT_EQ(s.exterior + s.interior + s.glitch, 0.0);
    std::string text = log.text();
    EXPECT_EQ(text.rfind("ERROR\t", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define VASTELORBIUM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASTELORBIUM_ASAN 1
#endif
#endif

TEST(image, readback_out_of_memory_is_an_error) {
#ifdef VASTELORBIUM_ASAN
  GTEST_SKIP() << "AddressSanitizer aborts on allocations it cannot serve";
#else
  // 2^17 x 2^17 floats are 64 GiB, more than the machine will hand out; the
  // largest int sizes would not even fit in memory's address range
  for (int size : {1 << 17, INT_MAX}) {
    SCOPED_TRACE(size);
    capture_log log(LOG_ERROR);
    EXPECT_EQ(image_get_glitched(size, size), nullptr);
    stats s;
    s.result = image_result(size, size, &s.iterations, &s.exterior, &s.interior,
                            &s.glitch);
    EXPECT_EQ(s.result, result_error) << "an image not read back is not ok";
    EXPECT_EQ(s.exterior + s.interior + s.glitch + s.iterations, 0.0);
    std::string text = log.text();
    EXPECT_EQ(text.rfind("ERROR\tout of memory", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  }
#endif
}

}  // namespace
