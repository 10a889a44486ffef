// Advances every active perturbed record by up to "iters" iterations of its
// difference from the reference orbit, which arrives as packed doubles in an
// integer buffer texture (Z of iteration i at texel i): one fetch per
// iteration. Escape is tested on the full value; iterations where the full value falls far
// below the reference value count as glitch events. The periodicity state
// (full value and difference saved at the last checkpoint) travels in the
// record, so a cycle of any length is caught, however many draws it spans.
//
// The derivative is the whole one, relative to h (the record holds dz h,
// h near the pixel spacing), iterated from the full value: dz h <- 2 z
// (dz h) + h. It needs no reference derivative, and the recurrence is the
// one the direct methods iterate; the distance estimate needs only a few
// of its digits.
//
// Compiled twice. The plain program holds the difference dz and the
// derivative as doubles. With FPXX_DEEP the offset, the
// difference and the derivative are scaled doubles, for views whose pixel
// offsets lie below the double range: dc = 2^s0 d (s0 the view's exponent),
// dz = 2^s w and dz h = 2^t q, where s and t (the record's sc) follow each
// point and change only when w or q leaves [2^-256, 2^256]. The periodicity
// check compares differences only at the same exponent: rescaled by a power
// of two, a difference that grows by a power of two over a cycle (as near
// a preperiodic point) would otherwise look settled. The factors
// 2^s and 2^(s0 - s) then change rarely, so a step costs little more than
// the plain one; where 2^s underflows the square of the difference is
// negligible against 2 Z dz anyway.
//
// Each record reads the orbit at its own index m (the record's sc.w), and
// with "rebase" set a record whose full value has come closer to 0 than to
// the reference value goes on from the orbit's start: dz <- z, m <- 0
// (Z_0 = 0). That is exactly where a difference would lose its precision,
// so a rebased record is never counted as glitched there; the glitch count
// remains for what still glitches.
//
// A reference at a nucleus has Z_p = 0 but for the nucleus's rounding at
// its period p, and at every multiple of p, and its orbit repeats from
// there. There the test above is a tie (|Z_p + dz| is |dz|), so records
// would go on reading the orbit far past p, and the host would compute and
// upload all of it. With "period" P (a multiple of p that the host chose;
// 0 for a reference without such a cycle) a record standing at a multiple
// of P (the first one at or after its index where the draw starts, then P
// after every rebase) rebases there instead, the same operation, as exact
// as the ordinary one while |Z_P| < |dz| (then the new difference
// |Z_P + dz| is below 2 |dz|); a record for which that fails goes on as
// before. No chunk and no merged step passes over that index: the records
// need the orbit only up to it.
//
// Compiled with FPXX_BLA a record may instead take a merged step of 2^l iterations
// from an orbit index m aligned to 2^l, from the table in "bla0s" (level l
// at entry C - (C >> (l - 1)), C = "bla_cap"), while its difference is below
// the step's radius: dz <- A dz + B dc, and the derivative, taken whole,
// dz h <- A (dz h) + B h. A step never lands past the orbit computed so
// far, and the periodicity checkpoints are placed where no step can pass
// over them (see bla_checkpoint).
uniform double er2;
uniform usamplerBuffer zdz0s;
uniform int iters;
uniform int rebase;
uniform int orbit_end;  // orbit values on the device
uniform int period;     // a multiple of the reference's period, 0 when it has none
uniform usamplerBuffer bla0s;
uniform int bla_cap;
uniform int bla_top;  // highest level on the device
uniform int bla_end;  // orbit values the table covers
uniform double bla_eps2;  // no step is valid unless |dz|^2 < bla_eps2 |Z|^2
#ifdef FPXX_COUNT
// Iterations skipped by merged steps and stepped singly: 64-bit sums, each
// a low word and the carries out of it; then the highest orbit index any
// record has reached, so that the host computes the orbit only as far as
// the records go; then the two ended counts (the buffer, counts[7], is
// declared by the text before this one).

void count_add(int k, uint v) {
  uint before = atomicAdd(counts[k], v);
  if (before + v < before) atomicAdd(counts[k + 1], 1u);
}
#endif
#ifndef FPXX_DEEP
uniform double hd;  // h, the derivatives' scale
#endif
in dvec4 sc0;
in dvec4 cne0;
#ifdef DE
in dvec4 zdz0;
out dvec4 zdz;
#else
in dvec2 zdz0;
out dvec2 zdz;
#endif
in double err0;
out dvec4 cne;
out double err;
in dvec4 per0;
out dvec4 per;
out dvec4 sc;
#ifdef FPXX_DEEP
uniform double s0;  // binary exponent of the offsets' scale
uniform double lh;  // binary exponent of h, the derivatives' scale

// 2^k as a double (0 or infinite beyond the range).
double pow2(double k) { return ldexp(1.0LF, int(clamp(k, -4096.0LF, 4096.0LF))); }

