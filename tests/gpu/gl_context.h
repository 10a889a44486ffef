// A real OpenGL context for the GPU tests: one hidden window per test
// process (Xvfb with Mesa's llvmpipe in the test runs), with the 4.1 core
// context the double-precision stages need.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "logging.h"
#include "render.h"

// The window of the test process; created on first use.
inline GLFWwindow *gl_context_window() {
  static GLFWwindow *window = nullptr;
  if (window) return window;
  if (!log_target) log_target = stderr;
  if (!glfwInit()) return nullptr;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GL_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GL_FALSE);
  window = glfwCreateWindow(256, 256, "vastelorbium test", nullptr, nullptr);
  if (!window) return nullptr;
  glfwMakeContextCurrent(window);
  glewExperimental = GL_TRUE;
  glewInit();
  glGetError();
  FP64 = true;
  return window;
}

// Fails the current test (and returns false) when no context can be had.
#define GL_CONTEXT_OR_FAIL() \
  ASSERT_NE(gl_context_window(), nullptr) << "no OpenGL 4.1 context (is DISPLAY set?)"

// Reads level 0 of the 2D texture on `unit` as `components` floats a texel,
// bottom row first.
inline std::vector<float> gl_read_texture(GLenum unit, int width, int height, int components) {
  std::vector<float> data((size_t) width * height * components);
  GLenum format = components == 1 ? GL_RED : components == 2 ? GL_RG : components == 3 ? GL_RGB : GL_RGBA;
  glActiveTexture(unit);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, format, GL_FLOAT, data.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return data;
}

// Counts the OpenGL error reports of the debug build during a test.
struct gl_error_watch {
  int before = opengl_error_printout_count;
  int errors() const { return opengl_error_printout_count - before; }
};

// A test with its own render record, begun with distance estimates on.
class render_fixture : public ::testing::Test {
 protected:
  render rs;
  void SetUp() override {
    GL_CONTEXT_OR_FAIL();
    DE = true;
    rs.begun = false;
    render_begin(&rs);
  }
  void TearDown() override {
    if (rs.begun) render_end(&rs);
  }
};
