// Whole renders through the state machine, compared with the MPFR oracle:
// escape index, continuous value and distance estimate per pixel, for
// single- and double-precision views, every slice depth, and views whose
// points never escape or escape late.
#include <algorithm>
#include <map>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "gl_context.h"
#include "image.h"
#include "oracle.h"
#include "parse.h"
#include "poll.h"
#include "blob_set.h"
#include "ref_set.h"
#include "utility.h"
#include "vastelorbium.h"

namespace {

struct view {
  const char *x, *y, *r;
  int width, height;
};

struct rendered {
  render_method_t method;
  std::vector<float> texels;  // value, glitch, distance; bottom row first
  std::string out;            // the result line(s)
  render_result result;
};

// Renders a view the way the batch loop does and reads the iteration image.
class render_test : public render_fixture {
 protected:
  render_options ro;
  bool ro_ready = false;
  poll *p = nullptr;

  void SetUp() override {
    render_fixture::SetUp();
    if (HasFatalFailure()) return;
    render_options_init(&ro);
    ro_ready = true;
    ro.calculate_de = ro.show_de = true;
    ro.series_approx = true;
    ro.max_glitch = 0.02;
    ro.max_blob = 1;
    ro.sharpness = 0.001;
    p = poll_new(gl_context_window(), false, &ro, 0.1, 1.0, nullptr, nullptr);
  }
  void TearDown() override {
    if (p) poll_delete(p);
    if (ro_ready) render_options_end(&ro);
    render_fixture::TearDown();
  }

  void set_view(const view &v, int slice) {
    ro.width = ro.win_width = v.width;
    ro.height = ro.win_height = v.height;
    ro.slice = slice;
    mpfr_temp r(53);
    mpfr_set_str(r, v.r, 10, MPFR_RNDN);
    mpfr_temp x(precision_for_radius(r)), y(precision_for_radius(r));
    mpfr_set_str(x, v.x, 10, MPFR_RNDN);
    mpfr_set_str(y, v.y, 10, MPFR_RNDN);
    render_options_set_location(&ro, x, y, r);
  }

