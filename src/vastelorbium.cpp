// vastelorbium: start-up, run modes and shutdown of the program.
#include <GL/glew.h>

#include "vastelorbium.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filename.h"
#include "headless.h"
#include "image.h"
#include "interact.h"
#include "jobs.h"
#include "metadata.h"
#include "palette.h"
#include "parse.h"
#include "pieces.h"
#include "poll.h"
#include "record.h"
#include "render.h"
#include "startup.h"
#include "stopwatch.h"
#include "tiling.h"
#include "utility.h"
#include "version.h"
#include "vram.h"
#include "zoom.h"

// The last pointer position the window reported, in window pixels from the
// top-left corner.
static double mouse_x = 0;
static double mouse_y = 0;

// Stores the pointer position for the button and wheel actions.
static void motion_handler(GLFWwindow *window, double x, double y) {
  (void) window;
  mouse_x = x;
  mouse_y = y;
}

static void button_handler(GLFWwindow *window, int button, int action, int mods) {
  (void) window;
  if (action != GLFW_PRESS) return;
  int b;
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT: b = b_left; break;
    case GLFW_MOUSE_BUTTON_RIGHT: b = b_right; break;
    case GLFW_MOUSE_BUTTON_MIDDLE: b = b_middle; break;
    default: return;
  }
  interact_mouse((enum button) b, mouse_x, mouse_y, mods & GLFW_MOD_SHIFT, mods & GLFW_MOD_CONTROL);
}

