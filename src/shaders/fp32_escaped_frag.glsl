// Continuous iteration value and distance estimate (in pixels) of a record.
uniform float loger2;
uniform float pxs;
flat in vec4 cne;
#ifdef DE
flat in vec4 zdz;
#else
flat in vec2 zdz;
#endif
layout(location = 0) out vec4 ida;
void main() {
  float z2 = cmag2(zdz.xy);
  float logz2 = log(z2);
  float i = 1.0 + cne.z - clamp(log2(logz2 / loger2), 0.00001, 0.99999);
#ifdef DE
  float dz2 = cmag2(zdz.zw);
  float d = logz2 * sqrt(z2 / dz2) * pxs;
  // The derivative overflows near the boundary after many iterations (dz
  // turns infinite or not a number): such a point lies on the boundary.
  if (isnan(d)) d = 0.0;
#else
  float d = 0.0;
#endif
  ida = vec4(i, 0.0, d, 0.0);
}