// Brings a scaled value back to [0.5, 1) when it has left [2^-128, 2^128],
// moving the difference into its exponent; true when it did. Scaling by a
// power of two is exact, so where and how often this happens changes no
// result: the band only has to leave room for a run of DEEP_RUN steps.
bool renormalise(inout dvec2 v, inout double e) {
  double big = max(abs(v.x), abs(v.y));
  if (big < 3.402823669209385e38LF && big > 2.938735877055719e-39LF) return false;
  if (big == 0.0 || isnan(big) || isinf(big)) return false;
  int k;
  frexp(big, k);
  v = ldexp(v, ivec2(-k));
  e += double(k);
  return true;
}
#endif

dvec2 reference(int i) {
  uvec4 t = texelFetch(zdz0s, i);
  return dvec2(packDouble2x32(t.xy), packDouble2x32(t.zw));
}

// Merged steps are tried only from orbit indices aligned to BLA_ALIGN:
// the attempt costs far more than a single step, and short spans save
// little.
#ifndef BLA_ALIGN
#define BLA_ALIGN 16
#endif
#ifndef BLA_STEP_WORK
#define BLA_STEP_WORK 3
#endif
#ifdef FPXX_DEEP
#define BLA_TEXELS 4
#else
#define BLA_TEXELS 3
#endif

// First texel of the table's entry for the span of level l at m.
int bla_texel(int l, int m) {
  return BLA_TEXELS * ((bla_cap - (bla_cap >> (l - 1))) + (m >> l));
}

// The radius of a merged step, and with deep views its exponent, r * 2^e.
#ifdef FPXX_DEEP
bool bla_valid(int l, int m, double dz_abs, double s) {
  uvec4 t = texelFetch(bla0s, bla_texel(l, m) + 2);
  double r = packDouble2x32(t.xy);
  return dz_abs < r * pow2(double(int(t.z)) - s);
}
#else
bool bla_valid(int l, int m, double dz_abs) {
  uvec4 t = texelFetch(bla0s, bla_texel(l, m) + 2);
  return dz_abs < packDouble2x32(t.xy);
}
#endif

// The difference has stopped moving: it changed by less than 2^-40 of its
// size. Compared part by part, since squares of differences at deep zooms
// (1e-300) fall below the double range.
bool settled(dvec2 dz, dvec2 dzs) {
  dvec2 change = abs(dz - dzs);
  double size = max(abs(dz.x), abs(dz.y));
  return size > 0.0 && max(change.x, change.y) <= size * 9.094947017729282e-13;
}

// The full value has come back within 2^-48 of the one saved at the last
// checkpoint: the first half of the periodicity test, and cheap enough to
// be made at every iteration of a chunk.
bool near_saved(dvec2 z, dvec2 zs) { return cmag2(z - zs) < 1.2621774483536189e-29; }

// The state of the record being stepped, at module scope so that the
// functions below and both loops of main share it.
dvec2 dc;
double n;
double e;
dvec2 dz;
#ifdef DE
dvec2 ddz;
#endif
#ifdef FPXX_DEEP
double s, t, ss, fs, fd;
#endif
#ifdef DE
double fh;  // h in the derivative's scale (in a deep record 2^(lh - t))
#endif
int m;
#ifndef FPXX_DEEP
int ms;
#endif
int wrap_at;  // the orbit index where the record rebases at the reference's period
int wrap_next;  // where it does so after a rebase: P, or never without a period
#ifdef FPXX_DEEP
int wrap_stop;  // where its steps stop: min(orbit_end, wrap_at)
#endif
float g;
double single;   // iterations stepped one by one in this draw
double skipped;  // and skipped by merged steps
dvec2 zs, dzs;  // the full value and the difference at the checkpoint
double now;   // the record's count at the top of each iteration
double next;  // the first checkpoint at or after it
bool caught;
// A record that escapes in this draw leaves the loop at the top of the
// next iteration, so z still holds the full value of the escaping
// iteration when the loop ends: no copy of it is kept.
bool escapes;  // in this draw (a record that comes in escaped passes through)
dvec2 Z;  // the reference value at the record's index
dvec2 z;  // the full value
bool closer;  // closer to 0 than to the reference value: rebase

// Saves the state the periodicity check compares with.
void checkpoint_save() {
  zs = z;
  dzs = dz;
#ifdef FPXX_DEEP
  ss = s;
#else
  ms = m;
#endif
}

