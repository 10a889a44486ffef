// fp64_unescaped: compaction of double-precision records; the record and the
// draw are those of fp32_unescaped.
#pragma once

#include "fp32_unescaped.h"

typedef fp32_unescaped fp64_unescaped;

void fp64_unescaped_begin(fp64_unescaped *s);
void fp64_unescaped_end(fp64_unescaped *s);
void fp64_unescaped_start(fp64_unescaped *s, GLuint vbo);
void fp64_unescaped_do(fp64_unescaped *s, GLuint *unescaped, GLuint active_count,
                       GLuint vbo, GLuint query);