  rendered run(double budget = INFINITY) {
    rendered out;
    out.method = ro.method;
    poll_set_timeout(p, budget);
    ::testing::internal::CaptureStdout();
    out.result = render_do(&rs, &ro, p);
    out.out = ::testing::internal::GetCapturedStdout();
    out.texels = gl_read_texture(GL_TEXTURE1, ro.width, ro.height, 3);
    return out;
  }
};

struct comparison {
  int index_mismatch = 0;     // escape index differs, or escaped in one only
  int value_mismatch = 0;     // continuous value off by more than the tolerance
  int distance_mismatch = 0;  // relative distance error beyond the tolerance
  int compared = 0;           // escaped pixels clear of the boundary
};

// Pixels closer to the boundary than this (in pixels) are chaotic: their
// orbits amplify the rounding of any finite precision, so only pixels
// clearly outside (or inside) the set are held to the tolerances.
const double kBoundary = 0.05;

// The oracle's image as a perturbed render counts it: the perturbed count
// starts one iteration later (from z = c), so escaped pixels are one less.
std::vector<oracle_texel> perturbed_oracle(const view &v, int precision, int max_iterations) {
  std::vector<oracle_texel> want =
      oracle_image(v.x, v.y, v.r, v.width, v.height, precision, max_iterations, true);
  for (oracle_texel &o : want) {
    if (o.escaped) {
      o.n -= 1;
      o.i -= 1;
    }
  }
  return want;
}

// Compares the iteration image with the oracle's, pixel for pixel.
comparison compare(const std::vector<float> &gpu, const std::vector<oracle_texel> &want,
                   double value_tolerance, double distance_tolerance) {
  comparison c;
  for (size_t k = 0; k < want.size(); ++k) {
    float value = gpu[3 * k], distance = gpu[3 * k + 2];
    const oracle_texel &o = want[k];
    if (o.escaped && o.d < kBoundary) continue;
    bool escaped = value > 0;
    if (escaped != o.escaped) {
      c.index_mismatch += 1;
      continue;
    }
    if (!escaped) {
      if (value != -1.0f) c.value_mismatch += 1;  // not escaped is always exactly -1
      continue;
    }
    c.compared += 1;
    if ((int) std::floor(value) != o.n) c.index_mismatch += 1;
    if (std::fabs(value - o.i) > value_tolerance) c.value_mismatch += 1;
    if (std::fabs(distance - o.d) > distance_tolerance * o.d) c.distance_mismatch += 1;
  }
  return c;
}

struct oracle_case {
  view v;
  render_method_t method;
  double value_tolerance, distance_tolerance;
  int handful;  // pixels allowed to disagree on the escape index
  int slice = 0;  // the slice depth rendered at
};

// Names a case by its view in test listings.
void PrintTo(const oracle_case &c, std::ostream *os) {
  *os << c.v.x << ' ' << c.v.y << ' ' << c.v.r << " slice " << c.slice;
}

class render_oracle : public render_test, public ::testing::WithParamInterface<oracle_case> {};

TEST_P(render_oracle, agrees_with_mpfr) {
  const oracle_case &c = GetParam();
  gl_error_watch errors;
  set_view(c.v, c.slice);
  ASSERT_EQ(ro.method, c.method);
  rendered r = run();
  EXPECT_EQ(r.result, render_complete);
  // The method holds the centre as a float or a double, so the oracle takes
  // the same point: the rounding shifts the whole image by a fraction of a
  // pixel, which near the boundary is no fault of the renderer.
  int bits = c.method == render_method_fp32 ? 24 : 53;
  mpfr_temp ox(bits), oy(bits), oradius(53);
  mpfr_set_str(ox, c.v.x, 10, MPFR_RNDN);
  mpfr_set_str(oy, c.v.y, 10, MPFR_RNDN);
  mpfr_set_str(oradius, c.v.r, 10, MPFR_RNDN);
  std::vector<oracle_texel> want =
      oracle_image(ox, oy, oradius, c.v.width, c.v.height, 160, 100000, true);
  comparison cmp = compare(r.texels, want, c.value_tolerance, c.distance_tolerance);
  EXPECT_GT(cmp.compared, c.v.width * c.v.height / 8);
  EXPECT_LE(cmp.index_mismatch, c.handful);
  EXPECT_LE(cmp.value_mismatch, c.handful);
  EXPECT_LE(cmp.distance_mismatch, c.handful);
  // One result line: empty file name, ok, the method, then statistics.
  std::string prefix = std::string(",ok,") + render_method_name[c.method] + ",";
  EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(errors.errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    views, render_oracle,
    ::testing::Values(
        // The whole set.
        oracle_case{{"-0.75", "0", "1.5", 96, 64}, render_method_fp32, 0.01, 0.02, 4},
        // Seahorse valley.
        oracle_case{{"-0.7435", "0.1314", "0.005", 96, 64}, render_method_fp32, 0.02, 0.05, 6},
        // Double precision: filaments at radius 1e-12, and a minibrot with
        // its interior at 1e-11. Doubles place pixels to about 1/400 of a
        // pixel here, which moves values near the boundary by up to a tenth.
        oracle_case{{"-0.77568377", "0.13646737", "1e-12", 64, 48}, render_method_fp64, 0.1, 0.1, 8},
        oracle_case{{"0.001643721971153", "-0.822467633298876", "1e-11", 64, 48}, render_method_fp64,
                    0.1, 0.1, 8},
        // Slices started by the first block, each writing its own cells of
        // the image (depths 1 and 2), and slices made plainly (depth 3).
        oracle_case{{"-0.7435", "0.1314", "0.005", 96, 64}, render_method_fp32, 0.02, 0.05, 6, 2},
        oracle_case{{"-0.77568377", "0.13646737", "1e-12", 64, 48}, render_method_fp64, 0.1, 0.1, 8,
                    1},
        oracle_case{{"-0.77568377", "0.13646737", "1e-12", 64, 48}, render_method_fp64, 0.1, 0.1, 8,
                    3}));

// The double-precision stages on a shallow view hold the values tightly.
TEST_F(render_test, double_precision_whole_set) {
  set_view({"-0.75", "0", "1.5", 96, 64}, 0);
  ro.method = render_method_fp64;
  rendered r = run();
  mpfr_temp ox(53), oy(53), oradius(53);
  mpfr_set_d(ox, -0.75, MPFR_RNDN);
  mpfr_set_d(oy, 0, MPFR_RNDN);
  mpfr_set_d(oradius, 1.5, MPFR_RNDN);
  comparison cmp = compare(r.texels, oracle_image(ox, oy, oradius, 96, 64, 160, 100000, true), 1e-3, 1e-3);
  EXPECT_GT(cmp.compared, 96 * 64 / 2);
  EXPECT_LE(cmp.index_mismatch, 2);
  EXPECT_LE(cmp.value_mismatch, 2);
  EXPECT_LE(cmp.distance_mismatch, 2);
  EXPECT_EQ(r.out.rfind(",ok,fp64,", 0), 0u) << r.out;
}

// Every slice depth draws the same picture as depth 0.
TEST_F(render_test, slice_depths_agree) {
  const view v{"-0.7435", "0.1314", "0.01", 64, 48};
  set_view(v, 0);
  rendered base = run();
  for (int slice = 1; slice <= 3; ++slice) {
    set_view(v, slice);
    rendered r = run();
    int differ = 0;
    for (size_t k = 0; k < base.texels.size(); k += 3) {
      bool e0 = base.texels[k] > 0, e1 = r.texels[k] > 0;
      if (e0 && base.texels[k + 2] < kBoundary) continue;
      if (e0 != e1 || (e0 && std::fabs(base.texels[k] - r.texels[k]) > 0.01)) differ += 1;
    }
    EXPECT_LE(differ, 4) << "slice depth " << slice;
  }
}

// Views wholly inside the set end promptly with every pixel interior.
TEST_F(render_test, interior_views_end) {
  const view views[] = {
      {"-0.1", "0", "0.01", 64, 48},                               // main cardioid
      {"-0.122561166876654", "0.744861766619744", "0.01", 64, 48},  // period-3 component
      {"-1.754877666246693", "0", "0.001", 64, 48},                 // period-3 on the real axis
  };
  for (const view &v : views) {
    set_view(v, 1);
    rendered r = run();
    EXPECT_EQ(r.result, render_complete);
    for (size_t k = 0; k < r.texels.size(); k += 3) {
      ASSERT_EQ(r.texels[k], -1.0f) << v.x;
    }
    EXPECT_EQ(r.out.rfind(std::string(",ok,") + render_method_name[r.method] + ",", 0), 0u) << r.out;
  }
}

// Points that escape only after thousands of iterations are not cut short:
// just outside the cusp every pixel escapes, late, and agrees with MPFR.
TEST_F(render_test, late_escapes_finish) {
  // The exterior channel into the cusp is only about 2 (x - 1/4)^1.5 high.
  const view v{"0.2500006", "0", "2e-10", 32, 24};
  set_view(v, 0);
  ASSERT_EQ(ro.method, render_method_fp64);
  rendered r = run();
  std::vector<oracle_texel> want = oracle_image(v.x, v.y, v.r, v.width, v.height, 160, 200000, true);
  for (const oracle_texel &o : want) ASSERT_GT(o.n, 3000);
  comparison cmp = compare(r.texels, want, 0.01, 0.01);
  EXPECT_EQ(cmp.compared, v.width * v.height);
  EXPECT_LE(cmp.index_mismatch, 0);
}

// A render that runs out of time reports "timeout", counts as complete and
// keeps what it computed.
TEST_F(render_test, timeout_reports_and_completes) {
  set_view({"-0.75", "0", "1.5", 64, 48}, 2);
  rendered r = run(0.0);
  EXPECT_EQ(r.result, render_complete);
  EXPECT_EQ(r.out.rfind(",timeout,fp32,", 0), 0u) << r.out;
  EXPECT_TRUE(rs.timeout);
  EXPECT_TRUE(rs.all_done);
}

// The statistics a render keeps for the metadata are those of the image it
// leaves, so the metadata made from them is the text a second read of the
// image gives: a direct method, a perturbed view, one out of time, and a
// render that changed nothing.
TEST_F(render_test, kept_statistics_match_the_image) {
  const struct {
    view v;
    double budget;
  } cases[] = {
      {{"-0.75", "0", "1.5", 64, 48}, INFINITY},
      {{"3e-31", "1", "1e-30", 64, 36}, INFINITY},
      {{"-0.75", "0", "1.5", 64, 48}, 0.0},
      {{"-0.75", "0", "1.5", 64, 48}, INFINITY},  // the same view again
  };
  for (const auto &c : cases) {
    set_view(c.v, 0);
    rendered r = run(c.budget);
    ASSERT_TRUE(rs.stats_valid) << c.v.r;
    image_stats read;
    read.result = image_statistics_texels(r.texels.data(), 3, ro.width, ro.height,
                                          &read.iterations, &read.exterior, &read.interior,
                                          &read.glitch);
    EXPECT_EQ(rs.stats.result, read.result);
    EXPECT_EQ(rs.stats.iterations, read.iterations);
    EXPECT_EQ(rs.stats.exterior, read.exterior);
    EXPECT_EQ(rs.stats.interior, read.interior);
    EXPECT_EQ(rs.stats.glitch, read.glitch);
    EXPECT_GT(read.exterior, 0.0) << c.v.r;
    int pass = ro.method == render_method_fpxx ? rs.pass : 0;
    char *kept = collect_metadata_with_stats("# ", &ro, nullptr, nullptr, pass, &rs.stats);
    char *again = collect_metadata_to_string("# ", &ro, nullptr, nullptr, pass);
    ASSERT_TRUE(kept && again);
    EXPECT_STREQ(kept, again);
    free(kept);
    free(again);
  }
}

// Colouring changes do not restart a finished render; view, size, depth
// and method changes do.
TEST_F(render_test, restart_rule) {
  set_view({"-0.75", "0", "1.5", 64, 48}, 0);
  rendered first = run();
  EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 1);
  ro.weight = 2;
  ro.show_glitches = true;
  rendered again = run();
  EXPECT_EQ(again.out, "");  // nothing recomputed, nothing reported twice
  const struct {
    const char *what;
    void (*change)(render_options *o);
  } restarts[] = {
      {"radius", [](render_options *o) { mpfr_mul_d(o->radius, o->radius, 0.5, MPFR_RNDN); }},
      {"size", [](render_options *o) { o->width = 32; }},
      {"slice", [](render_options *o) { o->slice = 1; }},
      {"method", [](render_options *o) { o->method = render_method_fp64; }},
      {"distance estimates off", [](render_options *o) { o->calculate_de = false; }},
  };
  for (const auto &c : restarts) {
    c.change(&ro);
    rendered r = run();
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.what;
  }
}

}  // namespace

