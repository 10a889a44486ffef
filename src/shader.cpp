// shader: program assembly from the embedded stage texts.
#include "shader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging.h"
#include "shaders.h"

// DE and FP64 shape the shader text, and DE also sets the record sizes and attribute offsets
// below. Settle both before compiling programs or sizing buffers, or the two sides disagree on the
// layout.
bool DE = true;
bool FP64 = true;

// Interleaved capture writes the varyings in this order, so it is also the byte order of a record.
// It must match the offsets in shader_point_attributes, and likewise for the lists below.
const char *const fp32_init_varyings[3] = {"cne", "zdz", "per"};
const char *const fp32_step_varyings[3] = {"cne", "zdz", "per"};
const char *const fp32_unescaped_varyings[3] = {"cne", "zdz", "per"};
const char *const fp64_init_varyings[3] = {"cne", "zdz", "per"};
const char *const fp64_step_varyings[3] = {"cne", "zdz", "per"};
const char *const fp64_unescaped_varyings[3] = {"cne", "zdz", "per"};
// Perturbed records put err between zdz and per, and sc at the end.
const char *const fpxx_approx_varyings[5] = {"cne", "zdz", "err", "per", "sc"};
const char *const fpxx_init_varyings[5] = {"cne", "zdz", "err", "per", "sc"};
const char *const fpxx_step_varyings[5] = {"cne", "zdz", "err", "per", "sc"};
const char *const fpxx_unescaped_varyings[5] = {"cne", "zdz", "err", "per", "sc"};

// Null stages are skipped. The program is returned even when compiling or linking failed; the
// failure shows in the log.
GLint compile_program_tf(const char *name, const char *vert, const char *geom,
                         const char *frag, int nvaryings, const char *const *varyings) {
  GLint program = glCreateProgram();
  gl_check();
  if (vert) compile_shader(program, GL_VERTEX_SHADER, vert);
  if (geom) compile_shader(program, GL_GEOMETRY_SHADER, geom);
  if (frag) compile_shader(program, GL_FRAGMENT_SHADER, frag);
  if (nvaryings) {
    // Capture varyings take effect at the next link, so this has to precede glLinkProgram.
    glTransformFeedbackVaryings(program, nvaryings, varyings, GL_INTERLEAVED_ATTRIBS);
    gl_check();
  }
  glLinkProgram(program);
  gl_check();
  debug_program(program, name);
  return program;
}

GLint compile_program(const char *name, const char *vert, const char *geom, const char *frag) {
  return compile_program_tf(name, vert, geom, frag, 0, nullptr);
}

void compile_shader(GLint program, GLenum type, const char *source) {
  // The switch is read at every compile, so the shaders see the value DE
  // has when the stages are begun.
  const char *de = DE ? "#define DE 1\n" : "";
  // Extension directives that a stage's text starts with must stand before
  // any declaration, so they go right after the preamble's version line.
  const char *body = source;
  while (strncmp(body, "#extension", 10) == 0) {
    const char *end = strchr(body, '\n');
    body = end ? end + 1 : body + strlen(body);
  }
  const char *preamble = FP64 ? fp64_preamble : fp32_preamble;
  // Splits the preamble just after its #version line, which GLSL wants ahead of everything else.
  // Without such a line the split falls at the start, and the first piece is empty.
  const char *version_end = strstr(preamble, "#version");
  version_end = version_end ? strchr(version_end, '\n') : nullptr;
  version_end = version_end ? version_end + 1 : preamble;
  // The first two pieces end inside longer strings and need explicit lengths; -1 marks text that
  // runs to its terminator. With FP64 the six fixed pieces, two more and the body fill all nine
  // slots, so another piece needs larger arrays.
  const char *texts[9] = {preamble, source, version_end, config, de, fp32_complex};
  GLint lengths[9] = {(GLint) (version_end - preamble), (GLint) (body - source), -1, -1, -1, -1};
  int count = 6;
  if (FP64) {
    texts[count] = fp64_complex;
    lengths[count++] = -1;
    texts[count] = fp64_floatexp;
    lengths[count++] = -1;
  }
  texts[count] = body;
  lengths[count++] = -1;
  GLuint shader = glCreateShader(type);
  gl_check();
  glShaderSource(shader, count, texts, lengths);
  gl_check();
  glCompileShader(shader);
  gl_check();
  // The link log only says that a stage did not compile; the stage's own
  // log says why.
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  gl_check();
  // A failed shader is still attached, so the link fails as well and debug_program reports it
  // under the program's name.
  if (compiled != GL_TRUE) {
    char info[4096] = "";
    glGetShaderInfoLog(shader, (GLsizei) sizeof info, nullptr, info);
    gl_check();
    log_error("OpenGL shader compile failed:\n%s\n", info);
  }
  glAttachShader(program, shader);
  gl_check();
  // Deletion only marks the shader while it is attached; it goes away with the program.
  glDeleteShader(shader);
  gl_check();
}

