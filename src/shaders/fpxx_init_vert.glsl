// Turns seeds into perturbed records: the offset from the reference point,
// and the full z = c expressed as a difference from Z = c_ref. With
// EVERY_SEED (the first pass, where every seed becomes a record) this stage
// writes the records itself and transform feedback captures them with no
// geometry stage; otherwise the geometry stage chooses the seeds to keep,
// and this stage hands it the record's parts and the seed.
uniform double radius;
uniform dvec2 center;
in vec4 c;
#ifdef EVERY_SEED
#define INIT_CNE cne
#define INIT_ZDZ zdz
#define INIT_ERR err
out dvec4 per;
out dvec4 sc;
#else
#define INIT_CNE cne1
#define INIT_ZDZ zdz1
#define INIT_ERR err1
out vec4 c1;
#endif
out dvec4 INIT_CNE;
#ifdef DE
out dvec4 INIT_ZDZ;
#else
out dvec2 INIT_ZDZ;
#endif
out double INIT_ERR;
void main() {
  dvec2 dc = radius * dvec2(c.xy) + center;
  INIT_CNE = dvec4(dc, 0.0, 0.0);
#ifdef DE
  INIT_ZDZ = dvec4(dc, 0.0, 0.0);
#else
  INIT_ZDZ = dc;
#endif
  INIT_ERR = 0.0;
#ifdef EVERY_SEED
  per = dvec4(PER_UNSET);
  sc = dvec4(0.0);
#else
  c1 = c;
#endif
}
