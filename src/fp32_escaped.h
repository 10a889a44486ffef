// fp32_escaped: writes every record that escaped in the last step draw into
// the iteration image, as one point drawn at the pixel of its point c. The
// texel holds the continuous iteration value, the glitch value (always 0
// here) and, with distance estimates, the distance to the set in pixels.
// The double-precision variant shares the record, the set-up and the draw.
//
// The iteration image `tex` (texture unit 1) has one texel per pixel, row 0
// at the bottom: red > 0 escaped (n + 1 - f), -1 cleared or not escaped,
// other values <= 0 being recalculated; green the glitch value; blue the
// distance estimate (only when distance estimates are on).
#pragma once

#include <GL/glew.h>
#include <mpfr.h>

#include "shader.h"

struct fp32_escaped {
  GLuint program;
  GLint center;
  GLint radius;
  GLint aspect;
  GLint loger2;
  GLint pxs;
  GLint cne0;
  GLint zdz0;
  GLuint vao;
  GLuint query;  // counts the fragments drawn: one per escaped record
  bool pending;  // a draw's count waits in the query
};

void fp32_escaped_begin(fp32_escaped *s);
void fp32_escaped_end(fp32_escaped *s);
void fp32_escaped_start(fp32_escaped *s, GLuint tex, GLuint fbo, GLuint vbo,
                        double escaperadius2, int width, int height,
                        const mpfr_t centerx0, const mpfr_t centery0, const mpfr_t radius0);
// Points the draws at the records in `vbo`, the step draws' output.
void fp32_escaped_records(fp32_escaped *s, GLuint vbo, point_record_t layout);
// Draws all `active_count` records; only the escaped ones leave a texel.
void fp32_escaped_do(fp32_escaped *s, GLuint active_count);
// How many records the last draw wrote (0 when there was none since the
// last call), which tells escapes from interior points dropped by the
// compaction. Read a cycle later, it costs no wait.
GLuint fp32_escaped_count(fp32_escaped *s);

void fp32_escaped_build(fp32_escaped *s, const char *name, const char *vert,
                        const char *frag);
// Makes `tex` the colour attachment 0 and draw buffer of `fbo`.
void fp32_escaped_target(GLuint tex, GLuint fbo);
