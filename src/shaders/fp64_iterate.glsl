// The iteration of the direct methods, shared by the step draws and the
// first block of the init stage, so that both compute the same orbits.

uniform double er2;  // the squared escape radius

// The periodicity threshold (2^-96): above the rounding noise of a converged
// cycle, far below any step of an orbit that will escape.
#define PERIOD_EPS 1.2621774483536189e-29
// Twice the threshold's square root: a value whose squared distance from
// the saved one is below the threshold is nearer than the root in its real
// part alone (a rounded square of the root or more is no smaller than the
// threshold), so the chunks test that part only and leave the exact test to
// single steps.
#define PERIOD_NEAR 7.105427357601002e-15

// Iterations run without an exit test between them (see iterate).
#define CHUNK 8

// The last checkpoint of the periodicity check: the next power of two would
// not fit in an int. Past it no value is saved any more, so a count beyond
// a thousand million iterations keeps stepping (and can still escape) but
// no longer finds a cycle it had not found by then.
#define CHECKPOINT_LAST 1073741824
#define CHECKPOINT_NONE 2147483647

int checkpoint_after(int next) {
  return next < CHECKPOINT_LAST ? next * 2 : CHECKPOINT_NONE;
}

bool interior(dvec2 c) {
  double x = c.x - 0.25;
  double q = x * x + c.y * c.y;
  if (q * (q + x) < 0.25 * c.y * c.y) return true;
  x = c.x + 1.0;
  return x * x + c.y * c.y < 0.0625;
}

// Advances one record (iteration count n, escape value e, orbit value and
// derivative zdz, periodicity state zs) by up to `iters` iterations of
// z -> z^2 + c, stopping at escape. Points in the main cardioid or the
// period-2 disc are marked interior (n = -1) at their first step, others
// once their orbit is caught by an attracting cycle. The periodicity state
// (the orbit value saved at the last checkpoint) travels in the record, so
// a cycle of any length is caught, however many draws it spans.
void iterate(dvec2 c, inout double n, inout double e, inout ZDZ zdz, inout dvec2 zs, int iters) {
  dvec2 z = zdz.xy;
#ifdef DE
  dvec2 dz = zdz.zw;
#endif
  if (n == 0.0 && interior(c)) {
    n = -1.0;
  } else if (n >= 0.0) {
    // Periodicity check (Brent's schedule on the record's own count): the
    // orbit value is saved when the count reaches 1, 2, 4, 8, ..., and an
    // orbit that comes back to the saved value is caught by an attracting
    // cycle, so the point is interior. A cycle of period p is caught at the
    // latest about 2p iterations after the orbit has converged to it.
    int count = n < CHECKPOINT_LAST ? int(n) : CHECKPOINT_LAST;
    int next = 1;  // the first checkpoint after count
    while (next <= count) next = checkpoint_after(next);
    bool caught = false;
    int j = 0;
    int i = 0;
    bool live = e <= 0.0;
    while (live && i < iters) {
      // Most iterations end nowhere: no escape, no checkpoint, no cycle. Where
      // no checkpoint falls in the next CHUNK of them, they run with no exit
      // and nothing kept between them, only noting whether one of them may
      // have met the saved value, and then whether the last escaped (past
      // the escape radius the values may overflow, which fails that test
      // too). A chunk without such a note is kept whole; one with a note is
      // thrown away and its iterations taken again as single steps, which
      // find the event, its values and its verdict, or none. Events are
      // rare (an escape or a catch ends the record), so a chunk's iterations
      // only iterate and test: keeping each lane's values up to its first
      // event, as chunks once did, blended every value at every iteration.
      bool singles = true;
      if (i + CHUNK <= iters && count + j + CHUNK < next) {
        dvec2 z1 = z;
#ifdef DE
        dvec2 dz1 = dz;
#endif
        bool event = false;
        for (int k = 0; k < CHUNK; ++k) {
#ifdef DE
          dz1 = 2.0 * cmul(z1, dz1) + dvec2(1.0, 0.0);
#endif
          z1 = csqr(z1) + c;
          event = event || abs(z1.x - zs.x) < PERIOD_NEAR;
        }
        // Beyond the escape radius R (at least 2) |z| only grows: a point
        // with |c| > R escapes at its first iteration, always a single step,
        // so here |c| <= R < |z| and |z^2 + c| >= |z| (|z| - 1) > |z|. The
        // chunk's last value thus tells whether any of its iterations
        // escaped.
        event = event || !(cmag2(z1) <= er2);
        if (!event) {
          z = z1;
#ifdef DE
          dz = dz1;
#endif
          i = i + CHUNK;
          j = j + CHUNK;
          e = cmag2(z) - er2;
          singles = false;
        }
      }
      if (singles) {
        int stop = min(i + CHUNK, iters);
        for (; i < stop; ++i) {
          j = j + 1;
#ifdef DE
          dz = 2.0 * cmul(z, dz) + dvec2(1.0, 0.0);
#endif
          z = csqr(z) + c;
          e = cmag2(z) - er2;
          if (e <= 0.0) {
            if (count + j == next) {
              zs = z;
              next = checkpoint_after(next);
            } else if (cmag2(z - zs) < PERIOD_EPS) {
              caught = true;
              break;
            }
          } else {
            break;
          }
        }
      }
      live = e <= 0.0 && !caught;
    }
    n = caught ? -1.0 : n + double(j);
  }
#ifdef DE
  zdz = dvec4(z, dz);
#else
  zdz = z;
#endif
}
