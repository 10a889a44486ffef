// Writes the texels of the pixels that escaped in the first block, as its
// marks tell, into the iteration image; every other pixel keeps its value.
// Pixel (x, y) of the image is pixel (x >> slice, y >> slice) of the slice
// whose cell is (x, y) modulo 2^slice.
uniform sampler2D texels;
uniform sampler2D marks;
uniform ivec2 cell;
uniform int slice;
layout(location = 0) out vec4 ida;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  if ((p & ivec2((1 << slice) - 1)) != cell) discard;
  float mark = texelFetch(marks, p >> slice, 0).r;  // 0, 0.25 or 1 in a byte
  if (mark < 0.125 || mark > 0.5) discard;
  ida = texelFetch(texels, p >> slice, 0);
}
