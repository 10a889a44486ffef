// The reference orbit's chunk list: appending keeps the chunks in order and
// touches only the newest one, so a long orbit costs linear time to build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fpxx_step.h"

namespace {

// Frees every chunk of a list built by the test.
void free_chunks(fpxx_step_orbit *c) {
  while (c) {
    fpxx_step_orbit *next = c->next;
    free(c);
    c = next;
  }
}

fpxx_step_orbit *new_chunk(GLuint tag) {
  fpxx_step_orbit *c = (fpxx_step_orbit *) calloc(1, sizeof(fpxx_step_orbit));
  c->buffer[0][0] = tag;
  c->next = (fpxx_step_orbit *) c;  // garbage the append must overwrite
  return c;
}

TEST(fpxx_step_orbit_list, appends_in_order) {
  fpxx_step s{};
  const GLuint n = 3000;  // a period-100000 view at the series skip needs about this many
  for (GLuint k = 0; k < n; ++k) {
    fpxx_step_orbit *c = new_chunk(k);
    fpxx_step_append(&s, c);
    ASSERT_EQ(s.last, c);
    ASSERT_EQ(c->next, nullptr);
  }
  GLuint k = 0;
  for (fpxx_step_orbit *c = s.orbit; c; c = c->next, ++k) ASSERT_EQ(c->buffer[0][0], k);
  EXPECT_EQ(k, n);
  free_chunks(s.orbit);
}

// An append that walked the list from its head would stop at the head here,
// whose link the test has cut, and hang the new chunk there.
TEST(fpxx_step_orbit_list, append_touches_only_the_newest_chunk) {
  fpxx_step s{};
  std::vector<fpxx_step_orbit *> chunks;
  for (GLuint k = 0; k < 4; ++k) {
    chunks.push_back(new_chunk(k));
    fpxx_step_append(&s, chunks.back());
  }
  chunks[0]->next = nullptr;
  fpxx_step_orbit *fresh = new_chunk(4);
  fpxx_step_append(&s, fresh);
  EXPECT_EQ(chunks[0]->next, nullptr);
  EXPECT_EQ(chunks[3]->next, fresh);
  EXPECT_EQ(s.last, fresh);
  EXPECT_EQ(s.orbit, chunks[0]);
  chunks[0]->next = chunks[1];
  free_chunks(s.orbit);
}

}  // namespace
