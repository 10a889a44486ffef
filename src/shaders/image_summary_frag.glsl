// Sums up one block of the iteration image for the statistics of a
// finished render, so that only the blocks' sums cross to the host: the
// largest iteration magnitude (its bits: for floats that are not negative
// the order of the bits is that of the values), the pixels that escaped,
// those that did not and the glitched ones. The tests are on the bits, as
// the host makes them: a NaN value is neither escaped nor not, nor ever
// the largest, and a NaN glitch value counts as glitched. A partial pass
// sums up only the blocks marked in `changed` and leaves the others' sums
// as an earlier pass left them.
uniform sampler2D ida;
uniform usampler2D changed;
uniform bool partial;
layout(location = 0) out uvec4 sums;
void main() {
  if (partial && texelFetch(changed, ivec2(gl_FragCoord.xy), 0).r == 0u) discard;
  ivec2 dims = textureSize(ida, 0);
  ivec2 origin = ivec2(gl_FragCoord.xy) * IMAGE_SUMMARY_BLOCK;
  ivec2 end = min(origin + ivec2(IMAGE_SUMMARY_BLOCK), dims);
  uvec4 s = uvec4(0u);
  for (int y = origin.y; y < end.y; ++y) {
    for (int x = origin.x; x < end.x; ++x) {
      vec2 v = texelFetch(ida, ivec2(x, y), 0).rg;
      uint r = floatBitsToUint(v.r);
      uint a = r & 0x7fffffffu;
      bool number = a <= 0x7f800000u;
      bool positive = number && a != 0u && (r & 0x80000000u) == 0u;
      s.x = number ? max(s.x, a) : s.x;
      s.y += positive ? 1u : 0u;
      s.z += number && !positive ? 1u : 0u;
      s.w += (floatBitsToUint(v.g) & 0x7fffffffu) != 0u ? 1u : 0u;
    }
  }
  sums = s;
}
