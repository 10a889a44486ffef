// parse_ppar: the corners and center-mag entries of fractal parameter files.
//
// Such files hold entries written as "Name { ... }", several a file, with
// keys indented and several to a line ("reset=2004 type=mandel maxiter=512"),
// ";" comments, and long values continued on the next line after a trailing
// backslash (even inside a number). The file is first turned into logical
// lines (comments gone, continuations joined), then cut into entries; a
// file without braces is one unnamed entry, which is how a bare list of
// keys reads. The entry read is the first one of the Mandelbrot set (type
// mandel or mandelfp, or no type at all), or the one the caller names.
//
// Within that entry the first matching key decides: an entry whose first
// corners are unusable is not rescued by later ones. The radius comes from
// the height alone (the width only places the centre).
#include "parse_ppar.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "logging.h"
#include "parse.h"
#include "utility.h"

namespace {

// One entry: its name and its body, a range of the logical text.
struct ppar_entry {
  std::string name;  // empty for a file without braces
  std::string_view body;
};

bool ppar_blank(char c) { return c == ' ' || c == '\t'; }

// Characters of a key name, as in "center-mag" or "3dmode".
bool ppar_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.';
}

std::string ppar_trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && ppar_blank(s[a])) ++a;
  while (b > a && ppar_blank(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// The file's logical lines, each ended by a newline: every physical line
// loses its ";" comment and trailing white space; one that then ends in a
// backslash continues with the next line, whose leading white space is
// dropped. One pass, so the cost is linear in the file whatever its layout.
std::string ppar_logical_text(const char *source) {
  std::string out;
  std::string text(source);
  char *cursor = &text[0];
  bool continuing = false;
  while (char *line = parse_line(&cursor)) {
    if (char *comment = strchr(line, ';')) *comment = 0;
    size_t n = strlen(line);
    while (n > 0 && (ppar_blank(line[n - 1]) || line[n - 1] == '\r')) --n;
    const char *start = line;
    if (continuing)
      while (start < line + n && ppar_blank(*start)) ++start;
    bool continues = start < line + n && line[n - 1] == '\\';
    out.append(start, (size_t) (line + n - start) - (continues ? 1 : 0));
    continuing = continues;
    if (!continuing) out += '\n';
  }
  return out;
}

// Cuts the logical text into "Name { ... }" entries; without any brace the
// whole file is one unnamed entry. An entry left open at the end of the
// file ends there. A name is what precedes its brace on the line (or
// follows the previous entry's closing brace).
std::vector<ppar_entry> ppar_entries(const std::string &text) {
  std::vector<ppar_entry> entries;
  bool braces = false;
  size_t name_start = 0, body_start = 0;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!open) {
      if (c == '\n') name_start = i + 1;
      if (c != '{') continue;
      braces = open = true;
      entries.push_back({ppar_trim(std::string_view(text).substr(name_start, i - name_start)), {}});
      body_start = i + 1;
    } else if (c == '}') {
      entries.back().body = std::string_view(text).substr(body_start, i - body_start);
      open = false;
      name_start = i + 1;
    }
  }
  if (open) entries.back().body = std::string_view(text).substr(body_start);
  if (!braces) entries.push_back({"", std::string_view(text)});
  return entries;
}

// The value of the first `key` (with its "=") in the entry that starts a
// line or follows white space. The value runs to the end of the line or to
// white space followed by the next "name=" word, so "type=mandel" and
// "corners=-2/1/-1.5/1.5 maxiter=512" give "mandel" and the corners alone.
bool ppar_value(const ppar_entry &entry, const char *key, std::string *value) {
  std::string_view body = entry.body;
  size_t n = strlen(key);
  for (size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) {
    if (at > 0 && !ppar_blank(body[at - 1]) && body[at - 1] != '\n') continue;
    size_t begin = at + n, end = begin;
    while (end < body.size() && body[end] != '\n') {
      if (!ppar_blank(body[end])) {
        ++end;
        continue;
      }
      size_t word = end;
      while (word < body.size() && ppar_blank(body[word])) ++word;
      size_t name = word;
      while (name < body.size() && ppar_key_char(body[name])) ++name;
      if (name > word && name < body.size() && body[name] == '=') break;
      end = word;
    }
    *value = ppar_trim(body.substr(begin, end - begin));
    return true;
  }
  return false;
}

