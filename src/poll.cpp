// poll: user-interface polling, time budget and screenshots during renders.
#include "poll.h"

#include <cmath>
#include <cstdlib>

#include "filename.h"
#include "interact.h"
#include "logging.h"
#include "record.h"
#include "render_options.h"
#include "stopwatch.h"

poll *poll_new(GLFWwindow *window, bool interactive, render_options *render_options,
               double ui_poll_timeout, double display_timeout, struct filename *filename,
               struct record *record) {
  poll *p = (poll *) calloc(1, sizeof(poll));
  if (!p) return nullptr;
  p->timeout = INFINITY;
  p->ui_poll_timeout = ui_poll_timeout;
  p->display_timeout = display_timeout;
  p->last_timeout = stopwatch_new();
  p->last_ui_poll = stopwatch_new();
  p->last_display = stopwatch_new();
  if (!p->last_timeout || !p->last_ui_poll || !p->last_display) {
    poll_delete(p);
    return nullptr;
  }
  stopwatch_start(p->last_timeout);
  stopwatch_start(p->last_ui_poll);
  stopwatch_start(p->last_display);
  p->window = window;
  p->interactive = interactive;
  p->render_options = render_options;
  p->filename = filename;
  p->record = record;
  p->pass = -1;
  return p;
}

void poll_delete(poll *p) {
  if (!p) return;
  stopwatch_delete(p->last_timeout);
  stopwatch_delete(p->last_ui_poll);
  stopwatch_delete(p->last_display);
  free(p);
}

void poll_set_timeout(poll *p, double timeout) {
  p->timeout = timeout;
  stopwatch_reset(p->last_timeout);
}

// Applies what the user did since the last poll; true when the view changed.
static bool poll_interact(poll *p, bool *redisplay) {
  render_options *o = p->render_options;
  double weight = o->weight;
  bool show_glitches = o->show_glitches;
  o->weight = interact.weight;
  o->show_glitches = interact.show_glitches;
  if (interact.quit) glfwSetWindowShouldClose(p->window, GLFW_TRUE);
  if (interact.updated) {
    interact.updated = false;
    render_options_set_location(o, interact.centerx, interact.centery, interact.radius);
    return true;
  }
  if (interact.save_screenshot) {
    p->save_screenshot = true;
    *redisplay = true;
  } else {
    // A weight that is not a number never compares equal, so it redisplays.
    *redisplay = show_glitches != o->show_glitches || !(weight == o->weight);
  }
  return false;
}

poll_result poll_ui(poll *p, bool should_wait) {
  log_debug("poll_ui(%p)\n", (void *) p);
  if (stopwatch_elapsed(p->last_timeout) > p->timeout) {
    log_debug("poll_ui(%p) timeout\n", (void *) p);
    return poll_timeout;
  }
  bool redisplay = false;
  if (stopwatch_elapsed(p->last_ui_poll) > p->ui_poll_timeout) {
    log_debug("poll_ui(%p) polling UI\n", (void *) p);
    stopwatch_reset(p->last_ui_poll);
    if (p->interactive) interact_reset();
    if (should_wait)
      glfwWaitEvents();
    else
      glfwPollEvents();
    if (p->interactive && poll_interact(p, &redisplay)) {
      log_debug("poll_ui(%p) abort (updated)\n", (void *) p);
      return poll_abort;
    }
    if (glfwWindowShouldClose(p->window)) {
      log_debug("poll_ui(%p) abort (quit)\n", (void *) p);
      return poll_abort;
    }
  }
  if (!redisplay && !(stopwatch_elapsed(p->last_display) > p->display_timeout)) {
    log_debug("poll_ui(%p) continue\n", (void *) p);
    return poll_continue;
  }
  log_debug("poll_ui(%p) display\n", (void *) p);
  stopwatch_reset(p->last_display);
  return poll_display;
}

void poll_swap_buffers(poll *p) {
  glfwSwapBuffers(p->window);
  if (!p->save_screenshot) return;
  p->save_screenshot = false;
  render_options *o = p->render_options;
  // The render sets the pass of the frame it presents, so a screenshot of a
  // perturbation view counts its references like a batch image does.
  char *comment = p->comment ? p->comment(o, p->pass) : nullptr;
  char *name =
      filename_name(p->filename, record_extension(p->record->format), p->screenshot_count, -1, -1);
  p->screenshot_count += 1;
  record_do(p->record, name, o->width, o->height, comment);
  free(name);
  free(comment);
}