// One wheel callback is one step, whatever its size; the modifiers come
// from the key state since scroll events carry none.
static void scroll_handler(GLFWwindow *window, double xoffset, double yoffset) {
  (void) xoffset;
  if (yoffset == 0) return;
  bool shift = glfwGetKey(window, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS ||
               glfwGetKey(window, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS;
  bool ctrl = glfwGetKey(window, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS ||
              glfwGetKey(window, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS;
  interact_mouse(yoffset > 0 ? b_up : b_down, mouse_x, mouse_y, shift, ctrl);
}

// Presses only: key repeats and releases are ignored.
static void key_press_handler(GLFWwindow *window, int key, int scancode, int action, int mods) {
  (void) window;
  (void) scancode;
  if (action != GLFW_PRESS) return;
  int k;
  if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) {
    k = k_weight_0 + (key - GLFW_KEY_0);
  } else {
    switch (key) {
      case GLFW_KEY_E: k = k_show_glitches; break;
      case GLFW_KEY_Q: k = k_quit; break;
      case GLFW_KEY_ESCAPE: k = k_quit; break;
      case GLFW_KEY_S: k = k_save_screenshot; break;
      case GLFW_KEY_P: k = k_palette; break;
      case GLFW_KEY_RIGHT: k = k_right; break;
      case GLFW_KEY_LEFT: k = k_left; break;
      case GLFW_KEY_DOWN: k = k_down; break;
      case GLFW_KEY_UP: k = k_up; break;
      case GLFW_KEY_PAGE_UP: k = k_zoom_in; break;
      case GLFW_KEY_PAGE_DOWN: k = k_zoom_out; break;
      default: return;
    }
  }
  interact_keyboard((enum key) k, mods & GLFW_MOD_SHIFT, mods & GLFW_MOD_CONTROL);
}

// The metadata block for given statistics; `partial` marks an image whose
// render had not finished.
static char *collect_metadata(const char *prefix, const render_options *o,
                              const struct tiling *tiling, const struct zoom *zoom, int pass,
                              const image_stats *stats, bool partial) {
  metadata *m = metadata_new();
  const char *yes[2] = {"no", "yes"};
  metadata_update(m, "software", "vastelorbium");
  metadata_update(m, "version", vastelorbium_version);
  if (o->filename) {
    const char *slash = strrchr(o->filename, '/');
    metadata_update(m, "filename", slash ? slash + 1 : o->filename);
  }
  metadata_update_format(m, "view.real", "%Re", o->centerx);
  metadata_update_format(m, "view.imag", "%Re", o->centery);
  metadata_update_format(m, "view.radius", "%Re", o->radius);
  // The image is what is saved: supersamples are counted separately.
  int width = render_options_output_width(o), height = render_options_output_height(o);
  metadata_update_format(m, "view.aspect", "%f", (double) width / (double) height);
  metadata_update_format(m, "image.width", "%d", width);
  metadata_update_format(m, "image.height", "%d", height);
  metadata_update_format(m, "image.pixels", "%lld", (long long) width * height);
  metadata_update_format(m, "image.supersample", "%d", render_options_supersample(o));
  metadata_update(m, "calc.escaperadius", "602.833931527923");
  metadata_update_format(m, "calc.pixelspacing", "%.16e",
                         2 * mpfr_get_d(o->radius, MPFR_RNDN) / height);
  metadata_update(m, "calc.fp", o->method == render_method_fp32 ? "fp32" : "fp64");
  bool perturb = o->method == render_method_fpxx;
  metadata_update(m, "calc.perturb", yes[perturb]);
  metadata_update(m, "calc.perturb.approx", yes[o->series_approx]);
  metadata_update_format(m, "calc.perturb.refcount", "%d", perturb ? pass + 1 : 0);
  metadata_update_format(m, "calc.perturb.maxglitch", "%.16e", o->max_glitch);
  metadata_update_format(m, "calc.perturb.maxblob", "%d", o->max_blob);
  metadata_update_format(m, "calc.sharpness", "%.16e", o->sharpness);
  metadata_update(m, "calc.distanceestimate", yes[o->calculate_de]);
  metadata_update(m, "colour.distanceestimate", yes[o->show_de]);
  metadata_update_format(m, "colour.weight", "%.16e", o->weight);
  metadata_update(m, "colour.showglitches", yes[o->show_glitches]);
  const palette *pal = render_options_palette(o);
  metadata_update(m, "colour.palette", pal->name);
  metadata_update_format(m, "colour.palette.period", "%g", (double) pal->period);
  metadata_update(m, "colour.palette.colours", palette_stops_text(pal).c_str());
  metadata_update(m, "colour.interior",
                  palette_hex(o->interior_set ? o->interior : pal->interior).c_str());
  metadata_update(m, "zoom", yes[zoom != nullptr]);
  if (zoom) {
    metadata_update_format(m, "zoom.real", "%Re", zoom->centerx);
    metadata_update_format(m, "zoom.imag", "%Re", zoom->centery);
    metadata_update_format(m, "zoom.radius", "%Re", zoom->radius);
    metadata_update_format(m, "zoom.frame", "%d", zoom->frame);
    metadata_update_format(m, "zoom.frames", "%d", zoom->zoom_frames);
    metadata_update_format(m, "zoom.perdoubling", "%.16e", zoom->per_doubling);
  }
  metadata_update(m, "tiling", yes[tiling != nullptr]);
  if (tiling) {
    metadata_update_format(m, "tiling.real", "%Re", tiling->tiled_centerx);
    metadata_update_format(m, "tiling.imag", "%Re", tiling->tiled_centery);
    metadata_update_format(m, "tiling.radius", "%Re", tiling->tiled_radius);
    metadata_update_format(m, "tiling.cols", "%d", tiling->tiled_cols);
    metadata_update_format(m, "tiling.rows", "%d", tiling->tiled_rows);
    // A joined image is the whole grid, not one of its tiles.
    if (tiling->col >= 0) {
      metadata_update_format(m, "tiling.col", "%d", tiling->col);
      metadata_update_format(m, "tiling.row", "%d", tiling->row);
    }
  }
  metadata_update(m, "stats.result", partial ? "partial" : result_name[stats->result]);
  metadata_update_format(m, "stats.maxiters", "%f", stats->iterations);
  metadata_update_format(m, "stats.exterior", "%f", stats->exterior);
  metadata_update_format(m, "stats.interior", "%f", stats->interior);
  metadata_update_format(m, "stats.glitch", "%f", stats->glitch);
  std::string first = metadata_view_line(prefix, o->centerx, o->centery, o->radius);
  size_t n = first.size();
  int len = metadata_strlen(m, prefix);
  char *text = (char *) malloc(n + (size_t) len + 1);
  if (text) {
    memcpy(text, first.data(), n);
    metadata_string(m, prefix, text + n, len + 1);
  }
  metadata_delete(m);
  return text;
}

char *collect_metadata_to_string(const char *prefix, const render_options *o,
                                 const struct tiling *tiling, const struct zoom *zoom, int pass,
                                 bool partial) {
  image_stats stats;
  stats.result = image_result(o->width, o->height, &stats.iterations, &stats.exterior,
                              &stats.interior, &stats.glitch);
  return collect_metadata(prefix, o, tiling, zoom, pass, &stats, partial);
}

char *collect_metadata_with_stats(const char *prefix, const render_options *o,
                                  const struct tiling *tiling, const struct zoom *zoom, int pass,
                                  const image_stats *stats) {
  return collect_metadata(prefix, o, tiling, zoom, pass, stats, false);
}

GLFWwindow *create_window(log_level_t level, int major, int minor, int width, int height) {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, major);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minor);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GL_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, GL_FALSE);
  GLFWwindow *window = glfwCreateWindow(width, height, "vastelorbium", nullptr, nullptr);
  if (!window)
    log_message_at(level, "couldn't create window with OpenGL core %d.%d context\n", major, minor);
  return window;
}

