// Tagged allocations and bounded copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "standin/yfw_standin.hpp"
#include "yfw.h"

namespace {

struct Registry {
  std::mutex mutex;
  // Each tag once, with its live copies; a copy knows its tag by its place here.
  std::vector<std::pair<std::string, size_t>> tags;
  std::unordered_map<void *, size_t> copies;  // live copy -> its tag's place
  std::string failing_tag;
  bool failing = false;

  size_t tag_index(const char *tag) {
    for (size_t i = 0; i < tags.size(); ++i)
      if (tags[i].first == tag) return i;
    tags.emplace_back(tag, 0);
    return tags.size() - 1;
  }
};

Registry &registry() {
  static Registry *r = new Registry;  // outlives every static tree released at exit
  return *r;
}

}  // namespace

extern "C" char *yfw_strdup(const char *text, const char *tag) {
  if (!text) return nullptr;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!tag) tag = "";
  if (r.failing && r.failing_tag == tag) return nullptr;
  size_t t = r.tag_index(tag);
  char *copy = strdup(text);
  if (!copy) return nullptr;
  r.copies.emplace(copy, t);
  ++r.tags[t].second;
  return copy;
}

extern "C" void named_free(void *text) {
  if (!text) return;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.copies.find(text);
  if (it == r.copies.end()) {
    std::fprintf(stderr, "yfw: named_free of %p, which yfw_strdup did not make\n", text);
    std::abort();
  }
  --r.tags[it->second].second;
  r.copies.erase(it);
  std::free(text);
}

extern "C" int yfw_strncpy_s(const char * /*caller*/, char *dst, size_t size, const char *src, size_t count) {
  if (!dst || size == 0) return 1;
  if (!src) {
    dst[0] = '\0';
    return 1;
  }
  size_t n = strnlen(src, count);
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
  for (const auto &[t, live] : r.tags)
    if (t == tag) return live;
  return 0;
}

std::map<std::string, size_t> live_allocations() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::map<std::string, size_t> out;
  for (const auto &[t, live] : r.tags)
    if (live) out.emplace(t, live);
  return out;
}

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
