// Passes point records through to the compaction geometry shader.
in vec4 cne0;
#ifdef DE
in vec4 zdz0;
out vec4 zdz1;
#else
in vec2 zdz0;
out vec2 zdz1;
#endif
out vec4 cne1;
in vec2 per0;
out vec2 per1;
void main() {
  cne1 = cne0;
  zdz1 = zdz0;
  per1 = per0;
}