// The last error GLFW reported, kept so that a failed start can say why;
// GLFW's callback carries no user pointer to hold it elsewhere.
static char glfw_last_error[256];

// GLFW reports its own errors here; they are only interesting when debugging
// or when start-up fails.
static void glfw_error_handler(int code, const char *description) {
  (void) code;
  log_debug("GLFW error %d: %s\n", code, description);
  snprintf(glfw_last_error, sizeof glfw_last_error, "%s", description ? description : "");
}

// Refuses tilings whose tile count or whole image does not fit the numbers
// that count and place them: the tile counter is an int, and the whole
// image's pixel count a 64-bit one.
static bool check_tile_counts(const options *o) {
  long long tiles = (long long) o->tile_width * o->tile_height;
  if (tiles > INT_MAX) {
    log_fatal("--tile: too many tiles: %dx%d makes %lld, at most %d are possible\n",
              o->tile_width, o->tile_height, tiles, INT_MAX);
    return false;
  }
  long long whole_width = (long long) o->width * o->tile_width;
  long long whole_height = (long long) o->height * o->tile_height;
  long long pixels = 0;
  if (__builtin_mul_overflow(whole_width, whole_height, &pixels)) {
    log_fatal("--tile: the whole image of %lldx%lld pixels is too large\n", whole_width,
              whole_height);
    return false;
  }
  return true;
}

// Runs the argument-combination and size checks of main; returns the exit
// status to end with, or -1 to go on.
static int check_options(options *o) {
  int modes = (int) o->oneshot + (int) o->interactive + (o->tile ? 1 : o->zoom ? 1 : 0);
  if (modes > 1) {
    log_fatal("incompatible argument combination\n");
    log_fatal("at most one of --interactive --one-shot (--tile || -zoom) can be used\n");
    return 1;
  }
  if (modes == 0) o->interactive = true;
  if (o->zoom_end && o->zoom_frames_given && o->zoom_rate > 0) {
    log_fatal("--zoom-rate can't be used together with --zoom F and --zoom-end\n");
    return 1;
  }
  if (!o->zoom && (o->zoom_start || o->zoom_rate > 0))
    log_warn("--zoom-start and --zoom-rate have no effect without --zoom\n");
  if (o->tile) {
    if (!o->render_de)
      log_warn("tiling with --no-de is prone to seams at tile boundaries\n");
    else if (!o->show_glitches)
      log_warn("tiling with --no-glitch is prone to seams at tile boundaries\n");
  }
  if (o->size && !o->geometry) {
    o->win_width = o->width;
    o->win_height = o->height;
  } else if (o->geometry && !o->size) {
    o->width = o->win_width;
    o->height = o->win_height;
  }
  // The render works on the samples: N times the image size on each side.
  if ((int64_t) o->width * o->supersample > 65536 || (int64_t) o->height * o->supersample > 65536) {
    log_fatal("--supersample: %d samples a side make the image too large\n", o->supersample);
    return 1;
  }
  if (o->tile && !check_tile_counts(o)) return 1;
  if (!pieces_check_options(o)) return 1;
  int factor = 1 << o->slice;
  if (o->width * o->supersample % factor != 0) {
    log_fatal("width is not a multiple of slice factor %d\n", factor);
    return 1;
  }
  if (o->height * o->supersample % factor != 0) {
    log_fatal("height is not a multiple of slice factor %d\n", factor);
    return 1;
  }
  return -1;
}

