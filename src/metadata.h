// metadata: an ordered key/value list that renders itself as text lines, one
// per entry ("PREFIX KEY VALUE\n"), for the comment of saved images.
//
// The list is doubly linked between two sentinel nodes embedded in the
// record: head.next is the first entry and tail.prev the last; in an empty
// list the sentinels point at each other. A node is an entry exactly when its
// `next` is not null (only the tail sentinel has none). Keys are unique and
// entries keep their insertion order, so the text always lists the keys in
// the order they were first added.
#pragma once

#include <cstddef>
#include <string>

#include <mpfr.h>

struct metadata_node {
  metadata_node *next;
  metadata_node *prev;
  char *key;    // owned copy; null in the sentinels
  char *value;  // owned copy; null in the sentinels
};

struct metadata {
  metadata_node head;
  metadata_node tail;
};

// A new empty list, or null when memory runs out.
metadata *metadata_new();
// Frees every entry with its key and value, and the list itself.
void metadata_delete(metadata *s);
// The entry whose key equals `key`, or null.
metadata_node *metadata_find(metadata *s, const char *key);
// Sets `key` to a copy of `value` with its control characters escaped (so
// that every entry stays one line): an existing entry keeps its place, a new
// key is appended. Returns false (and leaves the list as it was) when memory
// runs out.
bool metadata_update(metadata *s, const char *key, const char *value);
// Sets `key` to the value formatted with MPFR's printf (so %Re prints an
// mpfr_t). When formatting fails the key is left out: an existing entry with
// that key is removed, so the list never keeps a stale value. Returns
// whether the entry is present afterwards.
bool metadata_update_format(metadata *s, const char *key, const char *format, ...);
// The number of characters metadata_string writes, without the final NUL.
int metadata_strlen(const metadata *s, const char *prefix);
// Writes the entries as "PREFIX KEY VALUE\n" lines into the `length` bytes at
// `string`, always NUL-terminated when `length` > 0. Returns true when the
// whole text and its NUL fit; otherwise the text is cut.
bool metadata_string(const metadata *s, const char *prefix, char *string, int length);

// The line that opens the metadata of an image and states its view, as the
// loader of this program's images reads it back:
// "PREFIXvastelorbium X + Y i @ R\n" with MPFR's %Re forms.
std::string metadata_view_line(const char *prefix, const mpfr_t x, const mpfr_t y, const mpfr_t r);
