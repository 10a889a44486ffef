// Reads the records that the first block left in its targets (read back
// into a buffer, one array of two doubles per target) and hands them to the
// compaction geometry shader, which keeps those still iterating.
in dvec2 rec0;
in dvec2 rec1;
in dvec2 rec2;
in dvec2 rec3;
in dvec2 rec4;
out dvec4 cne1;
out ZDZ zdz1;
out dvec2 per1;
void main() {
  cne1 = dvec4(rec0, rec1);
#ifdef DE
  zdz1 = dvec4(rec2, rec3);
#else
  zdz1 = rec2;
#endif
  per1 = rec4;
}
