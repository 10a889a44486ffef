// Reads, bit for bit, the record that the first block left in its integer
// targets (two doubles a texel) for the pixel this vertex stands for (vertex
// k is pixel k of the slice, rows from the bottom), and hands it to the
// compaction geometry shader, which keeps those still iterating. A pixel
// still iterating has run every one of the block's iterations without
// escaping: its count is theirs, and its escape value needs only its sign,
// since the next step computes it anew before anything else reads it. Any
// other pixel goes as an interior one, which the compaction drops.
uniform usampler2D rec0;
uniform usampler2D rec1;
uniform usampler2D rec2;
#ifdef DE
uniform usampler2D rec3;
#endif
uniform sampler2D marks;
uniform int slice_width;
uniform int iters;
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
  bool going_on = texelFetch(marks, p, 0).r > 0.5;  // 1 in a byte
  cne1 = dvec4(pair(rec0, p), going_on ? dvec2(double(iters), -1.0) : dvec2(-1.0, 1.0));
#ifdef DE
  zdz1 = dvec4(pair(rec1, p), pair(rec2, p));
  per1 = pair(rec3, p);
#else
  zdz1 = pair(rec1, p);
  per1 = pair(rec2, p);
#endif
}
