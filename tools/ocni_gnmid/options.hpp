// The gNMI server's command line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "install_paths.hpp"
#include "subscribe.hpp"

namespace gnmid {

struct Options {
  std::string datastore, cert, key, client_ca;
  std::string address = "127.0.0.1";
  unsigned port = 9339;
  bool insecure = false;
  size_t max_message = size_t{64} << 20;
  size_t subscribe_call_bytes = SubscribeSettings().call_bytes;
  size_t subscribe_total_bytes = SubscribeSettings().total_bytes;
  size_t max_subscribe_calls = SubscribeSettings().max_calls;
  std::string plugin = ocni_paths::paths().plugin;
  std::string bindings = ocni_paths::paths().bindings;
};

// The options of argv in *o: nothing to go on with, else the exit status
// (0 after --help, 64 after a usage error, both printed).
std::optional<int> parse_options(int argc, char **argv, Options *o);

}  // namespace gnmid