#ifdef FPXX_BLA
// Periodicity checkpoints with merged steps. The interval [cp, 2 cp) of
// the record's count (cp a power of two) has one checkpoint, made at its
// first iteration whose difference is too large for any merged step to
// pass over (|dz| >= 2 epsilon |Z|: above every step's radius, with room
// for the steps' own error), or where the record rebases, or failing both
// at cp + cp / 2, the forced point, which no step passes over. An
// attracting cycle comes back to the saved phase with the same full value
// and difference, so the record is stepped singly there again and
// compared: a cycle with such a phase (near the reference's returns to 0
// every cycle has one) is caught in the cycle after it has settled,
// whatever its period below cp and whatever the merged steps between. For
// a cycle without one, the first cp / BLA_WINDOW_DIV iterations after the
// forced point are all stepped singly and compared, which catches every
// period once the intervals have doubled far enough. Every iteration the
// record stops at is compared with the last saved state, also while the
// next checkpoint is still to be made.
#ifndef BLA_WINDOW_DIV
#define BLA_WINDOW_DIV 1024.0
#endif
// The rule's whole state is the interval's start and whether its
// checkpoint is made: everything else follows from them where it is
// needed. A software renderer keeps every variable a loop assigns in
// memory and blends it under the lanes' mask at every assignment, taken or
// not, so each further variable the rule kept up to date cost every single
// step (records that live a few dozen iterations stepped about 1.4 times
// slower than without merged steps).
double cp;     // the start of the record's checkpoint interval (0 before the first)
bool cp_done;  // this interval's checkpoint is made
double dz2;         // |dz|^2, where it does not underflow
double Z2;          // |Z|^2

#ifdef FPXX_DEEP
// 2^k for an integral k within [-64, 64], built from its bits: exact, and
// far cheaper than ldexp, which a software renderer computes through the
// value's exponent field at every iteration.
double bla_pow2(double k) {
  return packDouble2x32(uvec2(0u, uint(int(clamp(k, -64.0LF, 64.0LF)) + 1023) << 20));
}
#endif

// The forced point of the interval that starts at c.
double bla_forced(double c) { return c + floor(c * 0.5); }

double bla_hard;  // a difference is too large for any step where dz2 >= bla_hard Z2

// The start of the next interval.
double bla_cp_next() { return max(1.0, 2.0 * cp); }
// The forced point of this one (0 before the first).
double bla_forced_point() { return cp > 0.0 ? bla_forced(cp) : 0.0; }
// True while this interval's checkpoint is still to be made.
bool bla_pending() { return !cp_done && cp > 0.0; }
// The count at which the rule must look again: the forced point while the
// checkpoint is still to be made, else the next interval.
double bla_event() { return bla_pending() ? bla_forced_point() : bla_cp_next(); }
// True inside the window of single steps after the forced point.
bool bla_window() {
  double f = bla_forced_point();
  return now >= f && now < f + floor(cp / BLA_WINDOW_DIV);
}

// The checkpoint rule at the top of an iteration of a record that has not
// escaped. Its rare events (a new interval, the checkpoint) share one
// branch, so that an iteration without them costs one test.
void bla_checkpoint() {
  bool saving = false;
  if (now >= bla_event() || (bla_pending() && (dz2 >= bla_hard * Z2 || closer))) {
    // No step lands past the next interval's forced point, so the count
    // enters at most one new interval at a time.
    if (now >= bla_cp_next()) {
      cp = bla_cp_next();
      cp_done = false;
    }
    saving = !cp_done && cp > 0.0 &&
             (now >= bla_forced_point() || closer || !(dz2 < bla_hard * Z2));
    if (saving) {
      checkpoint_save();
      cp_done = true;
    }
  }
  if (!saving && near_saved(z, zs)) {
#ifdef FPXX_DEEP
    // Merged steps move the difference's exponent by their own, so the
    // same value may come back at another exponent: compare values.
    caught = abs(s - ss) <= 64.0 && settled(dz * bla_pow2(s - ss), dzs);
#else
    caught = settled(dz, dzs);
#endif
  }
}
#endif

// The checks at the top of an iteration: the reference value at the
// record's index, escape, glitch and the periodicity checkpoint.
void iteration_checks() {
  Z = reference(m);
#ifdef FPXX_DEEP
  z = Z + fs * dz;
#else
  z = Z + dz;
#endif
  double z2 = cmag2(z);
  e = z2 - er2;
#ifdef FPXX_BLA
#ifdef FPXX_DEEP
  dz2 = cmag2(fs * dz);
#else
  dz2 = cmag2(dz);
#endif
  Z2 = cmag2(Z);
#endif
#ifdef FPXX_DEEP
  // Deep records do not take the ordinary rebase (the host turns it off
  // for them), and the deep program carries none of its code: every lane
  // would run it. They go back only at the period (wrap_due).
  closer = false;
#else
  double d2 = cmag2(dz);
  closer = rebase != 0 && (z2 < d2 || (m == wrap_at && cmag2(Z) < d2));
#endif
  if (!closer && z2 < cmag2(Z) * 1.0e-6) g += 1.0;
  if (!(e <= 0.0)) {
    escapes = true;
  } else {
#ifdef FPXX_BLA
    bla_checkpoint();
#else
    if (now == next) {
      checkpoint_save();
      next = next * 2.0;
    } else if (near_saved(z, zs) &&
#ifdef FPXX_DEEP
               ss == s &&
#endif
               settled(dz, dzs)) {
      caught = true;
    }
#endif
  }
}

