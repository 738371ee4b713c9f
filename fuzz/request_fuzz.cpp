// libFuzzer target: the whole road of a request through the stand-in
// framework and the plug-in it loads with dlopen, against the sample store.
// The first byte of an input chooses the format and the kind of request
// (see request_property.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "request_property.hpp"

namespace {

const yfw_standin::Plugin &plugin() {
  static const yfw_standin::Plugin *p = [] {
    std::string err;
    if (!sysdb_standin::load_file(OCNI_STORE, &err)) {
      std::fprintf(stderr, "request_fuzz: %s\n", err.c_str());
      std::abort();
    }
    yfw_standin::Plugin *loaded = yfw_standin::Plugin::load(OCNI_PLUGIN, OCNI_BINDINGS, &err).release();
    if (!loaded || loaded->init() != 0) {
      std::fprintf(stderr, "request_fuzz: cannot start the plug-in: %s\n", err.c_str());
      std::abort();
    }
    return loaded;  // kept for the life of the process, as the framework keeps it
  }();
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = request_property::violation(plugin(), data, size);
  if (problem.empty()) return 0;
  std::fprintf(stderr, "request_fuzz: %s\n", problem.c_str());
  __builtin_trap();
}
