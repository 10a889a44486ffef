// Continuous iteration value and distance estimate (in pixels) of a record
// (the shared texel text comes first).
flat in vec4 cne;
flat in ZDZ zdz;
layout(location = 0) out vec4 ida;
void main() {
  ida = vec4(escaped_texel(cne.z, zdz), 0.0);
}
