// The texel of an escaped double-precision record, in mixed precision:
// continuous iteration value, glitch value 0, and the distance estimate in
// pixels. Shared by the escaped stage and the first block of the init stage.
uniform double loger2;
uniform double pxs;

vec3 escaped_texel(double n, ZDZ zdz) {
  double z2 = cmag2(zdz.xy);
  double logz2 = double(log(float(z2)));
  double i = 1.0 + n - clamp(double(log2(float(logz2 / loger2))), 0.00001, 0.99999);
#ifdef DE
  double dz2 = cmag2(zdz.zw);
  double d = logz2 * sqrt(z2 / dz2) * pxs;
  // The derivative overflows near the boundary after many iterations (dz
  // turns infinite or not a number): such a point lies on the boundary.
  if (isnan(d)) d = 0.0;
#else
  double d = 0.0;
#endif
  return vec3(float(i), 0.0, float(d));
}
