// step_ended: the step draws' device counts of the records that ended.
#include "step_ended.h"

#include "logging.h"
#include "shaders.h"

#include <vector>

bool step_ended_can() {
  // Without either feature the limit below is not a known enum, and asking for it would raise a GL
  // error, so the test comes first.
  if (!GLEW_VERSION_4_3 && !GLEW_ARB_shader_storage_buffer_object) return false;
  GLint blocks = 0;
  glGetIntegerv(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS, &blocks);
  gl_check();
  // A driver may offer storage buffers and still report 0 blocks for the vertex stage, so the
  // limit decides.
  return blocks >= 1;
}

std::string step_ended_text(int words, int first) {
  // GLSL wants #extension ahead of any declaration, and the two defines must precede the shader
  // text that uses them.
  return "#extension GL_ARB_shader_storage_buffer_object : require\n#define STEP_COUNTS " +
         std::to_string(words) + "\n#define STEP_ENDED " + std::to_string(first) + "\n" +
         step_ended;
}

GLuint step_ended_buffer_new(int words) {
  GLuint counts = 0;
  glGenBuffers(1, &counts);
  gl_check();
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, counts);
  gl_check();
  // Explicit zeros, because glBufferData given a null pointer leaves the contents undefined.
  std::vector<GLuint> zero((size_t) words, 0);
  glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr) (zero.size() * sizeof(GLuint)),
               zero.data(), GL_DYNAMIC_READ);
  gl_check();
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  gl_check();
  return counts;
}

void step_ended_buffer_delete(GLuint *counts) {
  if (!*counts) return;
  glDeleteBuffers(1, counts);
  gl_check();
  *counts = 0;
}

void step_ended_io(GLuint counts, int first, int n, GLuint *words, bool read) {
  if (read) {
    // Shader writes to storage buffers are not ordered with later buffer reads; without the
    // barrier the read could return counts from before the draw.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    gl_check();
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, counts);
  gl_check();
  // Word positions become byte offsets: first = 3, n = 2 covers bytes 12 to 19.
  GLintptr at = (GLintptr) first * (GLintptr) sizeof(GLuint);
  GLsizeiptr bytes = (GLsizeiptr) n * (GLsizeiptr) sizeof(GLuint);
  if (read)
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, at, bytes, words);
  else
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, at, bytes, words);
  gl_check();
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  gl_check();
}

void step_ended_clear(GLuint counts, int first) {
  GLuint zero[2] = {0, 0};
  step_ended_io(counts, first, 2, zero, false);
  // Must follow step_ended_io, which leaves the general target unbound; this attaches the buffer
  // to indexed point 0.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, counts);
  gl_check();
}

void step_ended_read(GLuint counts, int first, GLuint *ended, GLuint *escaped) {
  GLuint words[2] = {0, 0};
  step_ended_io(counts, first, 2, words, true);
  *ended = words[0];
  *escaped = words[1];
}
