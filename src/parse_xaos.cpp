// parse_xaos: XaoS position files. They are small scripts of forms such as
// "(initstate)", "(formula 'mandel)" and "(view X Y W H)", with ";"
// comments and quoted strings. The forms are read in order, so the state
// at the last view (its formula, Julia switch, plane and rotation) is the
// one its user saw; "(initstate)" returns to the defaults.
//
// XaoS shows the imaginary axis downward, so its centre X + Y i is the
// picture that the centre X - Y i shows here. W x H is the rectangle it
// keeps in sight, whatever the window's shape: the radius (half the
// height) is chosen so that all of it fits the picture being rendered.
#include "parse_xaos.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logging.h"
#include "parse.h"
#include "utility.h"

namespace {

// What the forms read so far have set.
struct xaos_state {
  std::string formula = "mandel";
  bool julia = false;
  std::string plane = "0";
  std::string angle = "0";
};

bool xaos_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The form's arguments as one trimmed text, a leading quote of a symbol
// ('mandel) dropped.
std::string xaos_argument(const char *begin, const char *end) {
  while (begin < end && xaos_blank(*begin)) ++begin;
  while (end > begin && xaos_blank(end[-1])) --end;
  if (begin < end && *begin == '\'') ++begin;
  return std::string(begin, (size_t) (end - begin));
}

// Reads exactly four numbers separated by white space; false otherwise.
bool xaos_view_numbers(const std::string &args, std::string numbers[4]) {
  const char *p = args.c_str();
  for (int k = 0; k < 4; ++k) {
    while (xaos_blank(*p)) ++p;
    char *end = nullptr;
    mpfr_temp x(53);
    mpfr_strtofr(x, p, &end, 10, MPFR_RNDN);
    if (end == p || !mpfr_number_p(x)) return false;
    numbers[k].assign(p, (size_t) (end - p));
    p = end;
  }
  while (xaos_blank(*p)) ++p;
  return *p == 0;
}

// True when the number text reads as zero.
bool xaos_is_zero(const std::string &text) {
  mpfr_temp x(53);
  parse_number(x, text.c_str());
  return mpfr_zero_p(x);
}

}  // namespace

bool parse_xaos_request(const char *source, int length, const parse_request &request,
                        std::string &why, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  (void) length;
  xaos_state state, at_view;
  std::string view[4];
  bool found = false;
  // One pass over the text: each form is read up to its closing
  // parenthesis and never looked at again.
  const char *p = source;
  while (*p) {
    if (*p == ';') {
      while (*p && *p != '\n') ++p;
      continue;
    }
    if (*p == '"') {
      for (++p; *p && *p != '"'; ++p)
        if (*p == '\\' && p[1]) ++p;
      if (*p) ++p;
      continue;
    }
    if (*p != '(') {
      ++p;
      continue;
    }
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    const char *name = p;
    while (*p && (isalnum((unsigned char) *p) || *p == '_' || *p == '-')) ++p;
    std::string command(name, (size_t) (p - name));
    const char *args = p;
    // The form ends at the first parenthesis outside a string.
    while (*p && *p != ')' && *p != '(') {
      if (*p == '"') {
        for (++p; *p && *p != '"'; ++p)
          if (*p == '\\' && p[1]) ++p;
        if (!*p) break;
      }
      ++p;
    }
    if (*p != ')') continue;  // unclosed or nested: read on from here
    std::string arg = xaos_argument(args, p);
    ++p;
    if (command == "initstate") {
      state = xaos_state();
    } else if (command == "formula") {
      state.formula = arg;
    } else if (command == "julia") {
      state.julia = arg == "#t";
    } else if (command == "plane") {
      state.plane = arg;
    } else if (command == "angle") {
      state.angle = arg;
    } else if (command == "view") {
      std::string numbers[4];
      if (xaos_view_numbers(arg, numbers)) {
        for (int k = 0; k < 4; ++k) view[k] = numbers[k];
        at_view = state;
        found = true;
      }
    }
  }
  if (!found) return false;
  log_debug("parse_xaos: view %s %s %s %s\n", view[0].c_str(), view[1].c_str(),
            view[2].c_str(), view[3].c_str());
  if (at_view.formula != "mandel") {
    why = "the XaoS position file shows the formula '" + parse_printable(at_view.formula.c_str()) +
          ", not the Mandelbrot set ('mandel)";
    return false;
  }
  if (at_view.julia) {
    why = "the XaoS position file shows a Julia set ((julia #t)), not the Mandelbrot set";
    return false;
  }
  if (!xaos_is_zero(at_view.plane)) {
    why = "the XaoS position file shows plane " + parse_printable(at_view.plane.c_str()) +
          "; only the ordinary plane (0) can be loaded";
    return false;
  }
  mpfr_temp w(53), h(53);
  parse_number(w, view[2].c_str());
  parse_number(h, view[3].c_str());
  // Half the height, or half the width over the aspect when the rectangle
  // is wider than the picture.
  mpfr_set_prec(cz, 53);
  mpfr_div_d(w, w, 2 * request.aspect, MPFR_RNDN);
  mpfr_div_2ui(h, h, 1, MPFR_RNDN);
  mpfr_max(cz, w, h, MPFR_RNDN);
  if (!radius_is_valid(cz)) return false;
  if (!parse_center(cx, cy, view[0].c_str(), view[1].c_str(), cz)) return false;
  mpfr_neg(cy, cy, MPFR_RNDN);
  if (!xaos_is_zero(at_view.angle))
    log_warn("the XaoS position is rotated by %s degrees; loading it unrotated\n",
             parse_printable(at_view.angle.c_str()).c_str());
  return true;
}

bool parse_xaos(const char *source, int length, mpfr_t cx, mpfr_t cy, mpfr_t cz) {
  std::string why;
  return parse_xaos_request(source, length, parse_request(), why, cx, cy, cz);
}
