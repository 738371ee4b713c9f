#include "supervisor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <nc_server.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "backend.hpp"
#include "log.hpp"
#include "server.hpp"
#include "sessions.hpp"
#include "startups.hpp"

namespace netconfd {

using ocni_server::log_line;

namespace {

// Connections the kernel holds for the parent to take: room for a burst of connections opened again at once,
// so that the kernel drops no other client's connection attempt (its client would try again a second later).
const int kBacklog = 1024;
// Connections the parent holds at --max-sessions, and takes from the kernel at once.
const int kHeld = 128;

// libnetconf2 numbers sessions with a counter of its process, which each
// forked child inherits: the parent moves its own past the id of the child
// it forks next, by a session over a socketpair (the client's hello written
// ahead) that it frees at once.
bool advance_session_id() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const std::string hello = std::string("<hello xmlns=\"") + NC_NS_BASE +
                            "\"><capabilities><capability>urn:ietf:params:netconf:base:1.0</capability>"
                            "</capabilities></hello>]]>]]>";
  bool ok = write(fds[1], hello.data(), hello.size()) == static_cast<ssize_t>(hello.size());
  nc_session *s = nullptr;
  ok = ok && nc_accept_inout(fds[0], fds[0], "netconf", &s) == NC_MSG_HELLO;
  if (s) nc_session_free(s, nullptr);
  close(fds[1]);
  if (fcntl(fds[0], F_GETFD) != -1) close(fds[0]);
  return ok;
}

// A connection's source: its address without the port.
using Source = std::string;
Source source_of(const sockaddr_storage &peer) {
  if (peer.ss_family == AF_INET) {
    const auto &a = reinterpret_cast<const sockaddr_in &>(peer).sin_addr;
    return Source(reinterpret_cast<const char *>(&a), sizeof a);
  }
  if (peer.ss_family == AF_INET6) {
    const auto &a = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
    return Source(reinterpret_cast<const char *>(&a), sizeof a);
  }
  return {};
}

}  // namespace

