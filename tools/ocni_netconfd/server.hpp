// What every part of the NETCONF server shares: the router, the contexts,
// the sessions of every process, and the few globals that libnetconf2's
// callbacks and the signal handlers reach.
#pragma once

#include <libyang/libyang.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend.hpp"
#include "keys.hpp"
#include "sent.hpp"

namespace netconfd {

// The namespace of the served model.
inline constexpr char kOpenConfigNs[] = "http://openconfig.net/yang/network-instance";

// The sessions of every process, by id, and what the server counts of
// them (RFC 6022's sessions and statistics).  The parent writes a slot when
// a child's session starts and clears it when the child is reaped; the
// child fills in where its client comes from and counts its messages; every
// process reads it, to find the process of a session it kills and to list
// the sessions.  In memory shared by the parent and every child it forks.
class SessionTable {
 public:
  explicit SessionTable(size_t slots);
  ~SessionTable();
  SessionTable(const SessionTable &) = delete;
  SessionTable &operator=(const SessionTable &) = delete;

  void add(uint32_t session, pid_t pid);
  void remove(pid_t pid);
  pid_t pid_of(uint32_t session) const;

  // In a session's process: its session has started, its client at host, logged in as user.
  void start(uint32_t session, std::string_view host, std::string_view user);
  // What a session's process counts, for its session and for the server.
  enum class Count {
    rpc,        // an <rpc> answered
    rpc_error,  // ... with an rpc-error
    bad_rpc,    // a message that is no correct <rpc>, answered with an rpc-error
    bad_hello,  // a session ended by its hello
    dropped,    // a session ended other than by <close-session> or <kill-session>
  };
  void count(Count what);
  // A message the relay answered with an rpc-error: an <rpc> (its operation refused) or none.
  void count_refused(bool rpc) {
    count(rpc ? Count::rpc : Count::bad_rpc);
    count(Count::rpc_error);
  }
  // In a session's process: its session took (or gave back) the lock of running (or of the candidate), now.
  void locked(bool yes, bool candidate = false);

  struct Counters {
    uint64_t in_rpcs = 0, in_bad_rpcs = 0, out_rpc_errors = 0, out_notifications = 0;
  };
  struct Session {
    uint32_t id = 0;
    std::string host, user;
    int64_t login_time = 0, locked_time = 0, candidate_locked_time = 0;  // seconds since the epoch; 0: not locked
    Counters counters;
  };
  // The sessions started, by id.
  std::vector<Session> sessions() const;
  struct Statistics {
    int64_t start_time = 0;
    uint64_t in_bad_hellos = 0, in_sessions = 0, dropped_sessions = 0;
    Counters counters;
  };
  Statistics statistics() const;

 private:
  struct Shared;
  struct Slot;
  Slot *mine() const;
  size_t size_ = 0, count_ = 0;
  Shared *shared_ = nullptr;
  Slot *slots_ = nullptr;
  mutable Slot *mine_ = nullptr;  // in a session's process: its slot
};

// The places under --max-sessions, by the pid of the process that holds
// one: a child takes one once its client has logged in, and the parent
// frees it when it reaps the child.
// In memory shared by the parent and every child, so that logins in
// progress take no place and a place is taken at once, by one process.
class SessionSlots {
 public:
  explicit SessionSlots(size_t slots);
  ~SessionSlots();
  SessionSlots(const SessionSlots &) = delete;
  SessionSlots &operator=(const SessionSlots &) = delete;

  bool claim(pid_t pid);  // false when every place is taken
  void release(pid_t pid);
  bool holds(pid_t pid) const;
  size_t taken() const;

 private:
  size_t size_ = 0, count_ = 0;
  std::atomic<int32_t> *slots_ = nullptr;
};

// What every RPC handler shares: the router and the sessions of every process.
struct Server {
  // The sessions' context, which the hello, <get-schema> and rpc-errors come
  // from: the served modules and the deviation module.
  ly_ctx *ctx = nullptr;
  // The context that edits, filters and replies are data of: the same
  // modules without the deviation, so that an edit of a node it removes
  // reaches the framework and the plug-in, whose refusal names the node and
  // says why, where libyang would only find no such node.
  ly_ctx *data_ctx = nullptr;
  // A context of no modules, in which a filter as the client sent it is parsed.
  ly_ctx *plain_ctx = nullptr;
  std::unique_ptr<Backend> router;
  // The users who may log in, each with the keys that log in as it alone.
  std::vector<UserKeys> users;
  std::string host_key;
  // What <get> gives of the server itself, built once: the sessions' context does not change.
  Lyd own_state;
  // The operations the sessions' context defines, as "namespace name": the relay refuses any other.
  std::set<std::string> operations;

  std::unique_ptr<SessionTable> table;
  std::unique_ptr<SessionSlots> slots;
  unsigned login_timeout = 10;
  unsigned idle_timeout = 3600;  // seconds; 0: none
  unsigned max_auth_tries = 6;
  size_t max_message = size_t{64} << 20;
  int listener = -1;
  int notify = -1;  // a child's end of the pipe to the parent
};
extern Server *g_server;  // libnetconf2's callbacks take no user data
// In a session's process: its messages as sent, which the relay notes.
extern SentMessages *g_sent;
extern volatile sig_atomic_t g_stop;
// In a session's process: its client has logged in and waits for a place under --max-sessions.
extern volatile sig_atomic_t g_waiting_for_place;
// In a session's process: the session that killed it, by <kill-session>.
extern volatile sig_atomic_t g_killed_by;
// In a session's process: the client's address and who logged in, for the log.
extern std::string g_peer;
extern std::string g_user;

}  // namespace netconfd