// Copies the options that describe the image into the render options.
static void build_render_options(render_options *ro, const options *o) {
  render_options_init(ro);
  ro->show_glitches = o->show_glitches;
  ro->calculate_de = o->render_de;
  ro->show_de = o->render_de;
  ro->series_approx = o->series_approx;
  ro->rebase = o->rebase;
  ro->bla = o->bla;
  ro->weight = o->weight;
  ro->max_glitch = o->max_glitch;
  ro->max_blob = o->max_blob;
  ro->sharpness = o->sharpness;
  ro->supersample = o->supersample;
  ro->width = o->width * o->supersample;
  ro->height = o->height * o->supersample;
  ro->win_width = o->win_width;
  ro->win_height = o->win_height;
  ro->slice = o->slice;
  ro->interior_set = o->interior_set;
  for (int k = 0; k < 3; ++k)
    ro->interior[k] = (float) ((o->interior_colour >> (16 - 8 * k)) & 255) / 255.0f;
  if (o->view_supplied) {
    render_options_set_location(ro, o->centerx, o->centery, o->radius);
  } else {
    ro->method = render_method_fp32;
    mpfr_set_d(ro->centerx, -0.75, MPFR_RNDN);
    mpfr_set_d(ro->centery, 0.0, MPFR_RNDN);
    mpfr_set_d(ro->radius, 2.0, MPFR_RNDN);
  }
  ro->filename = o->file_to_load;
}

// Shrinks the window, keeping its shape, to fit the screen: the X server
// refuses (or its client library crashes on) windows far beyond it, and a
// window larger than the screen shows nothing more. The image keeps its
// size; the window shows it scaled.
static void fit_window(options *o, render_options *ro) {
  GLFWmonitor *monitor = glfwGetPrimaryMonitor();
  const GLFWvidmode *mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  // Without a monitor to ask, a bound no display of today exceeds.
  int screen_width = mode ? mode->width : 16384, screen_height = mode ? mode->height : 16384;
  if (o->win_width <= screen_width && o->win_height <= screen_height) return;
  double scale = std::fmin((double) screen_width / o->win_width,
                           (double) screen_height / o->win_height);
  int width = max(1, (int) (o->win_width * scale));
  int height = max(1, (int) (o->win_height * scale));
  // A window size asked for is worth a warning; one that only follows a
  // large --size (a batch render of a big image, say) is not.
  log_message_at(o->geometry ? LOG_WARN : LOG_INFO,
                 "window %dx%d does not fit the screen (%dx%d), using %dx%d\n", o->win_width,
                 o->win_height, screen_width, screen_height, width, height);
  o->win_width = ro->win_width = width;
  o->win_height = ro->win_height = height;
}

// The colour and iteration images are textures of the image's size, drawn
// through a viewport of that size: a size beyond the driver's limits cannot
// be rendered in one piece.
static bool check_device_limits(const options *o) {
  GLint max_texture = 0, viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  int max_width = min(max_texture, viewport[0]), max_height = min(max_texture, viewport[1]);
  // Supersamples are rendered as an image that many times larger.
  int64_t width = (int64_t) o->width * o->supersample, height = (int64_t) o->height * o->supersample;
  if (width <= max_width && height <= max_height) return true;
  log_fatal("--size %dx%d is beyond this GPU's largest image of %dx%d, "
            "render it in tiles with --tile\n",
            (int) width, (int) height, max_width, max_height);
  return false;
}

// The palettes on offer: the one --palette names (a built-in, or a file put
// first) and the built-ins after it, so that the palette key cycles through
// them all. False after a FATAL line when the file cannot be used.
static bool choose_palettes(const options *o, std::vector<palette> *palettes, int *chosen) {
  palettes->clear();
  *chosen = 0;
  const palette *builtin = o->palette ? palette_find(o->palette) : palette_builtin(0);
  if (!builtin) {
    palette p;
    std::string error;
    if (!palette_load(o->palette, &p, &error)) {
      log_fatal("--palette: not a palette name, and not a palette file (%s): %s\n", error.c_str(),
                o->palette);
      return false;
    }
    palettes->push_back(p);
  }
  for (int i = 0; i < palette_builtin_count(); ++i) {
    if (palette_builtin(i) == builtin) *chosen = (int) palettes->size();
    palettes->push_back(*palette_builtin(i));
  }
  return true;
}

// Prints the names of the built-in palettes, one a line.
static void print_palettes() {
  for (int i = 0; i < palette_builtin_count(); ++i) printf("%s\n", palette_builtin(i)->name);
}

// Reports the video memory allocated against what the driver says is free.
static void report_memory(int vram, int kb_allocated, int slice) {
  if (vram > 0) {
    if (vram < kb_allocated) {
      log_warn("not enough video memory available, performance may suffer\n");
      log_warn("increasing --slice could reduce video memory consumption\n");
      log_warn("current --slice value: %d\n", slice);
    }
    log_info("available video memory: %10d kB\n", vram);
  } else {
    log_warn("available video memory: unknown\n");
  }
  log_info("video memory we alloc:  %10d kB\n", kb_allocated);
}