namespace {

// Deep views by perturbation, against the oracle at the view's precision.
// The perturbed count starts from z = c, one iteration later than the
// direct methods and the oracle count.
struct deep_case {
  view v;
  int precision;
  int handful;
};

void PrintTo(const deep_case &c, std::ostream *os) { *os << c.v.x << ' ' << c.v.y << ' ' << c.v.r; }

class render_deep : public render_test, public ::testing::WithParamInterface<deep_case> {};

TEST_P(render_deep, agrees_with_mpfr) {
  const deep_case &c = GetParam();
  gl_error_watch errors;
  set_view(c.v, 0);
  ASSERT_EQ(ro.method, render_method_fpxx);
  rendered r = run();
  EXPECT_EQ(r.result, render_complete);
  std::vector<oracle_texel> want = perturbed_oracle(c.v, c.precision, 20000);
  comparison cmp = compare(r.texels, want, 0.01, 0.01);
  EXPECT_GT(cmp.compared, c.v.width * c.v.height / 8);
  EXPECT_LE(cmp.index_mismatch, c.handful);
  EXPECT_LE(cmp.value_mismatch, c.handful);
  EXPECT_LE(cmp.distance_mismatch, c.handful);
  EXPECT_EQ(r.out.rfind(",ok,fpxx,", 0), 0u) << r.out;
  EXPECT_EQ(errors.errors(), 0);
  // The series approximation changes nothing but the work.
  ro.series_approx = false;
  mpfr_mul_d(ro.radius, ro.radius, 1.0000000001, MPFR_RNDN);  // a restart
  mpfr_div_d(ro.radius, ro.radius, 1.0000000001, MPFR_RNDN);
  rendered plain = run();
  comparison same = compare(plain.texels, want, 0.01, 0.01);
  EXPECT_LE(same.index_mismatch, c.handful);
  EXPECT_LE(same.value_mismatch, c.handful);
}

// Start-up sizes the storage before the first render; the render finds it
// made and does not make it again, while another size or depth makes it
// anew.
TEST_F(render_test, storage_is_made_once_per_size) {
  gl_error_watch errors;
  EXPECT_TRUE(render_reshape(&rs, 64, 48, 0, nullptr, 1, point_record_fp32));
  EXPECT_FALSE(render_reshape(&rs, 64, 48, 0, nullptr, 1, point_record_fp32));
  set_view({"-0.75", "0", "1.5", 64, 48}, 0);
  rendered r = run();
  EXPECT_EQ(r.out.rfind(",ok,fp32,", 0), 0u) << r.out;
  EXPECT_FALSE(render_reshape(&rs, 64, 48, 0, nullptr, 1, point_record_fp32));
  EXPECT_TRUE(render_reshape(&rs, 64, 48, 1, nullptr, 1, point_record_fp32));
  EXPECT_TRUE(render_reshape(&rs, 32, 48, 1, nullptr, 1, point_record_fp32));
  EXPECT_EQ(errors.errors(), 0);
}

// The first block's targets follow the slice size and the record: a
// single-precision view after a smaller double-precision one (whose
// records take more targets) is computed over the whole of its slice.
TEST_F(render_test, first_block_targets_follow_the_size) {
  gl_error_watch errors;
  set_view({"-0.77568377", "0.13646737", "1e-12", 32, 24}, 0);
  ASSERT_EQ(ro.method, render_method_fp64);
  run();
  const view v{"-0.75", "0", "1.5", 96, 64};
  set_view(v, 0);
  ASSERT_EQ(ro.method, render_method_fp32);
  rendered r = run();
  mpfr_temp ox(24), oy(24), oradius(53);
  mpfr_set_d(ox, -0.75, MPFR_RNDN);
  mpfr_set_d(oy, 0, MPFR_RNDN);
  mpfr_set_d(oradius, 1.5, MPFR_RNDN);
  comparison cmp = compare(r.texels, oracle_image(ox, oy, oradius, v.width, v.height, 160, 100000, true),
                           0.01, 0.02);
  EXPECT_GT(cmp.compared, v.width * v.height / 4);
  EXPECT_LE(cmp.index_mismatch, 4);
  EXPECT_LE(cmp.value_mismatch, 4);
  EXPECT_EQ(errors.errors(), 0);
}

// The fill texture is made at the first slice start that needs it, for the
// present size: a direct method's only slice goes without it; sliced and
// perturbed views after a resize draw their seeds over the whole of their
// slice, not over what an earlier, smaller size left.
TEST_F(render_test, fill_texture_follows_the_size) {
  gl_error_watch errors;
  const view v{"-0.75", "0", "1.5", 96, 64};
  mpfr_temp ox(24), oy(24), oradius(53);
  mpfr_set_d(ox, -0.75, MPFR_RNDN);
  mpfr_set_d(oy, 0, MPFR_RNDN);
  mpfr_set_d(oradius, 1.5, MPFR_RNDN);
  const std::vector<oracle_texel> want =
      oracle_image(ox, oy, oradius, v.width, v.height, 160, 100000, true);
  set_view({v.x, v.y, v.r, 32, 24}, 3);
  run();
  set_view(v, 0);
  rendered direct = run();
  EXPECT_FALSE(rs.tex2_made);
  set_view(v, 3);
  rendered sliced = run();
  EXPECT_TRUE(rs.tex2_made);
  for (const rendered *r : {&direct, &sliced}) {
    comparison cmp = compare(r->texels, want, 0.01, 0.02);
    EXPECT_GT(cmp.compared, v.width * v.height / 4);
    EXPECT_LE(cmp.index_mismatch, 4);
    EXPECT_LE(cmp.value_mismatch, 4);
  }
  const view deep{"3e-21", "1", "1e-20", 48, 32};
  set_view({v.x, v.y, v.r, deep.width, deep.height}, 0);
  run();
  set_view(deep, 0);
  ASSERT_EQ(ro.method, render_method_fpxx);
  rendered r = run();
  comparison cmp = compare(r.texels, perturbed_oracle(deep, 140, 20000), 0.01, 0.01);
  EXPECT_GT(cmp.compared, deep.width * deep.height / 8);
  EXPECT_LE(cmp.index_mismatch, 4);
  EXPECT_LE(cmp.value_mismatch, 4);
  EXPECT_EQ(errors.errors(), 0);
}

// The point buffers are made for the records of the method in use: a
// perturbed view after a single-precision one of the same size grows them
// to perturbed records, and renders as if it had been the first.
TEST_F(render_test, point_buffers_grow_with_the_method) {
  gl_error_watch errors;
  const view deep{"3e-21", "1", "1e-20", 32, 24};
  set_view({"-0.75", "0", "1.5", deep.width, deep.height}, 0);
  ASSERT_EQ(ro.method, render_method_fp32);
  run();
  int64_t small = rs.vbo_bytes[0];
  set_view(deep, 0);
  ASSERT_EQ(ro.method, render_method_fpxx);
  rendered r = run();
  EXPECT_GT(rs.vbo_bytes[0], small);
  for (int64_t bytes : rs.vbo_bytes)
    EXPECT_GE(bytes, (int64_t) deep.width * deep.height * point_record_size(point_record_fpxx));
  comparison cmp = compare(r.texels, perturbed_oracle(deep, 140, 20000), 0.01, 0.01);
  EXPECT_GT(cmp.compared, deep.width * deep.height / 8);
  EXPECT_LE(cmp.index_mismatch, 4);
  EXPECT_LE(cmp.value_mismatch, 4);
  EXPECT_EQ(r.out.rfind(",ok,fpxx,", 0), 0u) << r.out;
  EXPECT_EQ(errors.errors(), 0);
}

// Around the preperiodic point i the orbits escape after a few hundred
// iterations at any depth, so deep views stay quick on a software GPU. The
// last one needs distance estimates relative to the pixel spacing: |dz|
// itself passes the double range there.
INSTANTIATE_TEST_SUITE_P(
    views, render_deep,
    ::testing::Values(deep_case{{"3e-21", "1", "1e-20", 32, 24}, 140, 4},
                      deep_case{{"3e-61", "1.0000000000000000000000000000000000000000000000000000000000002", "1e-60", 32, 24}, 280, 4},
                      deep_case{{"3e-151", "1", "1e-150", 32, 24}, 560, 4},
                      deep_case{{"3e-301", "1", "1e-300", 32, 24}, 1060, 4}));

}  // namespace

