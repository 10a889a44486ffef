// headless: OpenGL contexts on EGL's surfaceless platform.
#include "headless.h"

// The X11 types are not wanted: this module never talks to a window system.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "logging.h"

struct headless {
  EGLDisplay display;
  EGLSurface surface;
  EGLContext context;
};

// Says why no headless context was made, with EGL's own error code.
static void headless_refuse(const char *what) {
  log_info("no headless OpenGL context: %s (EGL error 0x%04x)\n", what, (unsigned) eglGetError());
}

// True when the space-separated list of extension names holds `name`.
static bool headless_has_extension(const char *list, const char *name) {
  size_t length = strlen(name);
  for (const char *at = list; at && (at = strstr(at, name)) != nullptr; at += length)
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  return false;
}

// The surfaceless display, initialised (once per process: EGL hands back
// the same display, already initialised in a process forked from one that
// prepared it); EGL_NO_DISPLAY after logging why there is none.
static EGLDisplay headless_display() {
  // The platform is an extension of the client library: a library without
  // it has no entry point for it, and asking a display of it from
  // eglGetDisplay would hand back a window-system one instead.
  const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto get_platform_display =
      (PFNEGLGETPLATFORMDISPLAYEXTPROC) eglGetProcAddress("eglGetPlatformDisplayEXT");
  if (!headless_has_extension(client, "EGL_MESA_platform_surfaceless") || !get_platform_display) {
    headless_refuse("EGL has no surfaceless platform");
    return EGL_NO_DISPLAY;
  }
  EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint egl_major = 0, egl_minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &egl_major, &egl_minor)) {
    headless_refuse("no surfaceless display");
    return EGL_NO_DISPLAY;
  }
  return display;
}

headless *headless_new(int major, int minor, int width, int height) {
  EGLDisplay display = headless_display();
  if (display == EGL_NO_DISPLAY) return nullptr;
  headless *h = (headless *) calloc(1, sizeof(headless));
  if (!h) {
    eglTerminate(display);
    return nullptr;
  }
  h->display = display;
  h->surface = EGL_NO_SURFACE;
  h->context = EGL_NO_CONTEXT;
  // What a window of the program would have: 8-bit RGBA, drawn by OpenGL.
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                      EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                      EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0, max_width = 0, max_height = 0;
  if (!eglBindAPI(EGL_OPENGL_API) ||
      !eglChooseConfig(display, config_attributes, &config, 1, &configs) || configs < 1) {
    headless_refuse("no off-screen OpenGL configuration");
    headless_delete(h);
    return nullptr;
  }
  // Nothing is drawn to it (a headless render only colours what it saves),
  // so a window larger than the renderer's largest off-screen buffer gets
  // that, as a window larger than the screen gets the screen.
  eglGetConfigAttrib(display, config, EGL_MAX_PBUFFER_WIDTH, &max_width);
  eglGetConfigAttrib(display, config, EGL_MAX_PBUFFER_HEIGHT, &max_height);
  const EGLint surface_attributes[] = {EGL_WIDTH, std::max(1, std::min(width, (int) max_width)),
                                       EGL_HEIGHT, std::max(1, std::min(height, (int) max_height)),
                                       EGL_NONE};
  h->surface = eglCreatePbufferSurface(display, config, surface_attributes);
  if (h->surface == EGL_NO_SURFACE) {
    headless_refuse("no off-screen framebuffer");
    headless_delete(h);
    return nullptr;
  }
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major,
                                       EGL_CONTEXT_MINOR_VERSION, minor,
                                       EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                       EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                       EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE, EGL_NONE};
  h->context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  if (h->context == EGL_NO_CONTEXT) {
    log_info("no headless OpenGL core %d.%d context (EGL error 0x%04x)\n", major, minor,
             (unsigned) eglGetError());
    headless_delete(h);
    return nullptr;
  }
  if (!eglMakeCurrent(display, h->surface, h->surface, h->context)) {
    headless_refuse("its context could not be made current");
    headless_delete(h);
    return nullptr;
  }
  return h;
}

void headless_delete(headless *h) {
  if (!h) return;
  eglMakeCurrent(h->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (h->context != EGL_NO_CONTEXT) eglDestroyContext(h->display, h->context);
  if (h->surface != EGL_NO_SURFACE) eglDestroySurface(h->display, h->surface);
  eglTerminate(h->display);
  free(h);
}

// The display headless_prepare started; EGL_NO_DISPLAY when it did not.
static EGLDisplay headless_prepared = EGL_NO_DISPLAY;

// True when every device EGL knows of is a software renderer (and it knows
// of one at least).
static bool headless_software_only() {
  const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto query_devices = (PFNEGLQUERYDEVICESEXTPROC) eglGetProcAddress("eglQueryDevicesEXT");
  auto query_device_string =
      (PFNEGLQUERYDEVICESTRINGEXTPROC) eglGetProcAddress("eglQueryDeviceStringEXT");
  if (!headless_has_extension(client, "EGL_EXT_device_enumeration") ||
      !headless_has_extension(client, "EGL_EXT_device_query") || !query_devices ||
      !query_device_string)
    return false;
  enum { most = 16 };
  EGLDeviceEXT devices[most];
  EGLint count = 0;
  // A full list may have left devices out.
  if (!query_devices(most, devices, &count) || count < 1 || count >= most) return false;
  for (EGLint k = 0; k < count; ++k)
    if (!headless_has_extension(query_device_string(devices[k], EGL_EXTENSIONS),
                                "EGL_MESA_device_software"))
      return false;
  return true;
}

bool headless_prepare() {
  if (headless_prepared != EGL_NO_DISPLAY) return true;
  if (!headless_software_only()) return false;
  headless_prepared = headless_display();
  return headless_prepared != EGL_NO_DISPLAY;
}

void headless_unprepare() {
  if (headless_prepared != EGL_NO_DISPLAY) eglTerminate(headless_prepared);
  headless_prepared = EGL_NO_DISPLAY;
}
