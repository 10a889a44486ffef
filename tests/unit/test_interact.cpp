// Interactive controls: zooming about the pointer, recentring, panning, the
// precision of the centre, the weight keys and the request flags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "capture_log.h"
#include "interact.h"
#include "utility.h"

namespace {

// Starts the interactive record for a 1280 x 720 window.
class interact_test : public ::testing::Test {
 protected:
  void begin(const char *cx, const char *cy, const char *r, mpfr_prec_t prec = 53,
             int w = 1280, int h = 720) {
    mpfr_temp x(prec), y(prec), rr(53);
    mpfr_set_str(x, cx, 10, MPFR_RNDN);
    mpfr_set_str(y, cy, 10, MPFR_RNDN);
    mpfr_set_str(rr, r, 10, MPFR_RNDN);
    interact_begin(w, h, x, y, rr, 0.0, false);
    begun = true;
  }
  void SetUp() override { begin("-0.75", "0", "2"); }
  void TearDown() override {
    if (begun) interact_end();
  }
  // Restarts with another view.
  void restart(const char *cx, const char *cy, const char *r, mpfr_prec_t prec = 53) {
    interact_end();
    begin(cx, cy, r, prec);
  }
  double cx() const { return mpfr_get_d(interact.centerx, MPFR_RNDN); }
  double cy() const { return mpfr_get_d(interact.centery, MPFR_RNDN); }
  double r() const { return mpfr_get_d(interact.radius, MPFR_RNDN); }
  bool begun = false;
};

// The point under window position (x, y) of the current view, at high precision.
struct point {
  mpfr_temp x{53}, y{53};
  point(double px, double py) {
    pixel_coordinate(x, y, interact.width, interact.height, interact.centerx, interact.centery,
                     interact.radius, px, py);
  }
};

// Distance between two points in pixels of the current view.
double pixels_apart(const point &a, const point &b) {
  mpfr_temp dx(400), dy(400);
  mpfr_sub(dx, a.x, b.x, MPFR_RNDN);
  mpfr_sub(dy, a.y, b.y, MPFR_RNDN);
  mpfr_div(dx, dx, interact.radius, MPFR_RNDN);
  mpfr_div(dy, dy, interact.radius, MPFR_RNDN);
  return std::hypot(mpfr_get_d(dx, MPFR_RNDN), mpfr_get_d(dy, MPFR_RNDN)) * interact.height / 2;
}

TEST_F(interact_test, begin_fills_the_record) {
  restart("0.25", "-0.5", "1e-20", 90);
  EXPECT_EQ(interact.width, 1280);
  EXPECT_EQ(interact.height, 720);
  EXPECT_EQ(mpfr_get_prec(interact.centerx), 90);
  EXPECT_EQ(mpfr_get_prec(interact.radius), 53);
  EXPECT_EQ(cx(), 0.25);
  EXPECT_EQ(cy(), -0.5);
  EXPECT_EQ(r(), 1e-20);
  EXPECT_FALSE(interact.updated || interact.quit || interact.save_screenshot || interact.show_glitches);
}

TEST_F(interact_test, page_keys_zoom_about_the_unchanged_centre) {
  const double s = 0.7071067811865476;
  const struct {
    enum key k;
    bool shift, ctrl;
    double radius;
  } cases[] = {
      {k_zoom_in, false, false, std::sqrt(2.0)},
      {k_zoom_in, true, false, 2 * std::pow(s, 5)},  // about 0.3536
      {k_zoom_in, false, true, 2.0 / 32},
      {k_zoom_in, true, true, 2.0 / 33554432},       // 2 / 2^25
      {k_zoom_out, false, false, 2 * std::sqrt(2.0)},
      {k_zoom_out, true, true, 2.0 * 33554432},
  };
  for (const auto &c : cases) {
    for (const char *centre : {"-0.75", "0.3", "-1.7548776662466927"}) {
      restart(centre, "0.1", "2");
      mpfr_temp x0(53), y0(53);
      mpfr_set(x0, interact.centerx, MPFR_RNDN);
      mpfr_set(y0, interact.centery, MPFR_RNDN);
      interact_keyboard(c.k, c.shift, c.ctrl);
      EXPECT_NEAR(r() / c.radius, 1.0, 1e-12) << c.k << c.shift << c.ctrl;
      EXPECT_TRUE(mpfr_equal_p(interact.centerx, x0)) << centre << " " << c.shift << c.ctrl;
      EXPECT_TRUE(mpfr_equal_p(interact.centery, y0)) << centre << " " << c.shift << c.ctrl;
      EXPECT_TRUE(interact.updated);
    }
  }
}

TEST_F(interact_test, click_keeps_the_clicked_point_under_the_pointer) {
  const struct {
    double x, y;
  } places[] = {{0, 0}, {1279.5, 719.5}, {0, 719}, {1000.25, 17.75}, {640, 360}};
  // Deep views keep the centre only at the bits the radius needs, a quarter
  // pixel apart, so the clicked point may move by a rounding of that.
  const struct {
    const char *cx, *cy, *r;
    mpfr_prec_t prec;
    double tolerance;  // pixels
  } views[] = {
      {"-0.75", "0", "2", 53, 1e-6},
      {"-1.74995768370609350360221450607069970727110579726252077930242837820286008082972804887218672784431700831100544507655659531379747541999999995",
       "0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       "1e-120", 420, 0.25},
  };
  for (const auto &v : views)
    for (const auto &p : places)
      for (int mods = 0; mods < 4; ++mods)
        for (enum button b : {b_left, b_up, b_right, b_down}) {
          const bool shift = mods & 1, ctrl = mods & 2;
          restart(v.cx, v.cy, v.r, v.prec);
          point before(p.x, p.y);
          interact_mouse(b, p.x, p.y, shift, ctrl);
          point after(p.x, p.y);
          EXPECT_LT(pixels_apart(before, after), v.tolerance)
              << v.r << " at " << p.x << "," << p.y << " button " << b << " shift " << shift
              << " ctrl " << ctrl;
          double expect = (b == b_left || b == b_up ? 1.0 : -1.0) * (shift ? 5 : 1) * (ctrl ? 10 : 1);
          // Each step is a factor of sqrt 2 in the radius.
          EXPECT_NEAR(std::log2(r() / std::strtod(v.r, nullptr)), -expect / 2, 1e-9);
        }
}

TEST_F(interact_test, right_click_undoes_left_click) {
  for (bool ctrl : {false, true}) {
    restart("-0.75", "0.2", "2");
    mpfr_temp x0(53), y0(53);
    mpfr_set(x0, interact.centerx, MPFR_RNDN);
    mpfr_set(y0, interact.centery, MPFR_RNDN);
    interact_mouse(b_left, 100, 600, false, ctrl);
    EXPECT_GT(std::fabs(cx() - mpfr_get_d(x0, MPFR_RNDN)), 0.1);
    interact_mouse(b_right, 100, 600, false, ctrl);
    EXPECT_NEAR(r(), 2.0, 2e-14);
    EXPECT_NEAR(cx(), -0.75, 1e-13);
    EXPECT_NEAR(cy(), 0.2, 1e-13);
  }
}

TEST_F(interact_test, middle_click_recentres_without_zooming) {
  point target(1000, 100);
  mpfr_temp r0(53);
  mpfr_set(r0, interact.radius, MPFR_RNDN);
  interact_mouse(b_middle, 1000, 100, true, true);
  EXPECT_TRUE(mpfr_equal_p(interact.radius, r0));
  EXPECT_TRUE(mpfr_equal_p(interact.centerx, target.x));
  EXPECT_TRUE(mpfr_equal_p(interact.centery, target.y));
  // (1000, 100) is 360 px right of and 260 px above the centre; 180 px per unit.
  EXPECT_NEAR(cx(), -0.75 + 360.0 / 180, 1e-15);
  EXPECT_NEAR(cy(), 260.0 / 180, 1e-15);
  EXPECT_TRUE(interact.updated);
}

TEST_F(interact_test, arrow_keys_pan_ten_pixels_a_step) {
  const double px = 4.0 / 720;  // one pixel at radius 2 in a 720-pixel window
  const struct {
    enum key k;
    bool shift, ctrl;
    double dx, dy;  // in pixels of the plane, imaginary upward
  } cases[] = {
      {k_up, false, false, 0, 10},   {k_up, false, true, 0, 100}, {k_up, true, false, 0, 50},
      {k_down, false, false, 0, -10}, {k_left, false, false, -10, 0},
      {k_right, true, true, 500, 0},
  };
  for (const auto &c : cases) {
    restart("-0.75", "0", "2");
    interact_keyboard(c.k, c.shift, c.ctrl);
    EXPECT_NEAR(cx(), -0.75 + c.dx * px, 1e-15) << c.k << c.shift << c.ctrl;
    EXPECT_NEAR(cy(), c.dy * px, 1e-15) << c.k << c.shift << c.ctrl;
    EXPECT_EQ(r(), 2.0);
    EXPECT_TRUE(interact.updated);
  }
}

TEST_F(interact_test, centre_precision_follows_the_radius) {
  // Radius 1.5 * 2^-50 zoomed in once is about 1.06 * 2^-50: 10 + 2 + 50 bits.
  restart("-0.75", "0", "1.3322676295501878e-15");
  interact_keyboard(k_zoom_in, false, false);
  EXPECT_EQ(mpfr_get_prec(interact.centerx), 62);
  EXPECT_EQ(mpfr_get_prec(interact.centery), 62);
  EXPECT_EQ(mpfr_get_prec(interact.radius), 53);  // the radius keeps its precision

  // Recentring at exactly 2^-50 gives the same.
  restart("-0.75", "0", "8.8817841970012523e-16");
  interact_mouse(b_middle, 10, 10, false, false);
  EXPECT_EQ(mpfr_get_prec(interact.centerx), 62);

  // Shallow views keep a double's 53 bits, and zooming out lowers a high
  // precision again while keeping the value (rounded).
  restart("-0.75", "0", "2");
  interact_keyboard(k_zoom_in, false, false);
  EXPECT_EQ(mpfr_get_prec(interact.centerx), 53);
  restart("-0.75", "0.1", "2", 200);
  interact_keyboard(k_zoom_out, false, false);
  EXPECT_EQ(mpfr_get_prec(interact.centerx), 53);
  EXPECT_EQ(mpfr_get_prec(interact.centery), 53);
  EXPECT_EQ(cy(), 0.1);
}

TEST_F(interact_test, glitch_key_toggles_and_tells) {
  mpfr_temp x0(53);
  mpfr_set(x0, interact.centerx, MPFR_RNDN);
  capture_log log;
  interact_keyboard(k_show_glitches, false, false);
  EXPECT_TRUE(interact.show_glitches);
  interact_keyboard(k_show_glitches, true, true);
  EXPECT_FALSE(interact.show_glitches);
  EXPECT_EQ(log.text(), "NOTICE\tshow glitches: yes\nNOTICE\tshow glitches: no\n");
  EXPECT_FALSE(interact.updated);
  EXPECT_TRUE(mpfr_equal_p(interact.centerx, x0));
  EXPECT_EQ(r(), 2.0);
}

TEST_F(interact_test, weight_keys) {
  const double weights[10] = {5, -4, -3, -2, -1, 0, 1, 2, 3, 4};
  for (int d = 0; d < 10; ++d)
    for (bool mod : {false, true}) {
      interact.weight = 99;
      interact_keyboard((enum key) (k_weight_0 + d), mod, mod);
      EXPECT_EQ(interact.weight, weights[d]) << "key " << d << " mod " << mod;
    }
  EXPECT_FALSE(interact.updated);
}

TEST_F(interact_test, request_flags_last_until_reset) {
  interact_keyboard(k_save_screenshot, true, false);
  EXPECT_TRUE(interact.save_screenshot);
  EXPECT_FALSE(interact.quit);
  interact_keyboard(k_quit, false, true);
  interact_keyboard(k_right, false, false);
  interact_keyboard(k_weight_3, false, false);
  EXPECT_TRUE(interact.quit && interact.save_screenshot && interact.updated);
  double x = cx();
  interact_reset();
  EXPECT_FALSE(interact.quit || interact.save_screenshot || interact.updated);
  // The view and the colouring settings persist.
  EXPECT_EQ(cx(), x);
  EXPECT_EQ(interact.weight, -2.0);
}

// Zooming out or panning can never take the view beyond what a render can
// hold: the action that would is refused with a warning, and the view
// stays as it was.
TEST_F(interact_test, view_stays_within_the_renderable_range) {
  capture_log log(LOG_WARN);
  for (int k = 0; k < 400; ++k) interact_keyboard(k_zoom_out, false, false);
  EXPECT_TRUE(view_is_representable(interact.centerx, interact.centery, interact.radius,
                                    interact.width, interact.height));
  // Steps of a square root of 2 end within one step of the widest view.
  EXPECT_GT(r(), 1e38 / (1280.0 / 720.0) / std::sqrt(2.0)) << "zooming out goes on up to the limit";
  double radius = r(), y = cy();
  interact_reset();
  interact_keyboard(k_zoom_out, true, true);
  EXPECT_FALSE(interact.updated);
  EXPECT_EQ(r(), radius);
  for (int k = 0; k < 40; ++k) interact_keyboard(k_right, true, true);
  EXPECT_TRUE(view_is_representable(interact.centerx, interact.centery, interact.radius,
                                    interact.width, interact.height));
  EXPECT_EQ(cy(), y);
  EXPECT_NE(log.text().find("WARN\tview would reach beyond 1e+38: not changed\n"), std::string::npos);
}

TEST(utility, view_is_representable_table) {
  struct range_case {
    const char *x, *y, *r;
    int width, height;
    bool fits;
  };
  const range_case cases[] = {
      {"-0.75", "0", "2", 1280, 720, true},
      {"0", "0", "5e37", 1280, 720, true},
      {"0", "0", "5.7e37", 1280, 720, false},  // the corners reach 1.01e38
      {"0", "0", "5.7e37", 720, 720, true},    // a square image does not
      {"0", "0", "1e38", 1, 1, true},
      {"0", "0", "1.0000001e38", 1, 1, false},
      {"-1e38", "0", "1e-10", 64, 36, false},
      {"0", "9.9e37", "1e36", 64, 36, true},
      {"0", "9.9e37", "2e36", 64, 36, false},
      {"0", "0", "1e300", 64, 36, false},
  };
  for (const range_case &c : cases) {
    mpfr_temp x(53), y(53), r(53);
    mpfr_set_str(x, c.x, 10, MPFR_RNDN);
    mpfr_set_str(y, c.y, 10, MPFR_RNDN);
    mpfr_set_str(r, c.r, 10, MPFR_RNDN);
    EXPECT_EQ(view_is_representable(x, y, r, c.width, c.height), c.fits)
        << c.x << " " << c.y << " " << c.r << " " << c.width << "x" << c.height;
  }
}

}  // namespace
