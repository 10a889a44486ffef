// blob_set: connected-component labelling of glitched pixels with a
// union-find forest, and the list of blobs already tried.
//
// The labelling makes one sweep that unites every glitched pixel with its
// joining left and upper neighbours, then one sweep that gives every set a
// blob, numbered in the order in which the sets' first pixels appear (top
// row first, left to right), and adds its pixels up. Memory is one forest
// node per window pixel plus one record per blob.
#include "blob_set.h"

#include <cassert>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "logging.h"

void uf_singleton(ufs *s, int x) {
  s->nodes[x].parent = x;
  s->nodes[x].rank = 0;
}

int uf_find(ufs *s, int x) {
  assert(0 <= x);
  assert(x < s->width * s->height);
  int root = x;
  while (s->nodes[root].parent != root) {
    root = s->nodes[root].parent;
    assert(0 <= root);
  }
  // second walk: point every node on the path straight at the root
  while (s->nodes[x].parent != root) {
    int next = s->nodes[x].parent;
    s->nodes[x].parent = root;
    x = next;
  }
  return root;
}

void uf_union(ufs *s, int x, int y) {
  assert(0 <= x);
  assert(0 <= y);
  int xroot = uf_find(s, x);
  int yroot = uf_find(s, y);
  assert(0 <= xroot);
  assert(0 <= yroot);
  if (xroot == yroot) return;
  // union by rank: a tree's height grows only when two equal ranks meet,
  // which keeps every path at most log2 of the window size long
  uf *xr = &s->nodes[xroot];
  uf *yr = &s->nodes[yroot];
  if (xr->rank < yr->rank) {
    xr->parent = yroot;
  } else if (xr->rank > yr->rank) {
    yr->parent = xroot;
  } else {
    yr->parent = xroot;
    xr->rank += 1;
  }
}

static int cmp_label_asc(const blob *a, const blob *b) {
  return (a->label > b->label) - (a->label < b->label);
}

int cmp_blob_count_desc(const void *a, const void *b) {
  const blob *x = (const blob *) a;
  const blob *y = (const blob *) b;
  if (x->count != y->count) return y->count > x->count ? 1 : -1;
  return cmp_label_asc(x, y);
}

int cmp_blob_error_desc(const void *a, const void *b) {
  const blob *x = (const blob *) a;
  const blob *y = (const blob *) b;
  // NaN compares with nothing; putting it last keeps the order total
  bool xnan = std::isnan(x->error);
  bool ynan = std::isnan(y->error);
  if (xnan != ynan) return xnan ? 1 : -1;
  if (!xnan) {
    if (y->error > x->error) return 1;
    if (y->error < x->error) return -1;
  }
  return cmp_label_asc(x, y);
}

// Whether a glitched pixel of value v joins its glitched neighbour of value u.
static bool blob_joins(float u, float v, blob_strategy strategy) {
  if (strategy == blob_boolean) return u != 0;  // NaN is glitched too
  return u == v;                                // NaN never equals
}

