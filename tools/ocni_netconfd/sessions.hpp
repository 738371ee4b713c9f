// A session's process: it takes one connection, logs its client in and
// serves its session to the end, telling the parent on a pipe.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace netconfd {

// A message of a child to the parent on the pipe (one write, atomic).
struct Notice {
  enum Kind : uint32_t { started } kind;
  pid_t pid;
  uint32_t session;
};

// A child: serves fd, the connection the parent took for it, with
// login_seconds left to log in; its exit status.
int serve_connection(int fd, unsigned login_seconds);

}  // namespace netconfd
