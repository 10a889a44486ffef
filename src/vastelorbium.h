// vastelorbium: the program's entry point, window creation, the input
// callbacks of interactive mode and the metadata collection of saved images.
#pragma once

#include <GLFW/glfw3.h>

#include "logging.h"

// Runs the whole program; returns the exit status.
int vastelorbium_main(int argc, char **argv);

// Opens the window with an OpenGL core context of the given version, or
// logs at `level` and returns null.
GLFWwindow *create_window(log_level_t level, int major, int minor, int width, int height);
