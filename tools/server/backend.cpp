// The router behind the servers.  Every read and edit goes through
// one lock: the framework, its store and the plug-in serve one request at a
// time.  No copy of the configuration is kept: each read and each edit's
// checks read the database, so that another writer's commit is seen by the
// next request.
#include "backend.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "standin/formats.hpp"

namespace ocni_server {

namespace {

using namespace yfw_standin;

std::string libyang_error(const ly_ctx *ctx) {
  const char *m = ly_errmsg(ctx);
  return m ? m : "libyang failed";
}

const char *operation_of(const lyd_node *n) {
  const lyd_meta *m = lyd_find_meta(n->meta, nullptr, "ietf-netconf:operation");
  return m ? lyd_get_meta_value(m) : nullptr;
}

bool is_key(const lyd_node *n) { return n->schema && lysc_is_key(n->schema); }

// The node of the running configuration at n's place, or nullptr.
const lyd_node *counterpart(const lyd_node *running, const lyd_node *n) {
  if (!running) return nullptr;
  char *path = lyd_path(n, LYD_PATH_STD, nullptr, 0);
  if (!path) return nullptr;
  lyd_node *found = nullptr;
  LY_ERR r = lyd_find_path(running, path, 0, &found);
  std::free(path);
  return r == LY_SUCCESS ? found : nullptr;
}

std::string path_of(const lyd_node *n) {
  char *p = lyd_path(n, LYD_PATH_STD, nullptr, 0);
  std::string s = p ? p : "";
  std::free(p);
  return s;
}

// Whether a create or delete among the nodes and below them asks what exists.
bool asks_existence(const lyd_node *n) {
  for (; n; n = n->next) {
    const char *op = operation_of(n);
    if (op && (!std::strcmp(op, "create") || !std::strcmp(op, "delete"))) return true;
    if (asks_existence(lyd_child(n))) return true;
  }
  return false;
}

// The names of the instances an edit stays within; false when a node of it
// reaches across instances (an operation on the container of them all).
bool instances_of(const lyd_node *edit, std::vector<std::string> *names) {
  for (const lyd_node *top = edit; top; top = top->next) {
    if (!top->schema || std::strcmp(top->schema->name, "network-instances") != 0 || operation_of(top)) return false;
    for (const lyd_node *e = lyd_child(top); e; e = e->next) {
      const lyd_node *key = lyd_child(e);
      if (!key || !is_key(key)) return false;
      names->push_back(lyd_get_value(key));
    }
  }
  return true;
}

// Whether an entry is the default instance under the name edits give it,
// "default": the router always holds it, and reads show it as DEFAULT alone.
bool names_default_instance(const lyd_node *entry) {
  const lyd_node *key = lyd_child(entry);
  if (!key || !is_key(key) || std::strcmp(entry->schema->name, "network-instance") != 0) return false;
  const char *name = lyd_get_value(key);
  return name && std::strcmp(name, "default") == 0;
}

// Whether n must exist for an edit with default-operation none to name it
// without an operation: a list entry or a presence container, which exist of
// their own, where a non-presence container is only a level of its parent.
// The default instance is there under its name "default" too.
bool must_exist(const lyd_node *n) {
  if (!n->schema) return false;
  if (n->schema->nodetype == LYS_LIST) return !names_default_instance(n);
  return n->schema->nodetype == LYS_CONTAINER && (n->schema->flags & LYS_PRESENCE);
}

// With default-operation none, a node without an operation of its own in
// its subtree changes nothing and goes; a node kept for an operation below
// it, and a list entry the edit names, must exist already.  Returns whether
// n stays; *missing names the outermost node that does not exist.
bool prune_for_none(lyd_node *n, const lyd_node *running, std::string *missing) {
  if (operation_of(n)) return true;
  bool keep = false;
  lyd_node *child = lyd_child(n);
  while (child) {
    lyd_node *next = child->next;
    if (is_key(child)) {
      child = next;
      continue;
    }
    if (prune_for_none(child, running, missing))
      keep = true;
    else
      lyd_free_tree(child);
    child = next;
  }
  // A parent is looked at after its children: the outermost missing node is the one named.
  if ((keep || must_exist(n)) && !counterpart(running, n)) *missing = path_of(n);
  return keep;
}

// The first create of a node that exists, or delete of one that does not.
EditOutcome conflict_in(const lyd_node *n, const lyd_node *running) {
  for (; n; n = n->next) {
    const char *op = operation_of(n);
    if (op && !std::strcmp(op, "create") && counterpart(running, n))
      return {router::Fault::exists, "the node exists already", path_of(n)};
    if (op && !std::strcmp(op, "delete") && !counterpart(running, n))
      return {router::Fault::missing, "the node to delete does not exist", path_of(n)};
    EditOutcome below = conflict_in(lyd_child(n), running);
    if (!below.ok()) return below;
  }
  return {};
}

}  // namespace

std::string instance_identifier(const std::string &path) {
  static const std::string top = "/network-instances";
  if (path.compare(0, top.size(), top) == 0) return "/openconfig-network-instance:" + path.substr(1);
  return path;
}

EditOutcome edit_outcome(const router::Outcome &o) {
  using Kind = router::Outcome::Kind;
  switch (o.kind) {
    case Kind::committed:
    case Kind::dry_run:
      return {};
    case Kind::refused: {
      std::string message = o.message.empty() ? status_name(o.status) : o.message;
      if (std::string detail = router::refusal_detail(o.message); !detail.empty()) message += ": " + detail;
      // The router's own refusals (nothing pending to confirm) keep their fault; the plug-in's are invalid.
      return {o.fault != router::Fault::none ? o.fault : router::Fault::invalid, message,
              instance_identifier(o.oc_path)};
    }
    case Kind::failed: {
      // The native node is no node of the client's: it goes into the message.
      const bool conflict = o.fault == router::Fault::exists || o.fault == router::Fault::missing;
      return {conflict ? o.fault : router::Fault::failed, o.message + " (native " + o.native_path + ")", ""};
    }
    case Kind::invalid:
      return {router::Fault::invalid, o.message, ""};
    case Kind::unavailable:
      return {router::Fault::failed, o.message, "", 0, true};
    case Kind::bad_store:
      return {router::Fault::failed, o.message, ""};
    case Kind::locked:
      return {router::Fault::locked, o.message, "", o.lock_holder};
    case Kind::declined:
      return {router::Fault::failed, o.message, "", 0, false, true};
    case Kind::given_up:
      return {router::Fault::failed, o.message, "", 0, false, false, true};
    case Kind::pending:
      return {router::Fault::pending, o.message, ""};
  }
  return {router::Fault::failed, "unknown commit outcome", ""};
}

std::unique_ptr<Backend> Backend::open(const RouterFiles &files, ly_ctx *ctx, std::string *error) {
  if (!router::is_database(files.datastore)) {
    if (access(files.datastore.c_str(), R_OK) != 0)
      *error = files.datastore + ": " + std::strerror(errno);
    else
      *error = files.datastore + " is not a router database: make one of it with ocni-map datastore init DB " +
               files.datastore + " and serve DB";
    return nullptr;
  }
  std::unique_ptr<Backend> r(new Backend);
  r->ctx_ = ctx;
  r->plugin_ = Plugin::load(files.plugin, files.bindings, error);
  if (!r->plugin_) return nullptr;
  if (int init = r->plugin_->init(); init != 0) {
    *error = "the plug-in's system-database connection does not start (" + std::to_string(init) + ")";
    return nullptr;
  }
  r->datastore_ = files.datastore;
  if (!r->attach(error)) return nullptr;
  return r;
}

void Backend::detach() {
  std::lock_guard<std::mutex> hold(mutex_);
  router_.reset();
}

bool Backend::attach(std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  router_ = router::Router::open(*plugin_, datastore_, error);
  return router_ != nullptr;
}

bool Backend::lock(const router::LockHolder &me, router::LockHolder *holder, std::string *error,
                   router::Target target) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->lock(me, holder, error, target);
}

