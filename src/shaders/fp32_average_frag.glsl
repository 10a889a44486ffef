// Supersampling: each output pixel is the mean of its factor x factor block
// of coloured samples.
uniform sampler2D samples;
uniform int factor;
layout(location = 0) out vec4 colour;
void main() {
  ivec2 origin = ivec2(gl_FragCoord.xy) * factor;
  vec3 sum = vec3(0.0);
  for (int j = 0; j < factor; ++j)
    for (int i = 0; i < factor; ++i) sum += texelFetch(samples, origin + ivec2(i, j), 0).rgb;
  colour = vec4(sum / float(factor * factor), 1.0);
}
