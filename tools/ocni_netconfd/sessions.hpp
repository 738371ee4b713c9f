// A session's process: it takes one connection, logs its client in and
// serves its session to the end, telling the parent on a pipe.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace netconfd {

// A message of a child to the parent on the pipe (one write, atomic).
struct Notice {
  enum Kind : uint32_t { accepted, started } kind;
  pid_t pid;
  uint32_t session;
};

// A child: takes one connection from the listener, or serves fd, the one
// the parent held for it, with login_seconds left to log in; its exit status.
int acceptor(int fd, unsigned login_seconds);

}  // namespace netconfd