void debug_program(GLint program, const char *name) {
  if (!program) {
    log_error("%s: OpenGL program creation failed\n", name);
    return;
  }
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  gl_check();
  if (linked != GL_TRUE) log_error("%s: OpenGL shader program link failed\n", name);
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  gl_check();
  // The length is 0 when there is no log, and the extra byte then makes `info` an empty string.
  char *info = (char *) malloc((size_t) length + 1);
  if (!info) return;
  glGetProgramInfoLog(program, length, nullptr, info);
  gl_check();
  info[length] = 0;
  if (info[0]) {
    log_warn("%s: shader compile log\n", name);
    if (log_level >= LOG_WARN) fprintf(log_target, "%s\n", info);
  }
  free(info);
}

// Adds up the fields ahead of per: cne has four components and zdz four or two. With DE on this
// gives 32 bytes for fp32, 64 for fp64 and 72 for fpxx, whose last 8 hold err.
int point_record_per_offset(point_record_t layout) {
  int zdz_components = DE ? 4 : 2;
  switch (layout) {
    case point_record_fp32: return 16 + 4 * zdz_components;
    case point_record_fp64: return 32 + 8 * zdz_components;
    case point_record_fpxx: return 32 + 8 * zdz_components + 8;
  }
  return 0;
}

// This is the stride of a record. With DE on it comes to 40 bytes for fp32, 80 for fp64 and 136
// for fpxx.
int point_record_size(point_record_t layout) {
  // The periodicity state ends the record: two components, four for
  // perturbed records (full value and difference), whose scales follow.
  switch (layout) {
    case point_record_fp32: return point_record_per_offset(layout) + 2 * 4;
    case point_record_fp64: return point_record_per_offset(layout) + 2 * 8;
    case point_record_fpxx: return point_record_per_offset(layout) + 4 * 8 + 4 * 8;
  }
  return 0;
}

// Buffers grow and never shrink here. True means glBufferData replaced the storage, so the old
// records are gone.
bool shader_buffer_reserve(GLuint vbo, int64_t *bytes, int64_t need) {
  if (need <= *bytes) return false;
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  gl_check();
  glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr) need, nullptr, GL_DYNAMIC_COPY);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  *bytes = need;
  return true;
}

// Points one attribute at `offset` bytes into each record, as floats or as
// doubles, and enables it; a location of -1 is left alone.
static void shader_point_attribute(GLint location, int components, bool doubles,
                                   GLsizei stride, int offset) {
  if (location < 0) return;
  const void *at = (const void *) (intptr_t) offset;
  // The L variant hands doubles to the shader at full precision; glVertexAttribPointer would
  // convert them to single.
  if (doubles)
    glVertexAttribLPointer(location, components, GL_DOUBLE, stride, at);
  else
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, stride, at);
  gl_check();
  glEnableVertexAttribArray(location);
  gl_check();
}

// The vertex array remembers `vbo` with each attribute pointer, so unbinding the buffer at the end
// does no harm. For fp64 with DE on, cne sits at byte 0, zdz at 32 and per at 64. The locations
// must come from the program that will draw with `vao`.
void shader_point_attributes(GLuint vao, GLuint vbo, point_record_t layout,
                             GLint cne, GLint zdz, GLint err, GLint per, GLint sc) {
  GLsizei stride = point_record_size(layout);
  int zdz_components = DE ? 4 : 2;
  bool doubles = layout != point_record_fp32;
  int size = doubles ? 8 : 4;
  glBindVertexArray(vao);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  gl_check();
  shader_point_attribute(cne, 4, doubles, stride, 0);
  shader_point_attribute(zdz, zdz_components, doubles, stride, 4 * size);
  if (layout == point_record_fpxx) shader_point_attribute(err, 1, true, stride, 32 + 8 * zdz_components);
  shader_point_attribute(per, layout == point_record_fpxx ? 4 : 2, doubles, stride,
                         point_record_per_offset(layout));
  if (layout == point_record_fpxx)
    shader_point_attribute(sc, 4, true, stride, point_record_per_offset(layout) + 4 * 8);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  glBindVertexArray(0);
  gl_check();
}

