// poll: the render engine's window onto the outside world while it computes.
// Between two idle steps (and inside long CPU searches) the engine asks
// poll_ui what to do next; it answers from three clocks (the time budget of
// the image, the interval for window events, the interval for screen
// refreshes) and, in interactive mode, carries the user's changes into the
// current render options, turning a change of view into an abort.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

struct stopwatch;
struct render_options;
struct filename;
struct record;

// Makes the metadata comment of a screenshot of the view `o` at perturbation
// pass `pass`, `partial` when the render is not finished; newly allocated,
// freed by the caller. The program's main module knows what goes into it,
// so it hands the poll this callback.
typedef char *(*poll_comment_t)(const struct render_options *o, int pass, bool partial);

typedef enum {
  poll_continue = 0,
  poll_display = 1,
  poll_abort = 2,
  poll_timeout = 3
} poll_result;

struct poll {
  double timeout;  // time budget in seconds, +inf until poll_set_timeout
  double ui_poll_timeout;
  double display_timeout;
  stopwatch *last_timeout;
  stopwatch *last_ui_poll;
  stopwatch *last_display;
  GLFWwindow *window;  // null for a headless render: no events, no title, nothing shown
  bool interactive;
  struct render_options *render_options;  // main's current options; borrowed
  bool save_screenshot;
  int screenshot_count;
  struct filename *filename;  // borrowed
  struct record *record;      // borrowed
  int pass;  // the pass of the frame being presented (from 0), for screenshot metadata
  poll_comment_t comment;  // the screenshot comment; null saves screenshots without one
  bool finished;  // the frame being presented is the finished image
  // Progress of the render under way: the window title last set, the last
  // progress slot written as a log line, and when (in render seconds) the
  // current pass began, for the estimate of the time left.
  char title[160];
  int progress_slot;
  int progress_pass;
  double pass_began;
  double last_elapsed;
};

// A new poll with its three clocks started; null when memory runs out.
poll *poll_new(GLFWwindow *window, bool interactive, struct render_options *render_options,
               double ui_poll_timeout, double display_timeout, struct filename *filename,
               struct record *record);
void poll_delete(poll *p);
poll_result poll_ui(poll *p, bool should_wait);
// True once the window was asked to close; never without a window.
bool poll_closed(const poll *p);
// Shows the back buffer, then writes a pending screenshot of it.
void poll_swap_buffers(poll *p);
// Starts the time budget of the next image.
void poll_set_timeout(poll *p, double timeout);
// How far a render has come, as shown at a display.
struct poll_state {
  int pass;            // from 0
  double share;        // part of the pass's pixels finished, 0 to 1
  int slices_done;     // finished slices of the pass
  int slices;          // slices of a pass
  double elapsed;      // seconds since the render (re)started
  bool finished;       // the image is finished
  bool stopped;        // the time budget ended the render
  const char *phase;   // CPU work under way ("searching the reference"), or null
};

// Reports the state of the render at a display: the window title shows the
// radius and the state; in batch mode a progress line goes to the log (in
// place on a terminal, else every few seconds).
void poll_progress(poll *p, const poll_state *state);
// The progress text: "pass P, S %, E elapsed" and, once it can be
// estimated, ", about L left" for the pass. Escape times have a long tail,
// so the share of pixels says little about the time to come; the estimate
// is made from finished slices, when there are several.
void poll_progress_text(char *buffer, size_t size, const poll_state *state, double pass_elapsed);