namespace {

// Views below the double range (offsets, differences and derivatives as
// scaled doubles), against the oracle at the view's precision, distance
// estimates included. At 1e-400 and 1e-1000 the engine places its own
// reference and skips by the series; at 1e-5000 the nucleus search of the
// period it finds (above 13000) and the series at 16700 bits take minutes,
// so the test starts the render with the reference at the central pixel's
// point, where the engine puts it when no period is found, and steps every
// iteration from the start: the same scaled arithmetic, from offsets alone.
struct deeper_case {
  deep_case c;
  bool place_reference;  // and no series
  bool without_series;   // renders once more without the series
};

void PrintTo(const deeper_case &c, std::ostream *os) { PrintTo(c.c, os); }

class render_deeper : public render_test, public ::testing::WithParamInterface<deeper_case> {
 protected:
  // Starts the render with its first reference at the central pixel.
  void place_central_reference() {
    render_reshape(&rs, ro.width, ro.height, ro.slice, nullptr);
    render_start(&rs, &ro);
    rs.refs = ref_set_new();
    if (!rs.blobs) rs.blobs = blob_set_new();
    mpfr_temp x(53), y(53);
    pixel_coordinate(x, y, ro.width, ro.height, ro.centerx, ro.centery, ro.radius,
                     ro.width * 0.5 + 0.5, ro.height * 0.5 + 0.5);
    ref_set_insert(rs.refs, x, y);
  }
};

TEST_P(render_deeper, agrees_with_mpfr) {
  const deep_case &c = GetParam().c;
  gl_error_watch errors;
  set_view(c.v, 0);
  ASSERT_EQ(ro.method, render_method_fpxx);
  if (GetParam().place_reference) {
    ro.series_approx = false;
    place_central_reference();
  }
  rendered r = run();
  EXPECT_EQ(r.result, render_complete);
  EXPECT_EQ(r.out.rfind(",ok,fpxx,", 0), 0u) << r.out;
  std::vector<oracle_texel> want = perturbed_oracle(c.v, c.precision, 40000);
  comparison cmp = compare(r.texels, want, 0.01, 0.01);
  EXPECT_GT(cmp.compared, c.v.width * c.v.height / 2);
  EXPECT_LE(cmp.index_mismatch, c.handful);
  EXPECT_LE(cmp.value_mismatch, c.handful);
  EXPECT_LE(cmp.distance_mismatch, c.handful);
  EXPECT_EQ(errors.errors(), 0);
  if (!GetParam().without_series) return;
  // From the offsets alone, every difference passes from far below the
  // double range to escape in scaled doubles.
  ro.series_approx = false;
  mpfr_mul_d(ro.radius, ro.radius, 1.0000000001, MPFR_RNDN);  // a restart
  mpfr_div_d(ro.radius, ro.radius, 1.0000000001, MPFR_RNDN);
  rendered plain = run();
  comparison same = compare(plain.texels, want, 0.01, 0.01);
  EXPECT_LE(same.index_mismatch, c.handful);
  EXPECT_LE(same.value_mismatch, c.handful);
  EXPECT_LE(same.distance_mismatch, c.handful);
}

// Beside the preperiodic point i, as the shallower deep views: escape
// counts of about 800, 1100, 2700 and 13000. The first view is wholly
// outside the set, where plain doubles ran out.
INSTANTIATE_TEST_SUITE_P(
    views, render_deeper,
    ::testing::Values(deeper_case{{{"3e-307", "1", "1e-307", 32, 18}, 1100, 2}, false, false},
                      deeper_case{{{"3e-401", "1", "1e-400", 32, 18}, 1400, 2}, false, true},
                      deeper_case{{{"3e-1001", "1", "1e-1000", 32, 18}, 3400, 2}, false, false},
                      deeper_case{{{"3e-5001", "1", "1e-5000", 8, 4}, 16700, 1}, true, false}));

}  // namespace

