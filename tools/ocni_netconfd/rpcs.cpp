#include "rpcs.hpp"

#include <libyang/libyang.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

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

// The datastore a <source> or <target> names: only running is served.
bool names_running(const lyd_node *rpc, const char *which) {
  const lyd_node *c = child(rpc, which);
  return c && lyd_child(c) && !std::strcmp(LYD_NAME(lyd_child(c)), "running");
}

// The refusal of a <source> or <target> that is not running: missing-element
// when it names no datastore at all.
nc_server_reply *not_running(const lyd_node *rpc, const char *which) {
  const lyd_node *c = child(rpc, which);
  if (!c || !lyd_child(c)) return refuse(Refusal::no_datastore, which, element_info(which));
  return refuse(Refusal::not_running);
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
    const lyd_node_opaq *opaque = reinterpret_cast<const lyd_node_opaq *>(f);
    const char *ns = f->schema                        ? f->schema->module->ns
                     : opaque->format == LY_VALUE_XML ? opaque->name.module_ns
                                                      : nullptr;
    if (!ns || !*ns || !std::strcmp(ns, kOpenConfigNs)) return true;
  }
  return false;
}

nc_server_reply *read(lyd_node *rpc, nc_session *session, bool config_only) {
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
    if (!g_server->router->read(config_only ? yfw_standin::RequestKind::get_config : yfw_standin::RequestKind::get,
                                path, &data, &err))
      return refuse(Refusal::read_failed, err);
  }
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
  if (!names_running(rpc, "source")) return not_running(rpc, "source");
  return read(rpc, session, true);
}

nc_server_reply *get(lyd_node *rpc, nc_session *session) { return read(rpc, session, false); }

nc_server_reply *locked_by(uint32_t holder) {
  return error_reply(NC_ERR_LOCK_DENIED, NC_ERR_TYPE_PROT,
                     "the running datastore is locked by session " + std::to_string(holder), "", session_info(holder));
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

// The rpc-error of each fault of an edit: its error-tag and error-type.
struct FaultError {
  router::Fault fault;
  const char *tag;
  NC_ERR_TYPE type;
};
constexpr FaultError kFaultErrors[] = {
    {router::Fault::exists, "data-exists", NC_ERR_TYPE_APP},
    {router::Fault::missing, "data-missing", NC_ERR_TYPE_APP},
    {router::Fault::missing_key, "missing-element", NC_ERR_TYPE_APP},
    {router::Fault::invalid, "invalid-value", NC_ERR_TYPE_APP},
    {router::Fault::unsupported, "operation-not-supported", NC_ERR_TYPE_PROT},
    {router::Fault::locked, "lock-denied", NC_ERR_TYPE_APP},
    {router::Fault::failed, "operation-failed", NC_ERR_TYPE_APP},
    {router::Fault::denied, "access-denied", NC_ERR_TYPE_APP},
};

// Who edits through a session, as the journal records its commits.
router::Actor actor_of(nc_session *session) {
  const uint32_t id = session ? nc_session_get_id(session) : 0;
  return {g_user, "netconf", id ? std::to_string(id) : "", g_peer, id, static_cast<long>(getpid())};
}

nc_server_reply *edit_reply(const EditOutcome &r) {
  if (r.ok()) return nc_server_reply_ok();
  if (r.fault == router::Fault::locked) return locked_by(r.holder);
  FaultError e = {router::Fault::failed, "operation-failed", NC_ERR_TYPE_APP};
  for (const FaultError &f : kFaultErrors)
    if (f.fault == r.fault) e = f;
  return error_reply(e.tag, e.type, r.message, r.path);
}

nc_server_reply *edit_config(lyd_node *rpc, nc_session *session) {
  if (!names_running(rpc, "target")) return not_running(rpc, "target");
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
  return edit_reply(g_server->router->edit(edit.get(), d, test == "test-only", actor_of(session)));
}

nc_server_reply *validate(lyd_node *rpc, nc_session *) {
  if (names_running(rpc, "source")) return nc_server_reply_ok();  // what running holds was validated when committed
  const lyd_node *source = child(rpc, "source");
  const lyd_node *config = source ? child(source, "config") : nullptr;
  if (!config) return refuse(Refusal::validate_source);
  Lyd edit;
  nc_server_reply *error = nullptr;
  if (!any_content(config, true, &edit, &error)) return error;
  return edit_reply(g_server->router->edit(edit.get(), DefaultOperation::merge, true, actor_of(nullptr)));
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

// A whole configuration copied to running: one commit that makes running
// that configuration, as an edit-config of it with default-operation replace
// does; the lock of running holds for it as for an edit.
nc_server_reply *copy_config(lyd_node *rpc, nc_session *session) {
  if (!names_running(rpc, "target")) return not_running(rpc, "target");
  if (names_running(rpc, "source")) return refuse(Refusal::copy_to_itself);
  const lyd_node *source = child(rpc, "source");
  const lyd_node *config = source ? child(source, "config") : nullptr;
  if (!config) return refuse(Refusal::no_datastore, "source", element_info("source"));
  if (nc_server_reply *denied = locked_out(session)) return denied;
  Lyd copy;
  nc_server_reply *error = nullptr;
  if (!any_content(config, true, &copy, &error)) return error;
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
  return edit_reply(g_server->router->edit(copy.get(), DefaultOperation::replace, false, actor_of(session)));
}

nc_server_reply *lock(lyd_node *rpc, nc_session *session) {
  if (!names_running(rpc, "target")) return not_running(rpc, "target");
  router::LockHolder holder;
  std::string err;
  if (g_server->router->lock({nc_session_get_id(session), getpid()}, &holder, &err)) {
    g_server->table->locked(true);
    return nc_server_reply_ok();
  }
  // RFC 6241: a lock held, by this session or another, is lock-denied.
  return holder.session ? locked_by(holder.session) : refuse(Refusal::read_failed, err);
}

nc_server_reply *unlock(lyd_node *rpc, nc_session *session) {
  if (!names_running(rpc, "target")) return not_running(rpc, "target");
  bool held = false;
  std::string err;
  if (!g_server->router->unlock(nc_session_get_id(session), &held, &err)) return refuse(Refusal::read_failed, err);
  if (held) g_server->table->locked(false);
  return held ? nc_server_reply_ok() : refuse(Refusal::not_lock_holder);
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
    // A whole configuration copied to running, in one commit.
    {"copy-config", copy_config},
};

// An <rpc> answered, counted for the monitoring statistics.
void count_answer(bool error) {
  g_server->table->count(SessionTable::Count::rpc);
  if (error) g_server->table->count(SessionTable::Count::rpc_error);
}

}  // namespace

extern "C" nc_server_reply *on_rpc(lyd_node *rpc, nc_session *session) {
  const char *name = LYD_NAME(rpc);
  nc_server_reply *reply = nullptr;
  clear_outcome();
  try {
    Handler handler = nullptr;
    for (const Operation &o : kOperations)
      if (!std::strcmp(o.name, name)) handler = o.handler;
    reply = handler ? handler(rpc, session) : refuse(Refusal::operation, name);
  } catch (const std::exception &e) {
    reply = refuse(Refusal::internal, e.what());
  }
  const std::string outcome = outcome_text(reply);
  log_line("session %u %s: %s", nc_session_get_id(session), name, outcome.c_str());
  count_answer(outcome != "ok");
  return reply;
}

}  // namespace netconfd
