// blob_set: grouping of glitched pixels into connected blobs, and the set of
// blobs already tried as places for a new reference.
//
// The labelling is a union-find over a rectangular window of the host array
// of glitch values (row-major, top row first, absolute image coordinates).
// Neighbours are the 4 pixels left, right, above and below; under
// blob_boolean two neighbours join when both are glitched (non-zero, NaN
// included), under blob_positive when their glitch values are exactly equal.
// A blob is identified by its pixel count and coordinate sums: a later pass
// that finds the same region again recognises it in the tried set.
#pragma once

#include <cstdint>

struct blob {
  int label;       // identifies the blob within one labelling, from 1
  int count;       // number of pixels
  int64_t i;       // sum of the columns of its pixels
  int64_t j;       // sum of the rows of its pixels
  int min_i, max_i;
  int min_j, max_j;
  float error;     // the glitch value of its first pixel (top row, leftmost)
};

typedef enum { blob_boolean = 0, blob_positive = 1 } blob_strategy;

// Union-find node of one window pixel.
struct uf {
  int parent;
  int rank;
};

// The forest of one window; pixel index = (j - j0) * width + (i - i0).
struct ufs {
  int width, height;
  uf *nodes;
};

void uf_singleton(ufs *s, int x);
// Root of x's set; compresses the path without recursion, so a blob of any
// shape and size is safe.
int uf_find(ufs *s, int x);
void uf_union(ufs *s, int x, int y);

// qsort comparisons. Ties are broken by label, so the order of blobs does not
// depend on the sorting algorithm.
int cmp_blob_count_desc(const void *a, const void *b);
int cmp_blob_error_desc(const void *a, const void *b);

// Blobs of the window of columns i0 .. i1 - 1 and rows j0 .. j1 - 1 of the
// width x height array glitched, sorted largest count first (blob_boolean) or
// largest glitch value first, NaN last (blob_positive). Returns a malloc'ed
// array for the caller to free; null when there is no blob (*blob_count = 0)
// or when memory ran out (*blob_count = -1, logged as an error).
blob *find_blobs0(int *blob_count, int width, int height, const float *glitched,
                  blob_strategy strategy, int i0, int i1, int j0, int j1);
// The whole image, blob_boolean.
blob *find_blobs1(int *blob_count, int width, int height, const float *glitched);
// The bounding box of b (both ends included), blob_positive.
blob *find_blobs2(int *blob_count, int width, int height, const float *glitched,
                  const blob *b);

struct blob_set_node {
  blob_set_node *next;
  struct blob blob;  // only count, i and j are kept
};

// A list of blobs, newest first.
struct blob_set {
  blob_set_node *set;
};

blob_set *blob_set_new();
void blob_set_delete(blob_set *s);
// Records count, i and j of b; returns false (logged) when memory ran out.
bool blob_set_insert(blob_set *s, const blob *b);
// True when some recorded blob has the count, i and j of b.
bool blob_set_contains(const blob_set *s, const blob *b);
