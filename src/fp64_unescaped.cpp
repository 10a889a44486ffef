// fp64_unescaped: compaction of double-precision records.
#include "fp64_unescaped.h"

#include "shaders.h"

// Supplies the double-precision shaders and record layout to the shared compaction; the layout
// bound in fp64_unescaped_start must match the records the step wrote, or the attributes would
// read the wrong bytes.
void fp64_unescaped_begin(fp64_unescaped *s) {
  fp32_unescaped_build(s, "fp64_unescaped", fp64_unescaped_vert, fp64_unescaped_geom,
                       fp64_unescaped_varyings);
}

void fp64_unescaped_end(fp64_unescaped *s) { fp32_unescaped_end(s); }

void fp64_unescaped_start(fp64_unescaped *s, GLuint vbo) {
  fp32_unescaped_bind(s, vbo, point_record_fp64);
}

void fp64_unescaped_do(fp64_unescaped *s, GLuint *unescaped, GLuint active_count,
                       GLuint vbo, GLuint query) {
  fp32_unescaped_do(s, unescaped, active_count, vbo, query);
}
