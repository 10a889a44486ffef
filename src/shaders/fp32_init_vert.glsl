// Makes fresh single-precision point records from seed records.
uniform float radius;
uniform vec2 center;
in vec4 c;
out vec4 cne;
out vec2 per;
#ifdef DE
out vec4 zdz;
#else
out vec2 zdz;
#endif
void main() {
  cne = vec4(radius * c.xy + center, 0.0, 0.0);
  per = vec2(PER_UNSET);
#ifdef DE
  zdz = vec4(0.0);
#else
  zdz = vec2(0.0);
#endif
}
