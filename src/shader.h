// shader: turns the GLSL texts of one GPU stage into one linked program.
// Every shader stage is compiled with the same common texts in front of it:
// the version preamble, the shared constants, the distance-estimate switch
// and the complex functions, so one stage text compiles unchanged under a
// 3.3 or a 4.1 context and with or without distance estimates.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <initializer_list>

// The fixed texture units. Every texture stays bound to its own unit for
// the whole run, so a stage names the unit in its sampler uniform and never
// rebinds another stage's texture.
enum texture_unit {
  texture_unit_colour = 0,          // the colour image
  texture_unit_iterations = 1,      // the iteration image
  texture_unit_fill = 2,            // the per-slice fill texture
  texture_unit_orbit = 3,           // the reference orbit
  texture_unit_slice_numbers = 4,   // slice table: cell to slice number
  texture_unit_slice_cells = 5,     // slice table: slice number to cell
  texture_unit_samples = 6,         // the coloured supersamples
  texture_unit_bla = 7,             // the merged perturbed steps
  texture_unit_records = 8,         // perturbed records read as a buffer texture
  texture_unit_first_records = 9,   // the first block's record targets, 9 to 12
  texture_unit_first_marks = 14,    // the first block's marks of pixels still iterating
  texture_unit_summary_blocks = 15  // the blocks of the iteration image to sum up again
};

// Globals fixed at start-up, before the first program is assembled:
// distance estimates compiled into the shaders, and an OpenGL 4.1 context
// (double precision) available.
extern bool DE;
extern bool FP64;

extern const char *const fp32_init_varyings[3];
extern const char *const fp32_step_varyings[3];
extern const char *const fp32_unescaped_varyings[3];
extern const char *const fp64_init_varyings[3];
extern const char *const fp64_step_varyings[3];
extern const char *const fp64_unescaped_varyings[3];
extern const char *const fpxx_approx_varyings[5];
extern const char *const fpxx_init_varyings[5];
extern const char *const fpxx_step_varyings[5];
extern const char *const fpxx_unescaped_varyings[5];

// Compiles and links the present stage texts (any may be null), capturing
// `nvaryings` outputs interleaved; returns the program (0 when none was made).
GLint compile_program_tf(const char *name, const char *vert, const char *geom,
                         const char *frag, int nvaryings, const char *const *varyings);
GLint compile_program(const char *name, const char *vert, const char *geom, const char *frag);
void compile_shader(GLint program, GLenum type, const char *source);
// Reports the link status and a non-empty info log.
void debug_program(GLint program, const char *name);

// Where a stage keeps the location of one of its program's named uniforms
// or vertex attributes.
struct shader_location {
  GLint *location;
  const char *name;
};
// Looks up each named uniform (or attribute) of `program` into its place;
// a name the linker left out gets -1, which GL ignores on use.
void shader_locate_uniforms(GLuint program, std::initializer_list<shader_location> uniforms);
void shader_locate_attributes(GLuint program, std::initializer_list<shader_location> attributes);

// The layouts of point records in the ping-pong buffers: single precision
// (cne vec4, zdz vec4/vec2, per vec2), double precision (dvec4, dvec4/dvec2,
// dvec2) and perturbed (cne dvec4, zdz dvec4/dvec2, err double, per dvec4,
// sc dvec4). `per` is the periodicity state: the orbit value saved at the
// last checkpoint (and for perturbed records also the difference saved
// there). `sc` holds the binary exponents of the scales of a perturbed
// record's difference and derivative, which let values far below the double
// range be held as scaled doubles (0 in views that need no scaling), the
// difference's exponent at the checkpoint, and the index of the reference
// orbit value the record's difference is taken from.
typedef enum {
  point_record_fp32 = 0,
  point_record_fp64 = 1,
  point_record_fpxx = 2
} point_record_t;

// Bytes of one record of this layout, with or without distance estimates.
int point_record_size(point_record_t layout);

// Byte offset of the periodicity state `per` within a record of this layout.
int point_record_per_offset(point_record_t layout);

// Gives buffer `vbo`, whose store holds *bytes, a store of at least `need`
// bytes, and updates *bytes; true when it made a new store (the contents are
// then lost). A store is never shrunk. Making one clears it, which on a
// software renderer costs about as much as writing it.
bool shader_buffer_reserve(GLuint vbo, int64_t *bytes, int64_t need);

// Points the attributes cne, zdz, err (perturbed records only), per and sc
// (perturbed records only) of `vao` at `vbo` with the record layout, and
// enables them; a location of -1 leaves that attribute out.
void shader_point_attributes(GLuint vao, GLuint vbo, point_record_t layout,
                             GLint cne, GLint zdz, GLint err, GLint per, GLint sc);

// Draws the four vertices of `vao` as a triangle strip with `program` into
// the bound framebuffer: a quad over the whole target, from the vertex
// array's quad or from the vertex number alone.
void shader_quad_draw(GLuint vao, GLuint program);

// A new 2D texture, bound to `unit` with the given filters.
GLuint shader_texture_new(texture_unit unit, GLenum min_filter, GLenum mag_filter);
// Draws `count` points of `vao` (or vertices of another primitive `mode`)
// with `program` into the bound framebuffer, counting the fragments drawn
// with `query` (one per point that its vertex shader places inside the
// image); the count is read later, with shader_query_count, so the host does
// not wait here.
void shader_points_draw(GLuint vao, GLuint program, GLuint query, GLuint count,
                        GLenum mode = GL_POINTS);
// The count of the draw last counted with `query` when `*pending` (waiting
// for it if needed), else 0; clears `*pending`.
GLuint shader_query_count(GLuint query, bool *pending);

// Runs `program` over `count` points of `vao` with rasterisation off and
// captures the emitted records into `dest`; returns how many were written,
// counted with `query`, or `count` when `query` is 0 (a program that writes
// one record per record needs no count, and the host does not wait).
GLuint shader_feedback_draw(GLuint vao, GLuint program, GLuint dest, GLuint query,
                            GLuint count);
// The same over `ranges` runs of points (first and count of each), captured
// one after the other; 0 without drawing when there is no run.
GLuint shader_feedback_draw_ranges(GLuint vao, GLuint program, GLuint dest, GLuint query,
                                   const GLint *firsts, const GLsizei *counts, int ranges);
