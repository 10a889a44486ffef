// The texel of an escaped record: continuous iteration value, glitch value
// 0, and the distance estimate in pixels. Shared by the escaped stage and
// the first block of the init stage.
uniform float loger2;
uniform float pxs;

vec3 escaped_texel(float n, ZDZ zdz) {
  float z2 = cmag2(zdz.xy);
  float logz2 = log(z2);
  float i = 1.0 + n - clamp(log2(logz2 / loger2), 0.00001, 0.99999);
#ifdef DE
  float dz2 = cmag2(zdz.zw);
  float d = logz2 * sqrt(z2 / dz2) * pxs;
  // The derivative overflows near the boundary after many iterations (dz
  // turns infinite or not a number): such a point lies on the boundary.
  if (isnan(d)) d = 0.0;
#else
  float d = 0.0;
#endif
  return vec3(i, 0.0, d);
}