// Reports at NOTICE what differs between two views (everything when `all`).
static void report_changes(const render_options *o, const render_options *last, bool all) {
  if (all || !mpfr_equal_p(o->centerx, last->centerx)) log_notice("view.real %Re\n", o->centerx);
  if (all || !mpfr_equal_p(o->centery, last->centery)) log_notice("view.imag %Re\n", o->centery);
  if (all || !mpfr_equal_p(o->radius, last->radius)) log_notice("view.radius %Re\n", o->radius);
  if (all || o->method != last->method) {
    log_notice("calc.fp %s\n", o->method == render_method_fp32 ? "fp32" : "fp64");
    log_notice("calc.perturb %s\n", o->method == render_method_fpxx ? "yes" : "no");
  }
}

// The comment of an interactive screenshot: no tiling, no zoom.
static char *screenshot_comment(const render_options *o, int pass, bool partial) {
  return collect_metadata_to_string("# ", o, nullptr, nullptr, pass, partial);
}

// Renders, then waits for the user, until the window is asked to close.
// Returns the exit status.
static int run_interactive(render *rs, render_options *ro, GLFWwindow *window,
                           struct filename *filename, struct record *record) {
  poll *p = poll_new(window, true, ro, 0.01, 0.1, filename, record);
  if (!p) {
    log_fatal("couldn't allocate memory for polling the window\n");
    return 1;
  }
  p->comment = screenshot_comment;
  render_options last;
  render_options_init(&last);
  render_options_copy(&last, ro);
  bool first = true;
  while (!glfwWindowShouldClose(window)) {
    report_changes(ro, &last, first);
    render_options_copy(&last, ro);
    render_result r = render_do(rs, ro, p);
    if (!glfwWindowShouldClose(window) && r != render_aborted) {
      // Blocks in the window system's event wait until something happens.
      while (poll_ui(p, true) == poll_continue) {
      }
    }
    first = false;
  }
  // A screenshot asked for in the same batch of events as quitting would be
  // lost: the poll aborts before the frame that saves it is presented.
  if (p->save_screenshot) render_display(rs, ro, p);
  render_options_end(&last);
  poll_delete(p);
  return 0;
}

// Renders every chosen frame and tile with an adaptive time budget and
// saves each; returns the exit status, 1 when any image failed. With
// --output the names are the user's: an image already complete there is
// skipped, and anything else under its name is left alone.
static int run_batch(render *rs, render_options *ro, const options *o, GLFWwindow *window,
                     struct filename *filename, struct record *record, struct tiling *tiling,
                     struct zoom *zoom) {
  poll *p = poll_new(window, false, ro, 0.1, 1.0, filename, record);
  stopwatch *tile_time = stopwatch_new();
  if (!p || !tile_time) {
    log_fatal("couldn't allocate memory for the batch\n");
    poll_delete(p);
    stopwatch_delete(tile_time);
    return 1;
  }
  record->exclusive = o->output != nullptr;
  double timeout = o->timeout > 0 ? o->timeout : INFINITY;
  int failures = 0;
  piece_walk w;
  piece_walk_begin(&w, o, ro, zoom, tiling);
  bool new_frame = false;
  while (!poll_closed(p) && piece_walk_next(&w, &new_frame)) {
    if (zoom && new_frame) log_notice("zoom %4lld/%d\n", w.frame + 1, w.frame_count);
    if (tiling) log_notice("tile %4lld/%lld\n", w.tile + 1, w.tile_count);
    int col = (int) (w.tile % w.cols), row = (int) (w.tile / w.cols);
    char *name = filename_name(filename, record_extension(record->format), (int) w.frame, col, row);
    if (o->output && name) {
      switch (record_check(name, record->format, render_options_output_width(ro),
                           render_options_output_height(ro), pieces_view_line(ro).c_str(), nullptr,
                           nullptr)) {
        case record_complete:
          log_notice("skipped, already complete: %s\n", name);
          free(name);
          continue;
        case record_other:
          log_error("error writing to file: %s: File exists\n", name);
          failures += 1;
          free(name);
          continue;
        case record_absent:
          break;
      }
    }
    stopwatch_reset(tile_time);
    poll_set_timeout(p, timeout);
    render_result r = render_do(rs, ro, p);
    // A deep zoom's frames grow slower: the budget never shrinks and
    // grows by a tenth over any image that took longer.
    timeout = std::fmax(timeout, 1.1 * stopwatch_elapsed(tile_time));
    // A failed image has printed its result line and is not saved; the
    // batch goes on to the next one and ends with a failure status.
    if (r == render_failed) failures += 1;
    if (!poll_closed(p) && r == render_complete) {
      // The metadata counts references as pass + 1, so it gets the
      // number of the last pass (from 0): one pass, one reference.
      int pass = ro->method == render_method_fpxx ? rs->pass : 0;
      // The render computed the image's statistics for its result line;
      // reading the image back again for them would cost a large image as
      // much once more.
      char *comment = rs->stats_valid
                          ? collect_metadata_with_stats("# ", ro, tiling, zoom, pass, &rs->stats)
                          : collect_metadata_to_string("# ", ro, tiling, zoom, pass);
      if (!comment || !name ||
          !record_do(record, name, render_options_output_width(ro),
                     render_options_output_height(ro), comment))
        failures += 1;
      free(comment);
    }
    free(name);
  }
  if (w.queue_failed) failures += 1;
  piece_walk_end(&w);
  stopwatch_delete(tile_time);
  poll_delete(p);
  // A batch exists to write its files: one that could not be written fails
  // the run, so scripts and farms notice.
  if (failures > 0)
    log_error("%d image%s could not be saved\n", failures, failures == 1 ? "" : "s");
  return failures > 0 ? 1 : 0;
}

