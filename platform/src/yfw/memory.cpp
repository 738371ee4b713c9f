// Tagged allocations and bounded copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "standin/yfw_standin.hpp"
#include "yfw.h"

namespace {

// One mutex guards all the fields. For each tag, live holds the number of copies in tags that
// carry it, so both must change under the same lock.
struct Registry {
  std::mutex mutex;
  std::unordered_map<void *, std::string> tags;  // live copy -> its tag
  std::map<std::string, size_t> live;
  std::string failing_tag;
  bool failing = false;
};

Registry &registry() {
  static Registry *r = new Registry;  // outlives every static tree released at exit
  return *r;
}

}  // namespace

// The caller owns the copy and must release it with named_free. A null tag counts as the empty
// one.
extern "C" char *yfw_strdup(const char *text, const char *tag) {
  if (!text) return nullptr;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::string t = tag ? tag : "";
  if (r.failing && r.failing_tag == t) return nullptr;
  char *copy = strdup(text);
  if (!copy) return nullptr;
  r.tags.emplace(copy, t);
  ++r.live[t];
  return copy;
}

extern "C" void named_free(void *text) {
  if (!text) return;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.tags.find(text);
  // Also catches a second release, as the first one removed the record.
  if (it == r.tags.end()) {
    std::fprintf(stderr, "yfw: named_free of %p, which yfw_strdup did not make\n", text);
    std::abort();
  }
  // A tag leaves the map at zero, so the listing shows only tags with live copies.
  if (--r.live[it->second] == 0) r.live.erase(it->second);
  r.tags.erase(it);
  std::free(text);
}

// Returns 0 only when the text fits whole. With size 4, "abcdef" and count 6 store "abc" and
// return 1; count 3 stores the same and returns 0.
extern "C" int yfw_strncpy_s(const char * /*caller*/, char *dst, size_t size, const char *src, size_t count) {
  if (!dst || size == 0) return 1;
  if (!src) {
    dst[0] = '\0';
    return 1;
  }
  size_t n = strnlen(src, count);
  // Equal length is already too long, since the terminator needs a byte.
  bool cut = n >= size;
  if (cut) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return cut ? 1 : 0;
}

namespace yfw_standin {

size_t live_allocations(const std::string &tag) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.live.find(tag);
  return it == r.live.end() ? 0 : it->second;
}

std::map<std::string, size_t> live_allocations() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.live;
}

// One tag fails at a time: a second call replaces the first.
void fail_strdup_for_tag(const std::string &tag) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.failing = true;
  r.failing_tag = tag;
}

void stop_failing_strdup() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.failing = false;
}

}  // namespace yfw_standin
