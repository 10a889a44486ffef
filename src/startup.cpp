// startup: command-line parsing into the options record, and the texts the
// program prints about itself.
#include "startup.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "parse.h"
#include "selection.h"
#include "slice.h"
#include "version.h"
#include "utility.h"

// Clears the whole record first, so every field not named below starts as zero, false or null.
// options_end and parse_command_line rely on this: tiles, frames, unknown_option and file_to_load
// must be null and view_supplied false before parsing. Call it only on a record that owns nothing,
// since the clearing would drop its selections and MPFR numbers without releasing them.
void options_defaults(options *o) {
  memset((void *) o, 0, sizeof(*o));
  o->width = 1280;
  o->height = 720;
  o->win_width = 1280;
  o->win_height = 720;
  o->slice = 0;
  o->weight = 0.0;
  o->max_glitch = 0.02;
  o->max_blob = 1;
  o->sharpness = 0.01;
  o->timeout = 0.0;
  o->render_de = true;
  o->series_approx = true;
  o->rebase = true;
  o->bla = true;
  o->show_glitches = false;
  o->log_level = LOG_NOTICE;
  o->format = record_format_ppm;
  o->supersample = 1;
}

// Releases what parsing allocated: the two selections and the three MPFR numbers. The strings in
// the record point into argv and are not freed. Resetting the pointers and the flag keeps a second
// call from releasing the same things twice.
void options_end(options *o) {
  selection_delete(o->tiles);
  selection_delete(o->frames);
  o->tiles = o->frames = nullptr;
  // The MPFR numbers are initialised only while view_supplied is true. Clearing them at another
  // time would work on zeroed memory that mpfr_init2 never set up.
  if (o->view_supplied) {
    mpfr_clear(o->centerx);
    mpfr_clear(o->centery);
    mpfr_clear(o->radius);
    o->view_supplied = false;
  }
}

