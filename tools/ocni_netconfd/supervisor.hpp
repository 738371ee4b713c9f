// The parent process: it listens, takes each connection and measures it
// against the bounds on connections not yet logged in, forks a process for
// each one it serves while fewer than --max-sessions run, holds the
// connections that come at the cap, reaps its children and stops them all
// when it is stopped.
#pragma once

#include "options.hpp"

namespace netconfd {

// The listening socket, which every session's process inherits; -1 with errno.
int listen_socket(const Options &o);

// Until the server is stopped; returns in a child too, with its exit status
// in *child_status.  False when it cannot start.
bool supervise(const Options &o, int *child_status);

}  // namespace netconfd