bool Backend::unlock(uint32_t session, bool *held, std::string *error, router::Target target) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->unlock(session, held, error, target);
}

bool Backend::lock_holder(router::LockHolder *holder, std::string *error, router::Target target) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->lock_holder(holder, error, target);
}

EditOutcome Backend::edit_candidate(const lyd_node *config, DefaultOperation op, bool test_only,
                                    const router::Actor &actor) {
  std::lock_guard<std::mutex> hold(mutex_);
  return edit_copy(config, op, test_only, actor, nullptr, true);
}

bool Backend::read_candidate(RequestKind kind, const router::ReadPath &path, Lyd *out, std::string *error,
                             const router::Actor &actor) {
  std::lock_guard<std::mutex> hold(mutex_);
  return read_locked(kind, path, out, error, true, actor);
}

EditOutcome Backend::commit_candidate(const router::Actor &actor, const router::Confirm *confirm,
                                      const std::string &persist_id) {
  std::lock_guard<std::mutex> hold(mutex_);
  return edit_outcome(router_->commit_candidate(actor, confirm, persist_id, give_up_));
}

EditOutcome Backend::discard_candidate(const router::Actor &actor) {
  std::lock_guard<std::mutex> hold(mutex_);
  return edit_outcome(router_->discard_candidate(actor));
}

