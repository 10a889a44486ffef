// The colouring stage on synthetic iteration images, against a CPU
// computation of the same palette: distance shading, interior colour,
// glitch tint and masking, the quantised view of a partial image, the
// palettes' gradients, the interior colour and the checker of pixels that
// are not decided yet.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gl_context.h"
#include "palette.h"
#include "slice.h"

namespace {

struct texel {
  float value, glitch, distance;
};

// The image as the shader reads it: texel (x, y), row 0 at the bottom.
struct synthetic {
  int width, height;
  std::vector<texel> t;
  texel &at(int x, int y) { return t[(size_t) y * width + x]; }
  const texel &at(int x, int y) const { return t[(size_t) y * width + x]; }
};

struct rgba {
  float r, g, b, a;
};

// CPU reference of the palette with distance estimates.
struct reference {
  const synthetic &img;
  const slice_table &table;
  int S, N;
  bool update2, errs;
  float thickness;
  const palette *pal = palette_builtin(0);
  const float *interior = nullptr;  // overrides the palette's
  bool pending = false;

  int number(int i, int j, int k) const { return slice_table_numbers(&table, k)[i * (1 << k) + j]; }

  int block_number(int i, int j) const {
    if (number(i, j, S) <= N) return number(i, j, S);
    for (int k = S; k > 0; --k) {
      int i0 = i & ~1, j0 = j & ~1, best = -1;
      const int cand[4][2] = {{i0, j0}, {i0, j0 + 1}, {i0 + 1, j0}, {i0 + 1, j0 + 1}};
      for (const auto &c : cand) {
        int v = number(c[0], c[1], k);
        if (v <= N && v > best) best = v;
      }
      if (best >= 0) return best;
      i >>= 1;
      j >>= 1;
    }
    return 0;
  }

  void quantise(int x, int y, int *qx, int *qy, int *slice = nullptr) const {
    if (slice) *slice = -1;
    if (update2) {
      *qx = x;
      *qy = y;
      return;
    }
    int B = 1 << S;
    int b = block_number(x & (B - 1), y & (B - 1));
    if (slice) *slice = b;
    const slice_coord &c = slice_table_cells(&table, S)[b];
    *qx = (x & ~(B - 1)) + c.i;
    *qy = (y & ~(B - 1)) + c.j;
  }

  // The palette's colour at continuous iteration value v, stops evenly
  // spaced around a cycle of `period` iterations.
  void gradient(float v, float rgb[3]) const {
    if (pal->n <= 1) {
      for (int c = 0; c < 3; ++c) rgb[c] = pal->stops[0][c];
      return;
    }
    double u = v / pal->period;
    u = (u - std::floor(u)) * pal->n;
    int i = std::min((int) std::floor(u), pal->n - 1), j = (i + 1) % pal->n;
    double f = u - i;
    for (int c = 0; c < 3; ++c) rgb[c] = (float) (pal->stops[i][c] * (1 - f) + pal->stops[j][c] * f);
  }

  rgba colour_of(int x, int y) const {
    int qx, qy, slice;
    quantise(x, y, &qx, &qy, &slice);
    const texel &v = img.at(qx, qy);
    bool escaped = v.value > 0, glitched = v.glitch != 0;
    float rgb[3] = {1, 1, 1}, de = 1;
    if (!escaped) {
      const float *in = interior ? interior : pal->interior;
      bool checker = pending && slice >= N;
      float grey = ((x / 8 + y / 8) & 1) == 0 ? 0.44f : 0.56f;
      for (int c = 0; c < 3; ++c) rgb[c] = checker ? grey : in[c];
    } else {
      gradient(v.value, rgb);
      de = std::tanh(std::clamp(v.distance * thickness / 2, 0.0f, 4.0f));
    }
    if (errs && glitched) {
      float m = std::tanh(std::clamp(std::fabs(v.glitch) / 16, 0.0f, 3.0f) + 1);
      const float red[3] = {1, 0, 0};
      for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] * (1 - m) + red[c] * m;
    }
    if (escaped)
      for (float &c : rgb) c *= (errs && glitched) ? de * 0.5f + 0.5f : de;
    return {rgb[0], rgb[1], rgb[2], 1};
  }

