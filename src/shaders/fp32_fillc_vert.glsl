// One quad over the slice's reduced viewport: view-unit positions and
// iteration-image coordinates of every pixel of the slice.
uniform float aspect;
uniform vec2 slice_offset;
in vec4 p;
smooth out vec2 t;
smooth out vec2 s;
void main() {
  gl_Position = vec4(p.x * aspect, p.y, 0.0, 1.0);
  t = p.xy + slice_offset;
  s = p.zw + slice_offset * 0.5 * vec2(aspect, 1.0);
}