namespace {

// The statistics fields of a perturbed result line ("iterations,exterior,
// interior,glitch,passes") as the host computes them from the image itself.
std::string host_result_fields(const std::vector<float> &texels, int width, int height,
                               int passes) {
  double iterations = 0, exterior = 0, interior = 0, glitch = 0;
  image_statistics_texels(texels.data(), 3, width, height, &iterations, &exterior, &interior,
                          &glitch);
  char fields[200];
  snprintf(fields, sizeof fields, ",fpxx,%f,%f,%f,%f,%d\n", iterations, exterior, interior,
           glitch, passes);
  return fields;
}

// Near a period-8007 minibrot one reference without rebasing leaves
// glitched pixels; the
// later passes recalculate exactly those, against new references, and the
// recalculated pixels agree with MPFR.
TEST_F(render_test, glitches_are_corrected_by_later_passes) {
  const view v{"-0.74364388703715870475219150611477977821525620794818128981688390181856073578380",
               "0.13182590420531197049313205638514067897295227932891896620912767746551348173830",
               "3e-30", 48, 27};
  gl_error_watch errors;
  // Rebasing would leave this view nothing to correct.
  ro.rebase = false;
  set_view(v, 0);
  ASSERT_EQ(ro.method, render_method_fpxx);
  poll_set_timeout(p, INFINITY);
  ::testing::internal::CaptureStdout();
  // The first pass alone: render_do's loop, stopped before the pass ends.
  // A screen refresh that falls just after the pass's last step would carry
  // render_calculate on into the next pass, so refreshes wait until then.
  rs.aborted = false;
  const double display_timeout = p->display_timeout;
  p->display_timeout = INFINITY;
  render_calculate(&rs, &ro, p);
  p->display_timeout = display_timeout;
  std::vector<float> first = gl_read_texture(GL_TEXTURE1, v.width, v.height, 3);
  std::vector<size_t> glitched;
  for (size_t k = 0; k < first.size(); k += 3)
    if (first[k + 1] != 0) glitched.push_back(k / 3);
  ASSERT_GT(glitched.size(), 0u) << "this view should glitch with one reference";
  while (render_display(&rs, &ro, p)) render_calculate(&rs, &ro, p);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_GT(rs.pass, 0);
  std::vector<float> last = gl_read_texture(GL_TEXTURE1, v.width, v.height, 3);
  // Pixels that were sound after the first pass are never touched again.
  for (size_t k = 0; k < first.size(); k += 3) {
    if (first[k + 1] == 0 && first[k] > 0) {
      ASSERT_EQ(first[k], last[k]) << "pixel " << k / 3;
    }
  }
  size_t still = 0;
  for (size_t k = 0; k < last.size(); k += 3) still += last[k + 1] != 0;
  EXPECT_LT(still, glitched.size());
  // The recalculated pixels against MPFR (counts one lower by perturbation).
  mpfr_temp cx(precision_for_radius(ro.radius)), cy(precision_for_radius(ro.radius));
  mpfr_temp x(53), y(53), pixels_per_unit(53);
  mpfr_ui_div(pixels_per_unit, v.height / 2, ro.radius, MPFR_RNDN);
  mpfr_set(cx, ro.centerx, MPFR_RNDN);
  mpfr_set(cy, ro.centery, MPFR_RNDN);
  int wrong = 0, checked = 0;
  for (size_t index : glitched) {
    int X = (int) (index % v.width), Y = (int) (index / v.width);
    if (last[3 * index + 1] != 0) continue;  // left glitched, within tolerance
    pixel_coordinate(x, y, v.width, v.height, cx, cy, ro.radius, X + 0.5, v.height - Y - 0.5);
    oracle_texel o = oracle_pixel(x, y, 200, 100000, true, pixels_per_unit);
    // Glitches gather on the boundary; pixels within a thousandth of a
    // pixel of it are chaotic at any precision.
    if (o.escaped && o.d < 1e-3) continue;
    checked += 1;
    if (!o.escaped || std::fabs(last[3 * index] - (o.i - 1)) > 0.05) wrong += 1;
  }
  EXPECT_GT(checked, 0);
  EXPECT_LE(wrong, 2);
  EXPECT_NE(out.find(host_result_fields(last, v.width, v.height, rs.pass + 1)), std::string::npos)
      << out;
  EXPECT_EQ(errors.errors(), 0);
}

}  // namespace

namespace {

// Rebasing: beside a period-8007 minibrot the pixels' orbits pass closer to
// 0 than to the reference's; going back to the orbit's start there, one
// reference serves the whole view (the glitch passes are left for what
// still glitches), and the image agrees with MPFR.
TEST_F(render_test, rebasing_serves_the_view_with_one_reference) {
  const view v{"-0.74364388703715870475219150611477977821525620794818128981688390181856073578380",
               "0.13182590420531197049313205638514067897295227932891896620912767746551348173830",
               "3e-30", 32, 18};
  gl_error_watch errors;
  set_view(v, 0);
  ASSERT_EQ(ro.method, render_method_fpxx);
  ASSERT_TRUE(ro.rebase);
  rendered r = run();
  EXPECT_EQ(r.out.rfind(",ok,fpxx,", 0), 0u) << r.out;
  EXPECT_EQ(rs.pass, 0) << r.out;
  // A pass that leaves nothing glitched is decided from the statistics the
  // device sums up, without reading the image back: the line must carry
  // the image's own.
  EXPECT_NE(r.out.find(host_result_fields(r.texels, v.width, v.height, 1)), std::string::npos)
      << r.out;
  std::vector<oracle_texel> want = perturbed_oracle(v, 200, 100000);
  comparison cmp = compare(r.texels, want, 0.05, 0.02);
  EXPECT_GT(cmp.compared, v.width * v.height / 5);
  EXPECT_LE(cmp.index_mismatch, 4);
  EXPECT_LE(cmp.value_mismatch, 4);
  EXPECT_LE(cmp.distance_mismatch, 4);
  EXPECT_EQ(errors.errors(), 0);
}

// The first reference sits at a nucleus, whose orbit comes back to 0 at
// its period: the records go back to the orbit's start at a multiple P of
// it, so the host computes the orbit only about one draw (at most 64
// chunks) past the first multiple of P at or after the series skip, where
// beside the
// period-8007 minibrot it ran to millions of values before. The images
// still agree with MPFR, with merged steps and without, beside and wholly
// inside the period-998 minibrot (where the series skips two periods), and
// in the deep program (scaled doubles, which takes no other rebase) on the
// same views, where the oracle is quick.
TEST_F(render_test, nucleus_references_need_the_orbit_one_period_long) {
  const struct {
    view v;
    long period;
    int precision;
    bool interior;
    bool bla;
    bool deep = false;
  } cases[] = {
      {{"-0.74364388703715870475219150611477977821525620794818128981688390181856073578380",
        "0.13182590420531197049313205638514067897295227932891896620912767746551348173830",
        "3e-30", 32, 18},
       8007, 200, false, true},
      {{"-0.74364388703715870475219150611477977821525620794818128981688390181856073578380",
        "0.13182590420531197049313205638514067897295227932891896620912767746551348173830",
        "3e-30", 32, 18},
       8007, 200, false, false},
      {{"-0.743643887037158870778064543493642575047609962321255",
        "0.131825904205312292821097354874767265262988599679043", "2.5e-15", 32, 18},
       998, 120, false, true},
      {{"-0.743643887037158870778064543493642575047609962321255",
        "0.131825904205312292821097354874767265262988599679043", "1e-25", 16, 9},
       998, 120, true, true},
      {{"-0.74364388703715870475219150611477977821525620794818128981688390181856073578380",
        "0.13182590420531197049313205638514067897295227932891896620912767746551348173830",
        "3e-30", 32, 18},
       8007, 200, false, true, true},
      {{"-0.74364388703715870475219150611477977821525620794818128981688390181856073578380",
        "0.13182590420531197049313205638514067897295227932891896620912767746551348173830",
        "3e-30", 32, 18},
       8007, 200, false, false, true},
      {{"-0.743643887037158870778064543493642575047609962321255",
        "0.131825904205312292821097354874767265262988599679043", "1e-25", 16, 9},
       998, 120, true, true, true},
  };
  std::map<std::string, std::vector<oracle_texel>> oracles;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.v.r) + (c.bla ? "" : " without merged steps") +
                 (c.deep ? " deep" : ""));
    rs.deep_exponent = c.deep ? 0 : FPXX_DEEP_EXPONENT;
    gl_error_watch errors;
    ro.bla = c.bla;
    set_view(c.v, 0);
    ASSERT_EQ(ro.method, render_method_fpxx);
    rendered r = run();
    EXPECT_EQ(r.out.rfind(",ok,fpxx,", 0), 0u) << r.out;
    EXPECT_EQ(errors.errors(), 0);
    ASSERT_EQ(rs.fpxx_step.scale.deep, c.deep);
    ASSERT_EQ(rs.ref_period, c.period);
    // A multiple of the period, long enough that going back costs little
    // (in the deep program that long past the records' start).
    const long P = rs.fpxx_step.period;
    long first = rs.fpxx_approx.n + 1;
    const long least = FPXX_STEP_WRAP_MIN + (c.deep ? first : 0);
    ASSERT_EQ(P % c.period, 0);
    ASSERT_GE(P, least);
    ASSERT_LT(P, least + c.period);
    long wrap = (first + P - 1) / P * P;
    EXPECT_LE(rs.fpxx_step.chunks * FPXX_STEP_ITERS,
              wrap + (FPXX_STEP_MAX_CHUNKS + 1) * FPXX_STEP_ITERS)
        << "series skip " << first - 1;
    if (c.interior) {
      for (size_t k = 0; k < r.texels.size(); k += 3) EXPECT_EQ(r.texels[k], -1.0f) << k;
      continue;
    }
    // Each view's oracle once.
    std::vector<oracle_texel> &want = oracles[c.v.r];
    if (want.empty()) want = perturbed_oracle(c.v, c.precision, 100000);
    comparison cmp = compare(r.texels, want, 0.05, 0.02);
    EXPECT_GT(cmp.compared, c.v.width * c.v.height / 5);
    EXPECT_LE(cmp.index_mismatch, 4);
    EXPECT_LE(cmp.value_mismatch, 4);
    EXPECT_LE(cmp.distance_mismatch, 4);
  }
  ro.bla = true;
  rs.deep_exponent = FPXX_DEEP_EXPONENT;
}

