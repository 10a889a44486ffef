// Writes the texel computed by the escaped vertex shader.
flat in vec3 ida1;
layout(location = 0) out vec4 ida;
void main() {
  ida = vec4(ida1, 0.0);
}