#ifdef FPXX_DEEP
// A deep record's scaled values are brought back into range after every
// DEEP_RUN-th single step of a draw: single_step marks the record `due`,
// and the loop calls renormalise_due. The loop without merged steps does
// so once per DEEP_RUN iterations, outside its inner loop, since code
// inside it runs for every lane at every iteration even when no lane needs
// it. A step multiplies a value by at most |2 Z + dz| = |Z + z| < 2 R <
// 2^11 (R the escape radius), so 32 steps from below 2^128 stay below
// 2^480, and the square the step takes of the difference below 2^960,
// inside the double range. Runs of 32 rather than 16 (from below 2^256)
// made the deep step about a quarter faster: each run's end costs its
// renormalisation and the loop's bookkeeping in every lane.
#define DEEP_RUN 32
bool due;

void renormalise_due() {
  if (due) {
#ifdef DE
    if (renormalise(ddz, t)) fh = pow2(lh - t);
#endif
    if (renormalise(dz, s)) {
      fs = pow2(s);
      fd = pow2(s0 - s);
    }
    due = false;
  }
}

// A deep record that stands at the index where it goes back at the period
// goes back there (the state (P, dz) becomes (0, z / 2^s), and the
// iteration at index 0 is the one it would have made at P), where |Z_P| is
// small against the difference, compared in its scale part by part (their
// squares fall below the double range); Z_P below the double range is 0
// and leaves the difference as it is. Where that does not hold the record
// goes on to the next multiple. True when the record stood there.
bool wrap_due() {
  if (m != wrap_at || !(e <= 0.0) || caught) return false;
  dvec2 Zp = reference(m);
  bool zero = Zp == dvec2(0.0);
  dvec2 u = zero ? dvec2(0.0) : Zp * pow2(-s);
  if (zero || max(abs(u.x), abs(u.y)) < 0.5 * max(abs(dz.x), abs(dz.y))) {
    dz = dz + u;
    m = 0;
    wrap_at = wrap_next;
  } else {
    wrap_at = wrap_at + period;
  }
  wrap_stop = min(orbit_end, wrap_at);
  return true;
}
#endif

// One single perturbed step, with rebasing where the full value has come
// closer to 0; `i` is the step's place in the draw.
void single_step(int i) {
  if (!escapes && !caught) {
#ifndef FPXX_DEEP
    if (closer) {
      // Rebase: the full value becomes the difference from Z_0 = 0.
      dz = z;
      Z = dvec2(0.0);
      m = 0;
      wrap_at = wrap_next;
    }
#endif
    now = now + 1.0;
#ifdef DE
    ddz = 2.0 * cmul(z, ddz) + dvec2(fh, 0.0);
#endif
#ifdef FPXX_DEEP
    dz = 2.0 * cmul(Z, dz) + fs * csqr(dz) + fd * dc;
    // (see DEEP_RUN for the range)
    due = (i & (DEEP_RUN - 1)) == DEEP_RUN - 1;
#else
    dz = 2.0 * cmul(Z, dz) + csqr(dz) + dc;
#endif
    m = m + 1;
  }
}

#ifndef FPXX_CHUNK
#define FPXX_CHUNK 8
#endif

// FPXX_CHUNK iterations with no exit between them, for a record known to
// meet no checkpoint, no end of the orbit and no end of the draw in them.
// Most iterations are events of no kind: no escape, no rebase, no return
// near the saved value, and with merged steps neither a difference that
// the checkpoint rule must look at nor one small enough for a merged step
// from an aligned index. The chunk notes whether any of its iterations
// might be one; if so, it puts the record back as it found it, and the
// caller steps those iterations singly, exactly as without chunks. Where a
// record escapes or is caught it ends anyway, and rebases are rare, so the
// steps run again cost less than keeping every lane's state after each
// iteration would (selects of six values an iteration, every iteration).
// Running on instead of leaving the loop keeps every lane of a vector on
// the same path: on a software renderer a branch under a per-lane mask
// costs more than the arithmetic it would skip.
// Returns the number of iterations done: all of them, or none; then
// chunk_event says which of them was the first that might be an event.
//
// The chunk's tests need only note every iteration that might be an event,
// so each is the cheapest test that an event implies:
// - escape, once, on the last iteration's full value: past the escape
//   radius |z| only grows, so an escape inside the chunk shows there too;
// - a return near the saved value, on the real part's distance alone,
//   against twice the square root of near_saved's bound;
// - a rebase, and a glitch event: |z| < 10^-3 |Z| makes |dz| at least
//   0.999 |Z|, so a glitch event also has |z|^2 < 1.0021e-6 |dz|^2. With
//   rebasing that is a rebase, and without it the test below notes it;
//   a chunk that is kept therefore counts no glitch event, and single
//   steps count those that happen. (The deep program takes no ordinary
//   rebase, and its chunks count glitch events themselves.)
int chunk_event;
#define CHUNK_NEAR 7.105427357601002e-15

