// Reads the records that the first block left in its targets (read back
// into a buffer, one array per target) and hands them to the compaction
// geometry shader, which keeps those still iterating.
in vec4 rec0;
in vec4 rec1;
in vec4 rec2;
out vec4 cne1;
out ZDZ zdz1;
out vec2 per1;
void main() {
  cne1 = rec0;
#ifdef DE
  zdz1 = rec1;
#else
  zdz1 = rec1.xy;
#endif
  per1 = rec2.xy;
}
