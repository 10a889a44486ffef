// Reads, bit for bit, the record that the first block left in its integer
// targets for the pixel this vertex stands for (vertex k is pixel k of the
// slice, rows from the bottom), and hands it to the compaction geometry
// shader, which keeps those still iterating. A pixel still iterating has
// run every one of the block's iterations without escaping: its count is
// theirs, and its escape value needs only its sign, since the next step
// computes it anew before anything else reads it. Any other pixel goes as
// an interior one, which the compaction drops.
uniform usampler2D rec0;
uniform usampler2D rec1;
uniform sampler2D marks;
uniform int slice_width;
uniform int iters;
out vec4 cne1;
out ZDZ zdz1;
out vec2 per1;
void main() {
  ivec2 p = ivec2(gl_VertexID % slice_width, gl_VertexID / slice_width);
  bool going_on = texelFetch(marks, p, 0).r > 0.5;  // 1 in a byte
  vec4 r0 = uintBitsToFloat(texelFetch(rec0, p, 0));
  vec4 r1 = uintBitsToFloat(texelFetch(rec1, p, 0));
  cne1 = vec4(r0.xy, going_on ? vec2(float(iters), -1.0) : vec2(-1.0, 1.0));
#ifdef DE
  zdz1 = vec4(r0.zw, r1.xy);
  per1 = r1.zw;
#else
  zdz1 = r0.zw;
  per1 = r1.xy;
#endif
}
