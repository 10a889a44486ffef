// The reference search on host glitch arrays: acceptance, the choice of the
// region, the centroid pixel, and the rules for tried regions and known
// references; the reference set itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "find_ref.h"
#include "capture_log.h"
#include "logging.h"
#include "utility.h"

namespace {


size_t ref_count(const ref_set *s) {
  size_t n = 0;
  for (const ref_set_node *node = s->set; node; node = node->next) ++n;
  return n;
}

size_t blob_set_size(const blob_set *s) {
  size_t n = 0;
  for (const blob_set_node *node = s->set; node; node = node->next) ++n;
  return n;
}

// A width x height glitch image of the view centre (cx, cy), radius r, with
// fresh reference and blob sets.
class find_ref_test : public ::testing::Test {
 protected:
  void SetUp() override {
    mpfr_set_d(cx, -0.5, MPFR_RNDN);
    mpfr_set_d(cy, 0.25, MPFR_RNDN);
    mpfr_set_d(r, 0.01, MPFR_RNDN);
    glitched.assign((size_t) width * height, 0.0f);
    refs = ref_set_new();
    tried = blob_set_new();
  }
  void TearDown() override {
    ref_set_delete(refs);
    blob_set_delete(tried);
  }
  void mark(int i, int j, float v = 1.0f) { glitched[(size_t) j * width + i] = v; }
  find_ref_t run(double max_glitch = 0.02, int max_blob = 1) {
    return find_ref_glitched(refs, tried, glitched.data(), width, height, cx, cy, r,
                             max_glitch, max_blob);
  }
  // True when the newest reference is the centre of pixel (ci, cj).
  bool newest_is_pixel(int ci, int cj) {
    if (!refs->set) return false;
    mpfr_temp x(53), y(53);
    pixel_coordinate(x, y, width, height, cx, cy, r, ci + 0.5, cj + 0.5);
    return mpfr_equal_p(refs->set->x, x) && mpfr_equal_p(refs->set->y, y) &&
           mpfr_get_prec(refs->set->x) == mpfr_get_prec(cx) + 8;
  }

