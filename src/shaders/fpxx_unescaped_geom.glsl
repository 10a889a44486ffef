// Keeps only the perturbed records that are still iterating: escaped ones
// (e > 0, or e not a number) go to the escaped stage, interior ones (n < 0)
// are done.
layout(points) in;
layout(points, max_vertices = 1) out;
in dvec4 cne1[];
#ifdef DE
in dvec4 zdz1[];
out dvec4 zdz;
#else
in dvec2 zdz1[];
out dvec2 zdz;
#endif
in double err1[];
out dvec4 cne;
out double err;
in dvec4 per1[];
out dvec4 per;
in dvec4 sc1[];
out dvec4 sc;
void main() {
  if (cne1[0].w <= 0.0 && cne1[0].z >= 0.0) {
    cne = cne1[0];
    zdz = zdz1[0];
    err = err1[0];
    per = per1[0];
    sc = sc1[0];
    EmitVertex();
    EndPrimitive();
  }
}
