// selection: a set of piece indexes (tiles or frames) chosen on the command
// line as a list of ranges, "3", "0-7", "0-3,8,10-12". Indexes count from 0,
// as the frame and tile numbers in file names do.
//
// The ranges are kept sorted, inclusive and merged (no two overlap or
// touch), so walking them visits every chosen index once, in order.
#pragma once

#include <utility>
#include <vector>

struct selection {
  std::vector<std::pair<long long, long long>> ranges;  // [first, last], ascending
};

// Parses a list; null when the text is not a list of non-negative ranges
// with first <= last (the caller reports it, naming its option).
selection *selection_new(const char *text);
void selection_delete(selection *s);
// The largest index chosen.
long long selection_last(const selection *s);
// Advances *index to the next chosen index after it (start from -1); false
// when there is none. A null selection chooses 0 .. count - 1.
bool selection_next(const selection *s, long long count, long long *index);
