// Advances every active perturbed record by up to "iters" iterations of its
// difference from the reference orbit, which arrives as packed doubles in an
// integer buffer texture (Z of iteration i at texel i, dZ at texel
// "drow" + i). Escape is
// tested on the full value; iterations where the full value falls far
// below the reference value count as glitch events. The periodicity state
// (full value and difference saved at the last checkpoint) travels in the
// record, so a cycle of any length is caught, however many draws it spans.
uniform double er2;
uniform usamplerBuffer zdz0s;
uniform int drow;
uniform int iters;
in dvec4 cne0;
#ifdef DE
in dvec4 zdz0;
out dvec4 zdz;
#else
in dvec2 zdz0;
out dvec2 zdz;
#endif
in double err0;
out dvec4 cne;
out double err;
in dvec4 per0;
out dvec4 per;

dvec2 reference(int i, int row) {
  uvec4 t = texelFetch(zdz0s, i + row * drow);
  return dvec2(packDouble2x32(t.xy), packDouble2x32(t.zw));
}

// The difference has stopped moving: it changed by less than 2^-40 of its
// size. Compared part by part, since squares of differences at deep zooms
// (1e-300) fall below the double range.
bool settled(dvec2 dz, dvec2 dzs) {
  dvec2 change = abs(dz - dzs);
  double size = max(abs(dz.x), abs(dz.y));
  return size > 0.0 && max(change.x, change.y) <= size * 9.094947017729282e-13;
}

void main() {
  dvec2 dc = cne0.xy;
  double n = cne0.z;
  double e = cne0.w;
  dvec2 dz = zdz0.xy;
#ifdef DE
  dvec2 ddz = zdz0.zw;
#endif
  float g = 0.0;
  int j = 0;
  // Periodicity check on the full value and the difference (Brent's
  // schedule on the record's own count): the state is saved when the count
  // reaches 1, 2, 4, 8, ..., and an orbit that comes back to the saved state
  // with a difference that no longer grows is caught by an attracting
  // cycle, so the point is interior.
  dvec2 zs = per0.xy;
  dvec2 dzs = per0.zw;
  int count = int(n);
  int next = 1;  // the first checkpoint at or after count
  while (next < count) next = next * 2;
  bool caught = false;
  for (int i = 0; i < iters; ++i) {
    if (!(e <= 0.0)) break;
    dvec2 Z = reference(i, 0);
    dvec2 z = Z + dz;
    double z2 = cmag2(z);
    e = z2 - er2;
    if (z2 < cmag2(Z) * 1.0e-6) g += 1.0;
    if (!(e <= 0.0)) {
      dz = z;
#ifdef DE
      ddz = ddz + reference(i, 1);
#endif
      break;
    }
    if (count + j == next) {
      zs = z;
      dzs = dz;
      next = next * 2;
    } else if (cmag2(z - zs) < 1.2621774483536189e-29 && settled(dz, dzs)) {
      caught = true;
      break;
    }
    j = j + 1;
#ifdef DE
    dvec2 dZ = reference(i, 1);
    ddz = 2.0 * (cmul(dZ, dz) + cmul(ddz, dz) + cmul(ddz, Z));
#endif
    dz = 2.0 * cmul(Z, dz) + csqr(dz) + dc;
  }
  n = caught ? -1.0 : n + double(j);
  cne = dvec4(dc, n, e);
#ifdef DE
  zdz = dvec4(dz, ddz);
#else
  zdz = dz;
#endif
  err = err0 + double(g);
  per = dvec4(zs, dzs);
}
