// find_ref: glitch analysis of a finished pass and the choice of the next
// reference.
#include "find_ref.h"

#include <cmath>
#include <cstdlib>

#include "image.h"
#include "logging.h"
#include "utility.h"

// Judges a pass by its glitched pixels and, where they exceed both tolerances, picks the point of
// the next reference. find_ref fetches the glitch values, frees them afterwards and leaves the
// decision to find_ref_glitched. There find_blobs1 groups the whole image and find_blobs2 splits
// one blob at a time. refs and blobset carry what was already tried from call to call, so the same
// two sets must be passed for each pass of a view.
find_ref_t find_ref(ref_set *refs, blob_set *blobset, int width, int height,
                    const mpfr_t centerx, const mpfr_t centery,
                    const mpfr_t radius, double max_glitch, int max_blob) {
  float *glitched = image_get_glitched(width, height);
  // unknown glitches are not a finished image
  if (!glitched) return find_ref_failure;
  find_ref_t result = find_ref_glitched(refs, blobset, glitched, width, height,
                                        centerx, centery, radius, max_glitch,
                                        max_blob);
  free(glitched);
  return result;
}

find_ref_t find_ref_glitched(ref_set *refs, blob_set *blobset,
                             const float *glitched, int width, int height,
                             const mpfr_t centerx, const mpfr_t centery,
                             const mpfr_t radius, double max_glitch,
                             int max_blob) {
  int blob_count = 0;
  blob *blobs = find_blobs1(&blob_count, width, height, glitched);
  if (blob_count < 0) return find_ref_failure;  // out of memory, logged
  if (!blobs) return find_ref_complete;
  int64_t count = 0;
  for (int k = 0; k < blob_count; ++k) count += blobs[k].count;
  // The cast comes first so that the product is formed in 64 bits: 50000 x 50000 does not fit a
  // 32-bit int.
  const int64_t pixels = (int64_t) width * height;
  double percent = 100.0 * (double) count / (double) pixels;
  log_info("glitched pixels: %8d/%d (%f%%)\n", (int) count, (int) pixels, percent);
  log_info("largest blob: %d\n", blobs[0].count);
  // Reads blobs[0] as the largest, so it depends on the order in which find_blobs1 returns them.
  if (max_glitch >= percent || blobs[0].count <= max_blob) {
    free(blobs);
    return find_ref_complete;
  }
  find_ref_t result = find_ref_failure;
  mpfr_temp cx(53), cy(53);
  for (int k = 0; k < blob_count && result != find_ref_success; ++k) {
    int sub_count = 0;
    blob *sub = find_blobs2(&sub_count, width, height, glitched, &blobs[k]);
    for (int m = 0; m < sub_count; ++m) {
      const blob *b = &sub[m];
      if (blob_set_contains(blobset, b)) continue;
      // recorded before its point is compared, so it is never tried again
      blob_set_insert(blobset, b);
      // centroid in whole pixels, halves rounded away from zero
      double ci = std::round((double) b->i / b->count);
      double cj = std::round((double) b->j / b->count);
      // The added half moves from the pixel's corner to its centre: an i sum of 31 over 3 pixels
      // gives ci 10, hence 10.5.
      pixel_coordinate(cx, cy, width, height, centerx, centery, radius, ci + 0.5,
                       cj + 0.5);
      if (!ref_set_contains(refs, cx, cy) && ref_set_insert(refs, cx, cy)) {
        // The break leaves just the inner loop, so sub is still freed; the outer loop then stops
        // on result.
        result = find_ref_success;
        break;
      }
    }
    free(sub);
  }
  free(blobs);
  return result;
}
