// The first block of iterations of every pixel of a slice at once, as a
// fragment pass over the slice (the record, iteration and texel texts come
// first). A pixel that escapes in it leaves its texel in target 0, with
// green 1 (the glitch value is 0 here), and never becomes a point record;
// one still iterating is marked with green 0.5, and
// with 1 in the byte-sized mark target after the records, which alone is
// read back to find them. All leave their record,
// bit for bit, in the integer targets 1 to 5, two doubles each, from which
// the pack draw makes the point records of those still iterating.
uniform double radius;
uniform dvec2 center;
uniform int iters;
smooth in vec2 t;
smooth in vec2 s;
layout(location = 0) out vec4 texel;
layout(location = 1) out uvec4 rec0;
layout(location = 2) out uvec4 rec1;
layout(location = 3) out uvec4 rec2;
layout(location = 4) out uvec4 rec3;
layout(location = 5) out uvec4 rec4;
layout(location = 6) out float mark;

uvec4 bits(dvec2 v) { return uvec4(unpackDouble2x32(v.x), unpackDouble2x32(v.y)); }

void main() {
  dvec2 c = radius * dvec2(t) + center;
  double n = 0.0;
  double e = 0.0;
  ZDZ zdz = ZDZ(0.0);
  dvec2 zs = dvec2(PER_UNSET);
  iterate(c, n, e, zdz, zs, iters);
  texel = vec4(0.0);
  if (!(e <= 0.0)) {
    vec3 v = escaped_texel(n, zdz);
    texel = vec4(v.x, 1.0, v.z, 0.0);
  } else if (n >= 0.0) {
    texel.y = 0.5;
  }
  mark = texel.y == 0.5 ? 1.0 : 0.0;
  rec0 = bits(c);
  rec1 = bits(dvec2(n, e));
  rec2 = bits(zdz.xy);
#ifdef DE
  rec3 = bits(zdz.zw);
#else
  rec3 = uvec4(0u);
#endif
  rec4 = bits(zs);
}
