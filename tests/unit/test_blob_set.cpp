// Blob labelling on small drawn masks and on a large adversarial one, the
// union-find forest, and the set of tried blobs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "blob_set.h"

namespace {

// A glitch mask drawn as text rows: '.' is 0, '#' is 1, a digit its value,
// 'n' NaN.
struct mask {
  int width = 0, height = 0;
  std::vector<float> v;
};

mask draw(std::initializer_list<const char *> rows) {
  mask m;
  for (const char *row : rows) {
    std::string s(row);
    m.width = (int) s.size();
    for (char ch : s) {
      float x = 0;
      if (ch == '#') x = 1;
      else if (ch == 'n') x = std::numeric_limits<float>::quiet_NaN();
      else if (ch >= '0' && ch <= '9') x = (float) (ch - '0');
      m.v.push_back(x);
    }
    m.height += 1;
  }
  return m;
}

// Owns the array that find_blobs* returns.
struct blobs {
  blob *b = nullptr;
  int count = 0;
  ~blobs() { free(b); }
  const blob &operator[](int k) const { return b[k]; }
};

void whole(blobs *out, const mask &m) {
  out->b = find_blobs1(&out->count, m.width, m.height, m.v.data());
}

// Brute-force totals of the glitched pixels of m, for comparison.
void totals(const mask &m, int *count, int64_t *si, int64_t *sj) {
  *count = 0;
  *si = *sj = 0;
  for (int j = 0; j < m.height; ++j)
    for (int i = 0; i < m.width; ++i)
      if (m.v[(size_t) j * m.width + i] != 0) {
        *count += 1;
        *si += i;
        *sj += j;
      }
}

TEST(blob_set, no_glitched_pixel) {
  mask m = draw({"....", "....", "...."});
  blobs b;
  whole(&b, m);
  EXPECT_EQ(b.b, nullptr);
  EXPECT_EQ(b.count, 0);
  // an empty window too
  blobs e;
  e.b = find_blobs0(&e.count, m.width, m.height, m.v.data(), blob_boolean, 2, 2, 0, 3);
  EXPECT_EQ(e.b, nullptr);
  EXPECT_EQ(e.count, 0);
}

TEST(blob_set, single_pixel_in_the_top_left_corner) {
  mask m = draw({"#..", "...", "..."});
  blobs b;
  whole(&b, m);
  ASSERT_EQ(b.count, 1);
  EXPECT_EQ(b[0].count, 1);
  EXPECT_EQ(b[0].i, 0);
  EXPECT_EQ(b[0].j, 0);
  EXPECT_EQ(b[0].min_i, 0);
  EXPECT_EQ(b[0].max_i, 0);
  EXPECT_EQ(b[0].min_j, 0);
  EXPECT_EQ(b[0].max_j, 0);
  EXPECT_EQ(b[0].error, 1.0f);
}

TEST(blob_set, diagonal_neighbours_stay_apart) {
  mask m = draw({"#..", ".#.", "..#"});
  blobs b;
  whole(&b, m);
  ASSERT_EQ(b.count, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(b[k].count, 1);
    // equal counts come in the order of their first pixels
    EXPECT_EQ(b[k].i, k);
    EXPECT_EQ(b[k].j, k);
  }
}

TEST(blob_set, u_shape_is_one_blob) {
  // the two arms get different provisional sets until the bottom row joins them
  mask m = draw({"#...#", "#...#", "#####", "....."});
  blobs b;
  whole(&b, m);
  ASSERT_EQ(b.count, 1);
  int count;
  int64_t si, sj;
  totals(m, &count, &si, &sj);
  EXPECT_EQ(b[0].count, count);
  EXPECT_EQ(b[0].i, si);
  EXPECT_EQ(b[0].j, sj);
  EXPECT_EQ(b[0].min_i, 0);
  EXPECT_EQ(b[0].max_i, 4);
  EXPECT_EQ(b[0].min_j, 0);
  EXPECT_EQ(b[0].max_j, 2);
}

TEST(blob_set, sorted_by_count_ties_in_scan_order) {
  mask m = draw({"##.#.", "...#.", "#..#.", "#...#"});
  blobs b;
  whole(&b, m);
  ASSERT_EQ(b.count, 4);
  EXPECT_EQ(b[0].count, 3);  // the column at i = 3
  EXPECT_EQ(b[0].min_i, 3);
  // three blobs of 2 and 1: the 2s in the order of their first pixels
  EXPECT_EQ(b[1].count, 2);
  EXPECT_EQ(b[1].min_j, 0);
  EXPECT_EQ(b[2].count, 2);
  EXPECT_EQ(b[2].min_j, 2);
  EXPECT_EQ(b[3].count, 1);
  EXPECT_EQ(b[3].i, 4);
  // labels tell the blobs apart
  for (int x = 0; x < 4; ++x)
    for (int y = x + 1; y < 4; ++y) EXPECT_NE(b[x].label, b[y].label);
}

TEST(blob_set, positive_strategy_splits_by_value) {
  mask m = draw({"....", ".55.", ".57.", "...."});
  blobs whole_image;
  whole(&whole_image, m);
  ASSERT_EQ(whole_image.count, 1);
  EXPECT_EQ(whole_image[0].count, 4);
  blobs sub;
  sub.b = find_blobs2(&sub.count, m.width, m.height, m.v.data(), &whole_image[0]);
  ASSERT_EQ(sub.count, 2);
  EXPECT_EQ(sub[0].error, 7.0f);
  EXPECT_EQ(sub[0].count, 1);
  EXPECT_EQ(sub[0].i, 2);
  EXPECT_EQ(sub[0].j, 2);
  EXPECT_EQ(sub[1].error, 5.0f);
  EXPECT_EQ(sub[1].count, 3);
  EXPECT_EQ(sub[1].i, 1 + 2 + 1);
  EXPECT_EQ(sub[1].j, 1 + 1 + 2);
}

TEST(blob_set, nan_is_glitched_but_never_equal) {
  mask m = draw({"5nn7"});
  blobs b;
  whole(&b, m);
  ASSERT_EQ(b.count, 1);
  EXPECT_EQ(b[0].count, 4);
  blobs sub;
  sub.b = find_blobs2(&sub.count, m.width, m.height, m.v.data(), &b[0]);
  ASSERT_EQ(sub.count, 4);
  EXPECT_EQ(sub[0].error, 7.0f);
  EXPECT_EQ(sub[1].error, 5.0f);
  // each NaN pixel stands alone, after every number
  EXPECT_TRUE(std::isnan(sub[2].error));
  EXPECT_TRUE(std::isnan(sub[3].error));
  EXPECT_EQ(sub[2].count, 1);
  EXPECT_EQ(sub[3].count, 1);
}

TEST(blob_set, bounding_box_takes_in_other_blobs) {
  // the ring's box holds an unconnected pixel of a higher value
  mask m = draw({"####", "1...", "1.3.", "1...", "####"});
  blobs b;
  whole(&b, m);
  ASSERT_EQ(b.count, 2);
  ASSERT_EQ(b[0].count, 11);
  blobs sub;
  sub.b = find_blobs2(&sub.count, m.width, m.height, m.v.data(), &b[0]);
  ASSERT_EQ(sub.count, 2);
  EXPECT_EQ(sub[0].error, 3.0f);
  EXPECT_EQ(sub[0].i, 2);
  EXPECT_EQ(sub[0].j, 2);
  EXPECT_EQ(sub[1].count, 11);
}

TEST(blob_set, window_uses_image_coordinates) {
  mask m = draw({"#.....", "..##..", "...#.#", "#....#"});
  blobs b;
  b.b = find_blobs0(&b.count, m.width, m.height, m.v.data(), blob_boolean, 2, 6, 1, 3);
  // inside columns 2..5, rows 1..2: the L of three and the pixel at (5, 2)
  ASSERT_EQ(b.count, 2);
  EXPECT_EQ(b[0].count, 3);
  EXPECT_EQ(b[0].i, 2 + 3 + 3);
  EXPECT_EQ(b[0].j, 1 + 1 + 2);
  EXPECT_EQ(b[0].min_i, 2);
  EXPECT_EQ(b[0].max_j, 2);
  EXPECT_EQ(b[1].count, 1);
  EXPECT_EQ(b[1].i, 5);
  EXPECT_EQ(b[1].j, 2);
}

// A single path that winds through the whole image, in rows or in columns:
// the longest chains a labelling can meet. Its coordinate sums pass 2^31.
mask serpentine(int size, bool by_rows) {
  mask m;
  m.width = m.height = size;
  m.v.assign((size_t) size * size, 0.0f);
  for (int a = 0; a < size; ++a) {
    for (int b = 0; b < size; ++b) {
      bool on;
      if (a % 2 == 0) on = true;  // a full line
      else on = (a / 2) % 2 == 0 ? b == size - 1 : b == 0;  // the turn
      int i = by_rows ? b : a, j = by_rows ? a : b;
      if (on) m.v[(size_t) j * size + i] = 2.5f;
    }
  }
  return m;
}

TEST(blob_set, large_serpentine_is_one_blob) {
  for (bool by_rows : {true, false}) {
    SCOPED_TRACE(by_rows ? "rows" : "columns");
    mask m = serpentine(2100, by_rows);
    int count;
    int64_t si, sj;
    totals(m, &count, &si, &sj);
    blobs b;
    whole(&b, m);
    ASSERT_EQ(b.count, 1);
    EXPECT_EQ(b[0].count, count);
    EXPECT_EQ(b[0].i, si);
    EXPECT_EQ(b[0].j, sj);
    EXPECT_GT(b[0].j, (int64_t) 1 << 31);
    blobs sub;
    sub.b = find_blobs2(&sub.count, m.width, m.height, m.v.data(), &b[0]);
    ASSERT_EQ(sub.count, 1);
    EXPECT_EQ(sub[0].count, count);
  }
}

// A forest of n singletons.
struct forest {
  std::vector<uf> nodes;
  ufs s;
  explicit forest(int n) : nodes((size_t) n) {
    s.width = n;
    s.height = 1;
    s.nodes = nodes.data();
    for (int k = 0; k < n; ++k) uf_singleton(&s, k);
  }
};

TEST(blob_set, uf_find_compresses_a_long_chain_without_recursion) {
  const int n = 1 << 21;
  forest f(n);
  // a chain no union makes, as deep as an 8192 x 8192 image could ask for
  for (int k = 0; k + 1 < n; ++k) f.nodes[k].parent = k + 1;
  EXPECT_EQ(uf_find(&f.s, 0), n - 1);
  for (int k = 0; k < n; ++k) ASSERT_EQ(f.nodes[k].parent, n - 1) << k;
}

TEST(blob_set, uf_union_keeps_ranks_logarithmic) {
  const int n = 1 << 16;
  {
    // a star: the big root absorbs singletons one by one
    forest f(n);
    for (int k = 1; k < n; ++k) uf_union(&f.s, 0, k);
    int root = uf_find(&f.s, 0);
    for (int k = 0; k < n; ++k) ASSERT_EQ(uf_find(&f.s, k), root);
    EXPECT_LE(f.nodes[root].rank, 1);
  }
  {
    // pairs, then pairs of pairs: the rank grows to log2 n and no further
    forest f(n);
    for (int step = 1; step < n; step *= 2)
      for (int k = 0; k + step < n; k += 2 * step) uf_union(&f.s, k, k + step);
    int root = uf_find(&f.s, n - 1);
    for (int k = 0; k < n; ++k) ASSERT_EQ(uf_find(&f.s, k), root);
    EXPECT_EQ(f.nodes[root].rank, 16);
  }
}

TEST(blob_set, tried_set_knows_blobs_by_count_and_sums) {
  blob_set *s = blob_set_new();
  ASSERT_NE(s, nullptr);
  blob a{};
  a.label = 3;
  a.count = 4;
  a.i = 18;
  a.j = 30;
  a.min_i = 4;
  a.error = 2.0f;
  EXPECT_FALSE(blob_set_contains(s, &a));
  ASSERT_TRUE(blob_set_insert(s, &a));
  blob same = a;  // another labelling of the same region
  same.label = 9;
  same.min_i = 0;
  same.error = 7.0f;
  EXPECT_TRUE(blob_set_contains(s, &same));
  const struct {
    int count;
    int64_t i, j;
  } others[] = {{5, 18, 30}, {4, 19, 30}, {4, 18, 31}};
  for (const auto &o : others) {
    blob b = a;
    b.count = o.count;
    b.i = o.i;
    b.j = o.j;
    EXPECT_FALSE(blob_set_contains(s, &b));
  }
  blob c = a;
  c.count = 1;
  ASSERT_TRUE(blob_set_insert(s, &c));
  EXPECT_TRUE(blob_set_contains(s, &a));
  EXPECT_TRUE(blob_set_contains(s, &c));
  // newest first, and only the identity is kept
  ASSERT_NE(s->set, nullptr);
  EXPECT_EQ(s->set->blob.count, 1);
  EXPECT_EQ(s->set->blob.label, 0);
  EXPECT_EQ(s->set->blob.error, 0.0f);
  EXPECT_EQ(s->set->next->blob.count, 4);
  blob_set_delete(s);
}

}  // namespace