int steps_chunk() {
  dvec2 dz0 = dz;
#ifdef DE
  dvec2 ddz0 = ddz;
#endif
  int m0 = m;
  double e0 = e;
  float g0 = g;
  uint events = 0u;  // one bit per iteration
#ifdef FPXX_BLA
  bool pending = bla_pending();
#endif
#ifndef FPXX_DEEP
  double closer_scale = rebase != 0 ? 1.0 : 1.1e-6;  // see above
#endif
  for (int k = 0; k < FPXX_CHUNK; ++k) {
    dvec2 Zk = reference(m0 + k);
#ifdef FPXX_DEEP
    dvec2 zk = Zk + fs * dz;
#else
    dvec2 zk = Zk + dz;
#endif
    double z2 = cmag2(zk);
    e = z2 - er2;
    bool event = abs(zk.x - zs.x) < CHUNK_NEAR;
#ifndef FPXX_DEEP
    event = event || z2 < cmag2(dz) * closer_scale;
#endif
#ifdef FPXX_BLA
#ifdef FPXX_DEEP
    double d2 = cmag2(fs * dz);
#else
    double d2 = cmag2(dz);
#endif
    double Zk2 = cmag2(Zk);
    event = event || (pending && d2 >= bla_hard * Zk2) ||
            ((m & (BLA_ALIGN - 1)) == 0 && !(d2 >= bla_eps2 * Zk2));
#endif
    events = events | (uint(event) << k);
#ifdef FPXX_DEEP
    if (z2 < cmag2(Zk) * 1.0e-6) g += 1.0;
#endif
#ifdef DE
    ddz = 2.0 * cmul(zk, ddz) + dvec2(fh, 0.0);
#endif
#ifdef FPXX_DEEP
    dz = 2.0 * cmul(Zk, dz) + fs * csqr(dz) + fd * dc;
#else
    dz = 2.0 * cmul(Zk, dz) + csqr(dz) + dc;
#endif
    m = m + 1;
  }
  events = events | (uint(!(e <= 0.0)) << (FPXX_CHUNK - 1));
  if (events != 0u) {
    chunk_event = findLSB(events);
    dz = dz0;
#ifdef DE
    ddz = ddz0;
#endif
    m = m0;
    e = e0;
    g = g0;
    return 0;
  }
  now = now + double(FPXX_CHUNK);
  return FPXX_CHUNK;
}

// The orbit index the record's chunks and merged steps must not pass: the
// orbit's end, or before it the index where the record rebases at the
// reference's period (stepped singly, so that it is tested).
#ifdef FPXX_DEEP
// A deep record stops at that index, and goes back between runs of steps
// (wrap_due): its single steps carry no code for it.
int orbit_stop() { return wrap_stop; }
#define ORBIT_LIMIT wrap_stop
#else
int orbit_stop() { return m <= wrap_at ? min(orbit_end, wrap_at) : orbit_end; }
#define ORBIT_LIMIT orbit_end
#endif

// True when the next FPXX_CHUNK iterations of the record, from the draw's
// iteration i, may run as a chunk: none is a checkpoint (with merged steps:
// none is a count at which the checkpoint rule must look again), the orbit
// holds them all and the draw does not end (nor, in the deep program, a
// run between renormalisations) inside them.
bool chunk_fits(int i, int end) {
#ifdef FPXX_BLA
  double watch = bla_event();
#else
  double watch = next;
#endif
  return i + FPXX_CHUNK <= end && m + FPXX_CHUNK <= orbit_stop() && now + double(FPXX_CHUNK) <= watch;
}

// Chunks one run may hold. Every run ends in its caller's single steps,
// whose code costs as much as a few chunk iterations even where no lane
// takes one, so long runs pay for it least often; a lane whose chunk met
// an event waits longer for its neighbours' runs, but in the views beside
// long-period minibrots, whose records rebase often, that was no slower.
// 64 rather than 16 made the plain program's step about 8 % faster.
#ifndef FPXX_RUNS
#define FPXX_RUNS 64
#endif

// Up to FPXX_RUNS chunks (in the deep program one), one after another
// while each fits and is done; true when the record stands past a chunk
// done, false when the last met an event or none fitted (single steps come
// next). A loop of chunks and not one chunk per iteration of the caller's
// loop: on a software renderer every iteration of that loop also runs the
// code of its single steps, taken or not, which costs about as much as
// half a chunk. A lane whose chunk met an event waits for the others' at
// most FPXX_RUNS - 1 chunks.
bool steps_chunks(inout int i, int end) {
#ifdef FPXX_DEEP
  // A run between renormalisations holds only a few chunks, and a loop
  // over them costs the deep program's larger state more than it saves.
  int done = chunk_fits(i, end) ? steps_chunk() : 0;
  i = i + done;
  return done > 0;
#else
  int done = 1;
  int runs = 0;
  for (; runs < FPXX_RUNS && done > 0 && chunk_fits(i, end); ++runs) {
    done = steps_chunk();
    i = i + done;
  }
  return runs > 0 && done > 0;
#endif
}