  // Spacing of the lattice of finished pixels.
  int delta() const {
    if (update2) return 1;
    for (int k = S; k >= 1; --k)
      if (N >= 1 << (2 * k)) return 1 << (S - k);
    return 1;
  }

  // The colour written for pixel (x, y), or alpha 0 for a discarded fragment.
  rgba colour(int x, int y) const {
    int d = delta();
    int qx, qy;
    quantise(x, y, &qx, &qy);
    if (img.at(qx, qy).glitch == 0 || errs) return colour_of(x, y);
    rgba sum{0, 0, 0, 0};
    for (int i = -d; i <= d; i += d)
      for (int j = -d; j <= d; j += d) {
        if ((i == 0 && j == 0) || qx + i < 0 || qy + j < 0 || qx + i >= img.width || qy + j >= img.height)
          continue;
        int rx, ry;
        quantise(qx + i, qy + j, &rx, &ry);
        if ((rx == qx && ry == qy) || img.at(rx, ry).glitch != 0) continue;
        float dist = std::hypot((float) (rx - qx), (float) (ry - qy));
        rgba c = colour_of(rx, ry);
        sum = {sum.r + dist * c.r, sum.g + dist * c.g, sum.b + dist * c.b, sum.a + dist * c.a};
      }
    if (sum.a > 0) return {sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, 1};
    return {0, 0, 0, 1};
  }
};

class colour_test : public render_fixture {
 protected:

  // Uploads the image, colours it and reads the colour image back (rows
  // bottom first, 3 bytes a pixel).
  std::vector<unsigned char> colour(const synthetic &img, int slice, int slice_n, bool update2,
                                    bool errs, float thickness,
                                    const fp32_colour_look *look = nullptr) {
    render_reshape(&rs, img.width, img.height, slice, nullptr);
    glActiveTexture(GL_TEXTURE1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGB, GL_FLOAT, img.t.data());
    fp32_colour_clear(&rs.fp32_colour, img.width, img.height);
    fp32_colour_do(&rs.fp32_colour, img.width, img.height, img.width, img.height, false, update2,
                   errs, thickness, slice, slice_n, look);
    std::vector<unsigned char> out((size_t) img.width * img.height * 3);
    glActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return out;
  }

  // As expect_matches, with the palette's interior showing where the
  // fragment was discarded.
  void expect_matches_look(const synthetic &img, const std::vector<unsigned char> &out,
                           const reference &ref) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        rgba c = ref.colour(x, y);
        const float expect[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(out[((size_t) y * img.width + x) * 3 + k], expect[k] * 255, 1.01)
              << ref.pal->name << " pixel " << x << "," << y << " channel " << k;
      }
  }

  void expect_matches(const synthetic &img, const std::vector<unsigned char> &out,
                      const reference &ref) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        rgba c = ref.colour(x, y);
        if (c.a == 0) c = {1, 0.7f, 0, 1};  // discarded: the cleared colour stays
        const float expect[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(out[((size_t) y * img.width + x) * 3 + k], expect[k] * 255, 1.01)
              << "pixel " << x << "," << y << " channel " << k;
      }
  }
};

// A 16 x 8 image with every kind of pixel.
synthetic make_image() {
  synthetic img{16, 8, std::vector<texel>(16 * 8)};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) img.at(x, y) = {10.0f + x, 0, 0.5f * (x + y)};
  img.at(0, 0) = {-1, 0, 0};                // interior
  img.at(1, 0) = {5, 0, 0};                 // on the boundary: black
  img.at(2, 0) = {5, 0, 1e6f};              // far away: almost white
  img.at(5, 5) = {12, 16, 3};               // glitched with sound neighbours
  for (int y = 2; y <= 4; ++y)               // a glitched 3 x 3 block: its centre has no
    for (int x = 10; x <= 12; ++x)           // sound neighbour and is painted black
      img.at(x, y) = {20, 3, 2};
  img.at(14, 6) = {-0.5f, 2, 0};            // glitched, not escaped
  return img;
}

