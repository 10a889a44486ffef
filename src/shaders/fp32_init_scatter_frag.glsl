// Writes the texels of the pixels that escaped in the first block into the
// iteration image; every other pixel keeps its value. Pixel (x, y) of the
// image is pixel (x >> slice, y >> slice) of the slice whose cell is
// (x, y) modulo 2^slice.
uniform sampler2D texels;
uniform ivec2 cell;
uniform int slice;
layout(location = 0) out vec4 ida;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  if ((p & ivec2((1 << slice) - 1)) != cell) discard;
  vec4 v = texelFetch(texels, p >> slice, 0);
  if (v.y != 1.0) discard;  // green 1 marks an escape; the value is 0
  ida = vec4(v.x, 0.0, v.z, 0.0);
}
