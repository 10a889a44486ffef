// Computes the texel of each perturbed record that escaped (continuous
// iteration value, glitch count, distance estimate in pixels) and places it
// at the pixel of its point. The others are placed outside the clip volume,
// so they leave no fragment: a point needs no geometry stage to be dropped,
// and the fragment count says how many records were written.
uniform double loger2;
uniform double pxs;
uniform dvec2 center;
uniform double radius;
uniform double aspect;
in dvec4 cne0;
#ifdef DE
in dvec4 zdz0;
#else
in dvec2 zdz0;
#endif
in double err0;
flat out vec4 ida1;
void main() {
  ida1 = vec4(0.0);
  gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
  if (!(cne0.w <= 0.0)) {
    double z2 = cmag2(zdz0.xy);
    float logz2 = log(float(z2));
    double i = 1.0 + cne0.z - clamp(double(log2(float(double(logz2) / loger2))), 0.00001, 0.99999);
#ifdef DE
    double dz2 = cmag2(zdz0.zw);
    double d = double(logz2) * sqrt(z2 / dz2) * pxs;
    // A derivative that overflowed marks a point on the boundary.
    if (isnan(d)) d = 0.0;
#else
    double d = 0.0;
#endif
    ida1 = vec4(float(i), float(err0), float(d), 0.0);
    dvec2 p = (cne0.xy - center) / radius * dvec2(aspect, 1.0);
    gl_Position = vec4(vec2(p), 0.0, 1.0);
  }
}
