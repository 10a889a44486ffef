// The iteration of the direct methods, shared by the step draws and the
// first block of the init stage, so that both compute the same orbits.

uniform double er2;  // the squared escape radius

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
    // latest about 2p iterations after the orbit has converged to it. The
    // threshold (2^-96) sits above the rounding noise of a converged cycle
    // and far below any step of an orbit that will escape.
    int count = int(n);
    int next = 1;  // the first checkpoint after count
    while (next <= count) next = next * 2;
    bool caught = false;
    int j = 0;
    for (int i = 0; i < iters; ++i) {
      if (e <= 0.0) {
        j = j + 1;
#ifdef DE
        dz = 2.0 * cmul(z, dz) + dvec2(1.0, 0.0);
#endif
        z = csqr(z) + c;
        e = cmag2(z) - er2;
        if (e <= 0.0) {
          if (count + j == next) {
            zs = z;
            next = next * 2;
          } else if (cmag2(z - zs) < 1.2621774483536189e-29) {
            caught = true;
            break;
          }
        }
      } else {
        break;
      }
    }
    n = caught ? -1.0 : n + double(j);
  }
#ifdef DE
  zdz = dvec4(z, dz);
#else
  zdz = z;
#endif
}
