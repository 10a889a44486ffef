// fpxx_escaped: scatter of escaped perturbed records into the image.
#include "fpxx_escaped.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "fp32_escaped.h"
#include "fpxx_init.h"
#include "logging.h"
#include "shader.h"
#include "shaders.h"
#include "utility.h"

// Sets up two ways of drawing the same records: `program` takes them as vertex attributes and
// draws points, while `scatter` covers the slice with a quad and reads them from a buffer texture
// in the fragment shader. Needs a current GL context, and must run before any other function here.
void fpxx_escaped_begin(fpxx_escaped *s) {
  std::string vert = std::string(fp64_record) + fpxx_texel + fpxx_escaped_vert;
  s->program = compile_program("fpxx_escaped", vert.c_str(), nullptr, fpxx_escaped_frag);
  shader_locate_uniforms(s->program, {{&s->center, "center"},
                                      {&s->radius, "radius"},
                                      {&s->aspect, "aspect"},
                                      {&s->loger2, "loger2"},
                                      {&s->pxs, "pxs"}});
  s->cne0 = glGetAttribLocation(s->program, "cne0");
  gl_check();
  s->zdz0 = glGetAttribLocation(s->program, "zdz0");
  gl_check();
  s->err0 = glGetAttribLocation(s->program, "err0");
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
  glGenQueries(1, &s->query);
  s->pending = false;
  gl_check();
  std::string frag = std::string(fp64_record) + fpxx_texel + fpxx_escaped_scatter_frag;
  s->scatter = compile_program("fpxx_escaped_scatter", fp32_init_scatter_vert, nullptr,
                               frag.c_str());
  shader_locate_uniforms(s->scatter, {{&s->scatter_records, "records"},
                                      {&s->scatter_stride, "stride"},
                                      {&s->scatter_slice_width, "slice_width"},
                                      {&s->scatter_cell, "cell"},
                                      {&s->scatter_slice, "slice"},
                                      {&s->scatter_loger2, "loger2"},
                                      {&s->scatter_pxs, "pxs"}});
  glGenVertexArrays(1, &s->scatter_vao);
  gl_check();
  // The counting build of the scatter pass is made at its first use.
  s->going_on = 0;
  glGenQueries(1, &s->going_on_query);
  gl_check();
  glGenTextures(1, &s->records);
  gl_check();
  // The limit is in texels, not bytes, which is why fpxx_escaped_scatter multiplies the record
  // count by the stride in texels before comparing.
  GLint most = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &most);
  gl_check();
  s->records_most = most;
}

void fpxx_escaped_end(fpxx_escaped *s) {
  glDeleteProgram(s->program);
  gl_check();
  glDeleteProgram(s->scatter);
  gl_check();
  // This is still 0 if the counting build was never needed; glDeleteProgram silently ignores 0.
  glDeleteProgram(s->going_on);
  gl_check();
  glDeleteQueries(1, &s->going_on_query);
  gl_check();
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
  glDeleteVertexArrays(1, &s->scatter_vao);
  gl_check();
  glDeleteTextures(1, &s->records);
  gl_check();
  glDeleteQueries(1, &s->query);
  gl_check();
}

// Sets the uniforms that stay the same across the draws of a slice, for both the point and the
// scatter program, so it must come before fpxx_escaped_do or fpxx_escaped_scatter. Uniforms that
// depend on the slice's cell are set by fpxx_escaped_scatter itself.
void fpxx_escaped_start(fpxx_escaped *s, GLuint tex, GLuint fbo, GLuint vbo,
                        double escaperadius2, int width, int height, const mpfr_t centerx0,
                        const mpfr_t centery0, const mpfr_t radius0, const mpfr_t refx,
                        const mpfr_t refy, double pxs, long s0) {
  fp32_escaped_target(tex, fbo);
  glUseProgram(s->program);
  gl_check();
  double dx, dy, r;
  fpxx_init_view_offset(&dx, &dy, &r, centerx0, centery0, radius0, refx, refy, s0);
  glUniform2d(s->center, dx, dy);
  gl_check();
  glUniform1d(s->radius, r);
  gl_check();
  glUniform1d(s->aspect, (double) height / (double) width);
  gl_check();
  glUniform1d(s->loger2, std::log(escaperadius2));
  gl_check();
  glUniform1d(s->pxs, pxs);
  gl_check();
  glUseProgram(s->scatter);
  gl_check();
  glUniform1d(s->scatter_loger2, std::log(escaperadius2));
  gl_check();
  glUniform1d(s->scatter_pxs, pxs);
  gl_check();
  glUniform1i(s->scatter_records, texture_unit_records);
  gl_check();
  // The stride is in texels of the buffer texture: a GL_RG32UI texel is two 32-bit words, 8 bytes,
  // so a record of 64 bytes would span 8 texels.
  glUniform1i(s->scatter_stride, point_record_size(point_record_fpxx) / 8);
  gl_check();
  glUseProgram(0);
  gl_check();
  fpxx_escaped_records(s, vbo);
  s->pending = false;  // a count of the last slice means nothing to this one
}

// Points both paths at another record buffer: the vertex array for the point draw, and s->vbo,
// which fpxx_escaped_scatter attaches to its texture. Uniforms are untouched, so it can be called
// between steps without a new start.
void fpxx_escaped_records(fpxx_escaped *s, GLuint vbo) {
  s->vbo = vbo;
  shader_point_attributes(s->vao, vbo, point_record_fpxx, s->cne0, s->zdz0, s->err0, -1, -1);
  log_debug("VBO escaped: %d -> ?\n", vbo);
}