// The entry's type as written; "" when it has none.
std::string ppar_type(const ppar_entry &entry) {
  std::string type;
  ppar_value(entry, "type=", &type);
  return type;
}

bool ppar_is_mandelbrot(const ppar_entry &entry) {
  std::string type = ppar_type(entry);
  return type.empty() || strcasecmp(type.c_str(), "mandel") == 0 ||
         strcasecmp(type.c_str(), "mandelfp") == 0;
}

// "entry NAME" for messages, or "the file" for a file without braces.
std::string ppar_entry_label(const ppar_entry &entry) {
  if (entry.name.empty()) return "the parameter file";
  return "entry " + parse_printable(entry.name.c_str());
}

// The entry to read: the named one, or else the first of the Mandelbrot
// set. Null when there is none, with the reason in `why`; with `log` the
// entries passed over are named at INFO level.
const ppar_entry *ppar_select(const std::vector<ppar_entry> &entries, const char *wanted,
                              bool log, std::string &why) {
  if (wanted) {
    std::string names;
    int listed = 0;
    for (const ppar_entry &e : entries) {
      if (strcasecmp(e.name.c_str(), wanted) == 0) {
        if (ppar_is_mandelbrot(e)) return &e;
        why = ppar_entry_label(e) + " is of type " + parse_printable(ppar_type(e).c_str()) +
              ", not the Mandelbrot set (mandel or mandelfp)";
        return nullptr;
      }
      // A message lists a handful; a file of thousands would flood the log.
      if (!e.name.empty() && ++listed <= 8)
        names += (names.empty() ? "" : ", ") + parse_printable(e.name.c_str());
    }
    if (listed > 8) names += ", ...";
    // Only a file of named entries can say which names it has.
    if (!names.empty())
      why = "no entry named " + parse_printable(wanted) + "; the entries are: " + names;
    return nullptr;
  }
  std::string others;
  int count = 0;
  for (const ppar_entry &e : entries) {
    if (ppar_is_mandelbrot(e)) return &e;
    std::string type = parse_printable(ppar_type(e).c_str());
    if (log)
      log_info("skipping parameter entry %s: type %s is not the Mandelbrot set\n",
               parse_printable(e.name.c_str()).c_str(), type.c_str());
    if (++count <= 8) others += (others.empty() ? "" : ", ") + parse_printable(e.name.c_str()) + " (" + type + ")";
  }
  if (count > 8) others += ", ...";
  if (count)
    why = "the parameter file holds only other fractal types than the Mandelbrot set "
          "(mandel or mandelfp): " + others;
  return nullptr;
}

// Cuts the next field off the cursor, treating a run of slashes as one
// separator; null when no field is left.
char *ppar_next_field(char **cursor) {
  if (!*cursor) return nullptr;
  char *p = *cursor + strspn(*cursor, "/");
  if (!*p) {
    *cursor = nullptr;
    return nullptr;
  }
  char *end = p + strcspn(p, "/");
  if (*end) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return p;
}

// True when a and b differ by more than a billionth of `scale`: corners
// written from the same numbers agree far closer than that.
bool ppar_differ(const mpfr_t a, const mpfr_t b, const mpfr_t scale) {
  mpfr_temp d(mpfr_get_prec(a)), s(53);
  mpfr_sub(d, a, b, MPFR_RNDN);
  mpfr_abs(d, d, MPFR_RNDN);
  mpfr_abs(s, scale, MPFR_RNDN);
  mpfr_mul_d(s, s, 1e-9, MPFR_RNDN);
  return mpfr_cmp(d, s) > 0;
}