// Everything the program starts, with what of it has been started, so that
// one function undoes exactly that whichever start-up step failed. Together
// with the pointer position above and the interactive record of the
// interact module, this is all of the program's mutable state.
struct program {
  options o;
  render_options ro;
  bool ro_begun;
  bool glfw_begun;
  GLFWwindow *window;  // null in a worker of a pool, which renders headless
  struct headless *headless;
  render rs;  // rs.begun tells whether the engine was started
  struct zoom zoom;
  struct tiling tiling;
  struct filename filename;
  struct record record;
  // The tiling is begun and ended by the batch loop, frame by frame.
  bool interact_begun, zoom_begun, record_begun;
  // A worker of a parallel one-shot: its pieces are scratch files that its
  // parent joins and removes.
  bool pool_worker;
  std::vector<palette> palettes;  // the palettes on offer; the render options borrow them
};

// Parses and checks the command line and builds the render options; false
// with *status set when the program ends here (failures, and --help and
// --version, which end it successfully).
static bool program_parse(program *p, int argc, char **argv, int *status) {
  options *o = &p->o;
  if (!parse_command_line(o, argc, argv)) {
    log_fatal("couldn't parse command line\n");
    startup_hint_unknown_option(o);
    return false;
  }
  *status = check_options(o);
  if (*status >= 0) return false;
  build_render_options(&p->ro, o);
  p->ro_begun = true;
  DE = o->render_de;
  if (o->version || o->help || o->palette_list) {
    log_target = stdout;
    if (o->version)
      print_version();
    else if (o->help)
      print_usage(argv[0]);
    else
      print_palettes();
    *status = 0;
    return false;
  }
  *status = 1;
  // The point buffers are sized in 32-bit counts; refuse before any window
  // opens rather than fail inside the render engine.
  if (render_vbo_bytes(p->ro.width, p->ro.height, o->slice) <= 0) {
    log_fatal("--size is too big for my tiny GLsizei, try increasing --slice\n");
    return false;
  }
  log_level = o->log_level;
  print_banner();
  if (!choose_palettes(o, &p->palettes, &p->ro.palette)) return false;
  p->ro.palettes = p->palettes.data();
  p->ro.palettes_n = (int) p->palettes.size();
  return true;
}

// Sets the view from the parameter file, if one was named, and checks that
// a render can hold it.
static bool program_load_view(program *p) {
  const options *o = &p->o;
  render_options *ro = &p->ro;
  if (o->file_to_load) {
    mpfr_temp cx(53), cy(53), radius(53);
    // The view must fit the whole picture, which a tiling makes larger.
    parse_request request;
    request.entry = o->entry;
    request.aspect = (double) o->width * (o->tile ? o->tile_width : 1) /
                     ((double) o->height * (o->tile ? o->tile_height : 1));
    if (!load_parameter_file(o->file_to_load, cx, cy, radius, &request)) {
      log_fatal("failed to load parameters: %s\n", o->file_to_load);
      log_result(o->file_to_load, result_parse, render_method_fp32, 0, 0, 0, 0, 0);
      startup_hint_unknown_option(o);
      return false;
    }
    render_options_set_location(ro, cx, cy, radius);
  }
  if (!view_is_representable(ro->centerx, ro->centery, ro->radius, ro->width, ro->height)) {
    log_fatal("view reaches beyond %g, the largest coordinate a render can hold\n",
              VIEW_COORDINATE_MAX);
    return false;
  }
  return true;
}

