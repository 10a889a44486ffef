// Advances every active record by up to "iters" iterations (the shared
// iteration text comes first).
uniform int iters;
in vec4 cne0;
in ZDZ zdz0;
out ZDZ zdz;
out vec4 cne;
in vec2 per0;
out vec2 per;

void main() {
  float n = cne0.z;
  float e = cne0.w;
  ZDZ zdz1 = zdz0;
  vec2 zs = per0;
  iterate(cne0.xy, n, e, zdz1, zs, iters);
#ifdef STEP_ENDED
  step_ended_add(e <= 0.0 && n >= 0.0, !(e <= 0.0));
#endif
  cne = vec4(cne0.xy, n, e);
  per = zs;
  zdz = zdz1;
}