bool Backend::candidate_modified(bool *modified, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->candidate_modified(modified, error);
}

EditOutcome Backend::confirm_pending(const router::Actor &actor, const std::string &persist_id) {
  std::lock_guard<std::mutex> hold(mutex_);
  return edit_outcome(router_->confirm_pending(actor, persist_id));
}

EditOutcome Backend::cancel_pending(const router::Actor &actor, const std::string &persist_id) {
  std::lock_guard<std::mutex> hold(mutex_);
  return edit_outcome(router_->cancel_pending(actor, persist_id));
}

EditOutcome Backend::set_pending_timeout(const router::Actor &actor, const std::string &persist_id, int timeout_s) {
  std::lock_guard<std::mutex> hold(mutex_);
  return edit_outcome(router_->set_pending_timeout(actor, persist_id, timeout_s));
}

bool Backend::pending(router::Pending *out, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->pending(out, error);
}

bool Backend::revert_due(bool *reverted, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->revert_due(reverted, error);
}

bool Backend::end_session(const router::Actor &actor, bool *reverted, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->end_session(actor, reverted, error);
}

bool Backend::history(std::vector<router::JournalEntry> *out, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->history(out, error);
}

EditOutcome Backend::rollback(uint64_t number, const router::Actor &actor) {
  std::lock_guard<std::mutex> hold(mutex_);
  return edit_outcome(router_->rollback(number, actor));
}

bool Backend::instance_names(std::vector<std::string> *out, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->instance_names(out, error);
}

bool Backend::permissions(const router::Actor &actor, router::Permissions *out, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->permissions(actor, out, error);
}

bool Backend::nacm(std::string *json, bool *found, const router::Actor &actor, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->nacm(json, found, actor, error);
}

EditOutcome Backend::set_nacm(const std::string &json, const router::Actor &actor) {
  std::lock_guard<std::mutex> hold(mutex_);
  return edit_outcome(router_->set_nacm(json, actor));
}

bool Backend::latest_change(uint64_t *seq, std::string *error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return router_->latest_change(seq, error);
}

bool Backend::read(RequestKind kind, const router::ReadPath &path, Lyd *out, std::string *error,
                   const router::Actor &actor) {
  std::lock_guard<std::mutex> hold(mutex_);
  return read_locked(kind, path, out, error, false, actor);
}

bool Backend::read_locked(RequestKind kind, const router::ReadPath &path, Lyd *out, std::string *error, bool candidate,
                          const router::Actor &actor) {
  const bool state = kind == RequestKind::get;
  MapOptions mo;
  mo.kind = kind;
  MapResult read;
  if (!(candidate ? router_->read_candidate(path, mo, &read, error, actor)
                  : router_->read(path, mo, &read, error, actor)))
    return false;
  if (read.status) {
    *error = std::string("the configuration does not read: ") + status_name(read.status) + " at " + read.failed_path;
    return false;
  }
  lyd_node *tree = nullptr;
  if (!reply_to_lyd(std::move(read.reply), state, ctx_, &tree, error)) {
    *error = "the reply does not fit the OpenConfig model: " + *error;
    return false;
  }
  out->reset(tree);
  return true;
}

bool Backend::current_of(const lyd_node *edit, Lyd *out, std::string *error) {
  std::vector<std::string> names;
  return instances_of(edit, &names) ? instances_locked(&names, out, error) : instances_locked(nullptr, out, error);
}

bool Backend::instances_locked(const std::vector<std::string> *names, Lyd *out, std::string *error) {
  if (!names) return read_locked(RequestKind::get_config, router::ReadPath::whole(), out, error);
  Lyd all;
  for (const std::string &name : *names) {
    const router::ReadPath path = router::ReadPath::instance(name);
    if (path.whole_tree()) return read_locked(RequestKind::get_config, path, out, error);
    Lyd one;
    if (!read_locked(RequestKind::get_config, path, &one, error)) return false;
    if (!one) continue;
    if (!all) {
      all = std::move(one);
      continue;
    }
    lyd_node *target = all.release();
    LY_ERR r = lyd_merge_siblings(&target, one.release(), LYD_MERGE_DESTRUCT);
    all.reset(target);
    if (r != LY_SUCCESS) {
      *error = libyang_error(ctx_);
      return false;
    }
  }
  if (!all && !names->empty()) {
    // The container of the instances is there even when none of those read
    // is: the router always holds its default instance.
    const lys_module *oc = ly_ctx_get_module_implemented(ctx_, "openconfig-network-instance");
    lyd_node *top = nullptr;
    if (!oc || lyd_new_inner(nullptr, oc, "network-instances", 0, &top) != LY_SUCCESS) {
      *error = libyang_error(ctx_);
      return false;
    }
    all.reset(top);
  }
  *out = std::move(all);
  return true;
}

