// ref_set: a singly linked list of MPFR points, newest first.
#include "ref_set.h"

#include <cstdlib>

#include "logging.h"

// Chains separately allocated nodes from one head pointer; the zeroed allocation leaves that head
// null, the empty list that insertion, lookup and deletion can all start from.
ref_set *ref_set_new() {
  ref_set *s = (ref_set *) calloc(1, sizeof(ref_set));
  log_debug("ref_set_new s: %p\n", (void *) s);
  return s;
}

void ref_set_delete(ref_set *s) {
  log_debug("ref_set_delete s: %p\n", (void *) s);
  if (!s) return;
  ref_set_node *node = s->set;
  while (node) {
    // The link is read first because the node's memory is gone once it is freed.
    ref_set_node *next = node->next;
    mpfr_clear(node->x);
    mpfr_clear(node->y);
    free(node);
    node = next;
  }
  free(s);
}

bool ref_set_insert(ref_set *s, const mpfr_t x, const mpfr_t y) {
  log_debug("ref_set_insert x: %Re\n", x);
  log_debug("ref_set_insert y: %Re\n", y);
  ref_set_node *node = (ref_set_node *) malloc(sizeof(ref_set_node));
  if (!node) {
    log_error("out of memory recording a reference\n");
    return false;
  }
  // Each copy takes its source's own precision, so the assignments below round nothing and a later
  // lookup of the same number matches exactly.
  mpfr_init2(node->x, mpfr_get_prec(x));
  mpfr_init2(node->y, mpfr_get_prec(y));
  mpfr_set(node->x, x, MPFR_RNDN);
  mpfr_set(node->y, y, MPFR_RNDN);
  node->next = s->set;
  s->set = node;
  return true;
}

bool ref_set_contains(const ref_set *s, const mpfr_t x, const mpfr_t y) {
  for (const ref_set_node *node = s->set; node; node = node->next) {
    // Both coordinates must match in the same node; a NaN equals nothing, so it is never found.
    if (mpfr_equal_p(node->x, x) && mpfr_equal_p(node->y, y)) return true;
  }
  return false;
}
