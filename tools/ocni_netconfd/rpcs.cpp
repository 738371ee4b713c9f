#include "rpcs.hpp"

#include <libyang/libyang.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "backend.hpp"
#include "contexts.hpp"
#include "errors.hpp"
#include "filter.hpp"
#include "log.hpp"
#include "sent.hpp"
#include "server.hpp"

namespace netconfd {

namespace {

using ocni_server::log_line;

const lyd_node *child(const lyd_node *rpc, const char *name) {
  for (const lyd_node *c = lyd_child(rpc); c; c = c->next)
    if (!std::strcmp(LYD_NAME(c), name)) return c;
  return nullptr;
}

std::string value(const lyd_node *rpc, const char *name) {
  const lyd_node *c = child(rpc, name);
  return c && c->schema && (c->schema->nodetype & LYD_NODE_TERM) ? lyd_get_value(c) : "";
}

// The datastore a <source> or <target> names.
enum class Store { none, running, candidate, config, other };
Store store_of(const lyd_node *rpc, const char *which) {
  const lyd_node *c = child(rpc, which);
  const lyd_node *d = c ? lyd_child(c) : nullptr;
  if (!d) return Store::none;
  constexpr std::pair<const char *, Store> kStores[] = {
      {"running", Store::running}, {"candidate", Store::candidate}, {"config", Store::config}};
  for (const auto &[name, store] : kStores)
    if (!std::strcmp(LYD_NAME(d), name)) return store;
  return Store::other;
}

// The refusal of a <source> or <target> the operation does not take:
// missing-element when it names no datastore at all.
nc_server_reply *not_taken(const lyd_node *rpc, const char *which) {
  const lyd_node *c = child(rpc, which);
  if (!c || !lyd_child(c)) return refuse(Refusal::no_datastore, which, element_info(which));
  return refuse(Refusal::not_running, which);
}

// What a lock locks, by the datastore named.
router::Target target_of(Store s) {
  return s == Store::candidate ? router::Target::candidate : router::Target::running;
}
const char *store_name(router::Target t) { return t == router::Target::candidate ? "the candidate" : "running"; }

// Who edits through a session, as the journal records its commits (nullptr: no session's, a validate's).
router::Actor actor_of(nc_session *session) {
  const uint32_t id = session ? nc_session_get_id(session) : 0;
  return {g_user, "netconf", id ? std::to_string(id) : "", g_peer, id, static_cast<long>(getpid())};
}

constexpr char kNacmNs[] = "urn:ietf:params:xml:ns:yang:ietf-netconf-acm";

// The namespace of a node of an edit or a filter (opaque ones too): "" for none.
const char *namespace_of(const lyd_node *n) {
  const lyd_node_opaq *opaque = reinterpret_cast<const lyd_node_opaq *>(n);
  const char *ns = n->schema                        ? n->schema->module->ns
                   : opaque->format == LY_VALUE_XML ? opaque->name.module_ns
                                                    : nullptr;
  return ns ? ns : "";
}

// Whether an edit holds the access-control rules.
bool holds_nacm(const lyd_node *edit) {
  for (const lyd_node *top = edit; top; top = top->next)
    if (!std::strcmp(namespace_of(top), kNacmNs)) return true;
  return false;
}

// The content of an anyxml parameter parsed as data of data_ctx: strictly
// as configuration for an edit, leniently (unknown nodes opaque) for a filter.
bool any_content(const lyd_node *any, bool strict, Lyd *out, nc_server_reply **error) {
  char *text = nullptr;
  // Printed with its empty containers, which a filter selects by.
  const lyd_node_any *a = reinterpret_cast<const lyd_node_any *>(any);
  LY_ERR printed = a->value_type != LYD_ANYDATA_DATATREE ? lyd_any_value_str(any, &text)
                   : a->value.tree
                       ? lyd_print_mem(&text, a->value.tree, LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_KEEPEMPTYCONT)
                       : LY_SUCCESS;
  if (printed != LY_SUCCESS) {
    *error = refuse(Refusal::unreadable);
    return false;
  }
  std::string xml = text ? text : "";
  std::free(text);
  lyd_node *tree = nullptr;
  uint32_t options = LYD_PARSE_ONLY | (strict ? LYD_PARSE_STRICT | LYD_PARSE_NO_STATE : LYD_PARSE_OPAQ);
  ly_err_clean(g_server->data_ctx, nullptr);  // the refusal's message and path are this parse's
  if (!xml.empty() && lyd_parse_data_mem(g_server->data_ctx, xml.c_str(), LYD_XML, options, 0, &tree) != LY_SUCCESS) {
    *error = libyang_reply(xml);
    return false;
  }
  out->reset(tree);
  return true;
}

// The reply of a read: the data below a copy of the RPC node.
nc_server_reply *data_reply(const lyd_node *rpc, Lyd data) {
  lyd_node *out = nullptr;
  if (lyd_dup_single(rpc, nullptr, 0, &out) != LY_SUCCESS) return nullptr;
  if (lyd_new_any(out, nullptr, "data", data.get(), 1, LYD_ANYDATA_DATATREE, 1, nullptr) != LY_SUCCESS) {
    lyd_free_tree(out);
    return nullptr;
  }
  data.release();
  return nc_server_reply_data(out, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}

// ---- the operations

using Handler = nc_server_reply *(*)(lyd_node *rpc, nc_session *session);

// Whether a filter selects anything of the router's: a top node in the
// OpenConfig namespace or in none.  One of the server's own state alone
// reads nothing of the router.
bool selects_router(const lyd_node *selection) {
  for (const lyd_node *f = selection; f; f = f->next) {
    const char *ns = namespace_of(f);
    if (!*ns || !std::strcmp(ns, kOpenConfigNs)) return true;
  }
  return false;
}

// Whether a filter selects the access-control rules: a top node in their namespace or in none.
bool selects_nacm(const lyd_node *selection) {
  for (const lyd_node *f = selection; f; f = f->next) {
    const char *ns = namespace_of(f);
    if (!*ns || !std::strcmp(ns, kNacmNs)) return true;
  }
  return false;
}

// The access-control rules as data of data_ctx, added to *data when the
// session's user may read them (a user no rule lets read them gets nothing
// of them, and no error: as any node the user may not read).
bool add_nacm(Lyd *data, std::string *error) {
  std::string json, err;
  bool found = false;
  if (!g_server->router->nacm(&json, &found, actor_of(nullptr), &err)) return true;
  if (!found || json.empty()) return true;
  lyd_node *tree = nullptr;
  if (lyd_parse_data_mem(g_server->data_ctx, json.c_str(), LYD_JSON, LYD_PARSE_ONLY, 0, &tree) != LY_SUCCESS) {
    *error = "the access-control rules do not read";
    return false;
  }
  if (!tree) return true;
  lyd_node *first = data->release();
  if (first)
    lyd_insert_sibling(first, tree, &first);
  else
    first = tree;
  data->reset(first);
  return true;
}

nc_server_reply *read(lyd_node *rpc, nc_session *session, bool config_only, bool candidate = false) {
  Lyd selection, as_sent;
  const lyd_node *content = nullptr;
  const lyd_node *filter = child(rpc, "filter");
  if (filter) {
    const lyd_meta *type = lyd_find_meta(filter->meta, nullptr, "ietf-netconf:type");
    if (type && std::strcmp(lyd_get_meta_value(type), "subtree") != 0) return refuse(Refusal::filter_type);
    nc_server_reply *error = nullptr;
    if (!any_content(filter, false, &selection, &error)) return error;
    content = selection.get();
    // libyang has dropped, while libnetconf2 parsed the request, the
    // attributes it could not place; they are matches, so the filter is
    // taken as the client sent it.
    std::string message;
    if (!g_sent || !g_sent->current(&message) || !filter_as_sent(g_server->plain_ctx, message, &as_sent, &content)) {
      log_line("session %u: the filter as sent is not known: read without the attributes libyang dropped",
               nc_session_get_id(session));
    }
  }
  // A filter of one instance by its name reads that instance alone.
  router::ReadPath path = router::ReadPath::whole();
  std::string err;
  if (filter) {
    const std::string name = selected_instance(content);
    if (!name.empty()) path = router::ReadPath::instance(name);
  }
  Lyd data;
  if (!filter || selects_router(content)) {
    const auto kind = config_only ? yfw_standin::RequestKind::get_config : yfw_standin::RequestKind::get;
    // Read as the session's user: every node the rules do not let it read is left out.
    const router::Actor me = actor_of(session);
    if (!(candidate ? g_server->router->read_candidate(kind, path, &data, &err, me)
                    : g_server->router->read(kind, path, &data, &err, me)))
      return refuse(Refusal::read_failed, err);
  }
  // The rules are running's alone, and read as they are in either datastore.
  if ((!filter || selects_nacm(content)) && !add_nacm(&data, &err)) return refuse(Refusal::read_failed, err);
  if (!config_only && g_server->own_state) {
    lyd_node *own = nullptr;
    if (lyd_dup_siblings(g_server->own_state.get(), nullptr, LYD_DUP_RECURSIVE, &own) != LY_SUCCESS)
      return refuse(Refusal::unbuildable);
    if (!add_monitoring_state(&own, &err)) {
      lyd_free_siblings(own);
      return refuse(Refusal::read_failed, err);
    }
    lyd_node *first = data.release();
    if (first)
      lyd_insert_sibling(first, own, &first);
    else
      first = own;
    data.reset(first);
  }
  if (filter) data = subtree_filter(data.get(), content);
  return data_reply(rpc, std::move(data));
}

nc_server_reply *get_config(lyd_node *rpc, nc_session *session) {
  const Store source = store_of(rpc, "source");
  if (source != Store::running && source != Store::candidate) return not_taken(rpc, "source");
  return read(rpc, session, true, source == Store::candidate);
}

nc_server_reply *get(lyd_node *rpc, nc_session *session) { return read(rpc, session, false); }

nc_server_reply *locked_by(uint32_t holder, router::Target target = router::Target::running) {
  const std::string what = target == router::Target::candidate ? "the candidate" : "the running datastore";
  return error_reply(NC_ERR_LOCK_DENIED, NC_ERR_TYPE_PROT, what + " is locked by session " + std::to_string(holder), "",
                     session_info(holder));
}

// An edit from a session that does not hold running's lock while another
// does, refused before its work; the commit checks it again, as one step
// with its writes.
nc_server_reply *locked_out(nc_session *session) {
  router::LockHolder holder;
  std::string err;
  if (!g_server->router->lock_holder(&holder, &err)) return refuse(Refusal::read_failed, err);
  if (!holder.session || holder.session == nc_session_get_id(session)) return nullptr;
  return locked_by(holder.session);
}

// What a router call was about: an edit of configuration, or the pending
// confirmed commit itself (a confirm, a cancel), where a fault means other.
// A rollback is about the journal, where a commit it does not keep is an invalid value.
enum class About { edit, pending, journal };

// The rpc-error of each fault of the router: its error-tag and error-type.
// A confirmed commit pending for another holder is in-use (protocol): the
// request is right and the datastore is held, as by a lock, until the holder
// confirms or cancels it (or it times out), so the client may try again;
// it is no lock-denied since no <lock> holds it, and no operation-failed,
// which would say the request itself failed.  No confirmed commit pending to
// confirm or cancel is operation-failed: no data of the edit is missing.
struct FaultError {
  router::Fault fault;
  About about;
  const char *tag;
  NC_ERR_TYPE type;
};
constexpr FaultError kFaultErrors[] = {
    {router::Fault::exists, About::edit, "data-exists", NC_ERR_TYPE_APP},
    {router::Fault::missing, About::edit, "data-missing", NC_ERR_TYPE_APP},
    {router::Fault::missing, About::pending, "operation-failed", NC_ERR_TYPE_PROT},
    {router::Fault::missing, About::journal, "invalid-value", NC_ERR_TYPE_APP},
    {router::Fault::missing_key, About::edit, "missing-element", NC_ERR_TYPE_APP},
    {router::Fault::invalid, About::edit, "invalid-value", NC_ERR_TYPE_APP},
    {router::Fault::unsupported, About::edit, "operation-not-supported", NC_ERR_TYPE_PROT},
    {router::Fault::locked, About::edit, "lock-denied", NC_ERR_TYPE_APP},
    {router::Fault::failed, About::edit, "operation-failed", NC_ERR_TYPE_APP},
    {router::Fault::pending, About::edit, "in-use", NC_ERR_TYPE_PROT},
    {router::Fault::pending, About::pending, "in-use", NC_ERR_TYPE_PROT},
    {router::Fault::denied, About::edit, "access-denied", NC_ERR_TYPE_APP},
};

nc_server_reply *edit_reply(const EditOutcome &r, About about = About::edit) {
  if (r.ok()) return nc_server_reply_ok();
  // The router names the datastore locked, running or the candidate.
  if (r.fault == router::Fault::locked)
    return r.message.empty() ? locked_by(r.holder)
                             : error_reply(NC_ERR_LOCK_DENIED, NC_ERR_TYPE_PROT, r.message, "", session_info(r.holder));
  FaultError e = {router::Fault::failed, about, "operation-failed", NC_ERR_TYPE_APP};
  for (const FaultError &f : kFaultErrors)
    if (f.fault == r.fault && f.about == About::edit) e = f;
  for (const FaultError &f : kFaultErrors)
    if (f.fault == r.fault && f.about == about) e = f;
  return error_reply(e.tag, e.type, r.message, r.path);
}

// The first node of an edit that carries an operation attribute, or nullptr.
const lyd_node *with_operation(const lyd_node *edit) {
  for (const lyd_node *top = edit; top; top = top->next) {
    const lyd_node *n;
    LYD_TREE_DFS_BEGIN(top, n) {
      if (lyd_find_meta(n->meta, nullptr, "ietf-netconf:operation")) return n;
      LYD_TREE_DFS_END(top, n);
    }
  }
  return nullptr;
}

// An edit of the access-control rules: the document the edit makes
// (replace: the edit's /nacm; merge: the edit merged into the rules set
// now) set as the session's commit, which the router judges (writing
// /nacm is default-deny-all) and journals.  It holds nothing but /nacm and
// no operation attribute.
nc_server_reply *edit_nacm(Lyd edit, bool replace, nc_session *session) {
  for (const lyd_node *top = edit.get(); top; top = top->next)
    if (std::strcmp(namespace_of(top), kNacmNs)) return refuse(Refusal::nacm_mixed);
  if (with_operation(edit.get())) return refuse(Refusal::nacm_edit, "an operation attribute is not served");
  if (nc_server_reply *denied = locked_out(session)) return denied;
  Lyd document;
  if (!replace) {
    std::string json, err;
    bool found = false;
    if (!g_server->router->nacm(&json, &found, Backend::kServer, &err)) return refuse(Refusal::read_failed, err);
    lyd_node *tree = nullptr;
    if (found && !json.empty() &&
        lyd_parse_data_mem(g_server->data_ctx, json.c_str(), LYD_JSON, LYD_PARSE_ONLY, 0, &tree) != LY_SUCCESS)
      return refuse(Refusal::read_failed, "the access-control rules do not read");
    document.reset(tree);
  }
  if (!document) {
    document = std::move(edit);
  } else {
    lyd_node *first = document.release();
    const LY_ERR merged = lyd_merge_siblings(&first, edit.get(), 0);
    document.reset(first);
    if (merged != LY_SUCCESS) return refuse(Refusal::internal, "the edit does not merge into the rules");
  }
  char *text = nullptr;
  if (lyd_print_mem(&text, document.get(), LYD_JSON, LYD_PRINT_WITHSIBLINGS) != LY_SUCCESS)
    return refuse(Refusal::unbuildable);
  const std::string json = text ? text : "";
  std::free(text);
  return edit_reply(g_server->router->set_nacm(json, actor_of(session)));
}

nc_server_reply *edit_config(lyd_node *rpc, nc_session *session) {
  const Store target = store_of(rpc, "target");
  if (target != Store::running && target != Store::candidate) return not_taken(rpc, "target");
  if (target == Store::running)
    if (nc_server_reply *denied = locked_out(session)) return denied;
  std::string op = value(rpc, "default-operation"), test = value(rpc, "test-option");
  if (value(rpc, "error-option") == "continue-on-error") return refuse(Refusal::continue_on_error);
  const lyd_node *config = child(rpc, "config");
  if (!config) return refuse(Refusal::no_config, "", element_info("config"));
  Lyd edit;
  nc_server_reply *error = nullptr;
  if (!any_content(config, true, &edit, &error)) return error;
  DefaultOperation d = op == "replace" ? DefaultOperation::replace
                       : op == "none"  ? DefaultOperation::none
                                       : DefaultOperation::merge;
  if (holds_nacm(edit.get())) {
    if (target == Store::candidate) return refuse(Refusal::nacm_edit, "the rules are running's alone");
    if (test == "test-only") return refuse(Refusal::nacm_edit, "a test-only edit of them is not served");
    if (d == DefaultOperation::none) return refuse(Refusal::nacm_edit, "default-operation none is not served");
    return edit_nacm(std::move(edit), d == DefaultOperation::replace, session);
  }
  if (target == Store::candidate)
    return edit_reply(g_server->router->edit_candidate(edit.get(), d, test == "test-only", actor_of(session)));
  return edit_reply(g_server->router->edit(edit.get(), d, test == "test-only", actor_of(session)));
}

nc_server_reply *validate(lyd_node *rpc, nc_session *) {
  // What running holds was checked when committed, what the candidate holds when staged (an entry of it that
  // running changed since is found by the commit, which refuses it).
  if (const Store s = store_of(rpc, "source"); s == Store::running || s == Store::candidate)
    return nc_server_reply_ok();
  const lyd_node *source = child(rpc, "source");
  const lyd_node *config = source ? child(source, "config") : nullptr;
  if (!config) return refuse(Refusal::validate_source);
  Lyd edit;
  nc_server_reply *error = nullptr;
  if (!any_content(config, true, &edit, &error)) return error;
  if (holds_nacm(edit.get())) return refuse(Refusal::nacm_edit, "<validate> does not check them");
  return edit_reply(g_server->router->edit(edit.get(), DefaultOperation::merge, true, actor_of(nullptr)));
}

// A whole configuration copied to running: one commit that makes running
// that configuration, as an edit-config of it with default-operation replace
// does; the lock of running holds for it as for an edit.  The candidate
// copied to running is its commit; running copied to the candidate
// discards its changes; a configuration copied to the candidate stages it
// whole, as the same replace of the candidate.
nc_server_reply *copy_config(lyd_node *rpc, nc_session *session) {
  const Store target = store_of(rpc, "target"), from = store_of(rpc, "source");
  if (target != Store::running && target != Store::candidate) return not_taken(rpc, "target");
  if (from == target) return refuse(Refusal::copy_to_itself, store_name(target_of(target)));
  if (from == Store::candidate) return edit_reply(g_server->router->commit_candidate(actor_of(session)));
  if (from == Store::running) return edit_reply(g_server->router->discard_candidate(actor_of(session)));
  const lyd_node *source = child(rpc, "source");
  const lyd_node *config = source ? child(source, "config") : nullptr;
  if (!config) return refuse(Refusal::no_datastore, "source", element_info("source"));
  if (target == Store::running)
    if (nc_server_reply *denied = locked_out(session)) return denied;
  Lyd copy;
  nc_server_reply *error = nullptr;
  if (!any_content(config, true, &copy, &error)) return error;
  if (holds_nacm(copy.get())) return refuse(Refusal::nacm_edit, "<copy-config> does not set them");
  // What the copy holds is what running becomes: an operation in it would make running another configuration.
  if (const lyd_node *n = with_operation(copy.get())) {
    ErrorInfo info;
    info.attribute = "operation";
    info.element = LYD_NAME(n);
    return refuse(Refusal::copy_operation, "", info);
  }
  // An empty configuration, as the read of a router without instances gives it: running without instances.
  if (!copy) {
    const lys_module *oc = ly_ctx_get_module_implemented_ns(g_server->data_ctx, kOpenConfigNs);
    lyd_node *top = nullptr;
    if (!oc || lyd_new_inner(nullptr, oc, "network-instances", 0, &top) != LY_SUCCESS)
      return refuse(Refusal::internal, "the empty configuration cannot be built");
    copy.reset(top);
  }
  if (target == Store::candidate)
    return edit_reply(
        g_server->router->edit_candidate(copy.get(), DefaultOperation::replace, false, actor_of(session)));
  return edit_reply(g_server->router->edit(copy.get(), DefaultOperation::replace, false, actor_of(session)));
}

// A lock is not granted (RFC 6241, 7.5) while it is held, while the
// candidate to be locked holds changes not yet committed or discarded, or,
// for running, while another holder's confirmed commit is pending.
nc_server_reply *lock(lyd_node *rpc, nc_session *session) {
  const Store store = store_of(rpc, "target");
  if (store != Store::running && store != Store::candidate) return not_taken(rpc, "target");
  const router::Target target = target_of(store);
  std::string err;
  if (target == router::Target::candidate) {
    bool modified = false;
    if (!g_server->router->candidate_modified(&modified, &err)) return refuse(Refusal::read_failed, err);
    router::LockHolder holder;
    if (!g_server->router->lock_holder(&holder, &err, target)) return refuse(Refusal::read_failed, err);
    if (modified && !holder.session) return refuse(Refusal::candidate_modified);
  } else {
    router::Pending pending;
    if (!g_server->router->pending(&pending, &err)) return refuse(Refusal::read_failed, err);
    const router::Actor me = actor_of(session);
    const bool own = pending.holder.front_end == me.front_end && pending.holder.session == me.session &&
                     pending.holder.pid == me.pid;
    if (pending.held && !own) {
      const uint32_t by = pending.holder.front_end == "netconf" ? pending.holder.lock_session : 0;
      const RefusalText &r = refusal_row(Refusal::pending_lock);
      std::string text = router::pending_text(pending);
      if (const size_t colon = text.find(':'); colon != std::string::npos) text.resize(colon);
      return error_reply(r.tag, r.type, refusal_words(r, text), "", session_info(by));
    }
  }
  router::LockHolder holder;
  if (g_server->router->lock({nc_session_get_id(session), getpid()}, &holder, &err, target)) {
    g_server->table->locked(true, target == router::Target::candidate);
    return nc_server_reply_ok();
  }
  // RFC 6241: a lock held, by this session or another, is lock-denied.
  return holder.session ? locked_by(holder.session, target) : refuse(Refusal::read_failed, err);
}

// The lock given back; the candidate's changes go with its lock (RFC 6241, 8.3.5.2).
nc_server_reply *unlock(lyd_node *rpc, nc_session *session) {
  const Store store = store_of(rpc, "target");
  if (store != Store::running && store != Store::candidate) return not_taken(rpc, "target");
  const router::Target target = target_of(store);
  std::string err;
  router::LockHolder holder;
  if (!g_server->router->lock_holder(&holder, &err, target)) return refuse(Refusal::read_failed, err);
  if (holder.session != nc_session_get_id(session)) return refuse(Refusal::not_lock_holder, store_name(target));
  if (target == router::Target::candidate)
    if (EditOutcome d = g_server->router->discard_candidate(actor_of(session)); !d.ok()) return edit_reply(d);
  bool held = false;
  if (!g_server->router->unlock(nc_session_get_id(session), &held, &err, target))
    return refuse(Refusal::read_failed, err);
  if (held) g_server->table->locked(false, target == router::Target::candidate);
  return held ? nc_server_reply_ok() : refuse(Refusal::not_lock_holder, store_name(target));
}

// The candidate committed: exactly what was staged, in one commit of running.
// With <confirmed/> a confirmed commit, reverted unless confirmed within its
// confirm-timeout (600 s by default): started, or extended by its holder's
// session or by the <persist-id> of its <persist> token.  Without, the
// holder's commit confirms it.
nc_server_reply *commit(lyd_node *rpc, nc_session *session) {
  const bool confirmed = child(rpc, "confirmed") != nullptr;
  const lyd_node *timeout = child(rpc, "confirm-timeout");
  const std::string persist_id = value(rpc, "persist-id");
  if (!confirmed) {
    // Given, not the default: the parameters of a confirmed commit alone.
    if (timeout && !(timeout->flags & LYD_DEFAULT)) return refuse(Refusal::not_confirmed, "confirm-timeout");
    if (child(rpc, "persist")) return refuse(Refusal::not_confirmed, "persist");
    return edit_reply(g_server->router->commit_candidate(actor_of(session), nullptr, persist_id), About::pending);
  }
  router::Confirm confirm;
  const unsigned long seconds = timeout ? std::strtoul(lyd_get_value(timeout), nullptr, 10) : 600;
  if (seconds > static_cast<unsigned long>(INT32_MAX)) return refuse(Refusal::timeout_range);
  confirm.timeout_s = static_cast<int>(seconds);
  confirm.persist = value(rpc, "persist");
  // An empty token would be no token: the commit would go with its session, which a <persist> asks it not to.
  if (child(rpc, "persist") && confirm.persist.empty()) return refuse(Refusal::empty_persist);
  confirm.persist_id = persist_id;
  return edit_reply(g_server->router->commit_candidate(actor_of(session), &confirm), About::pending);
}

nc_server_reply *discard_changes(lyd_node *, nc_session *session) {
  return edit_reply(g_server->router->discard_candidate(actor_of(session)));
}

// The pending confirmed commit reverted now: by its session, or by the
// <persist-id> of its <persist> token.
nc_server_reply *cancel_commit(lyd_node *rpc, nc_session *session) {
  return edit_reply(g_server->router->cancel_pending(actor_of(session), value(rpc, "persist-id")), About::pending);
}

// A time in milliseconds since the epoch, in UTC to the millisecond.
std::string utc_ms(int64_t ms) {
  const time_t t = static_cast<time_t>(ms / 1000);
  tm utc = {};
  char text[40] = "";
  if (!gmtime_r(&t, &utc) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc)) return "";
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(text) + millis;
}

// The journal's commits, oldest first (the server's own operation).
nc_server_reply *history(lyd_node *rpc, nc_session *) {
  std::vector<router::JournalEntry> entries;
  std::string err;
  if (!g_server->router->history(&entries, &err)) return refuse(Refusal::read_failed, err);
  lyd_node *out = nullptr;
  LY_ERR r = lyd_dup_single(rpc, nullptr, 0, &out);
  for (const router::JournalEntry &e : entries) {
    const std::string at = "commit[number='" + std::to_string(e.number) + "']/";
    const std::pair<const char *, std::string> leaves[] = {{"time", utc_ms(e.time_ms)},
                                                           {"user", e.actor.user},
                                                           {"front-end", e.actor.front_end},
                                                           {"session", e.actor.session},
                                                           {"peer", e.actor.peer},
                                                           {"kind", e.kind},
                                                           {"undoes", std::to_string(e.undoes)},
                                                           {"changes", std::to_string(e.change_count)}};
    for (const auto &[name, text] : leaves)
      if (r == LY_SUCCESS && !text.empty() && !(text == "0" && !std::strcmp(name, "undoes")))
        r = lyd_new_path(out, nullptr, (at + name).c_str(), text.c_str(), LYD_NEW_PATH_OUTPUT, nullptr);
  }
  if (r != LY_SUCCESS) {
    lyd_free_tree(out);
    return refuse(Refusal::unbuildable);
  }
  return nc_server_reply_data(out, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}

// The router put back as it was before a commit the journal keeps, as this session's commit.
nc_server_reply *rollback(lyd_node *rpc, nc_session *session) {
  const uint64_t number = std::strtoull(value(rpc, "number").c_str(), nullptr, 10);
  if (nc_server_reply *denied = locked_out(session)) return denied;
  return edit_reply(g_server->router->rollback(number, actor_of(session)), About::journal);
}

nc_server_reply *kill_session(lyd_node *rpc, nc_session *session) {
  if (!child(rpc, "session-id")) return refuse(Refusal::no_session_id, "", element_info("session-id"));
  std::string text = value(rpc, "session-id");
  uint32_t target = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  uint32_t self = nc_session_get_id(session);
  if (target == self) return refuse(Refusal::kill_self);
  const pid_t pid = g_server->table->pid_of(target);
  if (!pid) return refuse(Refusal::no_such_session, text);
  // Its lock goes now; its process ends its session at its next turn.
  bool held = false;
  std::string err;
  if (!g_server->router->unlock(target, &held, &err)) return refuse(Refusal::read_failed, err);
  sigval by = {};
  by.sival_int = static_cast<int>(self);
  if (sigqueue(pid, SIGTERM, by) != 0) return refuse(Refusal::no_such_session, text);
  return nc_server_reply_ok();
}

// A module's YANG text.  The library's own get-schema answer reads freed
// memory with this libyang, so the server answers it.
nc_server_reply *get_schema(lyd_node *rpc, nc_session *) {
  std::string id = value(rpc, "identifier"), version = value(rpc, "version"), format = value(rpc, "format");
  // A bare name the relay has given the monitoring namespace, so that it comes here as the identity.
  if (!format.empty() && format != "ietf-netconf-monitoring:yang") return refuse(Refusal::schema_format);
  const lys_module *module = version.empty() ? ly_ctx_get_module_implemented(g_server->ctx, id.c_str())
                                             : ly_ctx_get_module(g_server->ctx, id.c_str(), version.c_str());
  if (!module) return refuse(Refusal::no_module, id + (version.empty() ? "" : "@" + version));
  char *text = nullptr;
  if (lys_print_mem(&text, module, LYS_OUT_YANG, 0) != LY_SUCCESS) return refuse(Refusal::unbuildable);
  lyd_node *out = nullptr;
  LY_ERR r = lyd_dup_single(rpc, nullptr, 0, &out);
  if (r == LY_SUCCESS) r = lyd_new_any(out, nullptr, "data", text, 0, LYD_ANYDATA_STRING, 1, nullptr);
  std::free(text);
  if (r != LY_SUCCESS) {
    lyd_free_tree(out);
    return refuse(Refusal::unbuildable);
  }
  return nc_server_reply_data(out, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}

struct Operation {
  const char *name;
  Handler handler;
};
const Operation kOperations[] = {
    {"get-config", get_config},
    {"get", get},
    {"edit-config", edit_config},
    {"validate", validate},
    {"lock", lock},
    {"unlock", unlock},
    {"kill-session", kill_session},
    {"get-schema", get_schema},
    // A whole configuration copied to running, in one commit, or to the candidate; one datastore to the other.
    {"copy-config", copy_config},
    {"commit", commit},
    {"discard-changes", discard_changes},
    {"cancel-commit", cancel_commit},
    // The server's own, of ocni-journal.
    {"history", history},
    {"rollback", rollback},
};

// An <rpc> answered, counted for the monitoring statistics.
void count_answer(bool error) {
  g_server->table->count(SessionTable::Count::rpc);
  if (error) g_server->table->count(SessionTable::Count::rpc_error);
}

}  // namespace

std::string exec_denied(const std::string &module, const std::string &name) {
  // The operations ietf-netconf marks default-deny-all.
  constexpr std::pair<const char *, const char *> kDenyAll[] = {{"ietf-netconf", "kill-session"},
                                                                {"ietf-netconf", "delete-config"}};
  bool deny_all = false;
  for (const auto &[m, n] : kDenyAll)
    if (module == m && name == n) deny_all = true;
  router::Permissions p;
  std::string err;
  if (!g_server->router->permissions(actor_of(nullptr), &p, &err))
    return "the access-control rules do not read (" + err + "): <" + name + "> is not run";
  if (p.permits_exec(module, name, deny_all)) return "";
  return "user \"" + g_user + "\" may not run " + module + ":" + name + " (access control)";
}

extern "C" nc_server_reply *on_rpc(lyd_node *rpc, nc_session *session) {
  const char *name = LYD_NAME(rpc);
  nc_server_reply *reply = nullptr;
  clear_outcome();
  try {
    Handler handler = nullptr;
    for (const Operation &o : kOperations)
      if (!std::strcmp(o.name, name)) handler = o.handler;
    // Each operation asked of the rules before it runs (close-session, the library's, always may).
    const std::string denied = rpc->schema ? exec_denied(rpc->schema->module->name, name) : "";
    reply = !denied.empty() ? refuse(Refusal::access_denied, denied)
            : handler       ? handler(rpc, session)
                            : refuse(Refusal::operation, name);
  } catch (const std::exception &e) {
    reply = refuse(Refusal::internal, e.what());
  }
  const std::string outcome = outcome_text(reply);
  log_line("session %u %s: %s", nc_session_get_id(session), name, outcome.c_str());
  count_answer(outcome != "ok");
  return reply;
}

}  // namespace netconfd