// Reads the selected entry's corners; false when it has none or they are
// unusable.
bool ppar_read_corners(const ppar_entry &entry, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  std::string value;
  if (!ppar_value(entry, "corners=", &value)) return false;
  log_debug("parse_ppar: corners = %s\n", value.c_str());
  char *cursor = &value[0];
  char *sxmin = ppar_next_field(&cursor);
  char *sxmax = ppar_next_field(&cursor);
  char *symin = ppar_next_field(&cursor);
  char *symax = ppar_next_field(&cursor);
  char *sx3 = ppar_next_field(&cursor);
  char *sy3 = ppar_next_field(&cursor);
  // All four corners are needed.
  if (!symax) return false;
  log_debug("parse_ppar: sxmin = %s ; sxmax = %s ; symin = %s ; symax = %s\n",
            sxmin, sxmax, symin, symax);
  mpfr_temp xmin(256), xmax(256), ymin(256), ymax(256), dx(256), dy(256);
  parse_number(xmin, sxmin);
  parse_number(xmax, sxmax);
  parse_number(ymin, symin);
  parse_number(ymax, symax);
  log_debug("parse_ppar: xmin = %Re\n", (mpfr_ptr) xmin);
  log_debug("parse_ppar: xmax = %Re\n", (mpfr_ptr) xmax);
  log_debug("parse_ppar: ymin = %Re\n", (mpfr_ptr) ymin);
  log_debug("parse_ppar: ymax = %Re\n", (mpfr_ptr) ymax);
  mpfr_sub(dx, xmax, xmin, MPFR_RNDN);
  mpfr_sub(dy, ymax, ymin, MPFR_RNDN);
  log_debug("parse_ppar: dx = %Re\n", (mpfr_ptr) dx);
  log_debug("parse_ppar: dy = %Re\n", (mpfr_ptr) dy);
  // The fifth and sixth values are the bottom-left corner, which sits at
  // (xmin, ymin) unless the picture is rotated or skewed.
  if (sy3) {
    mpfr_temp x3(256), y3(256);
    parse_number(x3, sx3);
    parse_number(y3, sy3);
    if (ppar_differ(x3, xmin, dx) || ppar_differ(y3, ymin, dy))
      log_warn("%s: the third corner %s/%s shows a rotated or skewed view; "
               "loading it unrotated\n",
               ppar_entry_label(entry).c_str(), parse_printable(sx3).c_str(),
               parse_printable(sy3).c_str());
  }
  mpfr_div_2ui(dx, dx, 1, MPFR_RNDN);
  mpfr_div_2ui(dy, dy, 1, MPFR_RNDN);
  mpfr_set_prec(cz, 53);
  mpfr_abs(cz, dy, MPFR_RNDN);
  log_debug("parse_ppar: radius = cz = %Re\n", cz);
  if (!radius_is_valid(cz)) return false;
  mpfr_prec_t p = precision_for_radius(cz);
  if (p > parse_precision_max) return false;
  mpfr_set_prec(cy, p);
  mpfr_add(cy, ymin, dy, MPFR_RNDN);
  log_debug("parse_ppar: cy = %Re\n", cy);
  mpfr_set_prec(cx, p);
  mpfr_add(cx, xmin, dx, MPFR_RNDN);
  log_debug("parse_ppar: cx = %Re\n", cx);
  return true;
}