blob *find_blobs0(int *blob_count, int width, int height, const float *glitched,
                  blob_strategy strategy, int i0, int i1, int j0, int j1) {
  assert(0 <= i0 && i0 <= i1 && i1 <= width);
  assert(0 <= j0 && j0 <= j1 && j1 <= height);
  (void) width;  // read only by the assertions
  (void) height;
  *blob_count = 0;
  const int ww = i1 - i0;
  const int wh = j1 - j0;
  // pixel indices are ints
  assert((int64_t) ww * wh < INT_MAX);
  const int n = ww * wh;
  if (n == 0) return nullptr;
  ufs s;
  s.width = ww;
  s.height = wh;
  s.nodes = (uf *) malloc((size_t) n * sizeof(uf));
  if (!s.nodes) {
    log_error("out of memory labelling %d x %d glitched pixels\n", ww, wh);
    *blob_count = -1;
    return nullptr;
  }
  // all ones: parent -1 marks a pixel that is not glitched
  memset(s.nodes, 0xff, (size_t) n * sizeof(uf));

  for (int j = j0; j < j1; ++j) {
    const float *row = glitched + (size_t) j * width;
    for (int i = i0; i < i1; ++i) {
      float v = row[i];
      if (v == 0) continue;
      int k = (j - j0) * ww + (i - i0);
      uf_singleton(&s, k);
      if (i > i0 && blob_joins(row[i - 1], v, strategy)) uf_union(&s, k, k - 1);
      if (j > j0 && blob_joins(row[i - width], v, strategy)) uf_union(&s, k, k - ww);
    }
  }

  // No union follows, so a root's rank is free to hold its blob's index
  // (-1 until its first pixel is met).
  int roots = 0;
  for (int k = 0; k < n; ++k) {
    if (s.nodes[k].parent == k) {
      s.nodes[k].rank = -1;
      ++roots;
    }
  }
  if (roots == 0) {
    free(s.nodes);
    return nullptr;
  }
  blob *blobs = (blob *) calloc((size_t) roots, sizeof(blob));
  if (!blobs) {
    free(s.nodes);
    log_error("out of memory for %d glitched blobs\n", roots);
    *blob_count = -1;
    return nullptr;
  }
  int made = 0;
  for (int j = j0; j < j1; ++j) {
    const float *row = glitched + (size_t) j * width;
    for (int i = i0; i < i1; ++i) {
      int k = (j - j0) * ww + (i - i0);
      if (s.nodes[k].parent < 0) continue;
      uf *root = &s.nodes[uf_find(&s, k)];
      if (root->rank < 0) {
        blob *b = &blobs[made];
        root->rank = made++;
        b->label = made;
        b->min_i = b->max_i = i;
        b->min_j = b->max_j = j;
        b->error = row[i];
      }
      blob *b = &blobs[root->rank];
      b->count += 1;
      b->i += i;
      b->j += j;
      if (i < b->min_i) b->min_i = i;
      if (i > b->max_i) b->max_i = i;
      if (j > b->max_j) b->max_j = j;  // rows only grow in this sweep
    }
  }
  assert(made == roots);
  free(s.nodes);
  qsort(blobs, (size_t) made, sizeof(blob),
        strategy == blob_boolean ? cmp_blob_count_desc : cmp_blob_error_desc);
  *blob_count = made;
  return blobs;
}

blob *find_blobs1(int *blob_count, int width, int height, const float *glitched) {
  return find_blobs0(blob_count, width, height, glitched, blob_boolean, 0, width,
                     0, height);
}

blob *find_blobs2(int *blob_count, int width, int height, const float *glitched,
                  const blob *b) {
  return find_blobs0(blob_count, width, height, glitched, blob_positive, b->min_i,
                     b->max_i + 1, b->min_j, b->max_j + 1);
}

blob_set *blob_set_new() { return (blob_set *) calloc(1, sizeof(blob_set)); }

void blob_set_delete(blob_set *s) {
  if (!s) return;
  blob_set_node *node = s->set;
  while (node) {
    blob_set_node *next = node->next;
    free(node);
    node = next;
  }
  free(s);
}

bool blob_set_insert(blob_set *s, const blob *b) {
  blob_set_node *node = (blob_set_node *) calloc(1, sizeof(blob_set_node));
  if (!node) {
    log_error("out of memory recording a tried blob\n");
    return false;
  }
  node->blob.count = b->count;
  node->blob.i = b->i;
  node->blob.j = b->j;
  node->next = s->set;
  s->set = node;
  return true;
}

bool blob_set_contains(const blob_set *s, const blob *b) {
  for (const blob_set_node *node = s->set; node; node = node->next) {
    if (node->blob.count == b->count && node->blob.i == b->i && node->blob.j == b->j)
      return true;
  }
  return false;
}
