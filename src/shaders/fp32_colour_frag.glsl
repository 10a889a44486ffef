// Colours the iteration image. Exterior pixels take the palette's gradient
// at their continuous iteration value, shaded from the distance estimate
// (or, without it, from the gradient of the continuous iteration value);
// interior pixels get one flat colour, glitched pixels are tinted or
// painted over from sound neighbours, and pixels of slices not yet computed
// borrow the value of the nearest finished pixel of their block. While the
// slice under way is not finished, its unescaped pixels may still escape:
// they show a grey checker, which no palette colour can be taken for.
uniform sampler2D ida0;
uniform usampler2D slice_number;
uniform usampler2D slice_coords;
uniform bool update;
uniform bool update2;
uniform bool errs;
uniform float thickness;
uniform ivec2 slicing;
uniform bool pending;
uniform int palette_n;
uniform vec3 palette_stops[PALETTE_MAX_STOPS];
uniform float palette_period;
uniform vec3 interior;
uniform int supersample;
smooth in vec2 t;
layout(location = 0) out vec4 colour;

// Entry [i][j] of a slice table lives at texel (j, i).
int slice_of(int i, int j, int level) {
  return int(texelFetch(slice_number, ivec2(j, i), level).r);
}

// The slice number whose pixel stands in for cell (i, j) of a block: its own
// when computed, else the most recent of the nearest finished cells.
int block_number(int i, int j) {
  int S = slicing.y;
  int N = slicing.x;
  int level = SLICE_MAX - S;
  int own = slice_of(i, j, level);
  if (own <= N) return own;
  for (int L = level; L < SLICE_MAX; ++L) {
    int i0 = i - (i & 1);
    int j0 = j - (j & 1);
    int best = -1;
    int v = slice_of(i0, j0, L);
    if (v <= N && v > best) best = v;
    v = slice_of(i0, j0 + 1, L);
    if (v <= N && v > best) best = v;
    v = slice_of(i0 + 1, j0, L);
    if (v <= N && v > best) best = v;
    v = slice_of(i0 + 1, j0 + 1, L);
    if (v <= N && v > best) best = v;
    if (best >= 0) return best;
    i = i >> 1;
    j = j >> 1;
  }
  return 0;
}

// The computed pixel that represents pixel p, and the number of its slice
// (-1 when every pixel shows its own value).
ivec2 quantise_slice(ivec2 p, out int b) {
  b = -1;
#ifdef OWN_VALUES
  // Built for displays in which every slice has been computed: a software
  // rasteriser runs both sides of a branch, so the lookups are left out of
  // the program rather than skipped by a uniform.
  return p;
#else
  if (update2) return p;
  int S = slicing.y;
  int B = 1 << S;
  ivec2 origin = (p >> S) << S;
  b = block_number(p.x & (B - 1), p.y & (B - 1));
  int a = b >> S;
  int c = b - (a << S);
  uvec2 cell = texelFetch(slice_coords, ivec2(c, a), SLICE_MAX - S).rg;
  return origin + ivec2(cell);
#endif
}

ivec2 quantise(ivec2 p) {
  int b;
  return quantise_slice(p, b);
}

// The exterior colour at continuous iteration value v: the palette's stops
// evenly spaced around one cycle of palette_period iterations.
vec3 gradient(float v) {
  if (palette_n <= 1) return palette_stops[0];
  float u = fract(v / palette_period) * float(palette_n);
  int i = min(int(floor(u)), palette_n - 1);
  int j = i + 1 < palette_n ? i + 1 : 0;
  return mix(palette_stops[i], palette_stops[j], u - float(i));
}

// The neutral checker of undecided pixels, in squares of 8 output pixels.
vec3 checker(ivec2 p) {
  ivec2 square = (p / supersample) >> 3;
  return ((square.x + square.y) & 1) == 0 ? vec3(0.44) : vec3(0.56);
}

