// vram: free video memory through the NVX and ATI extensions.
#include "vram.h"

#include <GL/glew.h>

#include "logging.h"
#include "utility.h"

#define VRAM_NVX_CURRENT_AVAILABLE 0x9049
#define VRAM_ATI_VBO_FREE_MEMORY 0x87FB

int vram_nvidia() {
  GLint kb = 0;
  glGetIntegerv(VRAM_NVX_CURRENT_AVAILABLE, &kb);
  // Reading the error clears it, so the ATI query that follows doesn't see this one.
  GLenum e = glGetError();
  if (e == GL_NO_ERROR) return kb;
  if (e == GL_INVALID_ENUM) return -1;
  log_warn("OpenGL error %d in vram_nvidia()\n", (int) e);
  return -2;
}

int vram_ati() {
  // The ATI query writes four integers; a smaller array would be overrun.
  GLint kb[4] = {0, 0, 0, 0};
  glGetIntegerv(VRAM_ATI_VBO_FREE_MEMORY, kb);
  GLenum e = glGetError();
  // Element 1 is the largest free block, element 0 the pool's total.
  if (e == GL_NO_ERROR) return kb[1];
  if (e == GL_INVALID_ENUM) return -1;
  log_warn("OpenGL error %d in vram_ati()\n", (int) e);
  return -2;
}

int vram_available() {
  int nv = vram_nvidia();
  int ati = vram_ati();
  // Failures are negative, so 4096 beats -1, and -1 beats -2.
  return max(nv, ati);
}
