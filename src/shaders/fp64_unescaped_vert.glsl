// Passes point records through to the compaction geometry shader.
in dvec4 cne0;
#ifdef DE
in dvec4 zdz0;
out dvec4 zdz1;
#else
in dvec2 zdz0;
out dvec2 zdz1;
#endif
out dvec4 cne1;
in dvec2 per0;
out dvec2 per1;
void main() {
  cne1 = cne0;
  zdz1 = zdz0;
  per1 = per0;
}
