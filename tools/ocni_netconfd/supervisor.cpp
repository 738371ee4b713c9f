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

#include "accepted.hpp"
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

namespace {

using Clock = std::chrono::steady_clock;

// The parent's state between its rounds: the sessions' processes, the
// connections held at the cap, and the closed connections not yet logged.
class Supervisor {
 public:
  Supervisor(const Options &o, int *child_status)
      : o_(o), child_status_(child_status), login_time_(std::chrono::seconds(o.login_timeout)) {}
  Supervisor(const Supervisor &) = delete;
  Supervisor &operator=(const Supervisor &) = delete;

  // The pipe the sessions' processes tell the parent their session ids on.
  bool open_pipe() {
    if (pipe2(pipe_fds_, O_CLOEXEC) == 0) return true;
    log_line("no pipe for the sessions' processes");
    return false;
  }

  // Each phase that may fork returns true in the child, whose session has then ended.
  void close_expired(Clock::time_point now);
  void reap();
  bool start_held(Clock::time_point now);
  bool wait_and_take();
  // Logged at most once a second, so that a flood of connections cannot flood the log.
  void log_closed_each_second() {
    if (Clock::now() - logged_ >= std::chrono::seconds(1)) log_closed();
  }
  // The reverter, a child that asks on the timer whether a confirmed commit is due, since the parent holds no
  // database connection across its forks; started again, at most once a second, when it ends.
  bool start_reverter();
  bool keep_reverter() {
    return !reverter_ && Clock::now() - reverter_started_ >= std::chrono::seconds(1) && start_reverter();
  }
  void stop();

 private:
  // A child logs its connection in, then serves its session (session 0 until it has one).
  struct Child {
    pid_t pid;
    uint32_t session;
    Source source;
  };
  // At the cap the parent holds new connections, each until a session's process ends or its login time is up;
  // past kHeld of them it closes new ones at once.
  struct Held {
    int fd;
    Clock::time_point until;
    Source source;
  };

  void log_closed();
  bool start_session(int fd, Clock::duration left, const Source &source);
  void take_notice();
  bool take_connection(int fd, const Source &source);

  const Options &o_;
  int *child_status_;
  const Clock::duration login_time_;
  int pipe_fds_[2] = {-1, -1};
  std::vector<Child> children_;
  bool forked_ok_ = true;
  std::deque<Held> held_;
  std::mt19937 random_{std::random_device{}()};
  std::uniform_int_distribution<unsigned> percent_{0, 99};
  // Connections closed unserved, not yet logged: at the cap, past the per-source cap, dropped early.
  unsigned long refused_ = 0, crowded_ = 0, dropped_ = 0;
  Clock::time_point logged_;
  pid_t reverter_ = 0;
  Clock::time_point reverter_started_;
};

void Supervisor::log_closed() {
  if (refused_)
    log_line(
        "%lu connection(s) closed unserved: %u sessions at once already (--max-sessions), and none ended "
        "within the login timeout",
        refused_, o_.max_sessions);
  if (crowded_)
    log_line("%lu connection(s) closed unserved: %u of their address not logged in yet (--per-source-max-startups)",
             crowded_, o_.startups.per_source);
  if (dropped_)
    log_line("%lu connection(s) dropped early: too many not logged in yet (--max-startups %u:%u:%u)", dropped_,
             o_.startups.start, o_.startups.rate, o_.startups.full);
  if (refused_ || crowded_ || dropped_) logged_ = Clock::now();
  refused_ = crowded_ = dropped_ = 0;
}

// A process for a connection, with what is left of its login time; true in the child, once its session ends.
bool Supervisor::start_session(int fd, Clock::duration left, const Source &source) {
  if (!advance_session_id()) log_line("session ids cannot be handed out");
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds_[0]);
    for (const Held &h : held_)
      if (h.fd != fd) close(h.fd);
    g_server->notify = pipe_fds_[1];
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    *child_status_ = serve_connection(fd, static_cast<unsigned>(std::max<long>(1, seconds)));
    close(pipe_fds_[1]);
    return true;
  }
  close(fd);
  if (pid < 0) {
    if (forked_ok_) log_line("cannot start a session's process: %s", std::strerror(errno));
    forked_ok_ = false;
    return false;
  }
  forked_ok_ = true;
  children_.push_back({pid, 0, source});
  return false;
}

bool Supervisor::start_reverter() {
  reverter_started_ = Clock::now();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds_[0]);
    for (const Held &h : held_) close(h.fd);
    close(g_server->listener);
    g_server->listener = -1;
    g_server->notify = pipe_fds_[1];
    *child_status_ = serve_reverter(parent);
    close(pipe_fds_[1]);
    return true;
  }
  if (pid < 0) log_line("cannot start the reverter of confirmed commits: %s", std::strerror(errno));
  reverter_ = std::max<pid_t>(pid, 0);
  return false;
}

