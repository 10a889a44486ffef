// Reads, bit for bit, the record that the first block left in its integer
// targets (two doubles a texel) for the pixel this vertex stands for (vertex
// k is pixel k of the slice, rows from the bottom), and hands it to the
// compaction geometry shader, which keeps those still iterating. Without
// distance estimates the periodicity pair is in the fourth target.
uniform usampler2D rec0;
uniform usampler2D rec1;
uniform usampler2D rec2;
uniform usampler2D rec3;
#ifdef DE
uniform usampler2D rec4;
#endif
uniform int slice_width;
out dvec4 cne1;
out ZDZ zdz1;
out dvec2 per1;
// The two doubles of a texel: low then high word of each.
dvec2 pair(usampler2D t, ivec2 p) {
  uvec4 w = texelFetch(t, p, 0);
  return dvec2(packDouble2x32(w.xy), packDouble2x32(w.zw));
}
void main() {
  ivec2 p = ivec2(gl_VertexID % slice_width, gl_VertexID / slice_width);
  cne1 = dvec4(pair(rec0, p), pair(rec1, p));
#ifdef DE
  zdz1 = dvec4(pair(rec2, p), pair(rec3, p));
  per1 = pair(rec4, p);
#else
  zdz1 = pair(rec2, p);
  per1 = pair(rec3, p);
#endif
}
