// Saving the colour image: the read-back from texture unit 0 must give tight
// rows for any width, follow size changes, leave the pixel-pack state as it
// found it, and refuse a size that does not match the texture.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "logging.h"
#include "record.h"

namespace {

// A hidden window with a 3.3 core context, made current for each test and
// the previous context restored afterwards, so other GPU tests in the same
// process keep theirs.
class record_readback : public ::testing::Test {
 protected:
  static GLFWwindow *window;
  GLFWwindow *previous = nullptr;
  GLuint texture = 0;
  std::string dir;

  void SetUp() override {
    if (!log_target) log_target = stderr;
    ASSERT_TRUE(glfwInit()) << "no display (is DISPLAY set?)";
    previous = glfwGetCurrentContext();
    if (!window) {
      glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
      glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GL_TRUE);
      glfwWindowHint(GLFW_VISIBLE, GL_FALSE);
      window = glfwCreateWindow(64, 64, "vastelorbium record test", nullptr, nullptr);
      ASSERT_NE(window, nullptr) << "no OpenGL 3.3 context";
      glfwMakeContextCurrent(window);
      glewExperimental = GL_TRUE;
      glewInit();
      glGetError();
    }
    glfwMakeContextCurrent(window);
    char pattern[] = "/tmp/vastelorbium_readback_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
  }

  void TearDown() override {
    if (texture) glDeleteTextures(1, &texture);
    if (!dir.empty()) {
      std::string command = "rm -rf '" + dir + "'";
      (void) !system(command.c_str());
    }
    glfwMakeContextCurrent(previous);
  }

  // Uploads a width x height colour image (bottom row first) to unit 0 in
  // which red = column, green = row from the top, blue = tag.
  void upload(int width, int height, unsigned char tag) {
    std::vector<unsigned char> p((size_t) width * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        unsigned char *px = &p[((size_t) y * width + x) * 3];
        px[0] = (unsigned char) x;
        px[1] = (unsigned char) (height - 1 - y);
        px[2] = tag;
      }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, p.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    ASSERT_EQ(glGetError(), (GLenum) GL_NO_ERROR);
  }

  // Checks that the file holds exactly that image, top row first.
  void expect_image(const std::string &name, int width, int height, unsigned char tag) {
    std::ifstream in(name, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string header = "P6\n# test\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    ASSERT_EQ(data.size(), header.size() + (size_t) width * height * 3) << name;
    ASSERT_EQ(data.substr(0, header.size()), header);
    const unsigned char *body = (const unsigned char *) data.data() + header.size();
    for (int row = 0; row < height; ++row)
      for (int x = 0; x < width; ++x) {
        const unsigned char *px = body + ((size_t) row * width + x) * 3;
        if (px[0] != (unsigned char) x || px[1] != (unsigned char) row || px[2] != tag) {
          ADD_FAILURE() << name << ": pixel " << x << "," << row << " is " << (int) px[0] << ","
                        << (int) px[1] << "," << (int) px[2];
          return;
        }
      }
  }
};

GLFWwindow *record_readback::window = nullptr;

TEST_F(record_readback, tight_rows_for_any_width_and_changing_sizes) {
  record s;
  record_begin(&s);
  // Widths that are not multiples of 4 would get padded rows by default;
  // the sizes also grow and shrink between saves with the same record.
  const struct {
    int width, height;
  } sizes[] = {{1001, 3}, {1, 5}, {1280, 2}, {3, 3}, {64, 64}};
  unsigned char tag = 1;
  for (const auto &size : sizes) {
    upload(size.width, size.height, tag);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::string name = dir + "/image_" + std::to_string(size.width) + ".ppm";
    record_do(&s, name.c_str(), size.width, size.height, "# test\n");
    EXPECT_EQ(s.bytes, (size_t) size.width * 3 * size.height);
    expect_image(name, size.width, size.height, tag);
    GLint alignment = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4) << "pack alignment not restored";
    ++tag;
  }
  record_end(&s);
  EXPECT_EQ(s.buffer, nullptr);
}

TEST_F(record_readback, a_bound_pixel_pack_buffer_is_left_alone) {
  upload(5, 4, 9);
  GLuint pbo = 0;
  glGenBuffers(1, &pbo);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
  glBufferData(GL_PIXEL_PACK_BUFFER, 4096, nullptr, GL_STREAM_READ);
  record s;
  record_begin(&s);
  std::string name = dir + "/pbo.ppm";
  record_do(&s, name.c_str(), 5, 4, "# test\n");
  expect_image(name, 5, 4, 9);
  GLint bound = 0;
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
  EXPECT_EQ((GLuint) bound, pbo);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glDeleteBuffers(1, &pbo);
  record_end(&s);
  EXPECT_EQ(glGetError(), (GLenum) GL_NO_ERROR);
}

TEST_F(record_readback, a_size_that_does_not_match_the_texture_is_refused) {
  upload(8, 8, 0);
  FILE *log = tmpfile();
  ASSERT_NE(log, nullptr);
  FILE *old_target = log_target;
  log_level_t old_level = log_level;
  log_target = log;
  log_level = LOG_NOTICE;
  record s;
  record_begin(&s);
  std::string name = dir + "/small.ppm";
  // A larger texture than the caller thinks would overrun the buffer.
  record_do(&s, name.c_str(), 4, 4, "# test\n");
  record_end(&s);
  log_target = old_target;
  log_level = old_level;
  fflush(log);
  rewind(log);
  char line[512] = "";
  ASSERT_NE(fgets(line, sizeof(line), log), nullptr);
  fclose(log);
  EXPECT_EQ(std::string(line).rfind("ERROR\t", 0), 0u) << line;
  struct stat st;
  EXPECT_NE(stat(name.c_str(), &st), 0) << "a file was written";
}

}  // namespace