// Draws one point per record, so unlike the scatter pass it takes any number of records in any
// order. The query's result is left unread for fpxx_escaped_count.
void fpxx_escaped_do(fpxx_escaped *s, GLuint active_count) {
  shader_query_count(s->query, &s->pending);  // an unread count is dropped
  shader_points_draw(s->vao, s->program, s->query, active_count);
  s->pending = true;
  log_debug("escaped active_count: %d\n", active_count);
  log_debug("VBO escaped: ? -> frag\n");
}

// Builds the scatter pass that counts the records still iterating.
static void fpxx_escaped_going_on_begin(fpxx_escaped *s) {
  std::string frag = std::string("#define STILL_ITERATING 1\n") + fp64_record + fpxx_texel +
                     fpxx_escaped_scatter_frag;
  s->going_on = compile_program("fpxx_escaped_going_on", fp32_init_scatter_vert, nullptr,
                                frag.c_str());
  shader_locate_uniforms(s->going_on, {{&s->going_on_records, "records"},
                                       {&s->going_on_stride, "stride"},
                                       {&s->going_on_slice_width, "slice_width"},
                                       {&s->going_on_cell, "cell"},
                                       {&s->going_on_slice, "slice"}});
  glUseProgram(s->going_on);
  gl_check();
  // Uniform values persist in the program object, so the two that don't vary by slice are set once
  // here, at build time.
  glUniform1i(s->going_on_records, texture_unit_records);
  gl_check();
  glUniform1i(s->going_on_stride, point_record_size(point_record_fpxx) / 8);
  gl_check();
  glUseProgram(0);
  gl_check();
}

// Draws the records by a pass over the slice's pixels. Returns false, with nothing drawn and
// *going_on unset, unless there is exactly one record per pixel of the slice and they fit a buffer
// texture; the caller can then use fpxx_escaped_do. For example, 1024 by 512 at slice 2 gives 256
// by 128, so active_count must be 32768.
bool fpxx_escaped_scatter(fpxx_escaped *s, GLuint active_count, int width, int height,
                          int slice, int slicex, int slicey, GLuint *going_on) {
  int sw = width >> slice, sh = height >> slice;
  int stride = point_record_size(point_record_fpxx) / 8;
  // The casts widen before multiplying, so large images can't overflow 32 bits.
  if ((int64_t) active_count != (int64_t) sw * sh ||
      (int64_t) active_count * stride > (int64_t) s->records_most)
    return false;
  glActiveTexture(GL_TEXTURE0 + texture_unit_records);
  gl_check();
  glBindTexture(GL_TEXTURE_BUFFER, s->records);
  gl_check();
  // Attached on every call, because s->vbo may have changed since the last one.
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RG32UI, s->vbo);
  gl_check();
  glUseProgram(s->scatter);
  gl_check();
  glUniform1i(s->scatter_slice_width, sw);
  gl_check();
  glUniform2i(s->scatter_cell, slicex, slicey);
  gl_check();
  glUniform1i(s->scatter_slice, slice);
  gl_check();
  glUseProgram(0);
  gl_check();
  shader_query_count(s->query, &s->pending);  // an unread count is dropped
  // Four vertices make one quad; the work per record happens in the fragments. The query is the
  // one fpxx_escaped_do uses, so fpxx_escaped_count serves either path.
  shader_points_draw(s->scatter_vao, s->scatter, s->query, 4, GL_TRIANGLE_STRIP);
  s->pending = true;
  // A null going_on skips the counting pass.
  if (going_on) {
    // A fragment pass over the slice costs far less than the compaction's
    // pass over all its records, which is not needed when none goes on.
    if (!s->going_on) fpxx_escaped_going_on_begin(s);
    glUseProgram(s->going_on);
    gl_check();
    glUniform1i(s->going_on_slice_width, sw);
    gl_check();
    glUniform2i(s->going_on_cell, slicex, slicey);
    gl_check();
    glUniform1i(s->going_on_slice, slice);
    gl_check();
    glUseProgram(0);
    gl_check();
    // The counting pass is run only for its query, so colour writes are off to keep the image just
    // drawn. The mask is global GL state and must be restored, or later draws would write nothing.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl_check();
    shader_points_draw(s->scatter_vao, s->going_on, s->going_on_query, 4, GL_TRIANGLE_STRIP);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_check();
    // A local flag suffices because this query is issued and read within the same call, unlike
    // s->query, whose count may be collected later.
    bool pending = true;
    *going_on = shader_query_count(s->going_on_query, &pending);
  }
  // The records are the next step's output: the texture lets go of them.
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RG32UI, 0);
  gl_check();
  glBindTexture(GL_TEXTURE_BUFFER, 0);
  gl_check();
  // Leaves the colour unit active again, since later texture calls act on whichever unit was
  // selected last.
  glActiveTexture(GL_TEXTURE0 + texture_unit_colour);
  gl_check();
  log_debug("VBO escaped: scatter -> frag\n");
  return true;
}

// Returns the count of the latest fpxx_escaped_do or fpxx_escaped_scatter. Read it before the next
// draw, which drops an unread count.
GLuint fpxx_escaped_count(fpxx_escaped *s) { return shader_query_count(s->query, &s->pending); }
