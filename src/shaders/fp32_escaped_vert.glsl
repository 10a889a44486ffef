// Places each record that escaped at the pixel of its point c, with its
// record for the fragment shader. The others are placed outside the clip
// volume, so they leave no fragment: a point needs no geometry stage to be
// dropped, and the fragment count says how many records were written.
uniform vec2 center;
uniform float radius;
uniform float aspect;
in vec4 cne0;
in ZDZ zdz0;
flat out ZDZ zdz;
flat out vec4 cne;
void main() {
  cne = cne0;
  zdz = zdz0;
  if (!(cne0.w <= 0.0))
    gl_Position = vec4((cne0.xy - center) / radius * vec2(aspect, 1.0), 0.0, 1.0);
  else
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
}
