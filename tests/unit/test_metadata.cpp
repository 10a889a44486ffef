// The ordered key/value list behind the comment of saved images.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "metadata.h"
#include "utility.h"

namespace {

struct metadata_deleter {
  void operator()(metadata *s) const { metadata_delete(s); }
};
using metadata_ptr = std::unique_ptr<metadata, metadata_deleter>;

// The keys in list order, walking forwards and checking the back links.
std::vector<std::string> keys_of(metadata *s) {
  std::vector<std::string> keys;
  const metadata_node *prev = &s->head;
  for (const metadata_node *node = s->head.next; node->next; node = node->next) {
    EXPECT_EQ(node->prev, prev);
    keys.push_back(node->key);
    prev = node;
  }
  EXPECT_EQ(s->tail.prev, prev);
  return keys;
}

// The text metadata_string writes into ample room.
std::string text_of(const metadata *s, const char *prefix) {
  std::vector<char> buffer(metadata_strlen(s, prefix) + 64, 'X');
  EXPECT_TRUE(metadata_string(s, prefix, buffer.data(), (int) buffer.size()));
  return std::string(buffer.data());
}

TEST(metadata, new_list_is_empty) {
  metadata_ptr s(metadata_new());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->head.next, &s->tail);
  EXPECT_EQ(s->tail.prev, &s->head);
  EXPECT_EQ(metadata_find(s.get(), "software"), nullptr);
  EXPECT_EQ(metadata_strlen(s.get(), "# "), 0);
  char one = 'X';
  EXPECT_TRUE(metadata_string(s.get(), "# ", &one, 1));
  EXPECT_EQ(one, '\0');
}

TEST(metadata, update_keeps_position_and_new_keys_append) {
  metadata_ptr s(metadata_new());
  ASSERT_TRUE(metadata_update(s.get(), "software", "vastelorbium"));
  ASSERT_TRUE(metadata_update(s.get(), "version", "v0"));
  ASSERT_TRUE(metadata_update(s.get(), "view.real", "-0.75"));
  ASSERT_TRUE(metadata_update(s.get(), "version", "v16"));
  ASSERT_TRUE(metadata_update(s.get(), "zoom", "no"));
  EXPECT_EQ(keys_of(s.get()), (std::vector<std::string>{"software", "version", "view.real", "zoom"}));
  EXPECT_EQ(text_of(s.get(), "# "),
            "# software vastelorbium\n# version v16\n# view.real -0.75\n# zoom no\n");
}

TEST(metadata, find_compares_whole_keys) {
  metadata_ptr s(metadata_new());
  metadata_update(s.get(), "view.real", "1");
  metadata_update(s.get(), "view", "2");
  metadata_node *node = metadata_find(s.get(), "view");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->value, "2");
  EXPECT_EQ(metadata_find(s.get(), "view.re"), nullptr);
  EXPECT_EQ(metadata_find(s.get(), "View"), nullptr);
}

TEST(metadata, values_are_copies) {
  metadata_ptr s(metadata_new());
  char key[] = "image.width";
  char value[] = "1280";
  metadata_update(s.get(), key, value);
  strcpy(key, "image.xxxxx");
  strcpy(value, "9999");
  metadata_node *node = metadata_find(s.get(), "image.width");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->value, "1280");
}

// Builds a list whose values include an empty one and printf specials.
metadata_ptr sample_list() {
  metadata_ptr s(metadata_new());
  metadata_update(s.get(), "software", "vastelorbium");
  metadata_update(s.get(), "empty", "");
  metadata_update(s.get(), "percent", "100% %s %Re");
  metadata_update(s.get(), "view.radius", "2.5e-300");
  return s;
}

TEST(metadata, strlen_equals_written_length) {
  metadata_ptr s = sample_list();
  for (const char *prefix : {"# ", "", "#### long prefix "}) {
    std::string text = text_of(s.get(), prefix);
    EXPECT_EQ((int) text.size(), metadata_strlen(s.get(), prefix)) << '"' << prefix << '"';
  }
  EXPECT_EQ(text_of(s.get(), "# "),
            "# software vastelorbium\n# empty \n# percent 100% %s %Re\n# view.radius 2.5e-300\n");
}