// A NaN fails both comparisons and comes back unchanged, so the callers depend on
// startup_read_real having refused it. For --max-glitch, 250 becomes 100 and -1 becomes 0.
static double clampd(double x, double lo, double hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

// True when a conversion that stopped at `end` read something and left only
// white space behind: "1.5" and " 2 " are numbers, "", "abc" and "2s" not.
static bool number_fills_text(const char *text, const char *end) {
  // The C and MPFR conversions set the end pointer back to the start of the text when they find no
  // number at all.
  if (end == text) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  return *end == 0;
}

// Checks the syntax only and throws the value away, so 53 bits are enough even for a centre with
// thousands of digits. MPFR also reads "inf" and "nan" as numbers, so a caller that needs a finite
// value must test for that separately.
bool startup_is_number(const char *text) {
  mpfr_temp x(53);
  char *end = nullptr;
  mpfr_strtofr(x, text, &end, 10, MPFR_RNDN);
  return number_fills_text(text, end);
}

// Writes *value only on success, so a failed read leaves the caller's default alone. With `finite`
// false an infinity is accepted, but a NaN is refused either way.
bool startup_read_real(const char *option, const char *text, bool finite, double *value) {
  char *end = nullptr;
  double x = strtod(text, &end);
  if (!number_fills_text(text, end)) {
    log_fatal("%s: not a number: %s\n", option, text);
    return false;
  }
  // Overflow needs no look at errno: strtod turns "1e999" into infinity, which this test refuses
  // when a finite value is wanted.
  if (std::isnan(x) || (finite && std::isinf(x))) {
    log_fatal("%s: not a finite number: %s\n", option, text);
    return false;
  }
  *value = x;
  return true;
}

bool startup_read_int(const char *option, const char *text, int *value) {
  char *end = nullptr;
  // strtoll sets errno on overflow but never resets it on success, so a value left by an earlier
  // call would look like a range error here.
  errno = 0;
  long long x = strtoll(text, &end, 10);
  if (!number_fills_text(text, end)) {
    log_fatal("%s: not a whole number: %s\n", option, text);
    return false;
  }
  // Two limits are tested: ERANGE catches text too large for long long, and the comparisons catch
  // values that fit there but not in an int, such as 3000000000. Without them the cast below would
  // change the number silently.
  if (errno == ERANGE || x < INT_MIN || x > INT_MAX) {
    log_fatal("%s: number out of range: %s\n", option, text);
    return false;
  }
  *value = (int) x;
  return true;
}

// Reads "WxH" into two positive ints; names the option in its messages.
static bool parse_dimensions(const char *option, const char *arg, int *w, int *h) {
  // The numbers go into locals first, because callers pass the addresses of option fields, which
  // must keep their old values when the text is refused.
  int a = 0, b = 0;
  // sscanf returns how many numbers it stored. "640" and "640*480" both give 1 and are refused,
  // and the separator must be a lower-case x.
  if (sscanf(arg, "%dx%d", &a, &b) < 2) {
    log_fatal("%s: invalid dimensions: %s\n", option, arg);
    return false;
  }
  if (a <= 0 || b <= 0) {
    log_fatal("%s: dimensions must be positive: %s\n", option, arg);
    return false;
  }
  *w = a;
  *h = b;
  return true;
}

// Reads the three --view arguments; the centre gets the radius's precision.
static bool parse_view(options *o, const char *x, const char *y, const char *r) {
  // The radius is read before the centre because its size decides how many bits the centre needs.
  // The radius itself is kept at 53 bits throughout.
  mpfr_temp radius(53);
  mpfr_set_str(radius, r, 10, MPFR_RNDN);
  // A radius so small that its centre would need more than a million bits
  // is refused like any other unusable radius.
  if (!radius_is_valid(radius) || precision_for_radius(radius) > parse_precision_max) {
    log_fatal("--view: invalid radius: %s\n", r);
    // The second message appears only when the text is no number, which separates "abc" from a
    // number that is unusable as a radius, such as 0.
    if (!startup_is_number(r)) log_fatal("--view: not a number: %s\n", r);
    return false;
  }
  // A centre that is not a number would silently read as 0.
  for (const char *part : {x, y}) {
    if (!startup_is_number(part)) {
      log_fatal("--view: not a number: %s\n", part);
      return false;
    }
  }
  if (o->view_supplied) options_end(o);  // a later --view replaces an earlier one
  // The centre texts are converted only now, at the precision the radius calls for. Reading them
  // at 53 bits and widening later would lose the digits that tell nearby points apart in a deep
  // view.
  int prec = precision_for_radius(radius);
  mpfr_init2(o->centerx, prec);
  mpfr_init2(o->centery, prec);
  mpfr_init2(o->radius, 53);
  mpfr_set(o->radius, radius, MPFR_RNDN);
  mpfr_set_str(o->centerx, x, 10, MPFR_RNDN);
  mpfr_set_str(o->centery, y, 10, MPFR_RNDN);
  // Set before the centre is checked, because the three numbers already hold memory. When the
  // check below fails, options_end can still release them.
  o->view_supplied = true;
  if (!center_is_valid(o->centerx, o->centery)) {
    log_fatal("--view: invalid centre: %s %s\n", x, y);
    return false;
  }
  return true;
}

static bool parse_tile(options *o, const char *arg) {
  o->tile = true;
  // Without an x the argument is one count used both ways, so "3" means 3x3 tiles, while "4x2"
  // goes to parse_dimensions.
  if (!strchr(arg, 'x')) {
    int n = 0;
    if (!startup_read_int("--tile", arg, &n)) return false;
    if (n < 1) {
      log_fatal("--tile: dimension must be positive: %s\n", arg);
      return false;
    }
    o->tile_width = o->tile_height = n;
    return true;
  }
  return parse_dimensions("--tile", arg, &o->tile_width, &o->tile_height);
}

// Reads "RRGGBB" (six hexadecimal digits, optionally after a "#").
static bool parse_colour(const char *arg, unsigned *rgb) {
  // Skips at most one leading "#", so "#ff8000" and "ff8000" give the same value, 0xff8000, with
  // red in the highest of the three bytes.
  const char *p = arg[0] == '#' ? arg + 1 : arg;
  // Both tests are needed. The length alone would let through signs, spaces or a 0x prefix, which
  // strtoul accepts, and the digit span alone would let through "ff8000zz", which starts with six
  // good digits.
  if (strlen(p) != 6 || strspn(p, "0123456789abcdefABCDEF") != 6) return false;
  *rgb = (unsigned) strtoul(p, nullptr, 16);
  return true;
}

// A radius argument: positive, finite and non-zero.
static bool parse_radius_text(const char *arg) {
  mpfr_temp r(53);
  // mpfr_set_str returns 0 only when the whole text is a number, so trailing characters are
  // refused here. The value is dropped afterwards; the caller keeps the text itself.
  return mpfr_set_str(r, arg, 10, MPFR_RNDN) == 0 && radius_is_valid(r);
}

static bool parse_verbose(options *o, const char *arg) {
  // The order must match log_level_t, whose values have to run on from LOG_FATAL without gaps:
  // "warn" at index 2 becomes LOG_FATAL + 2. A new level needs its name here, a larger loop bound
  // and a place in the message below.
  static const char *const names[] = {"fatal", "error", "warn", "notice", "info", "debug"};
  for (int i = 0; i < 6; ++i) {
    if (strcmp(arg, names[i]) == 0) {
      o->log_level = (log_level_t) (LOG_FATAL + i);
      return true;
    }
  }
  log_fatal("--verbose: invalid level: %s\n", arg);
  log_notice("--verbose: valid levels: fatal error warn notice info debug\n");
  return false;
}

// Remembers that argv[first] .. argv[first + count - 1] belong to an option
// that the pieces of a parallel one-shot render are given anew.
static void piece_drop(options *o, int first, int count) {
  // Only the first 32 indexes are stored, but the count goes on rising. A count above 32 therefore
  // means that some were not kept, and a reader must not use it as the number of stored entries.
  for (int k = 0; k < count; ++k) {
    if (o->piece_drop_count < 32) o->piece_drop[o->piece_drop_count] = first + k;
    o->piece_drop_count += 1;
  }
}

// Parses the list of --tiles or --frames; a later one replaces an earlier one.
static bool parse_selection(selection **s, const char *option, const char *arg) {
  // The new list is parsed before the old one is deleted, so a bad list leaves the earlier
  // selection in place and still owned by the options.
  selection *parsed = selection_new(arg);
  if (!parsed) {
    log_fatal("%s: invalid list (indexes from 0, such as 3 or 0-7 or 0-3,8): %s\n", option, arg);
    return false;
  }
  selection_delete(*s);
  *s = parsed;
  return true;
}

static bool is(const char *arg, const char *a, const char *b = nullptr,
               const char *c = nullptr, const char *d = nullptr) {
  // Names must match in full. An abbreviation such as "--one" or a joined form such as
  // "--size=640x480" matches no option and ends up in the last branch of parse_command_line.
  return strcmp(arg, a) == 0 || (b && strcmp(arg, b) == 0) ||
         (c && strcmp(arg, c) == 0) || (d && strcmp(arg, d) == 0);
}

// Warns about a deprecated single-dash alias before its argument is read.
static void deprecated(const char *arg, const char *old_name, const char *new_name) {
  // Old and new spellings share one branch in the parser, so this comparison keeps the warning
  // away from users of the new name.
  if (strcmp(arg, old_name) == 0)
    log_warn("deprecated: %s  use %s instead\n", old_name, new_name);
}

// Reads the arguments once from left to right, so a repeated option usually takes its last value.
// The record must have been through options_defaults. Texts such as output, palette and entry are
// kept as pointers into argv, which must outlive the record. A false return leaves the record
// partly filled, and what it owns still has to go through options_end.
bool parse_command_line(options *o, int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    // Takes the next argument of an option, or fails naming the option.
#define NEXT_ARG(name)                                \
  if (i + 1 >= argc) {                                \
    log_fatal("%s: argument expected\n", (name));     \
    return false;                                     \
  }                                                   \
  const char *value = argv[++i];
    // Returns at once, so nothing after --help is examined, but a bad argument before it has
    // already made the parse fail.
    if (is(arg, "-h", "-?", "-help", "--help")) {
      o->help = true;
      return true;
    } else if (is(arg, "-v", "-V", "-version", "--version")) {
      o->version = true;
      return true;
    } else if (is(arg, "--view")) {
      // Three more arguments must exist, so the last index used, i + 3, has to be below argc. They
      // are taken whatever they look like, which lets a negative coordinate such as -0.75 pass as
      // a value and not as an option.
      if (i + 3 >= argc) {
        log_fatal("%s: argument expected\n", "--view");
        return false;
      }
      const char *x = argv[i + 1], *y = argv[i + 2], *r = argv[i + 3];
      i += 3;
      if (!parse_view(o, x, y, r)) return false;
    } else if (is(arg, "--verbose")) {
      // The macro declares `value` in this branch and moves i on to it, so it can be used once per
      // branch and needs the braces around it. Afterwards i is the index of the value, not of the
      // option.
      NEXT_ARG(arg);
      if (!parse_verbose(o, value)) return false;
    } else if (is(arg, "--de")) {
      o->render_de = true;
    } else if (is(arg, "-no-de", "--no-de")) {
      deprecated(arg, "-no-de", "--no-de");
      o->render_de = false;
    } else if (is(arg, "--no-approx")) {
      o->series_approx = false;
    } else if (is(arg, "--no-rebase")) {
      o->rebase = false;
    } else if (is(arg, "--no-bla")) {
      o->bla = false;
    } else if (is(arg, "-glitch", "--glitch")) {
      deprecated(arg, "-glitch", "--glitch");
      o->show_glitches = true;
    } else if (is(arg, "--no-glitch")) {
      o->show_glitches = false;
    } else if (is(arg, "--interactive")) {
      o->interactive = true;
    } else if (is(arg, "-bench", "--one-shot")) {
      deprecated(arg, "-bench", "--one-shot");
      o->oneshot = true;
      // This option has no argument, so only its own index is recorded.
      piece_drop(o, i, 1);
    } else if (is(arg, "-tile", "--tile")) {
      deprecated(arg, "-tile", "--tile");
      NEXT_ARG(arg);
      if (!parse_tile(o, value)) return false;
    } else if (is(arg, "-zoom", "--zoom")) {
      deprecated(arg, "-zoom", "--zoom");
      o->zoom = true;
      NEXT_ARG(arg);
      int f = 0;
      if (!startup_read_int("--zoom", value, &f)) return false;
      if (f <= 0) {
        log_fatal("--zoom: frame count must be positive: %s\n", value);
        return false;
      }
      o->zoom_frames = f;
      // Tells a count given by the user from the case where --zoom-end alone switched the zoom on
      // and the count has to follow from the radii and the rate.
      o->zoom_frames_given = true;
    } else if (is(arg, "--entry")) {
      NEXT_ARG(arg);
      o->entry = value;
    } else if (is(arg, "--zoom-start")) {
      NEXT_ARG(arg);
      if (!parse_radius_text(value)) {
        log_fatal("--zoom-start: invalid radius: %s\n", value);
        return false;
      }
      o->zoom_start = value;
    } else if (is(arg, "--zoom-rate")) {
      NEXT_ARG(arg);
      double k = 0;
      if (!startup_read_real("--zoom-rate", value, true, &k)) return false;
      // Written as a negated comparison so that a NaN would be refused as well as zero and
      // negative rates.
      if (!(k > 0) || !std::isfinite(k)) {
        log_fatal("--zoom-rate: frames per doubling must be positive: %s\n", value);
        return false;
      }
      o->zoom_rate = k;
    } else if (is(arg, "--zoom-end")) {
      o->zoom = true;
      o->zoom_end = true;
    } else if (is(arg, "--format")) {
      NEXT_ARG(arg);
      if (!record_format_parse(value, &o->format)) {
        log_fatal("--format: unknown format (ppm or png): %s\n", value);
        return false;
      }
    } else if (is(arg, "--palette")) {
      NEXT_ARG(arg);
      o->palette = value;
      // Assigned on every use, not only set, so a later --palette with a real name cancels an
      // earlier "list". The name itself is not checked here.
      o->palette_list = strcmp(value, "list") == 0;
    } else if (is(arg, "--interior-colour")) {
      NEXT_ARG(arg);
      if (!parse_colour(value, &o->interior_colour)) {
        log_fatal("--interior-colour: expected RRGGBB: %s\n", value);
        return false;
      }
      // Black, 000000, is a valid colour and is also the cleared value of the field, so a separate
      // flag has to say that a colour was given.
      o->interior_set = true;
    } else if (is(arg, "--supersample")) {
      NEXT_ARG(arg);
      int n = 0;
      if (!startup_read_int("--supersample", value, &n)) return false;
      if (n < 1 || n > SUPERSAMPLE_MAX) {
        log_fatal("--supersample: must be from 1 to %d: %s\n", SUPERSAMPLE_MAX, value);
        return false;
      }
      o->supersample = n;
    } else if (is(arg, "--overhead")) {
      o->overhead = true;
    } else if (is(arg, "--geometry")) {
      NEXT_ARG(arg);
      if (!parse_dimensions("--geometry", value, &o->win_width, &o->win_height)) return false;
      // The window size already holds 1280 by 720 from the defaults, so the numbers alone cannot
      // show whether the user chose them. The flag here, and the one for --size, record that.
      o->geometry = true;
      // After NEXT_ARG the option sits at i - 1 and its value at i, so both are recorded.
      piece_drop(o, i - 1, 2);
    } else if (is(arg, "-size", "--size")) {
      deprecated(arg, "-size", "--size");
      NEXT_ARG(arg);
      if (!parse_dimensions("--size", value, &o->width, &o->height)) return false;
      o->size = true;
      piece_drop(o, i - 1, 2);
    } else if (is(arg, "-weight", "--weight")) {
      deprecated(arg, "-weight", "--weight");
      NEXT_ARG(arg);
      if (!startup_read_real("--weight", value, true, &o->weight)) return false;
    } else if (is(arg, "--max-glitch")) {
      NEXT_ARG(arg);
      double g = 0;
      if (!startup_read_real(arg, value, true, &g)) return false;
      o->max_glitch = clampd(g, 0, 100);
    } else if (is(arg, "--max-blob")) {
      NEXT_ARG(arg);
      int b = 0;
      if (!startup_read_int(arg, value, &b)) return false;
      // Negative values are raised to 0 instead of being refused.
      o->max_blob = b < 0 ? 0 : b;
    } else if (is(arg, "--sharpness")) {
      NEXT_ARG(arg);
      double s = 0;
      if (!startup_read_real(arg, value, true, &s)) return false;
      o->sharpness = clampd(s, 0, 1);
    } else if (is(arg, "--timeout")) {
      NEXT_ARG(arg);
      // "inf" is a fair way to say no limit, as is any value not positive.
      if (!startup_read_real(arg, value, false, &o->timeout)) return false;
    } else if (is(arg, "--slice")) {
      NEXT_ARG(arg);
      int s = 0;
      if (!startup_read_int(arg, value, &s)) return false;
      // Values outside the range are moved to its nearest end, so 12 becomes 8 and -3 becomes 0.
      // --supersample, in contrast, refuses what is out of range. The upper limit matters because
      // slice_table_numbers and slice_table_cells have no table beyond SLICE_MAX.
      o->slice = s < 0 ? 0 : s > SLICE_MAX ? SLICE_MAX : s;
    } else if (is(arg, "--tiles")) {
      NEXT_ARG(arg);
      if (!parse_selection(&o->tiles, "--tiles", value)) return false;
    } else if (is(arg, "--frames")) {
      NEXT_ARG(arg);
      if (!parse_selection(&o->frames, "--frames", value)) return false;
    } else if (is(arg, "--output")) {
      NEXT_ARG(arg);
      if (!*value) {
        log_fatal("--output: name expected\n");
        return false;
      }
      o->output = value;
      piece_drop(o, i - 1, 2);
    } else if (is(arg, "--jobs")) {
      NEXT_ARG(arg);
      int n = 0;
      if (!startup_read_int(arg, value, &n)) return false;
      if (n < 0 || n > 4096) {
        log_fatal("--jobs: expected a number of jobs from 0 (one per core) to 4096: %s\n", value);
        return false;
      }
      // Zero is a valid request, one job per core, and also the cleared value of the field, so the
      // flag is what shows that the option was used.
      o->jobs_given = true;
      o->jobs = n;
      piece_drop(o, i - 1, 2);
    } else if (is(arg, "--join")) {
      o->join = true;
    } else if (is(arg, "--list-pieces")) {
      o->list_pieces = true;
    } else if (is(arg, "--queue")) {
      o->queue = true;
    } else {
      // A mistyped option lands here too; remembered so that the failure
      // it leads to can say so.
      if (!o->unknown_option && strncmp(arg, "--", 2) == 0 && arg[2]) o->unknown_option = arg;
      // The first unmatched argument is taken as the file name, and a second one is an error. With
      // "--slcie 4" the misspelt option becomes the file name and the 4 fails here, which is why
      // the option is remembered above for startup_hint_unknown_option.
      if (!o->file_to_load) {
        o->file_to_load = arg;
      } else {
        log_fatal("unexpected argument: %s\n", arg);
        return false;
      }
    }
#undef NEXT_ARG
  }
  return true;
}

