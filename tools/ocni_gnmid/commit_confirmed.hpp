// The Commit Confirmed extension of a Set, on the router's one pending
// confirmed commit, which every front end shares: a Set with the commit
// action commits as a confirmed commit whose token is the client's id, so
// that it lasts past the call and the connection (and the server's
// restart) until it is confirmed, cancelled or reverted at its deadline;
// confirm, cancel and set_rollback_duration name it by that id.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "backend.hpp"
#include "gnmi.pb.h"

namespace gnmid {

// What a Set's Commit extension asks, checked.
struct CommitAsk {
  enum class Action { none, commit, confirm, cancel, set_rollback_duration };
  Action action = Action::none;  // none: the Set carries no Commit extension
  std::string id;
  int seconds = 0;  // the rollback duration of commit and set_rollback_duration
  // Whether the Set settles the pending commit instead of writing.
  bool settles() const { return action != Action::none && action != Action::commit; }
};

// The rollback duration of a commit that gives none.
constexpr int kDefaultRollbackSeconds = 600;

// The extension (nullptr: none) of a Set read into *out: INVALID_ARGUMENT
// for an id missing, no action, a rollback duration that is not a whole
// number of seconds from 1 to INT_MAX (given, or set_rollback_duration's
// missing), and operations on a Set that settles (the commit cannot be amended).
grpc::Status read_commit(const gnmi_ext::Commit *commit, const gnmi::SetRequest &request, CommitAsk *out);

// Whether who may carry out the extension's action, as the exec rules of
// module "gnmi" say for the operation "Commit." and the action's name
// ("Commit.confirm"): OK, or PERMISSION_DENIED naming it (INTERNAL when the
// rules cannot be read).  A Set without the extension is never asked.
inline constexpr const char *kCommitModule = "gnmi";
grpc::Status permit_commit(ocni_server::Backend *router, const router::Actor &who, const CommitAsk &ask);

// The extension's action in words, for the log and errors ("confirm id \"x\""; "" for none).
std::string commit_text(const CommitAsk &ask);

// The router's pending commit reverted once it is due, whichever process
// made it: asked once when made (a server that starts after a commit's
// deadline reverts it before it serves), then every kEvery on a thread of
// its own until destroyed.
class RevertTimer {
 public:
  static constexpr std::chrono::milliseconds kEvery{25};
  explicit RevertTimer(ocni_server::Backend *router);
  ~RevertTimer();
  RevertTimer(const RevertTimer &) = delete;
  RevertTimer &operator=(const RevertTimer &) = delete;

 private:
  void ask();
  void run();
  ocni_server::Backend *router_;
  std::string last_error_;  // logged once until it changes
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace gnmid
