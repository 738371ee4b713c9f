#include "sessions.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <nc_server.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "log.hpp"
#include "login.hpp"
#include "relay.hpp"
#include "sent.hpp"
#include "server.hpp"

namespace netconfd {

using ocni_server::log_line;

namespace {

// Tells the parent, where there is one.
void notify(Notice::Kind kind, uint32_t session = 0) {
  if (g_server->notify < 0) return;
  Notice n{kind, getpid(), session};
  ssize_t ignored = write(g_server->notify, &n, sizeof n);
  (void)ignored;
}

const char *term_reason(NC_SESSION_TERM_REASON r) {
  switch (r) {
    case NC_SESSION_TERM_CLOSED:
      return "closed";
    case NC_SESSION_TERM_KILLED:
      return "killed";
    case NC_SESSION_TERM_DROPPED:
      return "dropped";
    case NC_SESSION_TERM_TIMEOUT:
      return "timed out";
    case NC_SESSION_TERM_BADHELLO:
      return "bad hello";
    default:
      return "ended";
  }
}

// What the library answered itself of a message that is no correct <rpc>.
void count_bad_rpc(bool answered) {
  g_server->table->count(SessionTable::Count::bad_rpc);
  if (answered) g_server->table->count(SessionTable::Count::rpc_error);
}

// A session that ended other than by <close-session>, <kill-session> or the server's stop was dropped.
void count_end(const char *reason) {
  const std::string_view r = reason;
  if (!g_killed_by && r != "closed" && r != "killed" && r != "server stopped")
    g_server->table->count(SessionTable::Count::dropped);
}

// One session, in its own process, to its end: a fault of the library on
// what the client sends ends this process alone.
void serve_session(nc_session *s, const Relay &relay) {
  const uint32_t id = nc_session_get_id(s);
  notify(Notice::started, id);
  g_server->table->start(id, g_peer, g_user);
  log_line("session %u started: user %s from %s", id, g_user.c_str(), g_peer.c_str());
  nc_pollsession *ps = nc_ps_new();
  if (!ps || nc_ps_add_session(ps, s) != 0) {
    log_line("session %u cannot be served", id);
    nc_ps_free(ps);
    nc_session_free(s, nullptr);
    return;
  }
  const char *reason = nullptr;
  const std::string who = "session " + std::to_string(id);
  using Clock = std::chrono::steady_clock;
  auto asked = Clock::now();
  while (!reason) {
    // Between requests, on a timer: a confirmed commit due is reverted on time, whoever made it.
    if (Clock::now() - asked >= kRevertTick) {
      revert_due(who.c_str());
      asked = Clock::now();
    }
    if (g_stop) {
      reason = g_killed_by ? "killed" : "server stopped";
      break;
    }
    nc_session *event = nullptr;
    int r = nc_ps_poll(ps, static_cast<int>(kRevertTick.count()), &event);
    // libnetconf2 answers these itself, before any RPC callback (a request
    // whose operation does not parse): logged here, where the log would not
    // show them.  What it would leave unanswered the relay answers first.
    if (r & NC_PSPOLL_BAD_RPC) count_bad_rpc(r & NC_PSPOLL_REPLY_ERROR);
    if (r & NC_PSPOLL_BAD_RPC)
      log_line("session %u: a message refused before its operation: %s", id,
               r & NC_PSPOLL_REPLY_ERROR ? "answered with an rpc-error" : "dropped without a reply (base:1.0)");
    if (r & NC_PSPOLL_SESSION_TERM)
      reason = relay.input_ended() ? "the client ended its input, every request before it answered"
                                   : term_reason(nc_session_get_term_reason(s));
    else if (r & NC_PSPOLL_ERROR)
      reason = "ended";
  }
  count_end(reason);
  // However it ended: its confirmed commit without persist is reverted, its locks freed, the candidate's changes
  // made under its lock discarded.
  bool reverted = false;
  std::string err;
  const router::Actor actor{g_user, "netconf", std::to_string(id), g_peer, id, static_cast<long>(getpid())};
  if (!g_server->router->end_session(actor, &reverted, &err))
    log_line("session %u: its locks and confirmed commit are not settled: %s", id, err.c_str());
  else if (reverted)
    log_line("session %u: its confirmed commit is reverted: it had no persist and its session ended", id);
  if (g_killed_by) {
    nc_session_set_term_reason(s, NC_SESSION_TERM_KILLED);
    nc_session_set_killed_by(s, static_cast<uint32_t>(g_killed_by));
    log_line("session %u ended: killed by session %d", id, static_cast<int>(g_killed_by));
  } else {
    log_line("session %u ended: %s", id, reason);
  }
  nc_ps_del_session(ps, s);
  nc_session_free(s, nullptr);
  nc_ps_free(ps);
}

}  // namespace

void revert_due(const char *who) {
  bool reverted = false;
  std::string err;
  if (!g_server->router->revert_due(&reverted, &err))
    log_line("%s: a due confirmed commit is not reverted: %s", who, err.c_str());
  else if (reverted)
    log_line("%s: reverted a confirmed commit: its deadline passed or its process ended", who);
}

int serve_reverter(pid_t parent) {
  prctl(PR_SET_NAME, kReverterName, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);  // the parent gone (even killed), it ends too
  std::string err;
  if (getppid() != parent) return 0;
  if (!g_server->router->attach(&err)) {
    log_line("the reverter cannot open the datastore: %s", err.c_str());
    return 1;
  }
  while (!g_stop && getppid() == parent) {
    revert_due("the reverter");
    poll(nullptr, 0, static_cast<int>(kRevertTick.count()));
  }
  return 0;
}

// A child: logs the connection the parent took for it in (within what is
// left of its login time), takes a place under --max-sessions and serves
// its session, the library behind the relay.
int serve_connection(int fd, unsigned login_seconds) {
  alarm(login_seconds);
  std::string err;
  if (!g_server->router->attach(&err)) {
    log_line("a session's process cannot open the datastore: %s", err.c_str());
    close(fd);
    return 0;
  }
  sockaddr_storage peer = {};
  socklen_t len = sizeof peer;
  getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len);
  char host[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr, host, sizeof host);
  else if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr, host, sizeof host);
  g_peer = host;
  SshLogin login;
  if (!login.run(fd)) {
    alarm(0);
    log_line("a connection was refused before its session started");
    return 0;
  }
  g_user = login.user;
  // Logged in: the session takes a place under --max-sessions, or waits for one within its login time.  The
  // place is the process's until the parent reaps it, so that the process never counts as a login again.
  while (!g_server->slots->claim(getpid())) {
    if (g_stop) return 0;
    g_waiting_for_place = 1;
    poll(nullptr, 0, 50);
  }
  g_waiting_for_place = 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  nc_session *s = nullptr;
  NC_MSG_TYPE m = NC_MSG_ERROR;
  {
    SentMessages sent(pair[0]);
    g_sent = &sent;
    Relay relay(login, pair[1]);
    m = nc_accept_inout(pair[0], pair[0], login.user.c_str(), &s);
    alarm(0);
    if (m != NC_MSG_HELLO) {
      g_server->table->count(SessionTable::Count::bad_hello);
      log_line("a connection was refused before its session started");
      if (s) nc_session_free(s, nullptr);
      shutdown(pair[0], SHUT_RDWR);
    } else {
      serve_session(s, relay);
      shutdown(pair[0], SHUT_RDWR);  // the relay sends what the library wrote, then ends the channel
    }
  }
  g_sent = nullptr;
  close(pair[1]);
  if (fcntl(pair[0], F_GETFD) != -1) close(pair[0]);
  return 0;
}

}  // namespace netconfd
