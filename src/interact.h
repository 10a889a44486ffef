// interact: the interactive view in one global record, and the keyboard and
// mouse actions that change it (zoom about the pointer, recentre, pan, the
// boundary weight, glitch highlighting, screenshot and quit requests).
//
// Nothing here touches the render engine: the window's input callbacks turn
// raw events into these actions, and the UI poll reads the record after
// processing events, applies it to the render options and clears the
// request flags with interact_reset before the next batch of events.
#pragma once

#include <mpfr.h>

struct interact {
  mpfr_t centerx, centery;  // view centre; its precision grows as the user zooms in
  mpfr_t radius;            // half the image height; keeps its starting precision
  double weight;            // boundary darkness weight for colouring
  bool show_glitches;       // highlight glitched pixels
  bool save_screenshot;     // requested since the last poll
  bool quit;                // requested since the last poll
  bool updated;             // centre or radius changed since the last poll
  int width, height;        // window size in pixels, for mapping pointer positions
  int palette;              // palette in use, counted around the palettes on offer
};

extern struct interact interact;

// Keyboard actions.
enum key {
  k_quit = 0,
  k_show_glitches = 1,
  k_zoom_in = 2,
  k_zoom_out = 3,
  k_save_screenshot = 4,
  k_weight_0 = 5,
  k_weight_1 = 6,
  k_weight_2 = 7,
  k_weight_3 = 8,
  k_weight_4 = 9,
  k_weight_5 = 10,
  k_weight_6 = 11,
  k_weight_7 = 12,
  k_weight_8 = 13,
  k_weight_9 = 14,
  k_left = 15,
  k_right = 16,
  k_up = 17,
  k_down = 18,
  k_palette = 19  // next palette; with shift, the previous one
};

// Mouse actions; b_up and b_down are wheel steps.
enum button {
  b_left = 0,
  b_right = 1,
  b_middle = 2,
  b_up = 3,
  b_down = 4
};

// Fills the record for a w x h window and the view (cx, cy, r), each value
// keeping the precision of its source.
void interact_begin(int w, int h, const mpfr_t cx, const mpfr_t cy, const mpfr_t r,
                    double weight, bool show_glitches);
void interact_end();
// Clears the request flags (quit, save_screenshot, updated).
void interact_reset();
// A mouse action at window position (x, y), pixels from the top-left corner.
void interact_mouse(enum button b, double x, double y, bool shift, bool ctrl);
void interact_keyboard(enum key k, bool shift, bool ctrl);

// Zooms by (1/sqrt 2)^z about the point (x, y), which keeps its place on the
// screen; z > 0 zooms in. The centre's precision follows the new radius.
void interact_zoom_about(const mpfr_t x, const mpfr_t y, double z);
// Moves the centre to (x, y) at the precision the radius needs.
void interact_center(const mpfr_t x, const mpfr_t y);
// Pans by (dx, dy) window pixels; positive dy moves the view down.
void interact_translate(double dx, double dy);
