// slice: the progressive order in which the cells of a 2^S x 2^S block are
// calculated, for every depth S from 0 to SLICE_MAX. After the first 4^m
// slices of depth S exactly an evenly spaced lattice of spacing 2^(S-m) is
// done, so a partial image can borrow from the nearest finished pixel.
//
// Invariant: for every depth k, sk is a permutation of 0 .. 4^k - 1 and ck at
// flat index sk[i][j] holds (i, j). Both directions also live on the GPU as
// integer textures, one mipmap level per depth (level SLICE_MAX - k).
#pragma once

#include <GL/glew.h>

// The deepest slicing: 4^8 slices of 256 x 256 cells.
#define SLICE_MAX 8

struct slice_coord {
  GLubyte i;
  GLubyte j;
};

struct slice_table {
  GLushort s0[1][1];
  GLushort s1[2][2];
  GLushort s2[4][4];
  GLushort s3[8][8];
  GLushort s4[16][16];
  GLushort s5[32][32];
  GLushort s6[64][64];
  GLushort s7[128][128];
  GLushort s8[256][256];
  slice_coord c0[1][1];
  slice_coord c1[2][2];
  slice_coord c2[4][4];
  slice_coord c3[8][8];
  slice_coord c4[16][16];
  slice_coord c5[32][32];
  slice_coord c6[64][64];
  slice_coord c7[128][128];
  slice_coord c8[256][256];
  GLuint s_tex;  // texture unit 4
  GLuint c_tex;  // texture unit 5
};

// A new table with both textures made; null when memory is short.
slice_table *slice_table_new();
void slice_table_delete(slice_table *t);
// The cell (i, j) of slice number n at depth `slice`.
void slice_table_coords(const slice_table *t, int slice, int n, int *i, int *j);

// Host-only parts, for tables without a GL context.
void slice_table_fill(slice_table *t);
// Start of the depth-k slice-number table as a flat 2^k x 2^k array.
const GLushort *slice_table_numbers(const slice_table *t, int k);
const slice_coord *slice_table_cells(const slice_table *t, int k);
