// The standard views of the benchmarks: the same places, so that the
// figures of one benchmark can be read beside another's.
#pragma once

struct bench_view {
  const char *name;
  const char *x, *y, *r;
};

static const bench_view bench_views[] = {
    {"default", "-0.75", "0", "2"},
    {"seahorse", "-0.7436447860", "0.1318252536", "0.00029"},
    {"filaments", "-0.77568377", "0.13646737", "1e-9"},
    // Near the preperiodic point i: shallow escape counts at any depth.
    {"i-1e-30", "3e-31", "1", "1e-30"},
    // Either side of the end of plain doubles (about 1e-289), and far below
    // it: the deep step's iterations per second against the plain ones.
    {"i-1e-280", "3e-281", "1", "1e-280"},
    {"i-1e-300", "3e-301", "1", "1e-300"},
    {"i-1e-500", "3e-501", "1", "1e-500"},
    {"i-1e-1000", "3e-1001", "1", "1e-1000"},
    // Real deep zooms: beside minibrots of periods 998 and 8007, with escape
    // counts of 10^4 to 10^6, and one wholly inside the period-998 one.
    {"p998", "-0.743643887037158870778064543493642575047609962321255",
     "0.131825904205312292821097354874767265262988599679043", "2.5e-15"},
    {"p8007",
     "-0.74364388703715870475219150611477977821525620794818128981688390241",
     "0.13182590420531197049313205638514067897295227932891896620912767634", "4e-32"},
    {"p998-inside", "-0.743643887037158870778064543493642575047609962321255",
     "0.131825904205312292821097354874767265262988599679043", "1e-25"},
    // Beside a period-64056 component (8 x 8007, size 1.8e-35) at 1e-50,
    // with escape counts up to 2e5: a long-period deep zoom of the kind
    // users share.
    {"p64056", "-0.7436438870371587047521915061147725244173267558828949406462975050176667",
     "0.1318259042053119704931320563851324385132268647603192110657005051434896", "2e-50"},
};
