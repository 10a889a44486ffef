// Emits a record for every pixel of the first pass, and later only for
// pixels that escaped glitched; marks each of them as not escaped in the
// iteration image (the negated magnitude of its previous value).
layout(points) in;
layout(points, max_vertices = 1) out;
uniform int pass;
uniform double aspect;
in dvec4 cne1[];
#ifdef DE
in dvec4 zdz1[];
out dvec4 zdz;
#else
in dvec2 zdz1[];
out dvec2 zdz;
#endif
in double err1[];
in vec4 c1[];
out dvec4 cne;
out double err;
out dvec4 per;
out dvec4 sc;
flat out vec4 ida;
void main() {
  bool glitched = c1[0].w != 0.0;
  bool escaped = c1[0].z > 0.0;
  if (pass == 0 || (escaped && glitched)) {
    cne = cne1[0];
    zdz = zdz1[0];
    err = 0.0;
    per = dvec4(PER_UNSET);
    sc = dvec4(0.0);
    ida = vec4(-abs(c1[0].z), 0.0, 0.0, 0.0);
    gl_Position = vec4(float(double(c1[0].x) * aspect), c1[0].y, 0.0, 1.0);
    EmitVertex();
    EndPrimitive();
  }
}