// The period search and the series approximation poll the user interface:
// the time budget stops a deep render inside them, and it still reports.
TEST_F(render_test, time_budget_stops_the_searches) {
  set_view({"3e-301", "1", "1e-300", 32, 24}, 0);
  ASSERT_EQ(ro.method, render_method_fpxx);
  rendered r = run(0.0);
  EXPECT_EQ(r.result, render_complete);
  EXPECT_EQ(r.out.rfind(",timeout,fpxx,", 0), 0u) << r.out;
  EXPECT_TRUE(rs.timeout);
  EXPECT_EQ(rs.idle.f, nullptr);
  // Stopped inside the period search: no reference was placed.
  EXPECT_EQ(rs.refs, nullptr);
}

// An abort inside the perturbation start (the user closing the window, or
// changing the view) leaves the render resumable: the same options carry
// on with the slice start and give the image an uninterrupted render gives.
TEST_F(render_test, abort_in_the_period_search_resumes) {
  gl_error_watch errors;
  const view v = {"-0.743643887037151", "0.131825904205330", "1e-14", 32, 18};
  set_view(v, 0);
  ASSERT_EQ(ro.method, render_method_fpxx);
  rendered whole = run();
  ASSERT_EQ(whole.result, render_complete);
  ASSERT_EQ(whole.out.rfind(",ok,fpxx,", 0), 0u) << whole.out;

  // A view elsewhere first, so that the view above starts afresh.
  set_view({"-0.75", "0", "2", 32, 18}, 0);
  ASSERT_EQ(run().result, render_complete);
  set_view(v, 0);
  // Every poll looks at the window, which asks to close.
  p->ui_poll_timeout = 0;
  glfwSetWindowShouldClose(gl_context_window(), GLFW_TRUE);
  rendered stopped = run();
  glfwSetWindowShouldClose(gl_context_window(), GLFW_FALSE);
  EXPECT_EQ(stopped.result, render_aborted);
  EXPECT_EQ(stopped.out, "") << "an aborted image has no result line yet";
  EXPECT_EQ(rs.refs, nullptr) << "stopped before the reference was placed";
  EXPECT_NE(rs.idle.f, nullptr);

  rendered resumed = run();
  EXPECT_EQ(resumed.result, render_complete);
  EXPECT_EQ(resumed.out, whole.out);
  EXPECT_EQ(resumed.texels, whole.texels);
  EXPECT_EQ(errors.errors(), 0);
}

}  // namespace

namespace {

// Without distance estimates the records, buffers and image shrink (two
// channels); the continuous values are the same, direct and perturbed.
class render_no_de : public render_test {
 protected:
  void SetUp() override {
    GL_CONTEXT_OR_FAIL();
    DE = false;
    rs.begun = false;
    render_begin(&rs);
    render_options_init(&ro);
    ro_ready = true;
    ro.sharpness = 0.001;
    ro.series_approx = true;
    ro.max_glitch = 0.02;
    ro.max_blob = 1;
    p = poll_new(gl_context_window(), false, &ro, 0.1, 1.0, nullptr, nullptr);
  }
  void TearDown() override {
    render_test::TearDown();
    DE = true;
  }
};

TEST_F(render_no_de, values_agree_with_mpfr) {
  const struct {
    view v;
    render_method_t method;
    int precision, offset;
  } cases[] = {{{"-0.75", "0", "1.5", 64, 48}, render_method_fp32, 100, 0},
               {{"-0.7435", "0.1314", "1e-7", 64, 48}, render_method_fp64, 100, 0},
               {{"3e-61", "1", "1e-60", 32, 24}, render_method_fpxx, 280, 1}};
  for (const auto &c : cases) {
    gl_error_watch errors;
    set_view(c.v, 0);
    ASSERT_EQ(ro.method, c.method);
    poll_set_timeout(p, INFINITY);
    ::testing::internal::CaptureStdout();
    render_do(&rs, &ro, p);
    ::testing::internal::GetCapturedStdout();
    std::vector<float> rg = gl_read_texture(GL_TEXTURE1, c.v.width, c.v.height, 2);
    std::vector<oracle_texel> want =
        oracle_image(c.v.x, c.v.y, c.v.r, c.v.width, c.v.height, c.precision, 20000, true);
    int wrong = 0, compared = 0;
    for (size_t k = 0; k < want.size(); ++k) {
      const oracle_texel &o = want[k];
      if (!o.escaped || o.d < kBoundary) continue;
      compared += 1;
      if (std::fabs(rg[2 * k] - (o.i - c.offset)) > 0.01) wrong += 1;
    }
    EXPECT_GT(compared, c.v.width * c.v.height / 4) << c.v.x;
    EXPECT_LE(wrong, 4) << c.v.x;
    EXPECT_EQ(errors.errors(), 0);
  }
}

}  // namespace

