// fp32_fillc: seed records of a slice, made on the GPU.
#include "fp32_fillc.h"

#include "fp32_escaped.h"
#include "logging.h"
#include "shader.h"
#include "shaders.h"

// Makes a slice's seed records by drawing a quad into a scratch texture and copying the pixels
// into a point buffer. One framebuffer serves the whole sequence: it holds the iteration image for
// the clear, the scratch texture for the draw and the copy, then the iteration image again for
// whatever follows. The quad step sets no program or viewport itself, so another stage can borrow
// it with its own program, as the first block's iteration pass does.
void fp32_fillc_begin(fp32_fillc *s) {
  s->program = compile_program("fp32_fillc", fp32_fillc_vert, nullptr, fp32_fillc_frag);
  s->aspect = glGetUniformLocation(s->program, "aspect");
  gl_check();
  s->slice_offset = glGetUniformLocation(s->program, "slice_offset");
  gl_check();
  s->ida0 = glGetUniformLocation(s->program, "ida0");
  gl_check();
  s->p = glGetAttribLocation(s->program, "p");
  gl_check();
  glGenVertexArrays(1, &s->vao);
  gl_check();
  glGenBuffers(1, &s->vbo);
  gl_check();
}

void fp32_fillc_end(fp32_fillc *s) {
  glDeleteProgram(s->program);
  gl_check();
  glDeleteBuffers(1, &s->vbo);
  gl_check();
  glDeleteVertexArrays(1, &s->vao);
  gl_check();
}

void fp32_fillc_quad(fp32_fillc *s, GLint aspect_location, GLint offset_location, GLint p,
                     int width, int height, int slice, int slicex, int slicey) {
  int sh = height >> slice;
  double aspect = (double) width / (double) height;
  glUniform1f(aspect_location, (GLfloat) (1.0 / aspect));
  gl_check();
  // Height of one slice pixel where the view is 2 units high; the width uses the same step, as
  // pixels are square.
  double pixel_delta = 2.0 / sh;
  double scale = (double) (1 << slice);
  // Moves the slice's coarse pixel centres onto those of its own pixels in the full image. At
  // slice 2 the scale is 4, so slicex 0 to 3 shift by -0.375, -0.125, 0.125 and 0.375 of a coarse
  // pixel; at slice 0 the shift is 0.
  glUniform2f(offset_location, (GLfloat) (((slicex + 0.5) / scale - 0.5) * pixel_delta),
              (GLfloat) (((slicey + 0.5) / scale - 0.5) * pixel_delta));
  gl_check();
  GLfloat a = (GLfloat) aspect;
  // Each corner is x, y in view units, then u, v from 0 to 1, in triangle strip order.
  const GLfloat quad[16] = {-a, -1, 0, 0, -a, 1, 0, 1, a, -1, 1, 0, a, 1, 1, 1};
  glBindVertexArray(s->vao);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, s->vbo);
  gl_check();
  glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  gl_check();
  glVertexAttribPointer(p, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl_check();
  glEnableVertexAttribArray(p);
  gl_check();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl_check();
  glDisableVertexAttribArray(p);
  gl_check();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_check();
  glBindVertexArray(0);
  gl_check();
}

void fp32_fillc_clear(GLuint fbo, GLuint tex, int width, int height, int pass, int slicex,
                      int slicey) {
  fp32_escaped_target(tex, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl_check();
  glViewport(0, 0, width, height);
  gl_check();
  // Later slices and passes must keep the results already in the image, so only the very first one
  // clears.
  if (pass == 0 && slicex == 0 && slicey == 0) {
    glClearColor(-1, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_check();
  }
}

void fp32_fillc_do(fp32_fillc *s, GLuint vbo, GLuint fbo, GLuint tex, GLuint tex2,
                   int width, int height, int pass, int slice, int slicex, int slicey) {
  log_debug("fp32_fillc_do(%p, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d)\n", (void *) s, vbo,
            fbo, tex, tex2, width, height, pass, slice, slicex, slicey);
  int sw = width >> slice, sh = height >> slice;
  fp32_fillc_clear(fbo, tex, width, height, pass, slicex, slicey);
  // The program samples the iteration image while it draws, so the output has to go to another
  // texture.
  fp32_escaped_target(tex2, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl_check();
  glViewport(0, 0, sw, sh);
  gl_check();
  glUseProgram(s->program);
  gl_check();
  glUniform1i(s->ida0, texture_unit_iterations);
  gl_check();
  fp32_fillc_quad(s, s->aspect, s->slice_offset, s->p, width, height, slice, slicex, slicey);
  glUseProgram(0);
  gl_check();
  // The read goes into the bound pixel-pack buffer: the seeds never leave
  // the GPU.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, vbo);
  gl_check();
  // With a pack buffer bound, the null pointer is offset 0 in it. Each pixel takes 16 bytes, so
  // `vbo` must already hold sw * sh * 16: 960 x 540 needs 8294400.
  glReadPixels(0, 0, sw, sh, GL_RGBA, GL_FLOAT, nullptr);
  gl_check();
  // Left bound, it would turn later reads into host memory into writes to this buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl_check();
  log_debug("VBO fillc: ? -> %d\n", vbo);
  fp32_escaped_target(tex, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl_check();
  glViewport(0, 0, width, height);
  gl_check();
}