TEST_F(colour_test, finished_image_with_glitches_masked) {
  synthetic img = make_image();
  auto out = colour(img, 0, 1, true, false, 1.0f);
  auto table = std::unique_ptr<slice_table>(new slice_table());
  slice_table_fill(table.get());
  expect_matches(img, out, reference{img, *table, 0, 1, true, false, 1.0f});
  // Spot checks that do not depend on the reference.
  EXPECT_EQ(out[0], 255);  // interior (1, 0.7, 0)
  EXPECT_NEAR(out[1], 178, 1);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3 * 1 + 0], 0);  // distance 0 is black
  EXPECT_EQ(out[3 * 2 + 0], 255);  // tanh 4 rounds to white
  size_t centre = ((size_t) 3 * 16 + 11) * 3;
  EXPECT_EQ(out[centre], 0);
  EXPECT_EQ(out[centre + 1], 0);
  EXPECT_EQ(out[centre + 2], 0);
}

TEST_F(colour_test, glitches_highlighted_and_weighted) {
  synthetic img = make_image();
  auto table = std::unique_ptr<slice_table>(new slice_table());
  slice_table_fill(table.get());
  for (float thickness : {0.25f, 1.0f, 4.0f}) {
    auto out = colour(img, 0, 1, true, true, thickness);
    expect_matches(img, out, reference{img, *table, 0, 1, true, true, thickness});
  }
  // Glitch value 16 tints by tanh 2 towards red, then shades at half contrast.
  auto out = colour(img, 0, 1, true, true, 1.0f);
  size_t p = ((size_t) 5 * 16 + 5) * 3;
  float de = std::tanh(1.5f), f = de * 0.5f + 0.5f, m = std::tanh(2.0f);
  EXPECT_NEAR(out[p + 0], 255 * f, 1.01);
  EXPECT_NEAR(out[p + 1], 255 * (1 - m) * f, 1.01);
}

TEST_F(colour_test, partial_image_is_quantised) {
  synthetic img = make_image();
  auto table = std::unique_ptr<slice_table>(new slice_table());
  slice_table_fill(table.get());
  // Depth 2, first slice running: each 4 x 4 block shows its (0, 0) pixel.
  auto out = colour(img, 2, 0, false, false, 1.0f);
  expect_matches(img, out, reference{img, *table, 2, 0, false, false, 1.0f});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(out[((size_t) y * 16 + x) * 3 + k], out[((size_t) (y & ~3) * 16 + (x & ~3)) * 3 + k]);
  // Later slices borrow from the nearest finished cells.
  for (int n : {1, 5, 9, 15}) {
    out = colour(img, 2, n, false, false, 1.0f);
    expect_matches(img, out, reference{img, *table, 2, n, false, false, 1.0f});
  }
}

// A palette colours the exterior by its gradient along the continuous
// iteration value, still darkened towards the boundary; interior pixels
// take the palette's interior colour, or the one given instead.
TEST_F(colour_test, palette_gradient_and_interior) {
  synthetic img = make_image();
  auto table = std::unique_ptr<slice_table>(new slice_table());
  slice_table_fill(table.get());
  const palette *fire = palette_find("fire");
  ASSERT_NE(fire, nullptr);
  const float teal[3] = {0, 0.5f, 0.5f};
  const struct {
    const palette *pal;
    const float *interior;
  } cases[] = {{fire, nullptr}, {palette_find("rainbow"), teal}, {palette_builtin(0), teal}};
  auto classic = colour(img, 0, 1, true, false, 1.0f);
  for (const auto &c : cases) {
    fp32_colour_look look{c.pal, c.interior, false, 1, false};
    auto out = colour(img, 0, 1, true, false, 1.0f, &look);
    reference ref{img, *table, 0, 1, true, false, 1.0f};
    ref.pal = c.pal;
    ref.interior = c.interior;
    expect_matches_look(img, out, ref);
    if (c.pal != palette_builtin(0)) {
      EXPECT_NE(out, classic) << c.pal->name;
    }
  }
}

