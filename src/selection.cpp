// selection: lists of index ranges for choosing pieces of a batch render.
#include "selection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

// Reads a non-negative decimal number at *p and advances past it.
static bool selection_number(const char **p, long long *value) {
  // Rejects the leading spaces and signs strtoll would accept, so "-3" or " 3" is no number. The
  // cast keeps isdigit defined for negative chars.
  if (!isdigit((unsigned char) **p)) return false;
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(*p, &end, 10);
  // Indexes count tiles and frames, which are ints.
  if (errno == ERANGE || v > INT_MAX) return false;
  *value = v;
  *p = end;
  return true;
}

// Each round reads one number or range, then expects the end of the text or a comma. Any break
// leads to the delete at the bottom, so empty text, "3-", "5-2" and "1," all give null.
selection *selection_new(const char *text) {
  if (!text) return nullptr;
  selection *s = new selection;
  const char *p = text;
  for (;;) {
    long long first = 0, last = 0;
    if (!selection_number(&p, &first)) break;
    last = first;
    if (*p == '-') {
      ++p;
      if (!selection_number(&p, &last) || last < first) break;
    }
    s->ranges.push_back({first, last});
    if (*p == '\0') {
      // Sorting by first index means a range can only meet the last merged one. The + 1 joins
      // neighbours too: "4-7,0-3,9" becomes 0-7 and 9.
      std::sort(s->ranges.begin(), s->ranges.end());
      std::vector<std::pair<long long, long long>> merged;
      for (const auto &r : s->ranges) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
          merged.back().second = std::max(merged.back().second, r.second);
        else
          merged.push_back(r);
      }
      s->ranges.swap(merged);
      return s;
    }
    if (*p != ',') break;
    ++p;
  }
  delete s;
  return nullptr;
}

void selection_delete(selection *s) { delete s; }

// Merged ranges ascend in their ends as well, so the last one holds the maximum. Unlike
// selection_next, this needs a non-null selection.
long long selection_last(const selection *s) {
  return s->ranges.empty() ? -1 : s->ranges.back().second;
}

bool selection_next(const selection *s, long long count, long long *index) {
  long long next = *index + 1;
  if (s) {
    // Finds the first range that ends at or after the candidate. With 0-3 and 8, index 3 gives
    // candidate 4, which the max lifts to 8; index 0 gives 1, which stays.
    auto r = std::find_if(s->ranges.begin(), s->ranges.end(),
                          [next](const std::pair<long long, long long> &x) { return x.second >= next; });
    if (r == s->ranges.end()) return false;
    next = std::max(next, r->first);
  }
  // The bound holds for a selection too, and *index keeps its value when the walk ends.
  if (next >= count) return false;
  *index = next;
  return true;
}
