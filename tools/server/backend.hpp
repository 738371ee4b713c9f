// The servers' backend (NETCONF, gNMI): the emulated router's service
// on its configuration database, as libyang data of the server's context,
// read and edited one request at a time.
#pragma once

#include <libyang/libyang.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "router/router.hpp"
#include "standin/mapper.hpp"

namespace ocni_server {

// libyang data freed with its siblings.
struct LydFree {
  void operator()(lyd_node *n) const { lyd_free_siblings(n); }
};
using Lyd = std::unique_ptr<lyd_node, LydFree>;

enum class DefaultOperation { merge, replace, none };

// An edit's outcome, as each server words it in its own protocol.
struct EditOutcome {
  router::Fault fault = router::Fault::none;  // none for success
  std::string message;                        // the plug-in's user text, or why the commit failed
  std::string path;                           // the OpenConfig node that failed, as an instance identifier
  uint32_t holder = 0;                        // lock-denied: the session holding the lock
  bool retry = false;                         // the database could not take the commit now (busy past the timeout)
  bool declined = false;  // the caller's compute stopped the edit: nothing written, the reason the caller's
  // The request's give-up check held before the commit: nothing written.
  bool given_up = false;
  bool ok() const { return fault == router::Fault::none; }
};

struct RouterFiles {
  std::string datastore, plugin, bindings;
};

class Backend {
 public:
  // The server itself, as its checks of an edit read what exists (the
  // router judges the edit's commit for its actor): no rule restricts it.
  static inline const router::Actor kServer = [] {
    router::Actor a;
    a.front_end = "server";
    a.recovery = true;
    return a;
  }();

  // The plug-in loaded and the router database opened; nothing, with
  // *error, when either fails (a datastore that is not a router database
  // among them).  ctx is the server's libyang context, which edits are data
  // of and replies are built in.
  static std::unique_ptr<Backend> open(const RouterFiles &files, ly_ctx *ctx, std::string *error);

  // A read of the path (an instance's path loads that instance alone) as
  // data of ctx (nullptr when nothing is there): the configuration, or (get)
  // configuration and state.  Each read sees the database as it is then,
  // another writer's commits included.  Read as actor, every node it may
  // not read is left out; every caller says whose read it is (kServer for
  // the server's own, which sees it all), so that none passes unchecked.
  bool read(yfw_standin::RequestKind kind, const router::ReadPath &path, Lyd *out, std::string *error,
            const router::Actor &actor);

  // An edit of the running configuration (data of ctx with ietf-netconf
  // operation metadata): mapped, applied and validated whole in one commit,
  // or nothing is changed.  test_only checks it and writes nothing.
  // actor: who edits, as the journal records the commit; a session's edit
  // (actor.lock_session not 0) is refused lock-denied in the commit's own
  // transaction while another session holds the lock of running.
  // An edit whose checks read what exists (default-operation none, a create
  // or a delete) reads it in the commit's own write transaction: no other
  // commit comes between its checks and its write.
  // confirm, when given, makes it a confirmed commit (router::Router::commit).
  EditOutcome edit(const lyd_node *config, DefaultOperation op, bool test_only, const router::Actor &actor,
                   const router::Confirm *confirm = nullptr);

  // The candidate (router::Router): an edit of it as edit() of running
  // (checked against the candidate, refusals here, nothing reaches running;
  // test_only stages nothing), a read of it as read(), its commit (with
  // confirm, a confirmed one; without, the holder's commit confirms the
  // pending commit; a stale candidate refused, Fault::failed naming the
  // entry), its discard, and whether it differs from running.
  EditOutcome edit_candidate(const lyd_node *config, DefaultOperation op, bool test_only, const router::Actor &actor);
  bool read_candidate(yfw_standin::RequestKind kind, const router::ReadPath &path, Lyd *out, std::string *error,
                      const router::Actor &actor);
  EditOutcome commit_candidate(const router::Actor &actor, const router::Confirm *confirm = nullptr,
                               const std::string &persist_id = "");
  EditOutcome discard_candidate(const router::Actor &actor);
  bool candidate_modified(bool *modified, std::string *error);

  // The pending confirmed commit (router::Router): confirmed, cancelled
  // (reverted now), given a new timeout; what is pending; the revert of one
  // that is due (asked at start and on a timer); a session's end.
  // Fault::missing when none is pending, Fault::invalid for a persist-id
  // that does not match, Fault::pending for another holder's.
  EditOutcome confirm_pending(const router::Actor &actor, const std::string &persist_id = "");
  EditOutcome cancel_pending(const router::Actor &actor, const std::string &persist_id = "");
  EditOutcome set_pending_timeout(const router::Actor &actor, const std::string &persist_id, int timeout_s);
  bool pending(router::Pending *out, std::string *error);
  bool revert_due(bool *reverted, std::string *error);
  bool end_session(const router::Actor &actor, bool *reverted, std::string *error);

  // The journal (router::Router): the commits it keeps, oldest first, and
  // the router put back as it was before commit number (Fault::missing for
  // one it does not keep).
  bool history(std::vector<router::JournalEntry> *out, std::string *error);
  EditOutcome rollback(uint64_t number, const router::Actor &actor);

