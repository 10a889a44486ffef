// Passes perturbed records through to the compaction geometry shader.
in dvec4 cne0;
#ifdef DE
in dvec4 zdz0;
out dvec4 zdz1;
#else
in dvec2 zdz0;
out dvec2 zdz1;
#endif
in double err0;
out dvec4 cne1;
out double err1;
in dvec4 per0;
out dvec4 per1;
in dvec4 sc0;
out dvec4 sc1;
void main() {
  cne1 = cne0;
  zdz1 = zdz0;
  err1 = err0;
  per1 = per0;
  sc1 = sc0;
}
