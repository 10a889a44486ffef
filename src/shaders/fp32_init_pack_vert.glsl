// Reads, bit for bit, the record that the first block left in its integer
// targets for the pixel this vertex stands for (vertex k is pixel k of the
// slice, rows from the bottom), and hands it to the compaction geometry
// shader, which keeps those still iterating. Without distance estimates z
// and the periodicity pair share the second target.
uniform usampler2D rec0;
uniform usampler2D rec1;
#ifdef DE
uniform usampler2D rec2;
#endif
uniform int slice_width;
out vec4 cne1;
out ZDZ zdz1;
out vec2 per1;
void main() {
  ivec2 p = ivec2(gl_VertexID % slice_width, gl_VertexID / slice_width);
  cne1 = uintBitsToFloat(texelFetch(rec0, p, 0));
  vec4 r1 = uintBitsToFloat(texelFetch(rec1, p, 0));
#ifdef DE
  zdz1 = r1;
  per1 = uintBitsToFloat(texelFetch(rec2, p, 0)).xy;
#else
  zdz1 = r1.xy;
  per1 = r1.zw;
#endif
}