#ifndef FPXX_BLA
// Chunks as steps_chunks runs them; returns the number of single steps
// that must follow: none after a run of chunks all done; after a chunk put
// back, those up to and past its first event; where no chunk fits, those
// up to and past the checkpoint (or to `end`). Then chunks go on: single
// steps for a chunk's length made records that live a few dozen
// iterations step a third of them singly. The single steps follow at once,
// not in the caller's next round: every round of the caller's loop costs
// its single steps' code, taken or not.
int steps_chunks_then(inout int i, int end) {
  chunk_event = -1;
#ifdef FPXX_DEEP
  int room = min(min(end - i, orbit_stop() - m), int(min(next - now, 1073741824.0)));
  if (room < FPXX_CHUNK) return clamp(room + 1, 1, FPXX_CHUNK);
  int done = steps_chunk();
  if (chunk_event >= 0) return chunk_event + 1;
  i = i + done;
  return 0;
#else
  int singles = 0;
  for (int runs = 0; runs < FPXX_RUNS; ++runs) {
    int room = min(min(end - i, orbit_stop() - m), int(min(next - now, 1073741824.0)));
    if (room < FPXX_CHUNK) {
      singles = clamp(room + 1, 1, FPXX_CHUNK);
      break;
    }
    int done = steps_chunk();
    if (chunk_event >= 0) {
      singles = chunk_event + 1;
      break;
    }
    i = i + done;
  }
  return singles;
#endif
}
#endif

#ifdef FPXX_BLA
// The checks of an iteration, and where the record may not try a merged
// step from there, its single step; true where it may. No step's radius
// exceeds epsilon |Z_m|, so a record whose difference is not below that
// needs no attempt. (Where the square underflows the table decides.) After
// the forced point of an interval every iteration of the window is stepped
// singly, and an index where an attempt failed is not tried again.
bool step_or_attempt(inout int i, int tried) {
  iteration_checks();
  bool attempt = (m & (BLA_ALIGN - 1)) == 0 && m != tried && !escapes && !caught && !closer &&
                 !bla_window() && !(dz2 >= bla_eps2 * Z2);
  if (!attempt) {
    i = i + 1;
    single_step(i);
  }
  return attempt;
}
#else
// Up to `most` single steps, while the record goes on and i stays below
// `end`. A loop, not a run of guarded steps: a vector whose lanes all take
// chunks then skips it.
void steps_single(inout int i, int end, int most) {
  for (int k = 0; k < most; ++k) {
    if (!(i < end && e <= 0.0 && !caught && m < ORBIT_LIMIT)) break;
    iteration_checks();
    i = i + 1;
    single_step(i);
  }
}
#endif

