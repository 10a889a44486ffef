// headless: an OpenGL context with no window and no window system, for the
// workers of a parallel one-shot, whose images nobody watches. It is made
// through EGL on Mesa's surfaceless platform, which needs no X server: a
// worker that opens an X window pays for the connection, for choosing among
// the server's visuals (on a virtual server over a thousand, each checked
// attribute by attribute) and for round trips to a server that every other
// worker of the pool talks to at the same moment; a surfaceless display
// costs none of that and still renders on the machine's GPU (or on Mesa's
// software renderer where there is none). Its default framebuffer is an
// off-screen buffer of the window's size, so that what a window would be
// shown works unchanged and unseen.
#pragma once

struct headless;

// A context of OpenGL `major`.`minor` core (forward compatible) whose default
// framebuffer is `width` x `height` off-screen pixels, made current; null
// when EGL, its surfaceless platform, such a context or a framebuffer that
// large is not to be had (the reason is logged at INFO: the caller falls
// back on a window).
headless *headless_new(int major, int minor, int width, int height);
// Releases the context and the display connection; null is ignored.
void headless_delete(headless *h);
