// Turns seeds into perturbed records: the offset from the reference point,
// and the full z = c expressed as a difference from Z = c_ref. With
// EVERY_SEED (the first pass, where every seed becomes a record) this stage
// writes the records itself and transform feedback captures them with no
// geometry stage; otherwise the geometry stage chooses the seeds to keep.
uniform double radius;
uniform dvec2 center;
in vec4 c;
#ifdef EVERY_SEED
out dvec4 cne;
#ifdef DE
out dvec4 zdz;
#else
out dvec2 zdz;
#endif
out double err;
out dvec4 per;
out dvec4 sc;
#else
out dvec4 cne1;
#ifdef DE
out dvec4 zdz1;
#else
out dvec2 zdz1;
#endif
out double err1;
out vec4 c1;
#endif
void main() {
  dvec2 dc = radius * dvec2(c.xy) + center;
#ifdef EVERY_SEED
  cne = dvec4(dc, 0.0, 0.0);
#ifdef DE
  zdz = dvec4(dc, 0.0, 0.0);
#else
  zdz = dc;
#endif
  err = 0.0;
  per = dvec4(PER_UNSET);
  sc = dvec4(0.0);
#else
  cne1 = dvec4(dc, 0.0, 0.0);
#ifdef DE
  zdz1 = dvec4(dc, 0.0, 0.0);
#else
  zdz1 = dc;
#endif
  err1 = 0.0;
  c1 = c;
#endif
}
