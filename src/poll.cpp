// poll: user-interface polling, time budget and screenshots during renders.
#include "poll.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filename.h"
#include "interact.h"
#include "logging.h"
#include "palette.h"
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
  p->progress_slot = -1;
  p->progress_pass = -1;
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
  bool palette_changed = interact.palette != o->palette;
  if (palette_changed) {
    o->palette = interact.palette;
    log_notice("palette: %s\n", render_options_palette(o)->name);
  }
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
    *redisplay = show_glitches != o->show_glitches || !(weight == o->weight) || palette_changed;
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
    // A headless render has no window, so no events to wait for.
    if (p->window && should_wait)
      glfwWaitEvents();
    else if (p->window)
      glfwPollEvents();
    if (p->interactive && poll_interact(p, &redisplay)) {
      log_debug("poll_ui(%p) abort (updated)\n", (void *) p);
      return poll_abort;
    }
    if (poll_closed(p)) {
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

// Seconds spent between two progress lines in a log that is not a terminal.
static const double poll_progress_interval = 5.0;

// "12 s", "3:05" or "1:02:03".
static void poll_duration(char *buffer, size_t size, double seconds) {
  long t = std::lround(seconds < 0 ? 0 : seconds);
  if (t < 60)
    snprintf(buffer, size, "%ld s", t);
  else if (t < 3600)
    snprintf(buffer, size, "%ld:%02ld", t / 60, t % 60);
  else
    snprintf(buffer, size, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
}

void poll_progress_text(char *buffer, size_t size, const poll_state *state, double pass_elapsed) {
  char spent[32], left[32];
  poll_duration(spent, sizeof(spent), state->elapsed);
  int percent = (int) std::floor(100 * state->share);
  int done = state->slices_done, slices = state->slices;
  int n;
  if (slices > 1 && done >= 1 && done < slices && pass_elapsed >= 1) {
    poll_duration(left, sizeof(left), pass_elapsed * (slices - done) / done);
    n = snprintf(buffer, size, "pass %d, %d %%, %s elapsed, about %s left", state->pass + 1,
                 percent, spent, left);
  } else {
    n = snprintf(buffer, size, "pass %d, %d %%, %s elapsed", state->pass + 1, percent, spent);
  }
  if (state->phase && n >= 0 && (size_t) n < size)
    snprintf(buffer + n, size - (size_t) n, ", %s", state->phase);
}

void poll_progress(poll *p, const poll_state *st) {
  // A render that (re)started counts its time from 0 again.
  if (st->elapsed < p->last_elapsed || st->pass < p->progress_pass) {
    p->progress_slot = -1;
    p->progress_pass = -1;
  }
  p->last_elapsed = st->elapsed;
  if (st->pass != p->progress_pass) {
    p->progress_pass = st->pass;
    p->pass_began = st->elapsed;
  }
  char state[64];
  if (st->finished)
    snprintf(state, sizeof(state), "done");
  else if (st->stopped)
    snprintf(state, sizeof(state), "stopped at the time limit");
  else if (st->phase)
    snprintf(state, sizeof(state), "pass %d, %s", st->pass + 1, st->phase);
  else
    snprintf(state, sizeof(state), "pass %d, %d %%", st->pass + 1, (int) std::floor(100 * st->share));
  char title[sizeof(p->title)];
  mpfr_snprintf(title, sizeof(title), "vastelorbium @ %.3Re: %s", p->render_options->radius, state);
  if (strcmp(title, p->title) != 0) {
    snprintf(p->title, sizeof(p->title), "%s", title);
    if (p->window) glfwSetWindowTitle(p->window, p->title);
  }
  if (p->interactive) return;
  if (st->finished || st->stopped) {
    log_status_end();
    return;
  }
  char text[128];
  poll_progress_text(text, sizeof(text), st, st->elapsed - p->pass_began);
  if (log_target_is_terminal()) {
    // Rewritten in place at every display, once the render takes a while.
    if (st->elapsed >= 1) log_status(text);
    return;
  }
  int slot = (int) std::floor(st->elapsed / poll_progress_interval);
  if (slot >= 1 && slot > p->progress_slot) {
    p->progress_slot = slot;
    log_status(text);
  }
}

bool poll_closed(const poll *p) { return p->window && glfwWindowShouldClose(p->window); }

void poll_swap_buffers(poll *p) {
  // Off-screen, the finished frame is already where a swap would put it.
  if (p->window) glfwSwapBuffers(p->window);
  if (!p->save_screenshot) return;
  p->save_screenshot = false;
  render_options *o = p->render_options;
  // The render sets the pass of the frame it presents, so a screenshot of a
  // perturbation view counts its references like a batch image does.
  // A screenshot of an unfinished render says so, however finished the
  // pixels it shows may look.
  if (!p->finished) log_warn("screenshot of an unfinished render\n");
  char *comment = p->comment ? p->comment(o, p->pass, !p->finished) : nullptr;
  char *name =
      filename_name(p->filename, record_extension(p->record->format), p->screenshot_count, -1, -1);
  p->screenshot_count += 1;
  record_do(p->record, name, render_options_output_width(o), render_options_output_height(o),
            comment);
  free(name);
  free(comment);
}