// Opens the window with an OpenGL 4.1 core context, or else 3.3 (which sets
// FP64); false after a FATAL line.
static bool program_open_window(program *p) {
  options *o = &p->o;
  glfwSetErrorCallback(glfw_error_handler);
  // The window library takes its character set from the environment's
  // locale and, in any other than C, reads that locale's table of compose
  // sequences at start-up (about 10 ms, most of its start), for text input
  // that a batch render, which reads no text, never takes.
  if (!o->interactive) setenv("LC_ALL", "C", 1);
  if (!glfwInit()) {
    log_fatal("couldn't initialize glfw\n");
    if (glfw_last_error[0]) log_fatal("glfw: %s\n", glfw_last_error);
    startup_hint_display();
    return false;
  }
  p->glfw_begun = true;
  // A worker that had to fall back on a window still has nobody looking
  // at it, and on a desktop a pool would flash one up per worker: it stays
  // unmapped, which also spares the window system drawing it.
  if (p->pool_worker) glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  fit_window(o, &p->ro);
  p->window = create_window(LOG_WARN, 4, 1, o->win_width, o->win_height);
  FP64 = p->window != nullptr;
  if (!p->window) p->window = create_window(LOG_ERROR, 3, 3, o->win_width, o->win_height);
  if (!p->window) {
    log_fatal("couldn't create window\n");
    return false;
  }
  glfwMakeContextCurrent(p->window);
  return true;
}

// For a render nobody watches: a context without a window system, of the
// same versions as the window's, the window's size standing for its
// default framebuffer. False when none is to be had.
static bool program_open_headless(program *p) {
  const options *o = &p->o;
  p->headless = headless_new(4, 1, o->win_width, o->win_height);
  FP64 = p->headless != nullptr;
  if (!p->headless) p->headless = headless_new(3, 3, o->win_width, o->win_height);
  return p->headless != nullptr;
}

// Makes the OpenGL context, loads the entry points and checks the device's
// limits. The context is headless where it can be for renders that nobody
// watches: a worker of a pool, and a batch render (one-shot, tiles, zoom)
// where there is no display to show it on. Everything else has a window: a
// batch render on a display shows its frames as they come.
static bool program_open_context(program *p) {
  bool unwatched = p->pool_worker || (!p->o.interactive && startup_display_missing());
  if (!(unwatched && program_open_headless(p)) && !program_open_window(p)) return false;
  if (!FP64) {
    log_warn("no FP64 support available, zoom depth will be limited\n");
    p->ro.method = render_method_for(p->ro.radius, p->ro.height);
  }
  glewExperimental = GL_TRUE;
  GLenum glew = glewInit();
  // GLEW loads the entry points first and only then asks for GLX, which a
  // headless context (or a pure EGL platform) does not have.
  if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) {
    log_fatal("couldn't initialize glew: %s\n", (const char *) glewGetErrorString(glew));
    return false;
  }
  if (!glGenBuffers || !glCreateProgram) {
    log_fatal("couldn't initialize glew: OpenGL entry points missing\n");
    return false;
  }
  glGetError();
  return check_device_limits(&p->o);
}

// Creates the render engine, sizes it and reports the video memory.
static bool program_start_engine(program *p) {
  const options *o = &p->o;
  int vram = vram_available();
  p->rs.begun = false;
  // Only the stages of the views it renders: most runs render one kind.
  if (!render_begin(&p->rs, false)) {
    log_fatal("couldn't start the render engine\n");
    return false;
  }
  // The pieces of a tiling are as deep as the whole picture's pixels, not
  // as the whole view drawn at the size of one piece: the storage and the
  // stages are those of their method, which would otherwise be made for a
  // shallower one first.
  render_method_t method = p->ro.method;
  if (o->tile && o->tile_height > 1) {
    mpfr_temp piece(53);
    mpfr_div_si(piece, p->ro.radius, o->tile_height, MPFR_RNDN);
    method = render_method_for(piece, p->ro.height);
  }
  int64_t bytes_allocated = 0;
  render_reshape(&p->rs, p->ro.width, p->ro.height, o->slice, &bytes_allocated,
                 p->ro.supersample, render_method_layout(method));
  int64_t kb = (bytes_allocated + 1023) / 1024;
  report_memory(vram, kb > INT32_MAX ? INT32_MAX : (int) kb, o->slice);
  return true;
}

