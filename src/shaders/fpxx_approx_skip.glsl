// The records that the cubic series in the offset makes: dz = a dc + b dc^2
// + c dc^3 (and dz' likewise from u, v, w). The offset is measured in
// radii, u = dc / radius, with coefficients scaled to match, so that they
// fit doubles at any depth. The derivative is the whole one (relative to
// h), whose constant term (the reference's derivative) is dz0. In a deep
// view the offsets, the difference and the derivative are scaled doubles:
// the records start at the exponents `scale`. Shared by the vertex stage, whose
// transform feedback captures the records, and the fragment pass that
// writes them to a storage buffer.
uniform int iters;
uniform double radius;
uniform dvec2 scale;
uniform dvec2 dz0;
#ifdef DE
uniform dvec2 abcuvw[6];
#define APPROX_ZDZ dvec4
#else
uniform dvec2 abcuvw[3];
#define APPROX_ZDZ dvec2
#endif
// The seeds, mapped to offsets exactly as the init stage maps them.
uniform double seed_radius;
uniform dvec2 seed_center;

// The record of offset dc.
void approx_record(dvec2 dc, out dvec4 cne, out APPROX_ZDZ zdz, out double err, out dvec4 per,
                   out dvec4 sc) {
  dvec2 u = dc / radius;
  dvec2 u2 = csqr(u);
  dvec2 u3 = cmul(u, u2);
  dvec2 dz = cmul(abcuvw[0], u) + cmul(abcuvw[1], u2) + cmul(abcuvw[2], u3);
  cne = dvec4(dc, double(iters), 0.0);
#ifdef DE
  dvec2 ddz = dz0 + cmul(abcuvw[3], u) + cmul(abcuvw[4], u2) + cmul(abcuvw[5], u3);
  zdz = dvec4(dz, ddz);
#else
  zdz = dz;
#endif
  err = 0.0;
  per = dvec4(PER_UNSET);
  // The record holds z after iters + 1 iterations from 0: the reference
  // value it differs from has that index.
  sc = dvec4(scale, scale.x, double(iters) + 1.0);
}

// The offset of a seed.
dvec2 approx_seed_offset(vec4 c) { return seed_radius * dvec2(c.xy) + seed_center; }
