// What holds for any request on the whole road (parse, walk, callbacks,
// merge, print): it is refused with a message, or mapped; a refusal hands
// nothing on and names the node whose mapping failed; a native request
// fits the native models and, printed, reads back and prints the same; no
// tagged copy or store list outlives the request.  Shared by the fuzz
// target and the replay of its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "standin/formats.hpp"
#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"

namespace request_property {

// The first byte of an input says how the rest is taken; other bits are ignored.
enum : uint8_t {
  kXml = 1u << 0,          // NETCONF XML, else RFC 7951 JSON
  kReplace = 1u << 1,      // a replace, else an edit
  kTrace = 1u << 2,        // with the trace buffer on
  kOtherOutput = 1u << 3,  // the native request printed in the other format
};

inline std::string leftovers() {
  std::string out;
  for (const auto &[tag, count] : yfw_standin::live_allocations())
    out += "tagged copies left: " + std::to_string(count) + " of \"" + tag + "\"\n";
  if (size_t lists = sysdb_standin::live_lists()) out += "store lists left: " + std::to_string(lists) + "\n";
  return out;
}

inline std::string road(const yfw_standin::Plugin &plugin, uint8_t how, const std::string &text) {
  using namespace yfw_standin;
  const Format in = how & kXml ? Format::xml : Format::json;
  const Format out = !(how & kOtherOutput) ? in : in == Format::xml ? Format::json : Format::xml;
  std::string err;
  Tree request = parse_request(text, in, &err);
  if (!request) return err.empty() ? "a request refused without a message" : "";
  MapOptions options;
  options.replace = how & kReplace;
  options.trace = how & kTrace;
  MapResult r = map_request(plugin, request.get(), options);
  if (r.status != 0) {
    if (r.native && r.native->child_count) return "a refused request handed on a native request";
    return r.failed_path.empty() ? "a refusal that names no node" : "";
  }
  std::string printed;
  if (!print_tree(r.native.get(), out, true, &printed, &err))
    return "the native request does not fit the native models: " + err;
  if (printed.empty()) return "";
  std::string again;
  if (!read_back(printed, out, &again, &err))
    return "the printed native request does not read back: " + err + "\n" + printed;
  if (again != printed) return "the native request reads back as another:\n" + printed + "\nreads back as\n" + again;
  return "";
}

// What is wrong with the road of this input; "" when nothing is.
inline std::string violation(const yfw_standin::Plugin &plugin, const uint8_t *data, size_t size) {
  if (size == 0) return "";
  std::string problem = road(plugin, data[0], std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
  return problem + leftovers();
}

}  // namespace request_property
