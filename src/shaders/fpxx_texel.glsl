// The texel of an escaped perturbed record, in mixed precision: continuous
// iteration value, glitch count and the distance estimate in pixels. Shared
// by the escaped stage's point draw and its scatter pass.
uniform double loger2;
uniform double pxs;

vec4 escaped_texel(double n, ZDZ zdz, double err) {
  double z2 = cmag2(zdz.xy);
  float logz2 = log(float(z2));
  double i = 1.0 + n - clamp(double(log2(float(double(logz2) / loger2))), 0.00001, 0.99999);
#ifdef DE
  double dz2 = cmag2(zdz.zw);
  double d = double(logz2) * sqrt(z2 / dz2) * pxs;
  // A derivative that overflowed marks a point on the boundary.
  if (isnan(d)) d = 0.0;
#else
  double d = 0.0;
#endif
  return vec4(float(i), float(err), float(d), 0.0);
}