  int width = 100, height = 100;
  mpfr_temp cx{53}, cy{53}, r{53};
  std::vector<float> glitched;
  ref_set *refs = nullptr;
  blob_set *tried = nullptr;
};

TEST_F(find_ref_test, clean_image_is_complete_and_quiet) {
  capture_log log(LOG_DEBUG);
  EXPECT_EQ(run(), find_ref_complete);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(refs->set, nullptr);
  EXPECT_EQ(tried->set, nullptr);
}

TEST_F(find_ref_test, blob_of_three_gets_a_reference_at_its_centre) {
  for (int i = 10; i <= 12; ++i) mark(i, 20);
  capture_log log(LOG_INFO);
  EXPECT_EQ(run(), find_ref_success);
  EXPECT_TRUE(newest_is_pixel(11, 20));
  EXPECT_EQ(ref_count(refs), 1u);
  EXPECT_EQ(blob_set_size(tried), 1u);
  EXPECT_EQ(log.text(),
            "INFO\tglitched pixels:        3/10000 (0.030000%)\n"
            "INFO\tlargest blob: 3\n");
}

TEST_F(find_ref_test, tolerances_accept_the_image) {
  for (int i = 10; i <= 12; ++i) mark(i, 20);
  // 3 pixels are 0.03 %; the largest blob has 3
  const struct {
    double max_glitch;
    int max_blob;
    find_ref_t result;
  } cases[] = {{0.02, 1, find_ref_success},  {0.02, 3, find_ref_complete},
               {0.02, 2, find_ref_success},  {0.03, 1, find_ref_complete},
               {0.029, 1, find_ref_success}, {100, 0, find_ref_complete}};
  for (const auto &c : cases) {
    ref_set_delete(refs);
    blob_set_delete(tried);
    refs = ref_set_new();
    tried = blob_set_new();
    EXPECT_EQ(run(c.max_glitch, c.max_blob), c.result) << c.max_glitch << " " << c.max_blob;
    EXPECT_EQ(ref_count(refs), c.result == find_ref_success ? 1u : 0u);
  }
}

TEST_F(find_ref_test, second_call_on_an_unchanged_image_fails) {
  for (int i = 10; i <= 12; ++i) mark(i, 20);
  ASSERT_EQ(run(), find_ref_success);
  EXPECT_EQ(run(), find_ref_failure);
  EXPECT_EQ(ref_count(refs), 1u);
  EXPECT_EQ(blob_set_size(tried), 1u);
}

TEST_F(find_ref_test, centroid_halves_round_away_from_zero) {
  // centroid (4.5, 7.5)
  mark(4, 7);
  mark(5, 7);
  mark(4, 8);
  mark(5, 8);
  EXPECT_EQ(run(), find_ref_success);
  EXPECT_TRUE(newest_is_pixel(5, 8));
}

TEST_F(find_ref_test, largest_blob_first_then_highest_value) {
  for (int i = 60; i <= 62; ++i) mark(i, 50);     // 3 pixels
  for (int i = 10; i <= 14; ++i) mark(i, 80, 2);  // 5 pixels, value 2 ...
  mark(14, 81, 9);                                // ... joined to a pixel of 9
  EXPECT_EQ(run(), find_ref_success);
  EXPECT_TRUE(newest_is_pixel(14, 81));
  // next: the rest of that blob, then the smaller blob, then nothing
  EXPECT_EQ(run(), find_ref_success);
  EXPECT_TRUE(newest_is_pixel(12, 80));
  EXPECT_EQ(run(), find_ref_success);
  EXPECT_TRUE(newest_is_pixel(61, 50));
  EXPECT_EQ(run(), find_ref_failure);
  EXPECT_EQ(ref_count(refs), 3u);
  EXPECT_EQ(blob_set_size(tried), 3u);
}

TEST_F(find_ref_test, region_at_a_known_reference_is_recorded_and_skipped) {
  // a ring of 5 around a pixel of 9: both regions centre on pixel (30, 30)
  for (int j = 29; j <= 31; ++j)
    for (int i = 29; i <= 31; ++i) mark(i, j, 5);
  mark(30, 30, 9);
  EXPECT_EQ(run(), find_ref_success);
  EXPECT_TRUE(newest_is_pixel(30, 30));
  EXPECT_EQ(run(), find_ref_failure);
  EXPECT_EQ(ref_count(refs), 1u);
  EXPECT_EQ(blob_set_size(tried), 2u);
}

TEST_F(find_ref_test, reference_from_elsewhere_is_not_used_twice) {
  for (int i = 10; i <= 14; ++i) mark(i, 40);  // larger blob, centre (12, 40)
  for (int i = 70; i <= 72; ++i) mark(i, 60);  // smaller blob, centre (71, 60)
  // the first reference of the render already sits at the larger blob's centre
  mpfr_temp x(53), y(53);
  pixel_coordinate(x, y, width, height, cx, cy, r, 12.5, 40.5);
  ASSERT_TRUE(ref_set_insert(refs, x, y));
  EXPECT_EQ(run(), find_ref_success);
  EXPECT_TRUE(newest_is_pixel(71, 60));
  EXPECT_EQ(ref_count(refs), 2u);
  EXPECT_EQ(blob_set_size(tried), 2u);
}

TEST_F(find_ref_test, tried_region_is_skipped) {
  for (int i = 10; i <= 14; ++i) mark(i, 40);
  for (int i = 70; i <= 72; ++i) mark(i, 60);
  blob seen{};
  seen.count = 5;
  seen.i = 10 + 11 + 12 + 13 + 14;
  seen.j = 5 * 40;
  ASSERT_TRUE(blob_set_insert(tried, &seen));
  EXPECT_EQ(run(), find_ref_success);
  EXPECT_TRUE(newest_is_pixel(71, 60));
}

TEST_F(find_ref_test, unreadable_image_is_a_failure) {
  // an empty size is refused before any GPU call
  capture_log log(LOG_ERROR);
  EXPECT_EQ(find_ref(refs, tried, 0, height, cx, cy, r, 0.02, 1), find_ref_failure);
  EXPECT_EQ(log.text().rfind("ERROR\t", 0), 0u) << log.text();
  EXPECT_EQ(refs->set, nullptr);
}

TEST(ref_set, insert_copies_exactly_and_contains_compares_values) {
  ref_set *s = ref_set_new();
  ASSERT_NE(s, nullptr);
  mpfr_temp x(200), y(100);
  mpfr_set_str(x, "-1.7548776662466927600495088963585286918946066177727931", 10, MPFR_RNDN);
  mpfr_set_str(y, "1e-40", 10, MPFR_RNDN);
  EXPECT_FALSE(ref_set_contains(s, x, y));
  ASSERT_TRUE(ref_set_insert(s, x, y));
  EXPECT_EQ(mpfr_get_prec(s->set->x), 200);
  EXPECT_EQ(mpfr_get_prec(s->set->y), 100);
  EXPECT_TRUE(mpfr_equal_p(s->set->x, x));
  EXPECT_TRUE(mpfr_equal_p(s->set->y, y));
  // the same numbers at other precisions are the same point
  mpfr_temp x2(400), y2(400);
  mpfr_set(x2, x, MPFR_RNDN);
  mpfr_set(y2, y, MPFR_RNDN);
  EXPECT_TRUE(ref_set_contains(s, x2, y2));
  // one ulp away is not
  mpfr_nextabove(x2);
  EXPECT_FALSE(ref_set_contains(s, x2, y2));
  // newest first
  ASSERT_TRUE(ref_set_insert(s, x2, y2));
  EXPECT_TRUE(mpfr_equal_p(s->set->x, x2));
  EXPECT_TRUE(mpfr_equal_p(s->set->next->x, x));
  EXPECT_TRUE(ref_set_contains(s, x, y));
  // NaN is never a known point
  mpfr_set_nan(x2);
  ASSERT_TRUE(ref_set_insert(s, x2, y2));
  EXPECT_FALSE(ref_set_contains(s, x2, y2));
  ref_set_delete(s);
}

}  // namespace
