// headless: an OpenGL context with no window and no window system, for
// renders nobody watches: the workers of a parallel one-shot, and batch
// renders where there is no display. It is made through EGL on Mesa's
// surfaceless platform, which needs no X server: a worker that opens an X
// window pays for the connection, for choosing among the server's visuals
// (on a virtual server over a thousand, each checked attribute by
// attribute) and for round trips to a server that every other worker of
// the pool talks to at the same moment; a surfaceless display costs none of
// that and still renders on the machine's GPU (or on Mesa's software
// renderer where there is none). Its default framebuffer is an off-screen
// buffer of about the window's size, which a headless render never draws
// to.
#pragma once

struct headless;

// A context of OpenGL `major`.`minor` core (forward compatible) whose default
// framebuffer is `width` x `height` off-screen pixels (at most the
// renderer's largest), made current; null when EGL, its surfaceless
// platform or such a context is not to be had (the reason is logged at
// INFO: the caller falls back on a window).
headless *headless_new(int major, int minor, int width, int height);
// Releases the context and the display connection; null is ignored.
void headless_delete(headless *h);

// In a process about to fork the workers of a pool: loads and starts the
// renderer of headless contexts here, once, so that every worker forked
// from this process inherits it ready instead of loading it again. The
// renderer is a large library whose loading (mapping and relocating it,
// its start-up) costs every worker 20 ms of CPU and, with a pool starting
// at once, several times that in waiting. Done only where the workers share
// nothing through it: when every device EGL offers is a software renderer,
// which lives in the process's own memory. A GPU's display holds a device
// file that forked workers would share, so there each worker starts its own.
// True when the renderer is ready; headless_new then uses it.
bool headless_prepare();
// Undoes headless_prepare in the process that prepared.
void headless_unprepare();
