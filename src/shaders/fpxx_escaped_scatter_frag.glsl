// Writes the texels of the records that escaped into the iteration image
// when the records are still in the order of the slice's pixels (record k
// is pixel k of the slice, rows from the bottom), as after the first step
// of a slice of the first pass: one fragment per pixel of the image reads
// its own record, and no point is drawn. Pixel (x, y) of the image is pixel
// (x >> slice, y >> slice) of the slice whose cell is (x, y) modulo
// 2^slice. The records are read as pairs of integer words per double.
// Built with STILL_ITERATING, the pass instead counts the records that
// still iterate.
uniform usamplerBuffer records;
uniform int stride;       // a record's doubles
uniform int slice_width;  // the slice's pixels a row
uniform ivec2 cell;
uniform int slice;
layout(location = 0, index = 0) out vec4 ida;

double record_double(int k) { return packDouble2x32(texelFetch(records, k).xy); }

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  if ((p & ivec2((1 << slice) - 1)) != cell) discard;
  ivec2 q = p >> slice;
  int at = (q.y * slice_width + q.x) * stride;
  double e = record_double(at + 3);
#ifdef STILL_ITERATING
  // Built to count the records that go on iterating, by the compaction's
  // own test, and to write nothing (colour writes are masked off).
  if (!(e <= 0.0 && record_double(at + 2) >= 0.0)) discard;
  ida = vec4(0.0);
#else
  if (e <= 0.0) discard;
#ifdef DE
  ZDZ zdz = dvec4(record_double(at + 4), record_double(at + 5), record_double(at + 6),
                  record_double(at + 7));
  double err = record_double(at + 8);
#else
  ZDZ zdz = dvec2(record_double(at + 4), record_double(at + 5));
  double err = record_double(at + 6);
#endif
  ida = escaped_texel(record_double(at + 2), zdz, err);
#endif
}
