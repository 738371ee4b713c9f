#include "accepted.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace netconfd {

int accept_connection(int listener, sockaddr_storage *peer) {
  *peer = {};
  socklen_t len = sizeof *peer;
  const int fd = accept4(listener, reinterpret_cast<sockaddr *>(peer), &len, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  if (peer->ss_family == AF_INET || peer->ss_family == AF_INET6) {
    const int on = 1;
    // A connection that cannot take it still serves, only slower.
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

}  // namespace netconfd
