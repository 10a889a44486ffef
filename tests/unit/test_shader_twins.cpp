// The double-precision shader texts are their single-precision twins with
// double types. A fix made to one text must reach the other: each fp32 text,
// mapped to double precision (vec to dvec, float to double, the fp32_
// prefix to fp64_), must equal its twin line for line, apart from the
// differences listed here, each of which is there by design.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "shaders.h"

namespace {

bool shader_word_char(char c) { return isalnum((unsigned char) c) || c == '_'; }

// `text` with every `from` that starts a word (and, when `whole`, also ends
// one) replaced by `to`. (No std::regex: GCC's sanitizer builds warn inside it.)
std::string shader_replace(const std::string &text, const std::string &from, const std::string &to,
                           bool whole) {
  std::string out;
  size_t at = 0;
  for (size_t k = text.find(from); k != std::string::npos; k = text.find(from, k + 1)) {
    size_t end = k + from.size();
    if (k > 0 && shader_word_char(text[k - 1])) continue;
    if (whole && end < text.size() && shader_word_char(text[end])) continue;
    out += text.substr(at, k - at) + to;
    at = end;
  }
  return out + text.substr(at);
}

// The fp32 text as its double-precision twin would read.
std::string shader_to_fp64(const std::string &text) {
  std::string t = shader_replace(text, "vec", "dvec", false);
  t = shader_replace(t, "float", "double", true);
  return shader_replace(t, "fp32_", "fp64_", false);
}

std::vector<std::string> shader_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) return lines;
    at = end + 1;
  }
}

// A line where the twins may differ: the mapped fp32 line and the fp64 line.
struct allowed_difference {
  std::string fp32_mapped, fp64;
};

struct twin {
  const char *name;
  const char *fp32, *fp64;
  std::vector<allowed_difference> allowed;
};

TEST(shader_twins, differ_only_where_listed) {
  const twin twins[] = {
      {"init_vert", fp32_init_vert, fp64_init_vert,
       {// The seeds stay single precision; the records are double.
        {"// Makes fresh single-precision point records from seed records.",
         "// Makes fresh double-precision point records from single-precision seeds."},
        {"in dvec4 c;", "in vec4 c;"},
        {"  cne = dvec4(radius * c.xy + center, 0.0, 0.0);",
         "  cne = dvec4(radius * dvec2(c.xy) + center, 0.0, 0.0);"}}},
      {"step_vert", fp32_step_vert, fp64_step_vert, {}},
      {"iterate", fp32_iterate, fp64_iterate,
       {// The periodicity threshold follows the precision's rounding noise.
        {"// The periodicity threshold (2^-44): above the rounding noise of a converged",
         "// The periodicity threshold (2^-96): above the rounding noise of a converged"},
        {"#define PERIOD_EPS 5.684342e-14", "#define PERIOD_EPS 1.2621774483536189e-29"},
        {"#define PERIOD_NEAR 4.76837158203125e-7", "#define PERIOD_NEAR 7.105427357601002e-15"}}},
      {"record", fp32_record, fp64_record,
       {{"// The orbit part of a single-precision point record: the orbit value and,",
         "// The orbit part of a double-precision point record: the orbit value and,"}}},
      {"unescaped_vert", fp32_unescaped_vert, fp64_unescaped_vert, {}},
      {"unescaped_geom", fp32_unescaped_geom, fp64_unescaped_geom, {}},
      {"complex", fp32_complex, fp64_complex, {}},
      // Not twins by design: the preambles (GLSL version and precision); the
      // texels of escaped records, computed in mixed precision for double
      // records, and the escaped stages around them; and the first block's
      // fragment and pack texts, which carry double records as pairs of
      // integer words.
  };
  for (const twin &t : twins) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> a = shader_lines(shader_to_fp64(t.fp32)), b = shader_lines(t.fp64);
    ASSERT_EQ(a.size(), b.size()) << "the twins have different numbers of lines";
    std::vector<bool> used(t.allowed.size(), false);
    for (size_t k = 0; k < a.size(); ++k) {
      if (a[k] == b[k]) continue;
      bool listed = false;
      for (size_t d = 0; d < t.allowed.size(); ++d)
        if (t.allowed[d].fp32_mapped == a[k] && t.allowed[d].fp64 == b[k]) listed = used[d] = true;
      EXPECT_TRUE(listed) << "line " << k + 1 << " differs:\n  fp32: " << a[k]
                          << "\n  fp64: " << b[k];
    }
    // A listed difference that is gone means the list is stale.
    for (size_t d = 0; d < t.allowed.size(); ++d)
      EXPECT_TRUE(used[d]) << "no longer differs: " << t.allowed[d].fp64;
  }
}

// The mapping itself: whole words only.
TEST(shader_twins, mapping_touches_whole_words) {
  EXPECT_EQ(shader_to_fp64("vec2 v; float f; ivec2 i; floatBitsToUint(x); fp32_cmul(z); xfp32_"),
            "dvec2 v; double f; ivec2 i; floatBitsToUint(x); fp64_cmul(z); xfp32_");
}

}  // namespace
