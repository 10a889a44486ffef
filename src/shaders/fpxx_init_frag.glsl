// Marks a pixel that is calculated again in this pass.
flat in vec4 ida;
layout(location = 0, index = 0) out vec4 colour;
void main() {
  colour = ida;
}
