// vastelorbium: the program's entry point, window creation, the input
// callbacks of interactive mode and the metadata collection of saved images.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "image.h"
#include "logging.h"

// Runs the whole program; returns the exit status.
int vastelorbium_main(int argc, char **argv);

// Opens the window with an OpenGL core context of the given version, or
// logs at `level` and returns null.
GLFWwindow *create_window(log_level_t level, int major, int minor, int width, int height);

struct render_options;
struct tiling;
struct zoom;

// The metadata block of a saved image as comment lines starting with
// `prefix`; newly allocated, freed by the caller. `tiling` and `zoom` may be
// null; `pass` is the number of perturbation passes (or -1 for screenshots).
// A `partial` image (a screenshot of a render under way) has the result
// "partial" whatever its statistics say.
char *collect_metadata_to_string(const char *prefix, const render_options *o,
                                 const struct tiling *tiling, const struct zoom *zoom, int pass,
                                 bool partial = false);
// The same block for given statistics instead of the last render's (a
// joined image's, summed over its pieces).
char *collect_metadata_with_stats(const char *prefix, const render_options *o,
                                  const struct tiling *tiling, const struct zoom *zoom, int pass,
                                  const image_stats *stats);
