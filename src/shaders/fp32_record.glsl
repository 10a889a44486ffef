// The orbit part of a single-precision point record: the orbit value and,
// with distance estimates, its derivative.
#ifdef DE
#define ZDZ vec4
#else
#define ZDZ vec2
#endif
