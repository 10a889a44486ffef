// Skips the first iterations of every record by the series (the shared
// series text comes first), from the offsets of the init stage's records
// or, with FROM_SEEDS, from the seeds themselves.
#ifdef FROM_SEEDS
in vec4 c0;
#else
in dvec2 c0;
#endif
out dvec4 cne;
out APPROX_ZDZ zdz;
out double err;
out dvec4 per;
out dvec4 sc;
void main() {
#ifdef FROM_SEEDS
  dvec2 dc = approx_seed_offset(c0);
#else
  dvec2 dc = c0;
#endif
  approx_record(dc, cne, zdz, err, per, sc);
}
