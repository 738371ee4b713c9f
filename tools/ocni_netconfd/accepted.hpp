// A connection taken from the listening socket, ready for a session.
#pragma once

#include <sys/socket.h>

namespace netconfd {

// The next connection waiting on listener (close-on-exec, its peer in *peer),
// or -1.  A TCP connection sends each write at once: a session's replies are
// small, and waiting to join them with more would wait for the client's
// delayed acknowledgement (tens of milliseconds a reply).
int accept_connection(int listener, sockaddr_storage *peer);

}  // namespace netconfd
