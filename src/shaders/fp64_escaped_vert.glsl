// Computes the texel of each record that escaped (the shared texel text
// comes first) and places it at the pixel of its point c. The others are
// placed outside the clip volume, so they leave no fragment: a point needs
// no geometry stage to be dropped, and the fragment count says how many
// records were written.
uniform dvec2 center;
uniform double radius;
uniform double aspect;
in dvec4 cne0;
in ZDZ zdz0;
flat out vec3 ida1;
void main() {
  ida1 = vec3(0.0);
  gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
  if (!(cne0.w <= 0.0)) {
    ida1 = escaped_texel(cne0.z, zdz0);
    dvec2 p = (cne0.xy - center) / radius * dvec2(aspect, 1.0);
    gl_Position = vec4(vec2(p), 0.0, 1.0);
  }
}
