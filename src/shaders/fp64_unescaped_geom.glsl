// Keeps only the records that are still iterating: escaped ones (e > 0, or e
// not a number) go to the escaped stage instead, and interior ones (n < 0)
// are done, since their pixels keep the not-escaped value.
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
out dvec4 cne;
in dvec2 per1[];
out dvec2 per;
void main() {
  if (cne1[0].w <= 0.0 && cne1[0].z >= 0.0) {
    cne = cne1[0];
    zdz = zdz1[0];
    per = per1[0];
    EmitVertex();
    EndPrimitive();
  }
}
