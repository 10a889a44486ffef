// Draws the colour image scaled to the window, filtered through its mipmaps.
uniform sampler2D rgb;
smooth in vec2 t;
layout(location = 0) out vec4 colour;
void main() {
  colour = vec4(texture(rgb, t).rgb, 1.0);
}