// An image known to hold no glitched pixel is coloured as any other,
// glitches shown or not.
TEST_F(colour_test, glitch_free_image) {
  synthetic img = make_image();
  for (texel &t : img.t) t.glitch = 0;
  auto table = std::unique_ptr<slice_table>(new slice_table());
  slice_table_fill(table.get());
  const palette *fire = palette_find("fire");
  ASSERT_NE(fire, nullptr);
  for (bool errs : {false, true})
    for (int slice_n : {1, 4}) {
      fp32_colour_look look{fire, nullptr, true, 1, true};
      auto out = colour(img, slice_n == 4 ? 1 : 0, slice_n, false, errs, 1.0f, &look);
      reference ref{img, *table, slice_n == 4 ? 1 : 0, slice_n, false, errs, 1.0f};
      ref.pal = fire;
      ref.pending = true;
      expect_matches_look(img, out, ref);
    }
}

// A render starts from the interior colour in force, so that pixels the
// colouring leaves alone (discarded fragments) never show another
// palette's interior.
TEST_F(colour_test, clear_fills_the_interior_colour_given) {
  render_reshape(&rs, 8, 4, 0, nullptr);
  const float teal[3] = {0, 0.5f, 0.5f};
  fp32_colour_clear(&rs.fp32_colour, 8, 4, teal);
  std::vector<unsigned char> out(8 * 4 * 3);
  glActiveTexture(GL_TEXTURE0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  for (size_t k = 0; k < out.size(); k += 3) {
    ASSERT_EQ(out[k], 0) << k;
    ASSERT_NEAR(out[k + 1], 128, 1) << k;
    ASSERT_NEAR(out[k + 2], 128, 1) << k;
  }
}

// While the slice under way runs, its unescaped pixels show the neutral
// checker, not the interior colour; pixels of finished slices that did not
// escape are interior.
TEST_F(colour_test, undecided_pixels_show_a_checker) {
  synthetic img = make_image();
  auto table = std::unique_ptr<slice_table>(new slice_table());
  slice_table_fill(table.get());
  fp32_colour_look look{palette_builtin(0), nullptr, true, 1, false};
  for (int n : {0, 3, 9}) {
    auto out = colour(img, 1, n, false, false, 1.0f, &look);
    reference ref{img, *table, 1, n, false, false, 1.0f};
    ref.pending = true;
    expect_matches_look(img, out, ref);
  }
  // Depth 0: the one slice under way leaves the interior pixel undecided...
  auto out = colour(img, 0, 0, false, false, 1.0f, &look);
  EXPECT_NEAR(out[0], 0.44f * 255, 1.01);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[1], out[2]);
  // ...and once it is finished, the same pixel is interior.
  out = colour(img, 0, 1, false, false, 1.0f, &look);
  EXPECT_EQ(out[0], 255);
  EXPECT_NEAR(out[1], 178, 1);
  EXPECT_EQ(out[2], 0);
}

}  // namespace

// An early colouring completed by a late one that colours only the blocks
// marked changed: the result is the full colouring of the final image, and
// the pixels changed outside the marked blocks (one in a block row of its
// own, one between two runs of marked blocks in a row) keep their early
// colour, which shows that the late pass coloured the marked blocks alone.
// A late colouring with another look, or after another colouring, colours
// all.
class early_colour_test : public colour_test {
 protected:
  std::vector<unsigned char> read_colour(int width, int height) {
    std::vector<unsigned char> out((size_t) width * height * 3);
    glActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return out;
  }
  void upload(const synthetic &img) {
    glActiveTexture(GL_TEXTURE1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGB, GL_FLOAT,
                    img.t.data());
  }
};

