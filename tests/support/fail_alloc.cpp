// fail_alloc: malloc and calloc that fail on request, over glibc's own.
#include "fail_alloc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" void *__libc_malloc(size_t bytes);
extern "C" void *__libc_calloc(size_t count, size_t size);

// Allocator threads of the GL driver call in at any time, hence atomics.
static std::atomic<size_t> fail_bytes{0};
static std::atomic<int> fail_skip{0};
static std::atomic<int> fail_count{0};

void fail_alloc_arm(size_t bytes, int skip) {
  fail_bytes = 0;
  fail_skip = skip;
  fail_count = 0;
  fail_bytes = bytes;
}

int fail_alloc_failures() { return fail_count; }

// Whether an allocation of `bytes` must fail now.
static bool fail_alloc_now(size_t bytes) {
  if (bytes == 0 || bytes != fail_bytes) return false;
  if (fail_skip.fetch_sub(1) != 0) return false;
  ++fail_count;
  errno = ENOMEM;
  return true;
}

extern "C" void *malloc(size_t bytes) {
  return fail_alloc_now(bytes) ? nullptr : __libc_malloc(bytes);
}

extern "C" void *calloc(size_t count, size_t size) {
  // An overflowing product is glibc's to refuse.
  if (size != 0 && count <= (size_t) -1 / size && fail_alloc_now(count * size)) return nullptr;
  return __libc_calloc(count, size);
}

#ifdef FAIL_ALLOC_PRELOAD
// The preloaded form takes its size from the environment.
__attribute__((constructor)) static void fail_alloc_from_environment() {
  const char *bytes = getenv("FAIL_ALLOC_SIZE");
  if (bytes && *bytes) fail_alloc_arm(strtoull(bytes, nullptr, 10), 0);
}
#endif
