// A seed record: the pixel's position and its previous iteration-image value.
uniform sampler2D ida0;
smooth in vec2 t;
smooth in vec2 s;
layout(location = 0) out vec4 seed;
void main() {
  vec4 ida = texture(ida0, s);
  seed = vec4(t.x, t.y, ida.r, ida.g);
}
