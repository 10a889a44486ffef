// vram: the vendor queries of free video memory. Both read their own OpenGL
// error in every build, since an unsupported query is an expected answer.
#pragma once

// Free video memory in kB, -1 when unsupported, -2 on another error.
int vram_nvidia();
int vram_ati();
// The larger answer of the two queries.
int vram_available();
