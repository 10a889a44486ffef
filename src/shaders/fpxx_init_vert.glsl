// Turns seeds into perturbed records: the offset from the reference point,
// and the full z = c expressed as a difference from Z = c_ref.
uniform double radius;
uniform dvec2 center;
in vec4 c;
out dvec4 cne1;
#ifdef DE
out dvec4 zdz1;
#else
out dvec2 zdz1;
#endif
out double err1;
out vec4 c1;
void main() {
  dvec2 dc = radius * dvec2(c.xy) + center;
  cne1 = dvec4(dc, 0.0, 0.0);
#ifdef DE
  zdz1 = dvec4(dc, 0.0, 0.0);
#else
  zdz1 = dc;
#endif
  err1 = 0.0;
  c1 = c;
}
