// bla: the bilinear approximation of the perturbed step. While the
// difference dz from the reference orbit is small against the reference
// value Z_m, one perturbed step dz <- 2 Z_m dz + dz^2 + dc is linear in dz
// and dc: dz <- A dz + B dc with A = 2 Z_m, B = 1. Two such steps, x then
// y, merge into one: A = A_y A_x, B = A_y B_x + B_y, valid while |dz| stays
// below the merged radius r = min(r_x, max(0, (r_y - |B_x| |dc|max) / |A_x|)).
//
// The table holds levels of merged steps: level l has one step for every
// aligned span of 2^l iterations of the orbit, [k 2^l, (k + 1) 2^l), built
// from two steps of level l - 1, so the whole table has about twice as many
// entries as the orbit. A point at orbit index m takes the longest step that
// starts at m (the highest level whose span m is aligned to) and whose radius
// its |dz| is below, and falls back to an ordinary perturbed step when none
// is valid.
//
// Everything is held in extended range (floatexp): over long spans A and B
// grow far beyond the double range at deep zooms, and the radii shrink far
// below it. The table is built incrementally as the orbit grows, one entry
// and the merges it completes at a time.
//
// A step is never valid from a reference value beyond 2: the escape test
// is skipped inside a step, and while |Z| <= 2 (so |Z'| < 6) a point that
// stays this close to the reference cannot reach the escape radius there.
//
// On the device the levels from 1 on lie one after the other in one buffer
// of `bla_device_texels` texels an entry: level l starts at entry
// C - (C >> (l - 1)) for a capacity of C (a power of two) orbit values, so
// the buffer holds fewer than C entries. The single steps of level 0 stay
// on the host: the device steps singly by itself.
#pragma once

#include <cstdint>
#include <vector>

#include <mpfr.h>

#include "floatexp.h"

// Relative size of the dropped term dz^2 against 2 Z_m dz that a single
// step may have: double precision less 13 bits, so that the errors of many
// thousand skipped iterations still stay far below what an image shows.
extern const double bla_epsilon;

struct bla_step {
  floatexp_complex a, b;
  floatexp r;  // valid while |dz| < r
};

struct bla_table {
  std::vector<std::vector<bla_step>> levels;  // levels[l][k]: span [k 2^l, (k + 1) 2^l)
  floatexp dc_max;                            // largest |dc| of the view
  double epsilon;
  long length;  // orbit values appended so far
};

// The steps one aligned span of BLA_BLOCK orbit values adds to levels 0 to
// BLA_BLOCK_LEVELS of a table, level after level (level l has BLA_BLOCK >>
// l of them): they depend on the span's values alone, so they can be
// built apart from the table (by the thread that computes the orbit) and
// appended whole.
#define BLA_BLOCK_LEVELS 8
#define BLA_BLOCK (1 << BLA_BLOCK_LEVELS)
struct bla_block {
  bla_step steps[2 * BLA_BLOCK - 1];
};

// An empty table for offsets up to `dc_max`.
bla_table *bla_table_new(floatexp dc_max, double epsilon);
void bla_table_delete(bla_table *t);
// Empties the table for a new orbit (keeping its storage).
void bla_table_clear(bla_table *t, floatexp dc_max);
// Appends the single step from orbit value Z_m (m = the table's length) and
// every merged step whose span it completes.
void bla_table_append(bla_table *t, floatexp_complex z);
// Builds the block of the BLA_BLOCK orbit values z for offsets up to
// `dc_max`.
void bla_block_build(bla_block *b, const floatexp_complex *z, floatexp dc_max, double epsilon);
// Appends a block built from the table's next BLA_BLOCK orbit values (its
// length a multiple of BLA_BLOCK, `dc_max` and `epsilon` the table's), and
// the steps of the higher levels it completes: the table becomes exactly
// what appending the values one by one makes.
void bla_table_append_block(bla_table *t, const bla_block *b);
// The longest valid step that starts at orbit index m for a difference of
// magnitude `dz_abs`, not reaching past `end` (exclusive); its level goes
// into `*level`. Null when no step is valid.
const bla_step *bla_table_find(const bla_table *t, long m, floatexp dz_abs, long end, int *level);
// The largest |dc| of a view: the distance from the reference to the
// farthest corner of the width x height image of `radius` (half its height)
// about the centre.
floatexp bla_dc_max(const mpfr_t centerx, const mpfr_t centery, const mpfr_t radius, int width,
                    int height, const mpfr_t refx, const mpfr_t refy);
// Texels of one entry on the device: A, B and the radius as doubles for
// views within the double range; for deep views also the exponents.
int bla_device_texels(bool deep);
// First entry of level l >= 1 in the device buffer of capacity C.
long bla_device_base(long capacity, int level);
// Writes one step as the device holds it (4 words a texel). Plain: A, B,
// r as doubles, with r = 0 (never valid) when any of them leaves the double
// range. Deep: mantissas of A and B, r as a mantissa, then the exponents of
// r, A and B as 32-bit integers (r = 0 when an exponent leaves that range).
void bla_step_pack(uint32_t *out, const bla_step &s, bool deep);
// Whether a record at offset `dc` from the reference, starting at orbit
// index `first`, can take a merged step (of two iterations or more, from
// an index aligned to `align`) before it escapes: follows a bound on its
// difference, |dz| <- 2 |Z_m| |dz| + |dz|^2 + |dc| (from 0 at index 0),
// over the orbit the table holds, going back to the orbit's start where
// the record may rebase (with `rebase`: where |Z_m| falls below the bound).
// 1 when it can, 0 when the bound reaches the escape radius first, -1 when
// the table ends before either.
int bla_table_reaches(const bla_table *t, long first, floatexp dc, bool rebase, long align);
// A dz + B dc.
floatexp_complex bla_step_apply(const bla_step *s, floatexp_complex dz, floatexp_complex dc);
// Merges step x followed by step y for offsets up to dc_max.
bla_step bla_step_merge(const bla_step &x, const bla_step &y, floatexp dc_max);
// The single step of orbit value z.
bla_step bla_step_single(floatexp_complex z, floatexp dc_max, double epsilon);
