// vastelorbium: start-up, run modes and shutdown of the program.
#include <GL/glew.h>

#include "vastelorbium.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parse.h"
#include "render.h"
#include "startup.h"
#include "vram.h"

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

// GLFW reports its own errors here; they are only interesting when debugging.
static void glfw_error_handler(int code, const char *description) {
  (void) code;
  (void) description;
  log_debug("GLFW error %d: %s\n", code, description);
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
  int factor = 1 << o->slice;
  if (o->width % factor != 0) {
    log_fatal("width is not a multiple of slice factor %d\n", factor);
    return 1;
  }
  if (o->height % factor != 0) {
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
  ro->weight = o->weight;
  ro->max_glitch = o->max_glitch;
  ro->max_blob = o->max_blob;
  ro->sharpness = o->sharpness;
  ro->width = o->width;
  ro->height = o->height;
  ro->win_width = o->win_width;
  ro->win_height = o->win_height;
  ro->slice = o->slice;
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

int vastelorbium_main(int argc, char **argv) {
  log_target = stderr;
  options o;
  options_defaults(&o);
  if (!parse_command_line(&o, argc, argv)) {
    log_fatal("couldn't parse command line\n");
    options_end(&o);
    return 1;
  }
  int status = check_options(&o);
  if (status >= 0) {
    options_end(&o);
    return status;
  }
  if (render_vbo_bytes(o.width, o.height, o.slice) <= 0) {
    log_fatal("--size is too big for my tiny GLsizei, try increasing --slice\n");
    options_end(&o);
    return 1;
  }
  render_options ro;
  build_render_options(&ro, &o);
  DE = o.render_de;
  if (o.version || o.help) {
    log_target = stdout;
    if (o.version)
      print_version();
    else
      print_usage(argv[0]);
    render_options_end(&ro);
    options_end(&o);
    return 0;
  }
  log_level = o.log_level;
  print_banner();

  if (o.file_to_load) {
    mpfr_t cx, cy, radius;
    mpfr_inits2(53, cx, cy, radius, (mpfr_ptr) nullptr);
    bool ok = load_parameter_file(o.file_to_load, cx, cy, radius);
    if (ok) render_options_set_location(&ro, cx, cy, radius);
    mpfr_clears(cx, cy, radius, (mpfr_ptr) nullptr);
    if (!ok) {
      log_fatal("failed to load parameters: %s\n", o.file_to_load);
      log_result(o.file_to_load, result_parse, render_method_fp32, 0, 0, 0, 0, 0);
      render_options_end(&ro);
      options_end(&o);
      return 1;
    }
  }

  glfwSetErrorCallback(glfw_error_handler);
  if (!glfwInit()) {
    log_fatal("couldn't initialize glfw\n");
    render_options_end(&ro);
    options_end(&o);
    return 1;
  }
  GLFWwindow *window = create_window(LOG_WARN, 4, 1, o.win_width, o.win_height);
  FP64 = window != nullptr;
  if (!window) window = create_window(LOG_ERROR, 3, 3, o.win_width, o.win_height);
  if (!window) {
    log_fatal("couldn't create window\n");
    glfwTerminate();
    render_options_end(&ro);
    options_end(&o);
    return 1;
  }
  if (!FP64) {
    log_warn("no FP64 support available, zoom depth will be limited\n");
    ro.method = render_method_for(ro.radius, ro.height);
  }
  glfwMakeContextCurrent(window);
  glewExperimental = GL_TRUE;
  GLenum glew = glewInit();
  // GLEW cannot load entry points without GLX (for example under a pure
  // EGL platform); every later call would go through a null pointer.
  if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) {
    log_fatal("couldn't initialize glew: %s\n", (const char *) glewGetErrorString(glew));
    glfwTerminate();
    render_options_end(&ro);
    options_end(&o);
    return 1;
  }
  if (!glGenBuffers || !glCreateProgram) {
    log_fatal("couldn't initialize glew: OpenGL entry points missing\n");
    glfwTerminate();
    render_options_end(&ro);
    options_end(&o);
    return 1;
  }
  glGetError();
  int vram = vram_available();

  render rs;
  rs.begun = false;
  render_begin(&rs);
  int64_t bytes_allocated = 0;
  render_reshape(&rs, o.width, o.height, o.slice, &bytes_allocated);
  int64_t kb = (bytes_allocated + 1023) / 1024;
  report_memory(vram, kb > INT32_MAX ? INT32_MAX : (int) kb, o.slice);

  if (o.overhead) {
    // nothing to render
  }

  render_end(&rs);
  glfwTerminate();
  render_options_end(&ro);
  options_end(&o);
  return 0;
}