// Every double-dash option the parser knows, for the suggestion made when
// an argument looks like an option but is none. Add new options here too.
static const char *const startup_option_names[] = {
    "--help",       "--version",   "--view",      "--verbose",   "--de",
    "--no-de",      "--no-approx", "--no-rebase", "--no-bla",     "--glitch",    "--no-glitch", "--interactive",
    "--one-shot",   "--tile",      "--zoom",      "--overhead",  "--geometry",
    "--size",       "--weight",    "--max-glitch", "--max-blob", "--sharpness",
    "--timeout",    "--slice",     "--entry",     "--format",    "--palette",
    "--interior-colour",
    "--supersample", "--zoom-start", "--zoom-rate", "--zoom-end",
    "--tiles",      "--frames",    "--output",    "--jobs",      "--join",
    "--list-pieces", "--queue",
};

// Edit distance with adjacent transpositions counted as one edit, since a
// swapped pair of letters is the commonest typing slip.
static size_t typo_distance(const std::string &a, const std::string &b) {
  // Cell d[i][j] holds the fewest edits that turn the first i characters of a into the first j of
  // b. The extra row and column stand for an empty prefix, reached by deleting or inserting every
  // character.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // Takes the cheapest of deleting a character, inserting one, and keeping or replacing one.
      // All three cells it reads were filled earlier in this row or the row above.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // When the last two characters are swapped, the cost is one edit on top of the cell two back
      // both ways. "--sliec" is thus 1 away from "--slice", where two replacements would cost 2.
      // The test on i and j keeps the indexes from going below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Returns a name from the static table, which the caller must not free, or null when nothing is
// near enough. The text must have at least two characters, because the limit is worked out by an
// unsigned subtraction of 2; unknown_option always has three or more.
const char *startup_closest_option(const char *arg) {
  // Option arguments are short; a long one is a file name, not a typo.
  std::string typed(arg);
  if (typed.size() > 64) return nullptr;
  const char *best = nullptr;
  size_t best_distance = 0;
  for (const char *name : startup_option_names) {
    std::string known(name);
    // A cut-short option ("--one") is as good as one slip away.
    size_t d = typed.size() > 3 && known.compare(0, typed.size(), typed) == 0
                   ? 1
                   : typo_distance(typed, known);
    // The strict comparison lets the earlier table entry win a tie. "--zoom-" is 1 away from
    // "--zoom" and also counts as 1 for "--zoom-start", so "--zoom" is suggested.
    if (!best || d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  // Beyond a third of the name the guess is no longer a likely slip.
  size_t allowed = std::max<size_t>(2, (typed.size() - 2) / 3);
  // For the 7 characters of "--sliec" a third is (7 - 2) / 3 = 1, raised to the minimum of 2. A
  // 13-character text may differ by 3.
  return best_distance <= allowed ? best : nullptr;
}

void startup_hint_unknown_option(const options *o) {
  // The parser may have taken the misspelt option for a file name without failing, so this hint
  // belongs after a later failure as well as after a failed parse.
  if (!o->unknown_option) return;
  if (const char *near = startup_closest_option(o->unknown_option))
    log_notice("%s is not a known option; did you mean %s?\n", o->unknown_option, near);
  else
    log_notice("%s is not a known option; --help lists them\n", o->unknown_option);
}

bool startup_display_missing() {
  const char *x = getenv("DISPLAY");
  const char *wayland = getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as missing, and either display system is enough on its
  // own.
  return (!x || !*x) && (!wayland || !*wayland);
}

void startup_hint_display() {
  if (startup_display_missing()) {
    log_notice("no display: run under scripts/with-display.sh or xvfb-run -a, "
               "or set DISPLAY to a running X server\n");
  } else {
    const char *x = getenv("DISPLAY");
    // DISPLAY is named when it has a value, otherwise the Wayland variable must be the one that is
    // set. The c_str() pointer is used inside the same call because the string that
    // parse_printable returns may be a temporary that ends with this statement.
    log_notice("the display %s could not be used: is its X server running? Without one, "
               "run under scripts/with-display.sh or xvfb-run -a\n",
               x && *x ? parse_printable(x).c_str() : "of WAYLAND_DISPLAY");
  }
}

// Goes to standard output, not to the log, so --verbose has no effect on it. The defaults quoted
// in the text are typed by hand and must be kept in step with options_defaults.
void print_usage(const char *progname) {
  printf("%s [argument]* [filename]\n", progname);
  fputs(
      "Arguments:\n"
      "\n"
      "    --help              show this usage message and exit\n"
      "    --version           show the version string and exit\n"
      "\n"
      "    --view X Y R        set view coordinates to X + i Y @ R\n"
      "\n"
      "    --verbose level     set the log message verbosity\n"
      "                        valid levels (from quiet to noisy) are:\n"
      "                        fatal error warn notice info debug\n"
      "    --geometry WxH      set window size (default --size)\n"
      "    --size WxH          set image size (default --geometry)\n"
      "    --de                compute distance estimates (default)\n"
      "    --no-de             don't compute distance estimates\n"
      "    --no-approx         don't compute series approximation\n"
      "                        sometimes that optimisation breaks glitch fixing\n"
      "    --no-rebase         don't move perturbed points back to the start of\n"
      "                        the reference orbit (more glitches, more passes)\n"
      "    --no-bla            step perturbed points one iteration at a time,\n"
      "                        without the bilinear approximation (slower)\n"
      "\n"
      "    --weight W          how dark to make the boundary (default 0.0)\n"
      "    --glitch            highlight glitches in ugly colours\n"
      "    --no-glitch         try to mask glitches (default)\n"
      "    --palette P         exterior colours: a palette name or file\n"
      "                        (--palette list shows the names; default classic)\n"
      "    --interior-colour C interior colour as RRGGBB (default from the palette)\n"
      "    --supersample N     average NxN samples per pixel (default 1)\n"
      "    --max-glitch G      percentage of glitches allowed (default 0.02)\n"
      "                        lower value gives better image at higher cost\n"
      "    --max-blob B        maximum pixels in glitched blob allowed (default 1)\n"
      "                        lower value gives better image at higher cost\n"
      "    --sharpness S       how sharp to make visible interior (default 0.01)\n"
      "                        lower value gives better image at higher cost\n"
      "    --timeout T         timeout after T seconds (default infinity)\n"
      "    --slice S           split calculations into 4^S blocks\n",
      stdout);
  // Printed separately because the limit comes from SLICE_MAX, while the blocks around it are
  // fixed text that fputs writes without interpreting percent signs.
  printf("                        valid range from 0 (default) to %d\n", SLICE_MAX);
  fputs(
      "    --format F          image file format: ppm (default) or png\n"
      "\n"
      "    --interactive       start in interactive mode (default)\n"
      "    --one-shot          render one image and exit\n"
      "    --tile N[xM]        render a large image as NxM tiles\n"
      "                        M defaults to N if it isn't specified\n"
      "                        final image size is (W*N)x(H*M)\n"
      "    --zoom F            render a zoom-in sequence of F frames\n"
      "                        can be combined with --tile\n"
      "    --zoom-start R      radius of the first zoom frame (default 128)\n"
      "    --zoom-rate K       zoom frames per halving of the radius (default 1)\n"
      "    --zoom-end          end the zoom at the view's radius; without --zoom F\n"
      "                        the frame count follows from the radii and the rate\n"
      "    --overhead          quit after startup without rendering anything\n"
      "                        might be useful for benchmarking\n"
      "\n"
      "    --output NAME       name files NAME_FRAME_ROW_COL.ppm (NAME may include\n"
      "                        a directory) instead of using a time stamp; a\n"
      "                        rerun skips images already complete, and\n"
      "                        never overwrites a file\n"
      "    --tiles LIST        with --tile, render only these tiles, counted\n"
      "                        from 0 in reading order (e.g. 5 or 0-7 or 0-3,9)\n"
      "    --frames LIST       with --zoom, render only these frames, from 0\n"
      "    --join              with --tile and --output, join the tiles of each\n"
      "                        frame into one image NAME_FRAME.ppm, row by row\n"
      "    --list-pieces       with --output, print the frame (and tile) of\n"
      "                        every image still to render, one per line\n"
      "    --jobs N            with --one-shot, render in N processes at once\n"
      "                        and join the pieces; 0 means one per core\n"
      "                        (scripts/farm.sh does this for --tile and --zoom)\n"
      "    --queue             with --output, render the pieces whose records\n"
      "                        arrive on standard input until it ends: \"FRAME\n"
      "                        TILE\" padded with spaces to 31 bytes and a\n"
      "                        newline, so that processes can share one pipe\n"
      "\n"
      "Only use at most one of: --interactive --one-shot (--tile --zoom)\n"
      "\n"
      "If a filename argument is given, it will be loaded to set the\n"
      "viewing parameters.\n"
      "    --entry NAME        in a parameter file of named entries, load NAME\n"
      "                        (default: the first entry of the Mandelbrot set)\n",
      stdout);
}

// Uses info messages, which are one step noisier than the default notice level.
void print_banner() {
  log_info("vastelorbium -- GPU-based Mandelbrot Set explorer\n");
  log_info("Copyright (C) 2026 the vastelorbium developers\n");
  log_info("This is free software, released under the GNU General Public License version 3 or later\n");
  log_info("Version %s\n", vastelorbium_version);
}

// Writes the bare version string and a newline to standard output, whatever the log level.
void print_version() { printf("%s\n", vastelorbium_version); }
