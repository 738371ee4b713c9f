// A connection the server accepts: close-on-exec, its peer's address, and
// each write sent at once.
#include "accepted.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstring>

namespace {

// A descriptor closed on every return.
struct Fd {
  // A negative value means there is nothing to close, so the destructor leaves a failed socket()
  // alone. Keep each descriptor in one Fd only, since a copy would close it a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

TEST(Accepted, SendsEachWriteAtOnce) {
  struct Row {
    int line;
    int family;
    const char *loopback;
  };
  const Row rows[] = {{__LINE__, AF_INET, "127.0.0.1"}, {__LINE__, AF_INET6, "::1"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    Fd listener{socket(r.family, SOCK_STREAM, 0)};
    ASSERT_GE(listener.fd, 0);
    sockaddr_storage at = {};
    // bind takes the length of the family's own address type; sockaddr_storage is only room enough
    // for either.
    socklen_t len = 0;
    if (r.family == AF_INET) {
      auto *a = reinterpret_cast<sockaddr_in *>(&at);
      a->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, r.loopback, &a->sin_addr), 1);
      len = sizeof *a;
    } else {
      auto *a = reinterpret_cast<sockaddr_in6 *>(&at);
      a->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, r.loopback, &a->sin6_addr), 1);
      len = sizeof *a;
    }
    // Port 0: a free port of the system's choice.
    if (bind(listener.fd, reinterpret_cast<sockaddr *>(&at), len) != 0) {
      if (r.family == AF_INET6) continue;  // a machine without IPv6 loopback
      FAIL() << std::strerror(errno);
    }
    ASSERT_EQ(listen(listener.fd, 1), 0);
    // Replaces the port 0 in at with the one the system chose, so that connect below reaches this
    // listener.
    ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr *>(&at), &len), 0);
    Fd client{socket(r.family, SOCK_STREAM, 0)};
    // The kernel completes the handshake from the listen backlog, so a single thread can connect
    // first and then find the connection already waiting to be accepted.
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr *>(&at), len), 0);

    sockaddr_storage peer;
    Fd accepted{netconfd::accept_connection(listener.fd, &peer)};
    ASSERT_GE(accepted.fd, 0);
    EXPECT_EQ(peer.ss_family, r.family);
    int on = 0;
    socklen_t size = sizeof on;
    ASSERT_EQ(getsockopt(accepted.fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    EXPECT_NE(on, 0);
    EXPECT_NE(fcntl(accepted.fd, F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(Accepted, NothingWaitingIsMinusOne) {
  // Non-blocking, because an accept on a blocking listener with no client would wait instead of
  // failing.
  Fd listener{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)};
  ASSERT_GE(listener.fd, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener.fd, 1), 0);
  sockaddr_storage peer;
  EXPECT_EQ(netconfd::accept_connection(listener.fd, &peer), -1);
}

}  // namespace
