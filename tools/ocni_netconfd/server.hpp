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
#include <vector>

#include "keys.hpp"
#include "router.hpp"
#include "sent.hpp"

namespace netconfd {

// The namespace of the served model.
inline constexpr char kOpenConfigNs[] = "http://openconfig.net/yang/network-instance";

// The sessions of every process, by id: the parent writes a slot when a
// child's session starts and clears it when the child is reaped; the
// children read it to find the process of a session they kill.  In memory
// shared by the parent and every child it forks.
class SessionTable {
 public:
  explicit SessionTable(size_t slots);
  ~SessionTable();
  SessionTable(const SessionTable &) = delete;
  SessionTable &operator=(const SessionTable &) = delete;

  void add(uint32_t session, pid_t pid);
  void remove(pid_t pid);
  pid_t pid_of(uint32_t session) const;

 private:
  size_t size_ = 0, count_ = 0;
  std::atomic<uint64_t> *slots_ = nullptr;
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
  std::unique_ptr<Router> router;
  std::string user;
  std::vector<SshKey> keys;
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
