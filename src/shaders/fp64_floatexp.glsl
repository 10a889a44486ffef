// Extended-range numbers for the deep perturbation stages: a complex value
// (x + i y) * 2^e is held as dvec3(x, y, e) with the larger part in
// [0.5, 1) or both zero, a real one as dvec2(m, e), matching the host's
// floatexp. The exponent is a double holding an integer, so values of any
// depth pass through transform feedback unchanged.

// Exponents beyond this are clamped before ldexp: the result is 0 or
// infinite either way, and the int conversion stays defined.
const double fe_clamp = 4096.0;

dvec3 fe_make(dvec2 m, double e) {
  double big = max(abs(m.x), abs(m.y));
  if (big == 0.0) return dvec3(0.0);
  int k;
  frexp(big, k);
  return dvec3(ldexp(m, ivec2(-k)), e + double(k));
}

dvec3 fe_from(dvec2 z) { return fe_make(z, 0.0); }

// The nearest plain doubles: 0 or infinite outside their range.
dvec2 fe_to(dvec3 a) {
  return ldexp(a.xy, ivec2(int(clamp(a.z, -fe_clamp, fe_clamp))));
}

dvec3 fe_mul(dvec3 a, dvec3 b) { return fe_make(cmul(a.xy, b.xy), a.z + b.z); }

dvec3 fe_sqr(dvec3 a) { return fe_make(csqr(a.xy), 2.0 * a.z); }

dvec3 fe_add(dvec3 a, dvec3 b) {
  if (a.z < b.z) {
    dvec3 t = a;
    a = b;
    b = t;
  }
  if (b.x == 0.0 && b.y == 0.0) return a;
  int d = int(clamp(b.z - a.z, -fe_clamp, 0.0));
  return fe_make(a.xy + ldexp(b.xy, ivec2(d)), a.z);
}

// |a|^2 as an extended real (m, e).
dvec2 fe_mag2(dvec3 a) { return dvec2(cmag2(a.xy), 2.0 * a.z); }

// True when the extended real a = (m, e) is below b, both non-negative.
bool fe_less(dvec2 a, dvec2 b) {
  if (a.x == 0.0) return b.x > 0.0;
  if (b.x == 0.0) return false;
  int ka, kb;
  frexp(a.x, ka);
  frexp(b.x, kb);
  double ea = a.y + double(ka), eb = b.y + double(kb);
  if (ea != eb) return ea < eb;
  return ldexp(a.x, -ka) < ldexp(b.x, -kb);
}
