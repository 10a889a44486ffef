// slice: building the slice order tables and their textures.
#include "slice.h"
#include "shader.h"

#include <cassert>
#include <cstdlib>

const GLushort *slice_table_numbers(const slice_table *t, int k) {
  switch (k) {
    case 0: return &t->s0[0][0];
    case 1: return &t->s1[0][0];
    case 2: return &t->s2[0][0];
    case 3: return &t->s3[0][0];
    case 4: return &t->s4[0][0];
    case 5: return &t->s5[0][0];
    case 6: return &t->s6[0][0];
    case 7: return &t->s7[0][0];
    case 8: return &t->s8[0][0];
    default: assert(! "invalid slice"); return nullptr;
  }
}

const slice_coord *slice_table_cells(const slice_table *t, int k) {
  switch (k) {
    case 0: return &t->c0[0][0];
    case 1: return &t->c1[0][0];
    case 2: return &t->c2[0][0];
    case 3: return &t->c3[0][0];
    case 4: return &t->c4[0][0];
    case 5: return &t->c5[0][0];
    case 6: return &t->c6[0][0];
    case 7: return &t->c7[0][0];
    case 8: return &t->c8[0][0];
    default: assert(! "invalid slice"); return nullptr;
  }
}

void slice_table_fill(slice_table *t) {
  t->s0[0][0] = 0;
  t->s1[0][0] = 0;
  t->s1[1][1] = 1;
  t->s1[0][1] = 2;
  t->s1[1][0] = 3;
  // Depth k interleaves depth k-1: the most significant base-4 digit comes
  // from the lowest bits of (i, j), which makes the order progressive.
  for (int k = 2; k <= SLICE_MAX; ++k) {
    GLushort *sk = const_cast<GLushort *>(slice_table_numbers(t, k));
    const GLushort *sk1 = slice_table_numbers(t, k - 1);
    int n = 1 << k, n1 = n >> 1;
    int mul = 1 << (2 * (k - 1));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        sk[i * n + j] = (GLushort) (mul * t->s1[i & 1][j & 1] + sk1[(i >> 1) * n1 + (j >> 1)]);
  }
  for (int k = 0; k <= SLICE_MAX; ++k) {
    const GLushort *sk = slice_table_numbers(t, k);
    slice_coord *ck = const_cast<slice_coord *>(slice_table_cells(t, k));
    int n = 1 << k;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        ck[sk[i * n + j]].i = (GLubyte) i;
        ck[sk[i * n + j]].j = (GLubyte) j;
      }
  }
}

slice_table *slice_table_new() {
  slice_table *t = (slice_table *) calloc(1, sizeof(slice_table));
  if (!t) return nullptr;
  slice_table_fill(t);
  // Entry [i][j] is texel (j, i): rows are uploaded as they lie in memory.
  glGenTextures(1, &t->s_tex);
  glActiveTexture(GL_TEXTURE0 + texture_unit_slice_numbers);
  glBindTexture(GL_TEXTURE_2D, t->s_tex);
  // Integer textures are incomplete under the default linear filters, and
  // an incomplete texture reads as zero even through texelFetch.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  for (int level = 0; level <= SLICE_MAX; ++level) {
    int k = SLICE_MAX - level, n = 1 << k;
    glTexImage2D(GL_TEXTURE_2D, level, GL_R16UI, n, n, 0, GL_RED_INTEGER,
                 GL_UNSIGNED_SHORT, slice_table_numbers(t, k));
  }
  glGenTextures(1, &t->c_tex);
  glActiveTexture(GL_TEXTURE0 + texture_unit_slice_cells);
  glBindTexture(GL_TEXTURE_2D, t->c_tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Two-byte texels in rows of one byte pair would break the default
  // 4-byte unpack alignment at the 1x1 level; read them tightly.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int level = 0; level <= SLICE_MAX; ++level) {
    int k = SLICE_MAX - level, n = 1 << k;
    glTexImage2D(GL_TEXTURE_2D, level, GL_RG8UI, n, n, 0, GL_RG_INTEGER,
                 GL_UNSIGNED_BYTE, slice_table_cells(t, k));
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  return t;
}

void slice_table_delete(slice_table *t) {
  assert(t);
  glActiveTexture(GL_TEXTURE0 + texture_unit_slice_numbers);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0 + texture_unit_slice_cells);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &t->s_tex);
  glDeleteTextures(1, &t->c_tex);
  free(t);
}

void slice_table_coords(const slice_table *t, int slice, int n, int *i, int *j) {
  assert(t);
  assert(0 <= slice);
  assert(slice <= SLICE_MAX);
  assert(0 <= n);
  assert(n < (1 << (slice << 1)));
  assert(i);
  assert(j);
  int ii = n >> slice;
  int jj = n - (ii << slice);
  assert(0 <= ii);
  assert(ii < (1 << slice));
  assert(0 <= jj);
  assert(jj < (1 << slice));
  const slice_coord *c = slice_table_cells(t, slice);
  *i = c[(ii << slice) + jj].i;
  *j = c[(ii << slice) + jj].j;
}
