// ref_set: the reference points of one render, newest first.
//
// The first reference comes from the nucleus search when a render starts;
// every later one from the glitch analysis of a finished pass. The newest is
// the one the next pass uses, and the set tells the analysis which points
// have been used already. Each node owns exact copies of its coordinates, at
// the precisions they were inserted with.
#pragma once

#include <mpfr.h>

struct ref_set_node {
  ref_set_node *next;
  mpfr_t x;
  mpfr_t y;
};

struct ref_set {
  ref_set_node *set;
};

ref_set *ref_set_new();
void ref_set_delete(ref_set *s);
// Puts exact copies of x and y at the front; returns false (logged) when
// memory ran out.
bool ref_set_insert(ref_set *s, const mpfr_t x, const mpfr_t y);
// True when some node equals x + y i as numbers, whatever the precisions.
bool ref_set_contains(const ref_set *s, const mpfr_t x, const mpfr_t y);
