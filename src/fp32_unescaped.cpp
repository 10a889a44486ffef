// fp32_unescaped: compaction of the records still iterating.
#include "fp32_unescaped.h"

#include "logging.h"
#include "shaders.h"

// Compacts point records with a geometry stage whose output is captured by transform feedback. The
// build takes the shader texts as parameters and the bind takes the record layout, so another
// precision can share everything else. A source must be bound before fp32_unescaped_do draws from
// it.
void fp32_unescaped_build(fp32_unescaped *s, const char *name, const char *vert,
                          const char *geom, const char *const *varyings) {
  s->program = compile_program_tf(name, vert, geom, nullptr, 3, varyings);
  s->cne0 = glGetAttribLocation(s->program, "cne0");
  gl_check();
  s->zdz0 = glGetAttribLocation(s->program, "zdz0");
  gl_check();
  s->per0 = glGetAttribLocation(s->program, "per0");
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
}

void fp32_unescaped_begin(fp32_unescaped *s) {
  fp32_unescaped_build(s, "fp32_unescaped", fp32_unescaped_vert, fp32_unescaped_geom,
                       fp32_unescaped_varyings);
}

void fp32_unescaped_end(fp32_unescaped *s) {
  glDeleteProgram(s->program);
  gl_check();
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
}

void fp32_unescaped_bind(fp32_unescaped *s, GLuint vbo, point_record_t layout) {
  // The vertex array remembers this buffer as the source of later draws. It must differ from the
  // buffer given to fp32_unescaped_do, as OpenGL leaves capturing into a buffer being read
  // undefined.
  shader_point_attributes(s->vao, vbo, layout, s->cne0, s->zdz0, -1, s->per0, -1);
  log_debug("VBO unescaped: %d -> ?\n", vbo);
}

void fp32_unescaped_start(fp32_unescaped *s, GLuint vbo) {
  fp32_unescaped_bind(s, vbo, point_record_fp32);
}

void fp32_unescaped_do(fp32_unescaped *s, GLuint *unescaped, GLuint active_count,
                       GLuint vbo, GLuint query) {
  GLuint written = shader_feedback_draw(s->vao, s->program, vbo, query, active_count);
  if (query) *unescaped = written;
  log_debug("VBO unescaped: ? -> %d\n", vbo);
}
