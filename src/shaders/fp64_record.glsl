// The orbit part of a double-precision point record: the orbit value and,
// with distance estimates, its derivative.
#ifdef DE
#define ZDZ dvec4
#else
#define ZDZ dvec2
#endif
