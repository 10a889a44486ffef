// Computes the texel of each perturbed record that escaped (the record and
// texel texts come first) and places it at the pixel of its point. The
// others are placed outside the clip volume, so they leave no fragment: a
// point needs no geometry stage to be dropped, and the fragment count says
// how many records were written.
uniform dvec2 center;
uniform double radius;
uniform double aspect;
in dvec4 cne0;
in ZDZ zdz0;
in double err0;
flat out vec4 ida1;
void main() {
  ida1 = vec4(0.0);
  gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
  if (!(cne0.w <= 0.0)) {
    ida1 = escaped_texel(cne0.z, zdz0, err0);
    dvec2 p = (cne0.xy - center) / radius * dvec2(aspect, 1.0);
    gl_Position = vec4(vec2(p), 0.0, 1.0);
  }
}