namespace {

// Views inside components whose cycles are longer than any one step draw
// (periods 1500 and 998): the periodicity state carried in the records
// catches their interior points, so the renders end with "ok" and every
// pixel agrees with MPFR on escaping or not.
TEST_F(render_test, long_period_interiors_end) {
  const struct {
    view v;
    render_method_t method;
    int precision, max_iterations;
  } cases[] = {
      // Period-1500 component beside the cusp, wholly inside.
      {{"0.25000438639799258951829360800261171732649422854803",
        "0.0000000174262952234863893589130364846781471395123483", "2e-10", 16, 12},
       render_method_fp64, 80, 20000},
      // Period-998 minibrot, wholly inside, and with its surroundings.
      {{"-0.743643887037158870778064543493642575047609962321255",
        "0.131825904205312292821097354874767265262988599679043", "1e-17", 16, 9},
       render_method_fpxx, 120, 20000},
      {{"-0.743643887037158870778064543493642575047609962321255",
        "0.131825904205312292821097354874767265262988599679043", "3e-15", 32, 18},
       render_method_fpxx, 120, 100000},
  };
  for (const auto &c : cases) {
    gl_error_watch errors;
    set_view(c.v, 0);
    ASSERT_EQ(ro.method, c.method) << c.v.r;
    rendered r = run();
    std::vector<oracle_texel> want = oracle_image(c.v.x, c.v.y, c.v.r, c.v.width, c.v.height,
                                                  c.precision, c.max_iterations, true);
    // The perturbed count starts one iteration later (from z = c).
    double offset = c.method == render_method_fpxx ? 1 : 0;
    int disagree = 0, interior = 0, oracle_interior = 0, value_mismatch = 0;
    for (size_t k = 0; k < want.size(); ++k) {
      bool escaped = r.texels[3 * k] > 0;
      interior += !escaped;
      oracle_interior += !want[k].escaped;
      disagree += escaped != want[k].escaped;
      // Escapes after thousands of iterations, over draws of many reference
      // chunks, keep their continuous values.
      if (escaped && want[k].escaped && want[k].d >= kBoundary)
        value_mismatch += std::fabs(r.texels[3 * k] - (want[k].i - offset)) > 0.01;
      if (!escaped) {
        EXPECT_EQ(r.texels[3 * k], -1.0f);  // interior colouring unchanged
      }
    }
    EXPECT_GT(oracle_interior, 0) << c.v.r;
    EXPECT_LE(disagree, 1) << c.v.r;
    EXPECT_LE(value_mismatch, 2) << c.v.r;
    EXPECT_NEAR(interior, oracle_interior, 1) << c.v.r;
    EXPECT_EQ(r.out.rfind(std::string(",ok,") + render_method_name[c.method] + ",", 0), 0u)
        << r.out;
    EXPECT_EQ(errors.errors(), 0);
  }
}

// Cycles that end no record take their step's output as the next step's
// input as it stands (the point buffers trade places), with no compaction:
// beside the period-998 minibrot most cycles are such; beside the cusp at
// 1/4 every count of the double-precision view lies past the first draws
// (one slice only: deeper, the first block's longer draw ends every
// record), and the single-precision view's escapes leave gaps of whole
// draws. The stages that read the records follow the trade into the next
// cycles and the next slices, and every slice depth agrees with MPFR as
// tightly as the whole image does in one slice.
TEST_F(render_test, cycles_that_end_no_record_skip_the_compaction) {
  struct cycle_case {
    view v;
    render_method_t method;
    int precision;
    bool perturbed;
    int deepest;  // slice depth; deeper, the first block ends every record
  };
  const cycle_case cases[] = {
      {{"0.2500000247", "0", "1e-16", 32, 16}, render_method_fpxx, 120, true, 2},
      {{"0.250000006", "0", "2e-13", 32, 16}, render_method_fp64, 120, false, 0},
      {{"-0.7435", "0.1314", "0.01", 64, 48}, render_method_fp32, 120, false, 2},
  };
  for (const cycle_case &c : cases) {
    std::vector<oracle_texel> want =
        c.perturbed ? perturbed_oracle(c.v, c.precision, 100000)
                    : oracle_image(c.v.x, c.v.y, c.v.r, c.v.width, c.v.height, c.precision,
                                   100000, true);
    for (int slice = 0; slice <= c.deepest; ++slice) {
      SCOPED_TRACE(std::string(render_method_name[c.method]) + " slice depth " +
                   std::to_string(slice));
      gl_error_watch errors;
      set_view(c.v, slice);
      ro.method = c.method;
      rendered r = run();
      EXPECT_EQ(r.out.rfind(std::string(",ok,") + render_method_name[c.method] + ",", 0), 0u)
          << r.out;
      EXPECT_GT(rs.cycles_whole, 0);
      EXPECT_LT(rs.cycles_whole, rs.cycles);
      comparison cmp = compare(r.texels, want, 0.01, 0.02);
      EXPECT_GT(cmp.compared, c.v.width * c.v.height / 4);
      EXPECT_LE(cmp.index_mismatch, 1);
      EXPECT_LE(cmp.value_mismatch, 2);
      EXPECT_LE(cmp.distance_mismatch, 2);
      EXPECT_EQ(errors.errors(), 0);
    }
  }
}

}  // namespace

