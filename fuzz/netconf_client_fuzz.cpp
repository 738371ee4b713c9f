// libFuzzer target: a NETCONF client's bytes through the relay's framing
// and its check of each message.  The first byte of an input sets the
// session's framing and the pieces the bytes come in (see
// netconf_client_property.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "netconf_client_property.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = netconf_client_property::violation(data, size);
  if (problem.empty()) return 0;
  std::fprintf(stderr, "netconf_client_fuzz: %s\n", problem.c_str());
  __builtin_trap();
}