// Reads the selected entry's centre and magnification; false when it has
// none or they are unusable.
bool ppar_read_center(const ppar_entry &entry, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  std::string value;
  if (!ppar_value(entry, "center-mag=", &value)) return false;
  log_debug("parse_ppar1: center-mag = %s\n", value.c_str());
  char *cursor = &value[0];
  char *sx = parse_separator(&cursor, '/');
  char *sy = parse_separator(&cursor, '/');
  char *sz = cursor;  // the rest
  if (!sx || !sy || !sz) return false;
  log_debug("parse_ppar1: sx = %s\n", sx);
  log_debug("parse_ppar1: sy = %s\n", sy);
  log_debug("parse_ppar1: sz = %s\n", sz);
  if (char *extra = strchr(sz, '/')) {
    log_debug("parse_ppar1: warning unsupported extra fields in center-mag: %s\n", extra);
    *extra = 0;
    // The classic extra fields: x-magnification, rotation in degrees, skew
    // in degrees. Only a picture neither rotated nor skewed is what the
    // centre and magnification alone describe.
    char *fields = extra + 1;
    parse_separator(&fields, '/');  // x-magnification: a stretch, not a turn
    char *rotation = parse_separator(&fields, '/');
    char *skew = parse_separator(&fields, '/');
    double r = rotation ? strtod(rotation, nullptr) : 0, s = skew ? strtod(skew, nullptr) : 0;
    if (r != 0 || s != 0)
      log_warn("%s: center-mag rotation %s and skew %s are not supported; "
               "loading the view unrotated\n",
               ppar_entry_label(entry).c_str(), parse_printable(rotation ? rotation : "0").c_str(),
               parse_printable(skew ? skew : "0").c_str());
  }
  mpfr_set_prec(cz, 53);
  parse_number(cz, sz);
  mpfr_ui_div(cz, 1, cz, MPFR_RNDN);
  if (!radius_is_valid(cz)) return false;
  if (!parse_center(cx, cy, sx, sy, cz)) return false;
  log_debug("parse_ppar1: cx = %Re\n", cx);
  log_debug("parse_ppar1: cy = %Re\n", cy);
  log_debug("parse_ppar1: cz = %Re\n", cz);
  return true;
}

// The shared start of both readers: the entry to read, or null.
const ppar_entry *ppar_begin(const char *source, const parse_request &request, bool log,
                             std::string &why, std::string &text,
                             std::vector<ppar_entry> &entries) {
  text = ppar_logical_text(source);
  entries = ppar_entries(text);
  return ppar_select(entries, request.entry, log, why);
}

}  // namespace

bool parse_ppar_corners_request(const char *source, int length, const parse_request &request,
                                std::string &why, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  (void) length;
  std::string text;
  std::vector<ppar_entry> entries;
  // The corners reader comes first in the dispatch, so it alone names the
  // entries it passes over; the center-mag reader would repeat them.
  const ppar_entry *entry = ppar_begin(source, request, true, why, text, entries);
  return entry && ppar_read_corners(*entry, cx, cy, cz);
}

bool parse_ppar_center_request(const char *source, int length, const parse_request &request,
                               std::string &why, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  (void) length;
  std::string text;
  std::vector<ppar_entry> entries;
  const ppar_entry *entry = ppar_begin(source, request, false, why, text, entries);
  if (!entry) return false;
  if (ppar_read_center(*entry, cx, cy, cz)) return true;
  // An entry that states its type is plainly a parameter entry: say what
  // it lacks. Anything else may be some other format's file.
  std::string unused;
  if (!ppar_value(*entry, "corners=", &unused) && !ppar_value(*entry, "center-mag=", &unused) &&
      !ppar_type(*entry).empty())
    why = ppar_entry_label(*entry) + " has neither corners= nor center-mag=";
  return false;
}

bool parse_ppar_has_entry(const char *source, const char *name) {
  std::string text = ppar_logical_text(source);
  for (const ppar_entry &e : ppar_entries(text))
    if (!e.name.empty() && strcasecmp(e.name.c_str(), name) == 0) return true;
  return false;
}

bool parse_ppar_corners(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  std::string why;
  return parse_ppar_corners_request(source, length, parse_request(), why, cx, cy, cz);
}

bool parse_ppar_center(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  std::string why;
  return parse_ppar_center_request(source, length, parse_request(), why, cx, cy, cz);
}
