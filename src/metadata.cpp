// metadata: the ordered key/value list behind the comment of saved images.
// stdarg before mpfr.h makes MPFR declare its va_list printers.
#include <cstdarg>

#include "metadata.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <mpfr.h>

#include "utility.h"

metadata *metadata_new() {
  metadata *s = (metadata *) calloc(1, sizeof(metadata));
  if (!s) return nullptr;
  s->head.next = &s->tail;
  s->tail.prev = &s->head;
  return s;
}

// Unlinks one entry and frees it with its strings.
static void metadata_remove(metadata_node *node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  free(node->key);
  free(node->value);
  free(node);
}

void metadata_delete(metadata *s) {
  if (!s) return;
  while (s->head.next != &s->tail) metadata_remove(s->head.next);
  free(s);
}

metadata_node *metadata_find(metadata *s, const char *key) {
  for (metadata_node *node = s->head.next; node->next; node = node->next)
    if (strcmp(node->key, key) == 0) return node;
  return nullptr;
}

bool metadata_update(metadata *s, const char *key, const char *value) {
  // Values come from outside too (the name of a parameter file), and each
  // entry must stay one line of the file header.
  std::string escaped;
  try {
    escaped = utility_escape_controls(value);
  } catch (const std::bad_alloc &) {
    return false;
  }
  char *v = strdup(escaped.c_str());
  if (!v) return false;
  metadata_node *node = metadata_find(s, key);
  if (node) {
    free(node->value);
    node->value = v;
    return true;
  }
  node = (metadata_node *) calloc(1, sizeof(metadata_node));
  char *k = strdup(key);
  if (!node || !k) {
    free(node);
    free(k);
    free(v);
    return false;
  }
  node->key = k;
  node->value = v;
  node->next = &s->tail;
  node->prev = s->tail.prev;
  s->tail.prev->next = node;
  s->tail.prev = node;
  return true;
}

bool metadata_update_format(metadata *s, const char *key, const char *format, ...) {
  char *value = nullptr;
  va_list ap;
  va_start(ap, format);
  int n = mpfr_vasprintf(&value, format, ap);
  va_end(ap);
  bool ok = n >= 0 && metadata_update(s, key, value);
  // mpfr_vasprintf leaves the pointer undefined when it fails.
  if (n >= 0) mpfr_free_str(value);
  if (!ok) {
    metadata_node *node = metadata_find(s, key);
    if (node) metadata_remove(node);
  }
  return ok;
}

int metadata_strlen(const metadata *s, const char *prefix) {
  size_t p = strlen(prefix);
  int length = 0;
  for (const metadata_node *node = s->head.next; node->next; node = node->next)
    length += (int) (p + strlen(node->key) + 1 + strlen(node->value) + 1);
  return length;
}

bool metadata_string(const metadata *s, const char *prefix, char *string, int length) {
  if (length <= 0) return false;
  char *end = string + length;
  *string = 0;
  for (const metadata_node *node = s->head.next; node->next; node = node->next) {
    if (string >= end) return false;
    int n = mpfr_snprintf(string, end - string, "%s%s %s\n", prefix, node->key, node->value);
    if (n < 0) return false;
    // snprintf reports the full length even when it had to cut the text.
    if (n >= end - string) return false;
    string += n;
  }
  return true;
}

std::string metadata_view_line(const char *prefix, const mpfr_t x, const mpfr_t y, const mpfr_t r) {
  char *text = nullptr;
  if (mpfr_asprintf(&text, "%svastelorbium %Re + %Re i @ %Re\n", prefix, x, y, r) < 0) return "";
  std::string line(text);
  mpfr_free_str(text);
  return line;
}
