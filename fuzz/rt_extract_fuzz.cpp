// libFuzzer target: the route-target parse, with tracing on so that every
// trace line is formatted too.
#include <cstddef>
#include <cstdint>

#include "rt_extract_property.hpp"
#include "standin/yfw_standin.hpp"

namespace {

yfw_standin::Session &session() {
  static yfw_standin::Session s([] {
    yfw_standin::SessionOptions o;
    o.trace = true;
    return o;
  }());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  yfw_standin::Session &s = session();
  if (!rt_property::holds(s.ctx(), data, size)) __builtin_trap();
  s.clear_lines();
  return 0;
}
