// find_ref: the decision at the end of a perturbation pass: accept the image,
// add a reference inside the worst glitched region for another pass, or give
// up.
//
// Glitched pixels are grouped into blobs; when the glitched share and the
// largest blob are both beyond tolerance, the blobs are searched largest
// first, and inside each one its regions of equal glitch value, highest value
// first, for a region not tried before whose centre pixel is not a reference
// yet. That centre becomes the newest reference.
#pragma once

#include <mpfr.h>

#include "blob_set.h"
#include "ref_set.h"

typedef enum {
  find_ref_failure = -1,  // glitches remain but no new reference was found
  find_ref_complete = 0,  // nothing more to do
  find_ref_success = 1    // a new reference was added to refs
} find_ref_t;

// Reads the glitch channel of the iteration image back and decides as
// find_ref_glitched. An image that cannot be read back is a failure.
find_ref_t find_ref(ref_set *refs, blob_set *blobset, int width, int height,
                    const mpfr_t centerx, const mpfr_t centery,
                    const mpfr_t radius, double max_glitch, int max_blob);

// The decision for a host array of glitch values (width x height, top row
// first) of the view centerx + centery i, radius. The image is complete when
// at most max_glitch percent of its pixels are glitched or its largest blob
// has at most max_blob pixels. refs and blobset are updated in place.
find_ref_t find_ref_glitched(ref_set *refs, blob_set *blobset,
                             const float *glitched, int width, int height,
                             const mpfr_t centerx, const mpfr_t centery,
                             const mpfr_t radius, double max_glitch,
                             int max_blob);
