// The hidden window and OpenGL 4.1 core context that every benchmark draws
// in, made the same way the program makes its own, so that the figures are
// those of the program's context.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>

// Opens a hidden width x height window with a current 4.1 core context and
// loaded entry points; says why on standard error and returns null when
// there is no display or no such context.
inline GLFWwindow *bench_context_open(int width, int height) {
  if (!glfwInit()) {
    fprintf(stderr, "no display\n");
    return nullptr;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GL_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GL_FALSE);
  GLFWwindow *window = glfwCreateWindow(width, height, "vastelorbium bench", nullptr, nullptr);
  if (!window) {
    fprintf(stderr, "no OpenGL 4.1 context\n");
    return nullptr;
  }
  glfwMakeContextCurrent(window);
  glewExperimental = GL_TRUE;
  glewInit();
  glGetError();  // glewInit may leave a harmless error behind
  return window;
}
