/*
 * Turns a Set's commit extension into a checked request, weighs it against the user's exec rules,
 * and reverts an overdue confirmed commit in the background. read_commit fills the CommitAsk that
 * permit_commit and commit_text then work from; none of the three changes the pending commit.
 * RevertTimer runs apart from them: its constructor and then its thread poll the backend through a
 * bare pointer, so the backend must outlive the timer. Its mutex guards the stop flag, not the
 * backend call.
 */
#include "commit_confirmed.hpp"

#include <climits>

#include "log.hpp"

namespace gnmid {

namespace {

using grpc::Status;
using grpc::StatusCode;
using Action = CommitAsk::Action;

// These words are also the tail of the operation name that permit_commit matches against the exec
// rules, so rewording one changes which rules apply, not just the log.
const char *action_name(Action a) {
  switch (a) {
    case Action::commit:
      return "commit";
    case Action::confirm:
      return "confirm";
    case Action::cancel:
      return "cancel";
    case Action::set_rollback_duration:
      return "set_rollback_duration";
    case Action::none:
      break;
  }
  return "no action";
}

}  // namespace

Status permit_commit(ocni_server::Backend *router, const router::Actor &who, const CommitAsk &ask) {
  if (ask.action == Action::none) return Status::OK;
  router::Permissions may;
  std::string err;
  if (!router->permissions(who, &may, &err))
    return Status(StatusCode::INTERNAL, "the access-control rules cannot be read: " + err);
  const std::string rpc = std::string("Commit.") + action_name(ask.action);
  if (may.permits_exec(kCommitModule, rpc)) return Status::OK;
  return Status(StatusCode::PERMISSION_DENIED, "access denied: the rules do not let user \"" +
                                                   ocni_server::clipped(who.user) + "\" carry out " + rpc +
                                                   " (module " + kCommitModule + "): nothing was changed");
}

namespace {

// A duration as whole seconds from 1 to INT_MAX; the router keeps
// deadlines to the second, and a duration cut to fit would revert at
// another time than the one asked for.
Status whole_seconds(const google::protobuf::Duration &d, int *seconds) {
  const std::string given = std::to_string(d.seconds()) + " s and " + std::to_string(d.nanos()) + " ns";
  // Either field below zero is refused, so 0 s and -1 ns stops here, while 0 s and 1 ns passes and
  // is refused next for its nanoseconds.
  if (d.seconds() < 0 || d.nanos() < 0 || (d.seconds() == 0 && d.nanos() == 0))
    return Status(StatusCode::INVALID_ARGUMENT, "the rollback_duration is " + given + ": it is greater than 0");
  if (d.nanos() != 0)
    return Status(StatusCode::INVALID_ARGUMENT,
                  "the rollback_duration is " + given + ": the server keeps it in whole seconds, so give one");
  // Checked before the cast below, since the 64-bit seconds would not fit an int beyond this.
  if (d.seconds() > INT_MAX)
    return Status(StatusCode::INVALID_ARGUMENT,
                  "the rollback_duration is " + given + ": it is at most " + std::to_string(INT_MAX) + " s");
  *seconds = static_cast<int>(d.seconds());
  return Status::OK;
}

}  // namespace

// On a refusal *out may be partly filled, for example with an action but no id, so it is to be
// used only when the status is OK.
Status read_commit(const gnmi_ext::Commit *commit, const gnmi::SetRequest &request, CommitAsk *out) {
  *out = {};
  if (!commit) return Status::OK;
  using Case = gnmi_ext::Commit::ActionCase;
  switch (commit->action_case()) {
    case Case::kCommit:
      out->action = Action::commit;
      out->seconds = kDefaultRollbackSeconds;
      if (commit->commit().has_rollback_duration())
        if (Status s = whole_seconds(commit->commit().rollback_duration(), &out->seconds); !s.ok()) return s;
      break;
    case Case::kConfirm:
      out->action = Action::confirm;
      break;
    case Case::kCancel:
      out->action = Action::cancel;
      break;
    case Case::kSetRollbackDuration:
      out->action = Action::set_rollback_duration;
      if (!commit->set_rollback_duration().has_rollback_duration())
        return Status(StatusCode::INVALID_ARGUMENT, "set_rollback_duration gives no rollback_duration");
      if (Status s = whole_seconds(commit->set_rollback_duration().rollback_duration(), &out->seconds); !s.ok())
        return s;
      break;
    case Case::ACTION_NOT_SET:
      return Status(StatusCode::INVALID_ARGUMENT,
                    "the commit extension gives no action: commit, confirm, cancel or set_rollback_duration");
  }
  // Comes after the switch so that the message can name the action.
  if (commit->id().empty())
    return Status(StatusCode::INVALID_ARGUMENT, std::string("the commit extension's ") + action_name(out->action) +
                                                    " gives no id: every action names its commit by id");
  out->id = commit->id();
  if (out->settles() &&
      (request.delete__size() || request.replace_size() || request.update_size() || request.union_replace_size()))
    return Status(StatusCode::INVALID_ARGUMENT,
                  std::string("a Set with the commit extension's ") + action_name(out->action) +
                      " carries no delete, replace or update: a confirmed commit is not amended, and a new one "
                      "comes once it is confirmed or cancelled");
  return Status::OK;
}

std::string commit_text(const CommitAsk &ask) {
  if (ask.action == Action::none) return "";
  std::string text = std::string(action_name(ask.action)) + " id \"" + ocni_server::clipped(ask.id) + "\"";
  if (ask.action == Action::commit || ask.action == Action::set_rollback_duration)
    text += " rollback " + std::to_string(ask.seconds) + " s";
  return text;
}

RevertTimer::RevertTimer(ocni_server::Backend *router) : router_(router) {
  // Runs before the thread exists, so last_error_ is used by one thread at a time and needs no
  // lock.
  ask();
  thread_ = std::thread([this] { run(); });
}

RevertTimer::~RevertTimer() {
  {
    // Setting the flag under the mutex keeps it from falling between run's check and its wait,
    // where the notification would be missed and the join would last until the wait times out.
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RevertTimer::ask() {
  bool reverted = false;
  std::string err;
  if (!router_->revert_due(&reverted, &err)) {
    // At one poll every 25 ms, a lasting failure would otherwise write up to 40 equal lines a
    // second; a success clears the text, so the same error is logged again if it returns.
    if (err != last_error_) ocni_server::log_line("the pending confirmed commit is not checked: %s", err.c_str());
    last_error_ = err;
    return;
  }
  last_error_.clear();
  if (reverted) ocni_server::log_line("the pending confirmed commit was due, unconfirmed: reverted");
}

void RevertTimer::run() {
  std::unique_lock<std::mutex> hold(mutex_);
  // wait_for gives the predicate's value: false after a full interval, which runs a poll, and true
  // once stop_ is set, which ends the thread.
  while (!wake_.wait_for(hold, kEvery, [this] { return stop_; })) {
    // The lock is dropped during the backend call so that the destructor can set stop_ meanwhile;
    // the predicate sees it before the next wait.
    hold.unlock();
    ask();
    hold.lock();
  }
}

}  // namespace gnmid
