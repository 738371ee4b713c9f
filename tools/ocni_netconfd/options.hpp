// The server's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "install_paths.hpp"
#include "startups.hpp"

namespace netconfd {

struct Options {
  std::string datastore, host_key, authorized_keys;
  std::string address = "127.0.0.1";
  unsigned port = 830;
  std::string user = "netconf";
  std::string plugin = ocni_paths::paths().plugin;
  std::string bindings = ocni_paths::paths().bindings;
  unsigned login_timeout = 10;
  unsigned max_sessions = 64;
  StartupBounds startups;
  unsigned idle_timeout = 3600;  // seconds; 0: none
  unsigned max_auth_tries = 6;
  size_t max_message = size_t{64} << 20;
};

// The options of argv in *o: nothing to go on with, else the exit status
// (0 after --help, 64 after a usage error, both printed).
std::optional<int> parse_options(int argc, char **argv, Options *o);

}  // namespace netconfd
