// interact: the global interactive view and the actions that change it.
#include "interact.h"

#include <cmath>

#include "logging.h"
#include "utility.h"

struct interact interact;

void interact_begin(int w, int h, const mpfr_t cx, const mpfr_t cy, const mpfr_t r,
                    double weight, bool show_glitches) {
  interact = {};
  interact.width = w;
  interact.height = h;
  interact.weight = weight;
  interact.show_glitches = show_glitches;
  mpfr_init2(interact.centerx, mpfr_get_prec(cx));
  mpfr_init2(interact.centery, mpfr_get_prec(cy));
  mpfr_init2(interact.radius, mpfr_get_prec(r));
  mpfr_set(interact.centerx, cx, MPFR_RNDN);
  mpfr_set(interact.centery, cy, MPFR_RNDN);
  mpfr_set(interact.radius, r, MPFR_RNDN);
}

void interact_end() {
  mpfr_clears(interact.centerx, interact.centery, interact.radius, (mpfr_ptr) nullptr);
}

void interact_reset() {
  interact.quit = false;
  interact.save_screenshot = false;
  interact.updated = false;
}

// Bits the centre needs so that neighbouring pixels stay apart at the
// current radius, never fewer than a double has.
static mpfr_prec_t interact_center_precision() {
  return max(53, pxbits(interact.radius, interact.height));
}

// Step size of an action: shift is 5 times, control 10 times, both 50 times.
static double interact_factor(bool shift, bool ctrl) {
  return (shift ? 5.0 : 1.0) * (ctrl ? 10.0 : 1.0);
}

// The view before an action, to go back to when the action would take the
// view beyond what a render can hold.
struct interact_saved {
  mpfr_temp x, y, r;
  interact_saved()
      : x(mpfr_get_prec(interact.centerx)),
        y(mpfr_get_prec(interact.centery)),
        r(mpfr_get_prec(interact.radius)) {
    mpfr_set(x, interact.centerx, MPFR_RNDN);
    mpfr_set(y, interact.centery, MPFR_RNDN);
    mpfr_set(r, interact.radius, MPFR_RNDN);
  }
};

// Keeps the changed view when a render can hold it (and marks it updated);
// otherwise puts the saved view back.
static void interact_accept(const interact_saved &old) {
  if (view_is_representable(interact.centerx, interact.centery, interact.radius, interact.width,
                            interact.height)) {
    interact.updated = true;
    return;
  }
  log_warn("view would reach beyond %g: not changed\n", VIEW_COORDINATE_MAX);
  utility_copy(interact.centerx, old.x);
  utility_copy(interact.centery, old.y);
  mpfr_set(interact.radius, old.r, MPFR_RNDN);
}

void interact_zoom_about(const mpfr_t x, const mpfr_t y, double z) {
  interact_saved old;
  double g = std::pow(0.7071067811865476, z);
  mpfr_mul_d(interact.radius, interact.radius, g, MPFR_RNDN);
  mpfr_prec_t p = interact_center_precision();
  // The new centre is x + (centre - x) * g, so that (x, y) keeps its place
  // on the screen. The difference is scaled, rather than adding x * (1 - g)
  // to centre * g: in a deep view the double 1 - g is off by far more than a
  // pixel, and zooming about the centre leaves it exactly in place. The
  // difference is taken before the centre is cut to the new precision,
  // because zooming out scales that rounding by g (2^25 for a 50-step zoom).
  mpfr_temp tx(p), ty(p);
  mpfr_sub(tx, interact.centerx, x, MPFR_RNDN);
  mpfr_sub(ty, interact.centery, y, MPFR_RNDN);
  mpfr_mul_d(tx, tx, g, MPFR_RNDN);
  mpfr_mul_d(ty, ty, g, MPFR_RNDN);
  mpfr_prec_round(interact.centerx, p, MPFR_RNDN);
  mpfr_prec_round(interact.centery, p, MPFR_RNDN);
  mpfr_add(interact.centerx, x, tx, MPFR_RNDN);
  mpfr_add(interact.centery, y, ty, MPFR_RNDN);
  interact_accept(old);
}

void interact_center(const mpfr_t x, const mpfr_t y) {
  interact_saved old;
  mpfr_prec_t p = interact_center_precision();
  mpfr_set_prec(interact.centerx, p);
  mpfr_set_prec(interact.centery, p);
  mpfr_set(interact.centerx, x, MPFR_RNDN);
  mpfr_set(interact.centery, y, MPFR_RNDN);
  interact_accept(old);
}

// Sets (vx, vy) to the point under window position (x, y).
static void interact_point(mpfr_t vx, mpfr_t vy, double x, double y) {
  pixel_coordinate(vx, vy, interact.width, interact.height, interact.centerx,
                   interact.centery, interact.radius, x, y);
}

void interact_translate(double dx, double dy) {
  mpfr_temp vx(53), vy(53);
  interact_point(vx, vy, interact.width * 0.5 + dx, interact.height * 0.5 + dy);
  interact_center(vx, vy);
}

void interact_mouse(enum button b, double x, double y, bool shift, bool ctrl) {
  double f = interact_factor(shift, ctrl);
  mpfr_temp vx(53), vy(53);
  interact_point(vx, vy, x, y);
  switch (b) {
    case b_left:
    case b_up:
      interact_zoom_about(vx, vy, f);
      break;
    case b_right:
    case b_down:
      interact_zoom_about(vx, vy, -f);
      break;
    case b_middle:
      interact_center(vx, vy);
      break;
  }
}

// Zooms about the current centre; the centre is copied first because the
// zoom changes its precision and value in place.
static void interact_zoom_center(double z) {
  mpfr_temp x(mpfr_get_prec(interact.centerx)), y(mpfr_get_prec(interact.centery));
  mpfr_set(x, interact.centerx, MPFR_RNDN);
  mpfr_set(y, interact.centery, MPFR_RNDN);
  interact_zoom_about(x, y, z);
}

void interact_keyboard(enum key k, bool shift, bool ctrl) {
  double f = interact_factor(shift, ctrl);
  switch (k) {
    case k_quit:
      interact.quit = true;
      break;
    case k_palette:
      // The poll knows the palettes and reports the one chosen.
      interact.palette += shift ? -1 : 1;
      break;
    case k_show_glitches:
      interact.show_glitches = !interact.show_glitches;
      log_notice("show glitches: %s\n", interact.show_glitches ? "yes" : "no");
      break;
    case k_zoom_in:
      interact_zoom_center(f);
      break;
    case k_zoom_out:
      interact_zoom_center(-f);
      break;
    case k_save_screenshot:
      interact.save_screenshot = true;
      break;
    case k_weight_0:
    case k_weight_1:
    case k_weight_2:
    case k_weight_3:
    case k_weight_4:
    case k_weight_5:
    case k_weight_6:
    case k_weight_7:
    case k_weight_8:
    case k_weight_9: {
      // Key 0 gives 5; keys 1 to 9 run from -4 to 4.
      int digit = k - k_weight_0;
      interact.weight = digit == 0 ? 5.0 : digit - 5.0;
      break;
    }
    case k_left:
      interact_translate(-10 * f, 0);
      break;
    case k_right:
      interact_translate(10 * f, 0);
      break;
    case k_up:
      interact_translate(0, -10 * f);
      break;
    case k_down:
      interact_translate(0, 10 * f);
      break;
  }
}