TEST_F(early_colour_test, late_colouring_completes_an_early_one) {
  gl_error_watch watch;
  const int W = 37, H = 22;  // blocks that do not divide the image
  synthetic early{W, H, std::vector<texel>((size_t) W * H)};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      early.at(x, y) = (x * 7 + y * 3) % 5 == 0 ? texel{-1, 0, 0} : texel{3.0f + x, 0, 0.2f * y};
  // Pixels 100 .. 159 (crossing rows), and in row 12 pixels 2 .. 4 and 20
  // .. 24, were still running and now escaped; pixels (30, 20) and (12, 13)
  // change although no run holds them, the second in the block between the
  // two runs of row 12's blocks.
  const GLint first[3] = {100, 12 * W + 2, 12 * W + 20};
  const GLsizei count[3] = {60, 3, 5};
  synthetic late = early;
  for (int r = 0; r < 3; ++r)
    for (int k = first[r]; k < first[r] + count[r]; ++k) late.t[k] = {50.0f + k, 0, 1.5f};
  const int unmarked[2][2] = {{30, 20}, {12, 13}};
  for (const auto &u : unmarked) late.at(u[0], u[1]) = {99, 0, 5};
  fp32_colour_look look{palette_find("fire"), nullptr, true, 1, true};
  const struct {
    float late_thickness;
    bool repainted_between;
    bool partial;  // the late pass may colour the marked blocks alone
  } cases[] = {{1.0f, false, true}, {0.5f, false, false}, {1.0f, true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.late_thickness) + (c.repainted_between ? " repainted" : ""));
    render_reshape(&rs, W, H, 0, nullptr);
    fp32_colour_clear(&rs.fp32_colour, W, H);
    upload(early);
    image_summary_draw(&rs.summary, W, H);
    ASSERT_TRUE(fp32_colour_paint_early(&rs.fp32_colour, W, H, 0, 1.0f, &look));
    if (c.repainted_between)
      fp32_colour_paint(&rs.fp32_colour, W, H, false, false, 0, 1.0f, 0, 0, &look);
    upload(late);
    ASSERT_TRUE(image_summary_mark_changed(&rs.summary, W, H, first, count, 3));
    fp32_colour_paint(&rs.fp32_colour, W, H, false, false, 0, c.late_thickness, 0, 1, &look,
                      rs.summary.flags, rs.summary.width, rs.summary.height,
                      IMAGE_SUMMARY_BLOCK);
    std::vector<unsigned char> got = read_colour(W, H);
    fp32_colour_paint(&rs.fp32_colour, W, H, false, false, 0, c.late_thickness, 0, 1, &look);
    std::vector<unsigned char> full = read_colour(W, H);
    auto is_unmarked = [&](size_t pixel) {
      for (const auto &u : unmarked)
        if (pixel == (size_t) u[1] * W + u[0]) return true;
      return false;
    };
    for (size_t k = 0; k < got.size(); ++k) {
      if (is_unmarked(k / 3) && c.partial) continue;
      ASSERT_EQ(got[k], full[k]) << "pixel " << k / 3 % W << "," << k / 3 / W;
    }
    for (const auto &u : unmarked) {
      size_t at = ((size_t) u[1] * W + u[0]) * 3;
      bool shown = std::equal(got.begin() + at, got.begin() + at + 3, full.begin() + at);
      EXPECT_EQ(shown, !c.partial) << "the unmarked change at " << u[0] << "," << u[1]
                                   << " shows only after a full colouring";
    }
  }
  EXPECT_EQ(watch.errors(), 0);
}
