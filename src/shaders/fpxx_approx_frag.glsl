// Makes the record of every pixel of a slice from its seed by the series
// (the shared series text comes first), one fragment per pixel of the
// slice, and writes it, in the layout transform feedback gives it, as
// record k of the storage buffer, k the pixel's number in the slice: the
// fragment stage runs on every core of a software renderer, where the
// vertex stage runs on one. Nothing is drawn.
uniform samplerBuffer seeds;
uniform int slice_width;
layout(std430, binding = 0) writeonly buffer records_block { double records[]; };
#ifdef DE
#define APPROX_ZDZ_N 4
#else
#define APPROX_ZDZ_N 2
#endif
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  int k = p.y * slice_width + p.x;
  dvec4 cne, per, sc;
  APPROX_ZDZ zdz;
  double err;
  approx_record(approx_seed_offset(texelFetch(seeds, k)), cne, zdz, err, per, sc);
  // cne, zdz, err, per and sc, one after the other
  int at = k * (13 + APPROX_ZDZ_N);
  for (int i = 0; i < 4; ++i) records[at + i] = cne[i];
  for (int i = 0; i < APPROX_ZDZ_N; ++i) records[at + 4 + i] = zdz[i];
  records[at + 4 + APPROX_ZDZ_N] = err;
  for (int i = 0; i < 4; ++i) records[at + 5 + APPROX_ZDZ_N + i] = per[i];
  for (int i = 0; i < 4; ++i) records[at + 9 + APPROX_ZDZ_N + i] = sc[i];
}