GLuint shader_feedback_draw(GLuint vao, GLuint program, GLuint dest, GLuint query,
                            GLuint count) {
  GLint first = 0;
  GLsizei n = (GLsizei) count;
  return shader_feedback_draw_ranges(vao, program, dest, query, &first, &n, 1);
}

// Runs the chosen records of `vao` through the program into `dest` and returns how many records
// came out. With query 0 the result is simply the number put in, which is right when the program
// emits one record per point; a program that drops points needs a query. `dest` must not be the
// buffer `vao` reads from, since capturing into a draw's own source is undefined.
GLuint shader_feedback_draw_ranges(GLuint vao, GLuint program, GLuint dest, GLuint query,
                                   const GLint *firsts, const GLsizei *counts, int ranges) {
  GLuint count = 0;
  for (int k = 0; k < ranges; ++k) count += (GLuint) counts[k];
  if (ranges == 0) return 0;
  glBindVertexArray(vao);
  gl_check();
  glUseProgram(program);
  gl_check();
  // The captured vertex output is all that is wanted, so nothing goes on to rasterization.
  glEnable(GL_RASTERIZER_DISCARD);
  gl_check();
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, dest);
  gl_check();
  if (query) {
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    gl_check();
  }
  glBeginTransformFeedback(GL_POINTS);
  gl_check();
  glMultiDrawArrays(GL_POINTS, firsts, counts, ranges);
  gl_check();
  glEndTransformFeedback();
  gl_check();
  GLuint written = count;
  if (query) {
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    gl_check();
    // Asking for the result waits until the GPU has finished the draw.
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &written);
    gl_check();
  }
  // Frees `dest` from the capture binding so that a later draw can use it as its source.
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
  gl_check();
  glDisable(GL_RASTERIZER_DISCARD);
  gl_check();
  glUseProgram(0);
  gl_check();
  glBindVertexArray(0);
  gl_check();
  return written;
}

// Leaves `unit` active and the texture bound to it, and allocates no storage.
GLuint shader_texture_new(texture_unit unit, GLenum min_filter, GLenum mag_filter) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  gl_check();
  glActiveTexture(GL_TEXTURE0 + unit);
  gl_check();
  glBindTexture(GL_TEXTURE_2D, texture);
  gl_check();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  gl_check();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  gl_check();
  return texture;
}

void shader_quad_draw(GLuint vao, GLuint program) {
  glUseProgram(program);
  gl_check();
  glBindVertexArray(vao);
  gl_check();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl_check();
  glBindVertexArray(0);
  gl_check();
  glUseProgram(0);
  gl_check();
}

// Leaves the count unread, so the CPU need not wait here; shader_query_count fetches it later. The
// count is of samples that passed, not of points, and `query` must be a real query object.
void shader_points_draw(GLuint vao, GLuint program, GLuint query, GLuint count, GLenum mode) {
  glUseProgram(program);
  gl_check();
  glBindVertexArray(vao);
  gl_check();
  glBeginQuery(GL_SAMPLES_PASSED, query);
  gl_check();
  glDrawArrays(mode, 0, (GLsizei) count);
  gl_check();
  glEndQuery(GL_SAMPLES_PASSED);
  gl_check();
  glBindVertexArray(0);
  gl_check();
  glUseProgram(0);
  gl_check();
}

// Clears the flag along with the read, so one draw's count is added once and a repeated call gives
// 0. The caller sets the flag after drawing.
GLuint shader_query_count(GLuint query, bool *pending) {
  if (!*pending) return 0;
  *pending = false;
  GLuint count = 0;
  glGetQueryObjectuiv(query, GL_QUERY_RESULT, &count);
  gl_check();
  return count;
}

// Needs a linked program. A uniform the linker dropped gets -1, which the glUniform calls ignore.
void shader_locate_uniforms(GLuint program, std::initializer_list<shader_location> uniforms) {
  for (const shader_location &u : uniforms) {
    *u.location = glGetUniformLocation(program, u.name);
    gl_check();
  }
}

// An unused attribute likewise gets -1, the value shader_point_attribute skips.
void shader_locate_attributes(GLuint program, std::initializer_list<shader_location> attributes) {
  for (const shader_location &a : attributes) {
    *a.location = glGetAttribLocation(program, a.name);
    gl_check();
  }
}
