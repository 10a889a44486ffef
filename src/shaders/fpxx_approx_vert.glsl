// Skips the first iterations of every record by the cubic series in its
// offset: dz = a dc + b dc^2 + c dc^3 (and dz' likewise from u, v, w).
uniform int iters;
#ifdef DE
uniform dvec2 abcuvw[6];
#else
uniform dvec2 abcuvw[3];
#endif
in dvec2 c0;
out dvec4 cne;
#ifdef DE
out dvec4 zdz;
#else
out dvec2 zdz;
#endif
out double err;
void main() {
  dvec2 dc = c0;
  dvec2 dc2 = csqr(dc);
  dvec2 dc3 = cmul(dc, dc2);
  dvec2 dz = cmul(abcuvw[0], dc) + cmul(abcuvw[1], dc2) + cmul(abcuvw[2], dc3);
  cne = dvec4(dc, double(iters), 0.0);
#ifdef DE
  dvec2 ddz = cmul(abcuvw[3], dc) + cmul(abcuvw[4], dc2) + cmul(abcuvw[5], dc3);
  zdz = dvec4(dz, ddz);
#else
  zdz = dz;
#endif
  err = 0.0;
}
