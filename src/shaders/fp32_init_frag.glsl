// The first block of iterations of every pixel of a slice at once, as a
// fragment pass over the slice (the record, iteration and texel texts come
// first). Target 0 receives each pixel's texel of the iteration image as a
// pass that starts from a cleared image leaves it: an escaped pixel's
// value, glitch value 0 and distance, every other pixel (-1, 0, 0), so
// that at slice depth 0 the target is the iteration image itself. The
// byte-sized mark target after the records tells the pixels apart (1 still
// iterating, 0.25 escaped, 0 interior) and alone is read back. All leave
// the rest of their record, bit for bit, in the integer targets 1 and 2: c
// and z, then dz and the periodicity pair. Their count and escape value
// are not kept: the pack draw, which makes the point records of those
// still iterating, knows them from the marks.
uniform float radius;
uniform vec2 center;
uniform int iters;
smooth in vec2 t;
smooth in vec2 s;
layout(location = 0) out vec4 texel;
layout(location = 1) out uvec4 rec0;
layout(location = 2) out uvec4 rec1;
layout(location = 3) out float mark;
void main() {
  vec2 c = radius * t + center;
  float n = 0.0;
  float e = 0.0;
  ZDZ zdz = ZDZ(0.0);
  vec2 zs = vec2(PER_UNSET);
  iterate(c, n, e, zdz, zs, iters);
  texel = vec4(-1.0, 0.0, 0.0, 0.0);
  mark = 0.0;
  if (!(e <= 0.0)) {
    vec3 v = escaped_texel(n, zdz);
    texel = vec4(v.x, 0.0, v.z, 0.0);
    mark = 0.25;
  } else if (n >= 0.0) {
    mark = 1.0;
  }
  rec0 = floatBitsToUint(vec4(c, zdz.xy));
#ifdef DE
  rec1 = floatBitsToUint(vec4(zdz.zw, zs));
#else
  rec1 = floatBitsToUint(vec4(zs, 0.0, 0.0));
#endif
}
