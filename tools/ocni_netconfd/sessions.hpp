// A session's process: it takes one connection, logs its client in and
// serves its session to the end, telling the parent on a pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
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

// How often each process asks whether a confirmed commit is due to be
// reverted: one indexed read of the router database.
inline constexpr std::chrono::milliseconds kRevertTick{25};
// A confirmed commit that is due reverted, logged as who's.
void revert_due(const char *who);
// The reverter: a child of the parent, parent, that serves no session and
// asks on the timer, so that a due commit is reverted on time while no
// session is served (the parent itself holds no database connection, since
// it forks); it ends when the parent does.  Its exit status.
int serve_reverter(pid_t parent);
// Its process name, as the tests tell it from the sessions' processes.
inline constexpr char kReverterName[] = "ocni-reverter";

}  // namespace netconfd
