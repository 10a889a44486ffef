// Makes fresh double-precision point records from single-precision seeds.
uniform double radius;
uniform dvec2 center;
in vec4 c;
out dvec4 cne;
out dvec2 per;
#ifdef DE
out dvec4 zdz;
#else
out dvec2 zdz;
#endif
void main() {
  cne = dvec4(radius * dvec2(c.xy) + center, 0.0, 0.0);
  per = dvec2(PER_UNSET);
#ifdef DE
  zdz = dvec4(0.0);
#else
  zdz = dvec2(0.0);
#endif
}