TEST(metadata, string_reports_whether_the_text_fit) {
  metadata_ptr s = sample_list();
  const int m = metadata_strlen(s.get(), "# ");
  const std::string whole = text_of(s.get(), "# ");
  const struct {
    int length;
    bool fits;
  } cases[] = {
      {m + 1, true},   // text and NUL: the size every caller allocates
      {m, false},      // no room for the NUL: the last newline would be lost
      {m - 1, false},
      {30, false},     // cut inside the second entry
      {24, false},     // exactly the first line, no room for its NUL
      {1, false},
  };
  for (const auto &c : cases) {
    std::vector<char> buffer(c.length + 8, 'X');
    EXPECT_EQ(metadata_string(s.get(), "# ", buffer.data(), c.length), c.fits) << c.length;
    // The text is always terminated inside the room and is a prefix of the whole.
    EXPECT_EQ(buffer[c.length], 'X') << c.length;
    size_t written = strnlen(buffer.data(), c.length);
    ASSERT_LT(written, (size_t) c.length) << c.length;
    EXPECT_EQ(std::string(buffer.data()), whole.substr(0, written)) << c.length;
    if (c.fits) {
      EXPECT_EQ(std::string(buffer.data()), whole);
    }
  }
  char none = 'X';
  EXPECT_FALSE(metadata_string(s.get(), "# ", &none, 0));
  EXPECT_EQ(none, 'X');
}

TEST(metadata, update_format_uses_mpfr_printf) {
  metadata_ptr s(metadata_new());
  mpfr_temp x(200);
  mpfr_set_str(x, "-1.25e-100", 10, MPFR_RNDN);
  EXPECT_TRUE(metadata_update_format(s.get(), "view.real", "%Re", x.v));
  EXPECT_TRUE(metadata_update_format(s.get(), "image.pixels", "%d", 1280 * 720));
  EXPECT_TRUE(metadata_update_format(s.get(), "view.aspect", "%f", 1280.0 / 720.0));
  EXPECT_TRUE(metadata_update_format(s.get(), "view.real", "%s", "replaced"));
  EXPECT_EQ(keys_of(s.get()), (std::vector<std::string>{"view.real", "image.pixels", "view.aspect"}));
  EXPECT_STREQ(metadata_find(s.get(), "image.pixels")->value, "921600");
  EXPECT_STREQ(metadata_find(s.get(), "view.aspect")->value, "1.777778");
  EXPECT_STREQ(metadata_find(s.get(), "view.real")->value, "replaced");

  // %Re prints the value exactly enough to read it back at its precision.
  metadata_update_format(s.get(), "view.imag", "%Re", x.v);
  mpfr_temp y(200);
  mpfr_set_str(y, metadata_find(s.get(), "view.imag")->value, 10, MPFR_RNDN);
  EXPECT_TRUE(mpfr_equal_p(x, y)) << metadata_find(s.get(), "view.imag")->value;
}

// Outside text (a parameter file's name) cannot add lines to the header:
// control characters are escaped, and so is the backslash, so the text
// reads back unambiguously; everything else, UTF-8 included, is kept.
TEST(metadata, values_stay_on_one_line) {
  struct escape_case {
    const char *value, *line;
  };
  const escape_case cases[] = {
      {"plain.kfr", "plain.kfr"},
      {"a\n# vastelorbium 1 + 1 i @ 1", "a\\n# vastelorbium 1 + 1 i @ 1"},
      {"cr\rtab\tesc\x1b del\x7f", "cr\\rtab\\tesc\\x1b del\\x7f"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},
      {"\xc3\xa9t\xc3\xa9, \"quoted\"", "\xc3\xa9t\xc3\xa9, \"quoted\""},
      {"\x01", "\\x01"},
  };
  for (const escape_case &c : cases) {
    EXPECT_EQ(utility_escape_controls(c.value), c.line) << c.value;
    metadata_ptr s(metadata_new());
    ASSERT_TRUE(metadata_update(s.get(), "filename", c.value));
    ASSERT_TRUE(metadata_update_format(s.get(), "formatted", "%s!", c.value));
    EXPECT_EQ(text_of(s.get(), "# "),
              std::string("# filename ") + c.line + "\n# formatted " + c.line + "!\n");
  }
}

}  // namespace
