// The slice tables as the colouring shader sees them: every mipmap level of
// both integer textures has the depth's size and the host table's entries.
#include <vector>

#include "gl_context.h"
#include "slice.h"

namespace {

TEST(slice_textures, every_level_matches_the_host_table) {
  GL_CONTEXT_OR_FAIL();
  slice_table *t = slice_table_new();
  ASSERT_NE(t, nullptr);
  // With no padding between rows, texel x of the read-back lines up with entry x of the host's
  // array.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (int level = 0; level <= SLICE_MAX; ++level) {
    // Level 0 is the deepest table, k = SLICE_MAX; each level halves the side, down to a single
    // texel at k = 0.
    int k = SLICE_MAX - level, n = 1 << k;
    GLint w = 0, h = 0;
    // Nothing is bound here: the test relies on slice_table_new leaving the numbers on unit 4 and
    // the cells on unit 5.
    glActiveTexture(GL_TEXTURE4);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, n);
    EXPECT_EQ(h, n);
    // Filled with ones so that a texel the read never wrote cannot pass for a zero entry.
    std::vector<GLushort> numbers((size_t) n * n, 0xffff);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RED_INTEGER, GL_UNSIGNED_SHORT, numbers.data());
    const GLushort *host = slice_table_numbers(t, k);
    for (int x = 0; x < n * n; ++x) ASSERT_EQ(numbers[x], host[x]) << "level " << level;
    glActiveTexture(GL_TEXTURE5);
    // Two bytes a texel, i in red and j in green.
    std::vector<GLubyte> cells((size_t) n * n * 2, 0xff);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RG_INTEGER, GL_UNSIGNED_BYTE, cells.data());
    const slice_coord *hc = slice_table_cells(t, k);
    for (int x = 0; x < n * n; ++x) {
      ASSERT_EQ(cells[2 * x], hc[x].i) << "level " << level;
      ASSERT_EQ(cells[2 * x + 1], hc[x].j) << "level " << level;
    }
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  EXPECT_EQ(glGetError(), (GLenum) GL_NO_ERROR);
  slice_table_delete(t);
}

}  // namespace