// Starts the records of the run mode: the interactive controls, the zoom
// and the tiling, the file names and the image writer.
static bool program_start_mode(program *p) {
  const options *o = &p->o;
  render_options *ro = &p->ro;
  if (o->interactive) {
    log_info("interactive begin\n");
    glfwSetKeyCallback(p->window, key_press_handler);
    glfwSetMouseButtonCallback(p->window, button_handler);
    glfwSetScrollCallback(p->window, scroll_handler);
    glfwSetCursorPosCallback(p->window, motion_handler);
    interact_begin(o->win_width, o->win_height, ro->centerx, ro->centery, ro->radius, ro->weight,
                   ro->show_glitches);
    interact.palette = ro->palette;
    p->interact_begun = true;
  }
  // The batch loop walks the frames and tiles from the view of the whole
  // run, tiling each frame itself; each piece's view is set as it comes.
  if (o->zoom) {
    log_info("zoom begin\n");
    if (!pieces_zoom_begin(&p->zoom, o, ro)) return false;
    p->zoom_begun = true;
  }
  if (o->tile) log_info("tile begin\n");
  if (o->oneshot) log_info("one-shot begin\n");
  filename_begin(&p->filename);
  p->filename.prefix = o->output;
  record_begin(&p->record);
  p->record_begun = true;
  p->record.format = o->format;
  // Flushing the pieces to the disk would only slow the pool down: they
  // are read back and removed within moments, and a crash loses the run.
  p->record.durable = !p->pool_worker;
  // A batch image is read back to be saved; memory that is not there must
  // stop the run before it renders and reports images it cannot save.
  if (!o->interactive && !o->overhead && !record_reserve(&p->record, o->width, o->height)) {
    log_fatal("couldn't allocate %.0f bytes to read the image back, "
              "render it in tiles with --tile\n",
              3.0 * o->width * o->height);
    return false;
  }
  return true;
}

// Runs the interactive or the batch loop; returns the exit status.
static int program_run(program *p) {
  const options *o = &p->o;
  if (o->overhead) return 0;
  if (o->interactive)
    return run_interactive(&p->rs, &p->ro, p->window, &p->filename, &p->record);
  return run_batch(&p->rs, &p->ro, o, p->window, &p->filename, &p->record,
                   o->tile ? &p->tiling : nullptr, p->zoom_begun ? &p->zoom : nullptr);
}

// Lists, joins or renders in other processes the pieces of a batch run:
// none of these needs a window. Returns the exit status.
static int program_run_pieces(program *p, int argc, char **argv) {
  const options *o = &p->o;
  struct filename names;
  filename_begin(&names);
  names.prefix = o->output;
  if (o->list_pieces) return pieces_list(o, &p->ro, &names);
  if (o->join) return pieces_join(o, &p->ro, &names, collect_metadata_with_stats);
  return jobs_run(argc, argv, o, &p->ro, &names, collect_metadata_with_stats, vastelorbium_main);
}

// Undoes whatever the start-up steps did, in the reverse order: interactive
// controls, the zoom record, the render engine, the image writer,
// the headless context or GLFW, the options.
static void program_end(program *p) {
  if (p->interact_begun) interact_end();
  if (p->zoom_begun) zoom_end(&p->zoom);
  if (p->rs.begun) render_end(&p->rs);
  if (p->record_begun) record_end(&p->record);
  headless_delete(p->headless);
  if (p->glfw_begun) glfwTerminate();
  if (p->ro_begun) render_options_end(&p->ro);
  options_end(&p->o);
}

int vastelorbium_main(int argc, char **argv) {
  log_target = stderr;
  bool pool_worker = jobs_worker_watch_parent();
  // Large (the render record holds every stage), so not on the stack.
  program *p = new program();
  p->pool_worker = pool_worker;
  options_defaults(&p->o);
  int status = 1;
  if (program_parse(p, argc, argv, &status) && program_load_view(p)) {
    const options *o = &p->o;
    if (!o->overhead && (o->list_pieces || o->join || o->jobs_given))
      status = program_run_pieces(p, argc, argv);
    else if (program_open_context(p) && program_start_engine(p) && program_start_mode(p))
      status = program_run(p);
  }
  if (pool_worker) jobs_worker_exit(status);
  program_end(p);
  delete p;
  return status;
}