// The held connections whose login time is up are closed.
void Supervisor::close_expired(Clock::time_point now) {
  while (!held_.empty() && held_.front().until <= now) {
    close(held_.front().fd);
    held_.pop_front();
    ++refused_;
  }
}

// The sessions' processes that ended, reaped: their places freed, and the lock each held.
void Supervisor::reap() {
  int status = 0;
  while (pid_t pid = waitpid(-1, &status, WNOHANG)) {
    if (pid < 0) break;
    if (pid == reverter_) {
      log_line("the reverter of confirmed commits ended (status %d): started again", status);
      reverter_ = 0;
      continue;
    }
    g_server->table->remove(pid);
    g_server->slots->release(pid);
    for (size_t i = 0; i < children_.size(); ++i) {
      if (children_[i].pid != pid) continue;
      if (WIFSIGNALED(status))
        log_line("session %u ended: its process %d ended by signal %d", children_[i].session, static_cast<int>(pid),
                 WTERMSIG(status));
      // A lock its process held goes with it: a new process given the same pid must not hold it.
      std::string err;
      if (children_[i].session && !router::release_lock_of(o_.datastore, pid, &err))
        log_line("the lock of session %u cannot be freed: %s", children_[i].session, err.c_str());
      children_.erase(children_.begin() + static_cast<long>(i));
      break;
    }
  }
}

// Once a place is free the held connections log in, the one held longest first; those that log in
// after the place is taken wait for the next within their login time.
bool Supervisor::start_held(Clock::time_point now) {
  while (!held_.empty() && g_server->slots->taken() < o_.max_sessions) {
    const Held h = held_.front();
    held_.pop_front();
    if (start_session(h.fd, h.until - now, h.source)) return true;
  }
  return false;
}

// A session's process tells its session id.
void Supervisor::take_notice() {
  Notice n;
  if (::read(pipe_fds_[0], &n, sizeof n) != static_cast<ssize_t>(sizeof n) || n.kind != Notice::started) return;
  g_server->table->add(n.session, n.pid);
  for (Child &c : children_)
    if (c.pid == n.pid) c.session = n.session;
}

// A new connection, not yet logged in, measured against the startups' bounds before it costs a process:
// served, held at the cap, or closed.
bool Supervisor::take_connection(int fd, const Source &source) {
  unsigned startups = static_cast<unsigned>(held_.size()), of_source = 0;
  for (const Held &h : held_) of_source += h.source == source;
  for (const Child &c : children_) {
    const bool startup = !g_server->slots->holds(c.pid);
    startups += startup;
    of_source += startup && c.source == source;
  }
  if (of_source >= o_.startups.per_source) {
    close(fd);
    ++crowded_;
  } else if (early_drop(o_.startups, startups, percent_(random_))) {
    close(fd);
    ++dropped_;
  } else if (g_server->slots->taken() < o_.max_sessions) {
    return start_session(fd, login_time_, source);
  } else if (held_.size() < static_cast<size_t>(kHeld)) {
    held_.push_back({fd, Clock::now() + login_time_, source});
  } else {
    close(fd);
    ++refused_;
  }
  return false;
}

// A wait for a notice or connections; the parent takes every connection waiting.
bool Supervisor::wait_and_take() {
  pollfd p[2] = {{pipe_fds_[0], POLLIN, 0}, {g_server->listener, POLLIN, 0}};
  if (poll(p, 2, forked_ok_ ? 200 : 1000) <= 0) return false;
  if (p[0].revents & POLLIN) take_notice();
  for (int i = 0; i < kBacklog && (p[1].revents & POLLIN); ++i) {
    sockaddr_storage peer;
    const int fd = accept_connection(g_server->listener, &peer);
    if (fd < 0) break;
    if (take_connection(fd, source_of(peer))) return true;
  }
  return false;
}

// Stopped: every child is asked to end its session, and ended past a grace.
void Supervisor::stop() {
  log_closed();
  for (const Held &h : held_) close(h.fd);
  if (reverter_) children_.push_back({reverter_, 0, {}});
  for (const Child &c : children_) kill(c.pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!children_.empty()) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0) break;
    if (pid == 0) {
      if (Clock::now() > deadline)
        for (const Child &c : children_) kill(c.pid, SIGKILL);
      poll(nullptr, 0, 20);
      continue;
    }
    std::erase_if(children_, [pid](const Child &c) { return c.pid == pid; });
  }
  close(pipe_fds_[0]);
  close(pipe_fds_[1]);
}

}  // namespace

bool supervise(const Options &o, int *child_status) {
  Supervisor s(o, child_status);
  if (!s.open_pipe()) return false;
  if (s.start_reverter()) return true;  // in the reverter, its work over
  while (!g_stop) {
    const auto now = Clock::now();
    s.close_expired(now);
    s.reap();
    if (s.keep_reverter()) return true;
    if (s.start_held(now)) return true;  // in a session's process, its session over
    if (s.wait_and_take()) return true;
    s.log_closed_each_second();
  }
  s.stop();
  return true;
}

}  // namespace netconfd