EditOutcome Backend::edit(const lyd_node *config, DefaultOperation op, bool test_only, const router::Actor &actor,
                          const router::Confirm *confirm) {
  std::lock_guard<std::mutex> hold(mutex_);
  return edit_copy(config, op, test_only, actor, confirm);
}

EditOutcome Backend::edit_copy(const lyd_node *config, DefaultOperation op, bool test_only, const router::Actor &actor,
                               const router::Confirm *confirm, bool candidate) {
  auto copy = [&](Lyd *edit, std::string *error) {
    lyd_node *dup = nullptr;
    if (config && lyd_dup_siblings(config, nullptr, LYD_DUP_RECURSIVE, &dup) != LY_SUCCESS) {
      *error = "the edit does not copy: " + libyang_error(ctx_);
      return false;
    }
    edit->reset(dup);
    return true;
  };
  return edit_locked(copy, op, test_only, actor, confirm, candidate);
}

EditOutcome Backend::edit_locked(const Held::Compute &make, DefaultOperation op, bool test_only,
                                 const router::Actor &actor, const router::Confirm *confirm, bool candidate) {
  // The edit is made, checked and turned into the request in the commit's
  // own write transaction: what it reads of what exists is what the commit changes.
  EditOutcome checked;
  bool declined = false;
  auto check = [&](Tree *request) {
    Lyd edit;
    if (std::string err; !make(&edit, &err)) {
      declined = err.empty();
      if (!declined) checked = {router::Fault::failed, err, ""};
      return router::Router::Verdict::stop;
    }
    // A confirmed commit that changes nothing is pending all the same.
    if (!edit && confirm && op != DefaultOperation::replace) return router::Router::Verdict::commit;
    return check_edit(std::move(edit), op, request, &checked);
  };
  MapOptions mo;
  mo.replace = op == DefaultOperation::replace;
  // A conflicting edit is only checked: the plug-in's words for it, when it refuses it too.
  const router::Outcome o = candidate ? router_->edit_candidate(nullptr, mo, test_only, actor, check)
                                      : router_->commit(nullptr, mo, test_only, actor, give_up_, check, confirm);
  if (o.kind == router::Outcome::Kind::declined) {
    checked.declined = declined;
    return checked;
  }
  EditOutcome done = edit_outcome(o);
  if (checked.ok() || done.fault == router::Fault::locked || done.given_up) return done;
  if (done.fault == router::Fault::invalid) {
    checked.message = done.message;
    if (!done.path.empty()) checked.path = done.path;
  }
  return checked;
}

router::Router::Verdict Backend::check_edit(Lyd edit, DefaultOperation op, Tree *request, EditOutcome *checked) {
  using Verdict = router::Router::Verdict;
  // What exists is read only when the edit asks: for the instances it names.
  const bool checks = edit && (op == DefaultOperation::none || asks_existence(edit.get()));
  Lyd running;
  if (std::string err; checks && !current_of(edit.get(), &running, &err)) {
    *checked = {router::Fault::failed, "the datastore does not read: " + err, ""};
    return Verdict::stop;
  }
  if (op == DefaultOperation::none) {
    std::string missing;
    std::vector<lyd_node *> tops;
    for (lyd_node *n = edit.get(); n; n = n->next) tops.push_back(n);
    lyd_node *kept = nullptr;
    edit.release();
    for (lyd_node *n : tops) {
      if (prune_for_none(n, running.get(), &missing))
        kept = kept ? kept : n;
      else
        lyd_free_tree(n);
    }
    edit.reset(kept ? lyd_first_sibling(kept) : nullptr);
    if (!missing.empty()) {
      *checked = {router::Fault::missing, "the node does not exist and default-operation is none", missing};
      return Verdict::stop;
    }
  }
  if (!edit) {
    // Nothing to change; replacing the whole configuration by nothing would
    // remove the default instance, which the router keeps.
    if (op == DefaultOperation::replace)
      *checked = {router::Fault::unsupported, "replacing the whole configuration by an empty one is not supported", ""};
    return Verdict::stop;
  }
  if (checks) *checked = conflict_in(edit.get(), running.get());
  running.reset();
  std::string err;
  *request = request_from_lyd(edit.get(), &err);
  if (!*request) {
    *checked = {router::Fault::invalid, err, ""};
    return Verdict::stop;
  }
  return checked->ok() ? Verdict::commit : Verdict::check_only;
}

}  // namespace ocni_server