  // The access-control rules (router::Router): what actor may do now, and
  // the rules document for an actor that may read it (Fault::denied words
  // in *error otherwise).
  bool permissions(const router::Actor &actor, router::Permissions *out, std::string *error);
  bool nacm(std::string *json, bool *found, const router::Actor &actor, std::string *error);
  // The rules document set as actor's commit (router::Router::set_nacm).
  EditOutcome set_nacm(const std::string &json, const router::Actor &actor);

  // The instances the router may hold, by name, in order (see router::Router),
  // and the change feed's number of the last commit: each a short read.
  bool instance_names(std::vector<std::string> *out, std::string *error);
  bool latest_change(uint64_t *seq, std::string *error);

  // The router held for one request's reads and edit, no other request of
  // this process between them (another process's commit may still come
  // between two of its calls).
  class Held {
   public:
    // actor: whose read it is (Backend::read).
    bool read(yfw_standin::RequestKind kind, const router::ReadPath &path, Lyd *out, std::string *error,
              const router::Actor &actor) {
      return router_->read_locked(kind, path, out, error, false, actor);
    }
    // The configuration of the instances named (all of it for nullptr):
    // the container of the instances, and those of them that exist
    // (nothing for no names).
    bool read_instances(const std::vector<std::string> *names, Lyd *out, std::string *error) {
      return router_->instances_locked(names, out, error);
    }
    EditOutcome edit(const lyd_node *config, DefaultOperation op, bool test_only, const router::Actor &actor,
                     const router::Confirm *confirm = nullptr) {
      return router_->edit_copy(config, op, test_only, actor, confirm);
    }
    // An edit computed from what exists: compute runs in the commit's own
    // write transaction, where this Held's reads see the router as the
    // commit will change it, and gives the edit (nothing: nothing to
    // change), or false to stop with nothing written: operation-failed with
    // *error when it sets one, else EditOutcome::declined (the reason is the
    // caller's).  The edit is then checked and committed as edit() does.
    using Compute = std::function<bool(Lyd *edit, std::string *error)>;
    EditOutcome edit_computed(const Compute &compute, DefaultOperation op, const router::Actor &actor,
                              const router::Confirm *confirm = nullptr) {
      return router_->edit_locked(compute, op, false, actor, confirm);
    }
    // The request's edits are given up (EditOutcome::given_up, nothing
    // written) once give_up holds: it is asked while a commit waits for
    // another writer and last in the commit's transaction before it commits.
    void give_up_when(std::function<bool()> give_up) { router_->give_up_ = std::move(give_up); }
    ~Held() { router_->give_up_ = nullptr; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

   private:
    friend class Backend;
    explicit Held(Backend *router) : router_(router), hold_(router->mutex_) {}
    Backend *router_;
    std::unique_lock<std::mutex> hold_;
  };
  Held hold() { return Held(this); }

  // The lock of running (the router database keeps it, for every process
  // that serves a session): see router::Router.
  bool lock(const router::LockHolder &me, router::LockHolder *holder, std::string *error,
            router::Target target = router::Target::running);
  bool unlock(uint32_t session, bool *held, std::string *error, router::Target target = router::Target::running);
  bool lock_holder(router::LockHolder *holder, std::string *error, router::Target target = router::Target::running);

  // The database closed, the plug-in kept: a process that forks closes it
  // first, and each process it forks opens its own (no SQLite connection
  // crosses a fork).
  void detach();
  bool attach(std::string *error);

 private:
  Backend() = default;
  // candidate: a read of the candidate, which the checks of an edit of it read too.
  bool read_locked(yfw_standin::RequestKind kind, const router::ReadPath &path, Lyd *out, std::string *error,
                   bool candidate = false, const router::Actor &actor = kServer);
  bool instances_locked(const std::vector<std::string> *names, Lyd *out, std::string *error);
  // The edit made by make (a copy of the caller's, or computed), checked
  // against what exists when it asks and committed, in one transaction.
  EditOutcome edit_locked(const Held::Compute &make, DefaultOperation op, bool test_only, const router::Actor &actor,
                          const router::Confirm *confirm = nullptr, bool candidate = false);
  // The edit's checks against what exists, and its request: what the commit does next.
  router::Router::Verdict check_edit(Lyd edit, DefaultOperation op, yfw_standin::Tree *request, EditOutcome *checked);
  EditOutcome edit_copy(const lyd_node *config, DefaultOperation op, bool test_only, const router::Actor &actor,
                        const router::Confirm *confirm = nullptr, bool candidate = false);
  // What the running configuration holds of the instances an edit names
  // (everything when it names none in particular), for its checks.
  bool current_of(const lyd_node *edit, Lyd *out, std::string *error);

  // The framework and its store are one per process: one request at a time.
  std::mutex mutex_;
  std::unique_ptr<yfw_standin::Plugin> plugin_;
  std::unique_ptr<router::Router> router_;
  std::string datastore_;
  ly_ctx *ctx_ = nullptr;
  std::function<bool()> give_up_;  // of the request that holds the router
};

// The rpc-error of a commit's outcome: empty for one that committed or checked.
EditOutcome edit_outcome(const router::Outcome &o);

// "/openconfig-network-instance:network-instances/..." for the framework's
// "/network-instances/...", as an error-path names a node.
std::string instance_identifier(const std::string &path);

}  // namespace ocni_server

// The NETCONF server's code names these as its own.
namespace netconfd {
using namespace ocni_server;
}  // namespace netconfd
