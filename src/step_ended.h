// step_ended: the counts a step draw keeps on the device of the records that
// ended in it (escaped, or found interior), which the compaction would drop,
// and of those that escaped, which the escaped stage draws. Read after the
// draw, they tell the host what the compaction keeps without waiting for
// its count, and let it leave out the compaction (the point buffers trade
// places) where none ended, and the escaped draw where none escaped. The
// direct and the perturbed step draws share them: two words of the draw's
// storage buffer of counts.
#pragma once

#include <GL/glew.h>

#include <string>

// True when vertex shaders may write storage buffers (OpenGL 4.3, or its
// extension), which the counts need.
bool step_ended_can();
// The text a step program starts with to declare its storage buffer of
// `words` counts, the two ended counts at `first` among them, and
// step_ended_add.
std::string step_ended_text(int words, int first);
// A storage buffer of `words` counts, all 0.
GLuint step_ended_buffer_new(int words);
// Deletes the buffer `*counts`, if there is one, and sets it to 0.
void step_ended_buffer_delete(GLuint *counts);
// Reads or writes `n` words of the storage buffer `counts` from word `first`.
void step_ended_io(GLuint counts, int first, int n, GLuint *words, bool read);
// Clears the two counts at `first` and binds `counts` for the next draw.
void step_ended_clear(GLuint counts, int first);
// The counts at `first` of the last draw: the records that ended in it, and
// of them those that escaped. The host waits for the draw.
void step_ended_read(GLuint counts, int first, GLuint *ended, GLuint *escaped);