// Spacing of the lattice of finished pixels.
int neighbour_delta() {
#ifdef OWN_VALUES
  return 1;
#else
  if (update2) return 1;
  int S = slicing.y;
  int N = slicing.x;
  for (int k = S; k >= 1; --k)
    if (N >= (1 << (2 * k))) return 1 << (S - k);
  return 1;
#endif
}

bool inside(ivec2 r, ivec2 dims) {
  return r.x >= 0 && r.y >= 0 && r.x < dims.x && r.y < dims.y;
}

vec4 colour_of(ivec2 p, ivec2 dims, int delta) {
  int b;
  ivec2 q = quantise_slice(p, b);
  vec3 v = texelFetch(ida0, q, 0).rgb;
  bool escaped = v.r > 0.0;
#ifdef NO_GLITCHES
  // Built for images known to hold no glitched pixel.
  const bool glitched = false;
#else
  bool glitched = v.g != 0.0;
#endif
  vec3 rgb = vec3(1.0);
  float de = 1.0;
  float alpha = 1.0;
  if (!escaped) {
#ifdef OWN_VALUES
    // Every slice has been computed (b is -1): no pixel is undecided. The
    // checker is left out of the program, not skipped by the test, since
    // a software rasteriser runs both sides of a branch.
    rgb = interior;
#else
    // Finished slices have numbers below the one under way.
    rgb = pending && b >= slicing.x ? checker(p) : interior;
#endif
  } else {
    rgb = gradient(v.r);
#ifdef DE
    de = tanh(clamp(v.b * thickness / 2.0, 0.0, 4.0));
#else
    float z0 = 3.0 * thickness;
    float sum = z0 * z0;
    int count = 0;
    for (int i = -delta; i <= delta; i += delta) {
      for (int j = -delta; j <= delta; j += delta) {
        if (i == 0 && j == 0) continue;
        if (!inside(q + ivec2(i, j), dims)) continue;
        ivec2 r = quantise(q + ivec2(i, j));
        if (r == q || !inside(r, dims)) continue;
        float w = texelFetch(ida0, r, 0).r;
        if (w > 0.0) {
          count += 1;
          float dist = length(vec2(r - q));
          float diff = (v.r - w) / dist;
          sum += diff * diff;
        }
      }
    }
    if (count > 0)
      de = z0 / sqrt(sum);
    else
      alpha = 0.0;
#endif
  }
  if (errs && glitched) rgb = mix(rgb, vec3(1.0, 0.0, 0.0), tanh(clamp(abs(v.g) / 16.0, 0.0, 3.0) + 1.0));
  if (escaped) rgb *= (errs && glitched) ? de * 0.5 + 0.5 : de;
  return vec4(rgb * alpha, alpha);
}

void main() {
  ivec2 dims = textureSize(ida0, 0);
  ivec2 it0 = ivec2(floor(t * vec2(dims)));
  int delta = neighbour_delta();
#ifdef NO_GLITCHES
  vec4 rgba = colour_of(it0, dims, delta);
#else
  ivec2 it = quantise(it0);
  float g = texelFetch(ida0, it, 0).g;
  vec4 rgba = vec4(0.0);
  if (!(g != 0.0) || errs) {
    rgba = colour_of(it0, dims, delta);
  } else {
    // A glitched pixel while glitches are hidden: painted over from its
    // sound neighbours, the farther ones weighing more.
    for (int i = -delta; i <= delta; i += delta) {
      for (int j = -delta; j <= delta; j += delta) {
        if (i == 0 && j == 0) continue;
        ivec2 n = it + ivec2(i, j);
        if (!inside(n, dims)) continue;
        ivec2 r = quantise(n);
        if (r == it || !inside(r, dims)) continue;
        if (texelFetch(ida0, r, 0).g == 0.0) {
          float dist = length(vec2(r - it));
          rgba += dist * colour_of(r, dims, delta);
        }
      }
    }
    if (rgba.a > 0.0)
      rgba /= rgba.a;
    else
      rgba = vec4(0.0, 0.0, 0.0, 1.0);
  }
#endif
  if (rgba.a > 0.0)
    colour = vec4(rgba.rgb, 1.0);
  else
    discard;
}