void main() {
  dc = cne0.xy;
  n = cne0.z;
  e = cne0.w;
  dz = zdz0.xy;
#ifdef DE
  ddz = zdz0.zw;
#endif
#ifdef FPXX_BLA
  // Above 2^32 the checkpoint's word says which interval's checkpoint is
  // made: one more than its binary exponent (0 for none yet).
  double cp_word = floor((sc0.z + 2147483648.0) / 4294967296.0);
  double saved = sc0.z - cp_word * 4294967296.0;
#else
  double saved = sc0.z;
#endif
#ifdef FPXX_DEEP
  s = sc0.x;
  t = sc0.y;
  ss = saved;  // s at the checkpoint
  fs = pow2(s);       // dz = fs w
  fd = pow2(s0 - s);  // dc = 2^s fd d
#ifdef DE
  fh = pow2(lh - t);  // h = 2^t fh
#endif
#endif
  m = int(sc0.w);
#ifndef FPXX_DEEP
#ifdef DE
  fh = hd;
#endif
  // The orbit index at the last checkpoint. A rebasing record in a cycle
  // comes back to it at the same phase, so merged steps never pass over it
  // and the comparison with the saved state is made there.
  ms = int(saved);
#endif
  // The first multiple of the period at or after the record's index: a
  // record that starts past P (where the series skipped more than a period)
  // or that went on past a multiple of it meets the next one.
  wrap_next = period > 0 ? period : 2147483647;
  wrap_at = period > 0 ? period * max(1, (m + period - 1) / period) : wrap_next;
#ifdef FPXX_DEEP
  wrap_stop = min(orbit_end, wrap_at);
#endif
  g = 0.0;
  single = 0.0;
  skipped = 0.0;
  // Periodicity check on the full value and the difference (Brent's
  // schedule on the record's own count): the state is saved when the count
  // reaches 1, 2, 4, 8, ..., and an orbit that comes back to the saved state
  // with a difference that no longer grows is caught by an attracting
  // cycle, so the point is interior.
  zs = per0.xy;
  dzs = per0.zw;
  now = n;
  next = 1.0;
  while (next < now) next = next * 2.0;
#ifdef FPXX_BLA
  double c = 0.0;
  if (now >= 1.0) {
    c = 1.0;
    while (2.0 * c <= now) c = 2.0 * c;
  }
  cp = c;
  cp_done = cp_word > 0.0 && cp == ldexp(1.0LF, int(cp_word) - 1);
  bla_hard = 4.0 * bla_eps2;
  dz2 = 0.0;
  Z2 = 0.0;
#endif
  caught = false;
  // The loop has no exit in its middle (an escape or a catch ends it at the
  // top of the next iteration), and each iteration fetches Z at its top:
  // both let the compiler keep the lanes of a vector
  // in step, which makes the draw markedly faster.
  escapes = false;
  // The draw's budget counts work: a single step is one unit, a merged one
  // BLA_STEP_WORK (the level search and the table's fetches), so that a
  // draw lasts about as long whatever its records do.
  Z = dvec2(0.0);
  z = dvec2(0.0);
  closer = false;
#ifdef FPXX_DEEP
  due = false;
#endif
#ifdef FPXX_BLA
  // Merged steps are tried between runs of single steps, outside the loop
  // that makes them, which stays as lean as it is without them: their code
  // inside it slows every single step about twofold on a software
  // renderer. A record that may start one at its orbit index leaves the
  // inner loop there (after the checks of that iteration), and one whose
  // attempt failed at an index does not try again there.
  int tried = -1;
  // At the start of a draw a record may stand where it took a merged step,
  // with a difference small enough for another: a chunk from there would
  // meet that at once and be put back, so single steps come first. Not so
  // for a difference too large for any step (as where the series leaves
  // the records): chunks come first, as without merged steps.
  dvec2 Z0 = reference(m);
#ifdef FPXX_DEEP
  double dz02 = cmag2(fs * dz);
#else
  double dz02 = cmag2(dz);
#endif
  bool attempted = !(dz02 >= bla_hard * cmag2(Z0));
  for (int i = 0; i < iters;) {
    bool attempt = false;
    for (; i < iters && !attempt;) {
      if (!(e <= 0.0) || caught || m >= ORBIT_LIMIT) break;
      // Chunks where they fit (in the deep program within a run between
      // renormalisations, like single steps); where one met an event or
      // none fits, up to a chunk's length of single steps.
#ifdef FPXX_DEEP
      // Single steps stop where the run ends, as without merged steps, so
      // that the next run starts with chunks.
      int end = min(iters, (i + 1) | (DEEP_RUN - 1));
#else
      int end = iters;
#endif
      bool fits = !attempted && chunk_fits(i, end);
      bool ran = fits && steps_chunks(i, end);
#ifdef FPXX_DEEP
      due = ran && (i & (DEEP_RUN - 1)) == DEEP_RUN - 1;
#endif
      // After a chunk met an event (or where the record may take a merged
      // step soon) a chunk's length of single steps passes it. Where none
      // fitted, single steps last only until one fits again: the checkpoint
      // rule looks at a count, and one single step passes it (a new
      // interval, its checkpoint), where waiting for a chunk's length made
      // records that live a few dozen iterations step a third of them
      // singly.
      bool pass = !fits;
      bool waiting = attempted;
      attempted = false;
      for (int k = ran ? FPXX_CHUNK : 0; k < FPXX_CHUNK && i < end && !attempt; ++k) {
        if (!(e <= 0.0) || caught || m >= ORBIT_LIMIT) break;
        if (k > 0 && pass && !waiting && chunk_fits(i, end)) break;
        attempt = step_or_attempt(i, tried);
      }
#ifdef FPXX_DEEP
      // Only the last step of a run makes the record due: the values are
      // brought back into range here, outside the loop of single steps,
      // whose every iteration would otherwise pay for it.
      renormalise_due();
#endif
    }
#ifdef FPXX_DEEP
    if (!attempt && wrap_due()) continue;
#endif
    if (!attempt) break;
    // Merged steps one after another while the record may take them, each
    // followed by the checks of the iteration where it lands, as at the
    // top of the loop above, and there a single step where no merged one
    // may follow. A loop of its own: on a software renderer every
    // iteration of the loop above costs its chunk's code, taken or not.
    for (; attempt;) {
      // The longest valid merged step that fits, found by bisection over the
      // levels (a longer span's radius is never larger).
      int level = 0;
      // No step passes over the forced point of the interval whose
      // checkpoint is still to be made.
      double room = min((cp_done ? bla_forced(bla_cp_next()) : bla_forced_point()) - now,
                        double(bla_end - 1 - m));
#ifndef FPXX_DEEP
      if (ms > m) room = min(room, double(ms - m));
#endif
      // Nor over the index where the record rebases at the period.
      if (wrap_at >= m) room = min(room, double(wrap_at - m));
      int top = room >= 2.0 ? findMSB(int(min(room, 1073741824.0))) : 0;
      top = min(top, bla_top);
      if (m != 0) top = min(top, findLSB(m));
      if (top >= 1) {
        double dz_abs = 1.4142135623730951 * max(abs(dz.x), abs(dz.y));
#ifdef FPXX_DEEP
#define BLA_VALID(l) bla_valid(l, m, dz_abs, s)
#else
#define BLA_VALID(l) bla_valid(l, m, dz_abs)
#endif
        if (BLA_VALID(1)) {
          int lo = 1;
          int hi = top;
          while (lo < hi) {
            int mid = (lo + hi + 1) / 2;
            if (BLA_VALID(mid))
              lo = mid;
            else
              hi = mid - 1;
          }
          level = lo;
        }
      }
      if (level > 0) {
        int at = bla_texel(level, m);
        uvec4 ta = texelFetch(bla0s, at);
        uvec4 tb = texelFetch(bla0s, at + 1);
        dvec2 A = dvec2(packDouble2x32(ta.xy), packDouble2x32(ta.zw));
        dvec2 B = dvec2(packDouble2x32(tb.xy), packDouble2x32(tb.zw));
        int span = 1 << level;
#ifdef FPXX_DEEP
        // dz = 2^s w and A = A' 2^ea, B = B' 2^eb: the new w is A' w +
        // B' d 2^(eb + s0 - s - ea) at the exponent s + ea.
        uvec4 tr = texelFetch(bla0s, at + 2);
        uvec4 te = texelFetch(bla0s, at + 3);
        double ea = double(int(tr.w));
        double eb = double(int(te.x));
        dz = cmul(A, dz) + pow2(eb + s0 - s - ea) * cmul(B, dc);
        s = s + ea;
        renormalise(dz, s);
        fs = pow2(s);
        fd = pow2(s0 - s);
#ifdef DE
        // dz h = 2^t q: q <- A' q + B' 2^(eb + lh - t - ea) at t + ea.
        ddz = cmul(A, ddz) + pow2(eb + lh - t - ea) * B;
        t = t + ea;
        renormalise(ddz, t);
        fh = pow2(lh - t);
#endif
#else
        dz = cmul(A, dz) + cmul(B, dc);
#ifdef DE
        ddz = cmul(A, ddz) + hd * B;
#endif
#endif
        m = m + span;
        now = now + double(span);
        skipped = skipped + double(span);
        i = i + BLA_STEP_WORK;
      } else {
        tried = m;
      }
      attempt = i < iters && e <= 0.0 && !caught && m < ORBIT_LIMIT && step_or_attempt(i, tried);
    }
#ifdef FPXX_DEEP
    renormalise_due();
#endif
  }
#elif defined(FPXX_DEEP)
  // Runs of steps that end where a renormalisation falls due: after the
  // steps i = 31, 63, 95, ... of the draw. Inside a run, chunks where they
  // fit, else single steps; a chunk that ends the run makes the record due,
  // as its last single step would.
  for (int i = 0; i < iters;) {
    for (int end = min(iters, (i + 1) | (DEEP_RUN - 1)); i < end;) {
      if (!(e <= 0.0) || caught || m >= wrap_stop) break;
      int singles = steps_chunks_then(i, end);
      due = singles == 0 && (i & (DEEP_RUN - 1)) == DEEP_RUN - 1;
      steps_single(i, end, singles);
    }
    renormalise_due();
    wrap_due();
    if (!(e <= 0.0) || caught || m >= orbit_end) break;
  }
#else
  // Runs of chunks where they fit; where one met an event or none fits,
  // single steps that pass the event or the checkpoint.
  for (int i = 0; i < iters;) {
    if (!(e <= 0.0) || caught || m >= orbit_end) break;
    steps_single(i, iters, steps_chunks_then(i, iters));
  }
#endif
#ifdef FPXX_DEEP
  // A record that stopped inside a run (at the orbit's end) starts the next
  // draw's first run in range too.
  due = true;
  renormalise_due();
#endif
  if (escapes) {
    // The record leaves with full values.
    dz = z;
#ifdef DE
#ifdef FPXX_DEEP
    ddz = ldexp(ddz, ivec2(int(clamp(t, -4096.0LF, 4096.0LF))));
#endif
#endif
  }
  // Every iteration the record's count advanced came from a single step or
  // a merged one.
  single = now - n - skipped;
  n = caught ? -1.0 : now;
#ifdef FPXX_COUNT
  step_ended_add(e <= 0.0 && n >= 0.0, !(e <= 0.0));
  // What one record skips in a draw may pass 2^32: the high part goes
  // straight into the carries' word.
  if (skipped > 0.0) {
    double high = floor(skipped / 4294967296.0);
    count_add(0, uint(skipped - high * 4294967296.0));
    if (high > 0.0) atomicAdd(counts[1], uint(high));
  }
  if (single > 0.0) count_add(2, uint(single));
  atomicMax(counts[4], uint(m));
#endif
  cne = dvec4(dc, n, e);
#ifdef DE
  zdz = dvec4(dz, ddz);
#else
  zdz = dz;
#endif
  err = err0 + double(g);
  per = dvec4(zs, dzs);
#ifdef FPXX_DEEP
  saved = ss;
#else
  saved = double(ms);
#endif
#ifdef FPXX_BLA
  if (cp_done) {
    int k;
    frexp(cp, k);  // cp = 2^(k - 1)
    saved = saved + double(k) * 4294967296.0;
  }
#endif
#ifdef FPXX_DEEP
  sc = dvec4(s, t, saved, double(m));
#else
  sc = dvec4(0.0, 0.0, saved, double(m));
#endif
}