namespace {

// Merged steps (the bilinear approximation) against single ones: beside a
// period-8007 minibrot most iterations fall inside long merged steps, and
// the image agrees with MPFR as tightly as one stepped one iteration at a
// time, distance estimates included; inside a period-998 minibrot the
// periodicity checkpoints still catch every interior point. Without merged
// steps the device counts none. The deep program (scaled doubles, with the
// steps' radii, A and B as mantissas and exponents) is run on the same
// view, where the oracle is quick: its arithmetic does not depend on the
// depth.
TEST_F(render_test, merged_steps_agree_with_mpfr_as_tightly_as_single_steps) {
  const view p8007{"-0.74364388703715870475219150611477977821525620794818128981688390181856073578380",
                   "0.13182590420531197049313205638514067897295227932891896620912767746551348173830",
                   "3e-30", 32, 18};
  const struct {
    view v;
    int precision, max_iterations;
    bool interior;  // wholly inside
    bool deep;
  } cases[] = {
      {p8007, 200, 100000, false, false},
      {{"-0.743643887037158870778064543493642575047609962321255",
        "0.131825904205312292821097354874767265262988599679043", "1e-25", 16, 9},
       120, 20000, true, false},
      {p8007, 200, 100000, false, true},
      // The deep program does not rebase, so its records' orbit indices
      // grow without end: the checkpoints must still be met.
      {{"-0.743643887037158870778064543493642575047609962321255",
        "0.131825904205312292821097354874767265262988599679043", "1e-25", 16, 9},
       120, 20000, true, true},
  };
  for (const auto &c : cases) {
    rs.deep_exponent = c.deep ? 0 : FPXX_DEEP_EXPONENT;
    std::vector<oracle_texel> want = perturbed_oracle(c.v, c.precision, c.max_iterations);
    comparison single_steps;
    double stepped_singly = 0;  // the device's iterations without merged steps
    for (bool bla : {false, true}) {
      gl_error_watch errors;
      ro.bla = bla;
      set_view(c.v, 0);
      ASSERT_EQ(ro.method, render_method_fpxx);
      rendered r = run();
      EXPECT_EQ(r.out.rfind(",ok,fpxx,", 0), 0u) << r.out;
      EXPECT_EQ(errors.errors(), 0);
      double merged = -1, single = -1;
      ASSERT_TRUE(fpxx_step_counts(&rs.fpxx_step, &merged, &single));
      ASSERT_EQ(rs.fpxx_step.scale.deep, c.deep);
      if (!bla) {
        EXPECT_EQ(merged, 0) << c.v.r;
        stepped_singly = single;
      } else {
        // Long merged steps do most of the work that the series left.
        EXPECT_GT(merged, 2 * single) << c.v.r << (c.deep ? " deep" : "");
      }
      if (c.interior) {
        for (size_t k = 0; k < r.texels.size(); k += 3) ASSERT_EQ(r.texels[k], -1.0f) << bla;
        // Merged steps must not hide the cycles from the checkpoints: the
        // interior is caught within two periods of where it is caught when
        // every step is single.
        if (bla) {
          EXPECT_LE(merged + single, stepped_singly + 2.0 * 998 * c.v.width * c.v.height)
              << (c.deep ? "deep" : "plain");
        }
        continue;
      }
      comparison cmp = compare(r.texels, want, 0.05, 0.02);
      EXPECT_GT(cmp.compared, c.v.width * c.v.height / 5);
      EXPECT_LE(cmp.index_mismatch, 4) << bla << c.deep;
      EXPECT_LE(cmp.value_mismatch, 4) << bla << c.deep;
      EXPECT_LE(cmp.distance_mismatch, 4) << bla << c.deep;
      if (!bla) {
        single_steps = cmp;
      } else {
        EXPECT_LE(cmp.index_mismatch, single_steps.index_mismatch + 1);
        EXPECT_LE(cmp.value_mismatch, single_steps.value_mismatch + 1);
        EXPECT_LE(cmp.distance_mismatch, single_steps.distance_mismatch + 1);
      }
    }
  }
  rs.deep_exponent = FPXX_DEEP_EXPONENT;
}

}  // namespace

namespace {

// Where the series leaves the records with differences beyond every merged
// step's reach (beside the preperiodic point i they escape a few dozen
// iterations after it), the pass is stepped by the program without merged
// steps: the very image of a render with them off, in the plain and the
// deep program. Without the series the same records start with tiny
// differences, and merged steps stay on and skip.
TEST_F(render_test, merged_steps_only_where_a_record_can_take_one) {
  const view near_i{"3e-31", "1", "1e-30", 48, 27};
  for (bool deep : {false, true}) {
    rs.deep_exponent = deep ? 0 : FPXX_DEEP_EXPONENT;
    for (bool approx : {true, false}) {
      gl_error_watch errors;
      ro.series_approx = approx;
      ro.bla = false;
      set_view(near_i, 0);
      rendered off = run();
      ro.bla = true;
      set_view(near_i, 0);
      rendered on = run();
      EXPECT_EQ(on.out.rfind(",ok,fpxx,", 0), 0u) << on.out;
      EXPECT_EQ(errors.errors(), 0);
      ASSERT_EQ(rs.fpxx_step.scale.deep, deep);
      double merged = -1, single = -1;
      ASSERT_TRUE(fpxx_step_counts(&rs.fpxx_step, &merged, &single));
      EXPECT_EQ(rs.fpxx_step.bla_on, !approx) << deep;
      if (approx) {
        EXPECT_EQ(merged, 0) << deep;
        EXPECT_TRUE(on.texels == off.texels) << deep;
        EXPECT_EQ(on.out, off.out);
      } else {
        EXPECT_GT(merged, 0) << deep;
      }
    }
  }
  rs.deep_exponent = FPXX_DEEP_EXPONENT;
  ro.series_approx = true;
}

}  // namespace

namespace {

// A render without slices colours its image early and at the end only the
// blocks of the pixels its first block left running: the colour image it
// leaves is the one a full colouring of its final iteration image gives,
// with and without a weight. Views whose points escape late in many runs
// of pixels, in few, and not at all.
TEST_F(render_test, colour_image_of_an_early_coloured_render_is_the_full_colouring) {
  gl_error_watch watch;
  const struct {
    view v;
    double weight;
    int late;  // pixels at least that escape after the first block
    int runs;  // runs at least of pixels the first block left running
  } cases[] = {
      {{"-0.75", "0", "1.5", 192, 128}, 0.0, 10, 20},
      {{"-0.7436447860", "0.1318252536", "0.00029", 96, 64}, 1.0, 40, 1},
      {{"-0.7436447860", "0.1318252536", "0.00029", 96, 64}, 0.0, 40, 1},
      {{"-1.5", "0", "0.5", 96, 64}, 0.0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.v.r);
    set_view(c.v, 0);
    ro.weight = c.weight;
    rendered r = run();
    ASSERT_EQ(r.result, render_complete);
    // The first block runs the first draw's iterations: 512 in single
    // precision, 1024 in double.
    const float block = ro.method == render_method_fp32 ? 512.0f : 1024.0f;
    int late = 0;
    for (size_t k = 0; k < r.texels.size(); k += 3) late += r.texels[k] > block + 1;
    EXPECT_GE(late, c.late);
    EXPECT_GE((ro.method == render_method_fp32 ? rs.fp32_init : rs.fp64_init).runs, c.runs);
    std::vector<unsigned char> left((size_t) ro.width * ro.height * 3);
    glActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, left.data());
    fp32_colour_look look{render_options_palette(&ro), nullptr, false, 1, true};
    fp32_colour_paint(&rs.fp32_colour, ro.width, ro.height, true, true, 0,
                      (float) std::pow(0.5, c.weight), 0, 1, &look);
    std::vector<unsigned char> full(left.size());
    glActiveTexture(GL_TEXTURE0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, full.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    size_t differing = 0;
    for (size_t k = 0; k < left.size(); ++k) differing += left[k] != full[k];
    EXPECT_EQ(differing, 0u);
  }
  EXPECT_EQ(watch.errors(), 0);
}

}  // namespace