int listen_socket(const Options &o) {
  sockaddr_storage addr = {};
  socklen_t len = 0;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&addr);
  if (inet_pton(AF_INET, o.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(o.port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, o.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(o.port));
    len = sizeof *v6;
  } else {
    errno = EINVAL;  // no address
    return -1;
  }
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, kBacklog) != 0) {
    const int saved = errno;
    if (fd >= 0) close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool supervise(const Options &o, int *child_status) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    log_line("no pipe for the sessions' processes");
    return false;
  }
  using Clock = std::chrono::steady_clock;
  // A child logs its connection in, then serves its session (session 0 until it has one).
  struct Child {
    pid_t pid;
    uint32_t session;
    Source source;
  };
  std::vector<Child> children;
  bool forked_ok = true;
  // At the cap the parent holds new connections, each until a session's process ends or its login time is up;
  // past kHeld of them it closes new ones at once.
  struct Held {
    int fd;
    Clock::time_point until;
    Source source;
  };
  std::deque<Held> held;
  const auto login_time = std::chrono::seconds(o.login_timeout);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<unsigned> percent(0, 99);
  // Connections closed unserved, not yet logged: at the cap, past the per-source cap, dropped early.
  unsigned long refused = 0, crowded = 0, dropped = 0;
  auto logged = Clock::time_point();
  auto log_closed = [&] {
    if (refused)
      log_line(
          "%lu connection(s) closed unserved: %u sessions at once already (--max-sessions), and none ended "
          "within the login timeout",
          refused, o.max_sessions);
    if (crowded)
      log_line("%lu connection(s) closed unserved: %u of their address not logged in yet (--per-source-max-startups)",
               crowded, o.startups.per_source);
    if (dropped)
      log_line("%lu connection(s) dropped early: too many not logged in yet (--max-startups %u:%u:%u)", dropped,
               o.startups.start, o.startups.rate, o.startups.full);
    if (refused || crowded || dropped) logged = Clock::now();
    refused = crowded = dropped = 0;
  };
  // A process for a connection, with what is left of its login time; false when none starts.
  auto start_session = [&](int fd, Clock::duration left, const Source &source) {
    if (!advance_session_id()) log_line("session ids cannot be handed out");
    pid_t pid = fork();
    if (pid == 0) {
      close(pipe_fds[0]);
      for (const Held &h : held)
        if (h.fd != fd) close(h.fd);
      g_server->notify = pipe_fds[1];
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
      *child_status = serve_connection(fd, static_cast<unsigned>(std::max<long>(1, seconds)));
      close(pipe_fds[1]);
      return true;
    }
    close(fd);
    if (pid < 0) {
      if (forked_ok) log_line("cannot start a session's process: %s", std::strerror(errno));
      forked_ok = false;
      return false;
    }
    forked_ok = true;
    children.push_back({pid, 0, source});
    return false;
  };
  // The reverter, a child that asks on the timer whether a confirmed commit is due, since the parent holds no
  // database connection across its forks; started again, at most once a second, when it ends.
  pid_t reverter = 0;
  auto reverter_started = Clock::time_point();
  auto start_reverter = [&] {
    reverter_started = Clock::now();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipe_fds[0]);
      for (const Held &h : held) close(h.fd);
      close(g_server->listener);
      g_server->listener = -1;
      g_server->notify = pipe_fds[1];
      *child_status = serve_reverter(parent);
      close(pipe_fds[1]);
      return true;
    }
    if (pid < 0) log_line("cannot start the reverter of confirmed commits: %s", std::strerror(errno));
    reverter = std::max<pid_t>(pid, 0);
    return false;
  };
  if (start_reverter()) return true;
  while (!g_stop) {
    const auto now = Clock::now();
    while (!held.empty() && held.front().until <= now) {
      close(held.front().fd);
      held.pop_front();
      ++refused;
    }
    int status = 0;
    while (pid_t pid = waitpid(-1, &status, WNOHANG)) {
      if (pid < 0) break;
      if (pid == reverter) {
        log_line("the reverter of confirmed commits ended (status %d): started again", status);
        reverter = 0;
        continue;
      }
      g_server->table->remove(pid);
      g_server->slots->release(pid);
      for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].pid != pid) continue;
        if (WIFSIGNALED(status))
          log_line("session %u ended: its process %d ended by signal %d", children[i].session, static_cast<int>(pid),
                   WTERMSIG(status));
        // A lock its process held goes with it: a new process given the same pid must not hold it.
        std::string err;
        if (children[i].session && !router::release_lock_of(o.datastore, pid, &err))
          log_line("the lock of session %u cannot be freed: %s", children[i].session, err.c_str());
        children.erase(children.begin() + static_cast<long>(i));
        break;
      }
    }
    if (!reverter && Clock::now() - reverter_started >= std::chrono::seconds(1) && start_reverter()) return true;
    // Once a place is free the held connections log in, the one held longest first; those that log in
    // after the place is taken wait for the next within their login time.
    while (!held.empty() && g_server->slots->taken() < o.max_sessions) {
      const Held h = held.front();
      held.pop_front();
      if (start_session(h.fd, h.until - now, h.source)) return true;
    }
    pollfd p[2] = {{pipe_fds[0], POLLIN, 0}, {g_server->listener, POLLIN, 0}};
    if (poll(p, 2, forked_ok ? 200 : 1000) > 0) {
      Notice n;
      if ((p[0].revents & POLLIN) && ::read(pipe_fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n) &&
          n.kind == Notice::started) {
        g_server->table->add(n.session, n.pid);
        for (Child &c : children)
          if (c.pid == n.pid) c.session = n.session;
      }
      // The parent takes every connection: one not yet logged in is measured against the startups' bounds
      // before it costs a process.
      for (int i = 0; i < kBacklog && (p[1].revents & POLLIN); ++i) {
        sockaddr_storage peer = {};
        socklen_t len = sizeof peer;
        const int fd = accept4(g_server->listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) break;
        const Source source = source_of(peer);
        unsigned startups = static_cast<unsigned>(held.size()), of_source = 0;
        for (const Held &h : held) of_source += h.source == source;
        for (const Child &c : children) {
          const bool startup = !g_server->slots->holds(c.pid);
          startups += startup;
          of_source += startup && c.source == source;
        }
        if (of_source >= o.startups.per_source) {
          close(fd);
          ++crowded;
        } else if (early_drop(o.startups, startups, percent(random))) {
          close(fd);
          ++dropped;
        } else if (g_server->slots->taken() < o.max_sessions) {
          if (start_session(fd, login_time, source)) return true;
        } else if (held.size() < static_cast<size_t>(kHeld)) {
          held.push_back({fd, Clock::now() + login_time, source});
        } else {
          close(fd);
          ++refused;
        }
      }
    }
    // Logged at most once a second, so that a flood of connections cannot flood the log.
    if (Clock::now() - logged >= std::chrono::seconds(1)) log_closed();
  }
  log_closed();
  // Stopped: every child is asked to end its session, and ended past a grace.
  for (const Held &h : held) close(h.fd);
  if (reverter) children.push_back({reverter, 0, {}});
  for (const Child &c : children) kill(c.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!children.empty()) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0) break;
    if (pid == 0) {
      if (std::chrono::steady_clock::now() > deadline)
        for (const Child &c : children) kill(c.pid, SIGKILL);
      poll(nullptr, 0, 20);
      continue;
    }
    std::erase_if(children, [pid](const Child &c) { return c.pid == pid; });
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  return true;
}

}  // namespace netconfd
