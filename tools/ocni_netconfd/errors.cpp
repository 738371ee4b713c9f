#include "errors.hpp"

#include <libyang/libyang.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "backend.hpp"
#include "log.hpp"
#include "server.hpp"

namespace netconfd {

using ocni_server::clipped;

// The error tags, in NC_ERR's order.
const char *const kTags[] = {"unknown",           "in-use",
                             "invalid-value",     "too-big",
                             "missing-attribute", "bad-attribute",
                             "unknown-attribute", "missing-element",
                             "bad-element",       "unknown-element",
                             "unknown-namespace", "access-denied",
                             "lock-denied",       "resource-denied",
                             "rollback-failed",   "data-exists",
                             "data-missing",      "operation-not-supported",
                             "operation-failed",  "malformed-message"};
static_assert(std::size(kTags) == NC_ERR_MALFORMED_MSG + 1);
// The error types, in NC_ERR_TYPE's order.
const char *const kTypes[] = {"application", "transport", "rpc", "protocol", "application"};
static_assert(std::size(kTypes) == NC_ERR_TYPE_APP + 1);

namespace {

const RefusalText kRefusals[] = {
    {Refusal::no_datastore, NC_ERR_MISSING_ELEM, NC_ERR_TYPE_PROT, "<%s> names no datastore"},
    {Refusal::not_running, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT,
     "this operation takes <%s> from neither running nor the candidate"},
    {Refusal::no_config, NC_ERR_MISSING_ELEM, NC_ERR_TYPE_PROT, "only an inline <config> is supported"},
    {Refusal::validate_source, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT, "only running or a <config> validates"},
    {Refusal::copy_to_itself, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT,
     "the source and the target are the same datastore: a copy of %s to itself is refused"},
    {Refusal::copy_operation, NC_ERR_UNKNOWN_ATTR, NC_ERR_TYPE_APP,
     "a <copy-config> copies a whole configuration: its <config> takes no operation attribute"},
    {Refusal::filter_type, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT, "only subtree filters are supported"},
    {Refusal::continue_on_error, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT,
     "continue-on-error is not supported: an edit is applied whole or not at all"},
    {Refusal::not_lock_holder, NC_ERR_OP_FAILED, NC_ERR_TYPE_PROT, "this session does not hold the lock of %s"},
    {Refusal::candidate_modified, NC_ERR_LOCK_DENIED, NC_ERR_TYPE_PROT,
     "the candidate holds changes not yet committed nor discarded: commit them or discard-changes first"},
    {Refusal::pending_lock, NC_ERR_LOCK_DENIED, NC_ERR_TYPE_PROT, "running cannot be locked while %s"},
    {Refusal::timeout_range, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT,
     "a confirm-timeout over 2147483647 seconds is refused"},
    {Refusal::empty_persist, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT,
     "an empty <persist> is no token: give a token, or no <persist>"},
    {Refusal::not_confirmed, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT,
     "<%s> is a parameter of a confirmed commit: it goes with <confirmed/>"},
    {Refusal::kill_self, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT, "a session cannot kill itself; close it instead"},
    {Refusal::no_session_id, NC_ERR_MISSING_ELEM, NC_ERR_TYPE_PROT, "<kill-session> needs a <session-id>"},
    {Refusal::no_such_session, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT, "no session %s"},
    {Refusal::schema_format, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_APP, "only the YANG format is served"},
    {Refusal::no_module, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_APP, "no module %s"},
    {Refusal::operation, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT, "<%s> is not supported"},
    {Refusal::access_denied, NC_ERR_ACCESS_DENIED, NC_ERR_TYPE_PROT, "%s"},
    {Refusal::nacm_edit, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_APP,
     "an edit of the access-control rules (/ietf-netconf-acm:nacm) is an <edit-config> of running, merged or "
     "replaced (default-operation merge or replace) without operation attributes and not test-only: %s"},
    {Refusal::nacm_mixed, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_APP,
     "an edit of the access-control rules (/ietf-netconf-acm:nacm) holds nothing else: send the OpenConfig "
     "change as an edit of its own"},
    {Refusal::empty_message, NC_ERR_MALFORMED_MSG, NC_ERR_TYPE_RPC, "a message of nothing"},
    {Refusal::too_big, NC_ERR_MALFORMED_MSG, NC_ERR_TYPE_RPC, "a message over the limit of %s bytes"},
    {Refusal::malformed, NC_ERR_MALFORMED_MSG, NC_ERR_TYPE_RPC, "%s"},
    {Refusal::over_bound, NC_ERR_TOO_BIG, NC_ERR_TYPE_RPC, "the message has %s"},
    {Refusal::no_message_id, NC_ERR_MISSING_ATTR, NC_ERR_TYPE_RPC, "an <rpc> needs a message-id"},
    {Refusal::edit_operation, NC_ERR_BAD_ATTR, NC_ERR_TYPE_PROT,
     "operation \"%s\" is none of merge, replace, create, delete and remove"},
    {Refusal::not_served, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT,
     "<%s> is not served: running and candidate are the datastores served (:startup and :url are not announced)"},
    {Refusal::delete_running, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT,
     "the running datastore cannot be deleted: <delete-config> deletes only startup or a URL, which are not "
     "served"},
    {Refusal::unreadable, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP, "the parameter cannot be read"},
    {Refusal::read_failed, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP, "%s"},
    {Refusal::unbuildable, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP, "the reply cannot be built"},
    {Refusal::internal, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP, "internal error: %s"},
};

// The outcome of the RPC being handled, for the log.
std::string t_outcome;

// The outcome of the RPC being handled, for the log.

// An rpc-error with the error-info its tag carries.
lyd_node *make_error(NC_ERR tag, NC_ERR_TYPE type, const ErrorInfo &info) {
  const ly_ctx *ctx = g_server->ctx;
  switch (tag) {
    case NC_ERR_MISSING_ATTR:
    case NC_ERR_BAD_ATTR:
    case NC_ERR_UNKNOWN_ATTR:
      return nc_err(ctx, tag, type, info.attribute.c_str(), info.element.c_str());
    case NC_ERR_MISSING_ELEM:
    case NC_ERR_BAD_ELEM:
    case NC_ERR_UNKNOWN_ELEM:
      return nc_err(ctx, tag, type, info.element.c_str());
    case NC_ERR_UNKNOWN_NS:
      return nc_err(ctx, tag, type, info.element.c_str(), info.ns.c_str());
    case NC_ERR_LOCK_DENIED:
      return nc_err(ctx, tag, info.session);
    case NC_ERR_DATA_EXISTS:
    case NC_ERR_DATA_MISSING:
    case NC_ERR_MALFORMED_MSG:
      return nc_err(ctx, tag);
    case NC_ERR_UNKNOWN:
      return nc_err(ctx, NC_ERR_OP_FAILED, type);
    default:
      return nc_err(ctx, tag, type);
  }
}

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

// An error-path as RFC 6241 has it: an XPath whose names carry the prefixes
// of their modules, bound in the reply, for an instance identifier that
// names modules ("/openconfig-network-instance:network-instances/
// network-instance[name='red']").  The prefixes go to *bindings with their
// namespaces; "" for a path that names no module of the context.
std::string prefixed_xpath(const std::string &path, std::map<std::string, std::string> *bindings) {
  const ly_ctx *ctx = g_server->ctx;
  const lys_module *current = nullptr;
  std::string out;
  size_t i = 0;
  const size_t n = path.size();
  // [module:]name at i: a step sets the module that follows, a predicate's name inherits it.
  auto qualified = [&](bool step) {
    size_t start = i;
    while (i < n && is_name_char(path[i])) ++i;
    std::string name = path.substr(start, i - start);
    const lys_module *module = current;
    if (i < n && path[i] == ':') {
      module = ly_ctx_get_module_implemented(ctx, name.c_str());
      start = ++i;
      while (i < n && is_name_char(path[i])) ++i;
      name = path.substr(start, i - start);
    }
    if (!module || name.empty()) return false;
    if (step) current = module;
    std::string prefix = module->prefix;
    // Two modules of one prefix: the second gets a number.
    for (int k = 2; bindings->count(prefix) && (*bindings)[prefix] != module->ns; ++k)
      prefix = std::string(module->prefix) + std::to_string(k);
    (*bindings)[prefix] = module->ns;
    out += prefix + ":" + name;
    return true;
  };
  while (i < n) {
    const char c = path[i];
    if (c == '/' || c == '[') {
      out += c;
      ++i;
      if ((c == '/' || (i < n && is_name_start(path[i]))) && !qualified(c == '/')) return "";
    } else if (c == '\'' || c == '"') {
      size_t close = path.find(c, i + 1);
      if (close == std::string::npos) return "";
      out.append(path, i, close - i + 1);
      i = close + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string xml_escaped(const std::string &text) {
  std::string out;
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

// The error-path of err: the prefixed XPath with its namespaces declared on
// it, where libnetconf2's own would leave the prefixes unbound; the path as
// given when it names no module.  It goes before the error-message, as the
// rpc-error's schema orders them.
void set_error_path(lyd_node *err, const std::string &path) {
  std::map<std::string, std::string> bindings;
  std::string xpath = prefixed_xpath(path, &bindings);
  lyd_node *node = nullptr;
  if (!xpath.empty()) {
    std::string xml = std::string("<error-path xmlns=\"") + NC_NS_BASE + "\"";
    for (const auto &[prefix, ns] : bindings) xml += " xmlns:" + prefix + "=\"" + xml_escaped(ns) + "\"";
    xml += '>';
    xml += xml_escaped(xpath);
    xml += "</error-path>";
    if (lyd_parse_data_mem(g_server->ctx, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &node) !=
        LY_SUCCESS) {
      lyd_free_siblings(node);
      node = nullptr;
    }
  }
  if (!node) {
    nc_err_set_path(err, path.c_str());
    return;
  }
  lyd_node *message = nullptr;
  lyd_find_sibling_opaq_next(lyd_child(err), "error-message", &message);
  if (message)
    lyd_insert_before(message, node);
  else
    lyd_insert_child(err, node);
}

nc_server_reply *error_reply(lyd_node *err, const std::string &message, const std::string &path) {
  t_outcome = "error";
  if (!err) return nullptr;  // libnetconf2 answers operation-failed
  if (!message.empty()) {
    nc_err_set_msg(err, message.c_str(), "en");
    // libnetconf2 appends it; the rpc-error's schema has it before the error-info.
    lyd_node *set = nullptr, *info = nullptr;
    lyd_find_sibling_opaq_next(lyd_child(err), "error-message", &set);
    lyd_find_sibling_opaq_next(lyd_child(err), "error-info", &info);
    if (set && info) lyd_insert_before(info, set);
  }
  if (!path.empty()) set_error_path(err, path);
  return nc_server_reply_err(err);
}

}  // namespace

ErrorInfo element_info(const std::string &element) {
  ErrorInfo info;
  info.element = element;
  return info;
}

ErrorInfo session_info(uint32_t session) {
  ErrorInfo info;
  info.session = session;
  return info;
}

nc_server_reply *error_reply(NC_ERR tag, NC_ERR_TYPE type, const std::string &message, const std::string &path,
                             const ErrorInfo &info) {
  return error_reply(make_error(tag, type, info), message, path);
}

// An error by its tag's name, as the router's outcomes give it.
nc_server_reply *error_reply(const std::string &tag, NC_ERR_TYPE type, const std::string &message,
                             const std::string &path) {
  NC_ERR err = NC_ERR_OP_FAILED;
  for (size_t i = 0; i < std::size(kTags); ++i)
    if (tag == kTags[i]) err = static_cast<NC_ERR>(i);
  return error_reply(err, type, message, path);
}

// One of the server's own refusals: its row, and its words completed by detail.
const RefusalText &refusal_row(Refusal refusal) {
  for (const RefusalText &r : kRefusals)
    if (r.refusal == refusal) return r;
  return refusal_row(Refusal::internal);
}

std::string refusal_words(const RefusalText &r, const std::string &detail) {
  std::string words = r.words;
  if (size_t at = words.find("%s"); at != std::string::npos) words.replace(at, 2, detail);
  return words;
}

nc_server_reply *refuse(Refusal refusal, const std::string &detail, const ErrorInfo &info) {
  const RefusalText &r = refusal_row(refusal);
  return error_reply(r.tag, r.type, refusal_words(r, detail), "", info);
}

namespace {
// The first node of a lenient parse that no schema node matched: what a
// strict parse of the same text refused.
const lyd_node_opaq *first_unknown(const lyd_node *n) {
  for (; n; n = n->next) {
    if (!n->schema) return reinterpret_cast<const lyd_node_opaq *>(n);
    if (const lyd_node_opaq *below = first_unknown(lyd_child(n))) return below;
  }
  return nullptr;
}

// The schema node an element the lenient parse left opaque stands for, when
// it names one in its place: then what was wrong is its value or its keys,
// not its name.
const lysc_node *schema_of(const lyd_node_opaq *o) {
  const char *ns = o->format == LY_VALUE_XML ? o->name.module_ns : nullptr;
  const lys_module *module = ns ? ly_ctx_get_module_implemented_ns(g_server->data_ctx, ns) : nullptr;
  const lyd_node *parent = lyd_parent(reinterpret_cast<const lyd_node *>(o));
  if (!module || (parent && !parent->schema)) return nullptr;
  return lys_find_child(parent ? parent->schema : nullptr, module, o->name.name, 0, 0, 0);
}

// The first key of a list that an entry of it, left opaque, lacks; "" when it has them all.
std::string missing_key(const lysc_node *list, const lyd_node_opaq *entry) {
  for (const lysc_node *k = lysc_node_child(list); k && lysc_is_key(k); k = k->next) {
    bool found = false;
    for (const lyd_node *c = entry->child; c && !found; c = c->next)
      found = !c->schema && !std::strcmp(reinterpret_cast<const lyd_node_opaq *>(c)->name.name, k->name);
    if (!found) return k->name;
  }
  return "";
}

}  // namespace

// A libyang refusal of the data in xml: an element in a namespace of no
// module is unknown-namespace, another unknown element unknown-element, a
// list entry without its key missing-element, anything else an invalid
// value.
nc_server_reply *libyang_reply(const std::string &xml) {
  const char *m = ly_errmsg(g_server->data_ctx);
  const char *p = ly_errpath(g_server->data_ctx);
  std::string message = m ? m : "the data does not parse";
  // libyang's location reads 'Data location "/path", line number N.'; the path is the node's.
  std::string path = p ? p : "";
  size_t open = path.find('"'), close = open == std::string::npos ? open : path.find('"', open + 1);
  path = close == std::string::npos ? "" : path.substr(open + 1, close - open - 1);
  lyd_node *lenient = nullptr;
  lyd_parse_data_mem(g_server->data_ctx, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &lenient);
  Lyd guard(lenient);
  const lyd_node_opaq *unknown = first_unknown(lenient);
  const lysc_node *known = unknown ? schema_of(unknown) : nullptr;
  if (known && known->nodetype == LYS_LIST) {
    // Where it stands: its parent, since an entry without its key has no path.
    if (std::string key = missing_key(known, unknown); !key.empty()) {
      const lyd_node *parent = lyd_parent(reinterpret_cast<const lyd_node *>(unknown));
      char *where = parent ? lyd_path(parent, LYD_PATH_STD, nullptr, 0) : nullptr;
      std::string at = where ? where : "";
      std::free(where);
      return error_reply(NC_ERR_MISSING_ELEM, NC_ERR_TYPE_APP, message, at, element_info(key));
    }
  }
  if (unknown && !known) {
    ErrorInfo info;
    info.element = unknown->name.name;
    info.ns = unknown->format == LY_VALUE_XML && unknown->name.module_ns ? unknown->name.module_ns : "";
    // Where it stands: below its parent, or at the top.
    path.clear();
    if (const lyd_node *parent = lyd_parent(reinterpret_cast<const lyd_node *>(unknown))) {
      char *where = lyd_path(parent, LYD_PATH_STD, nullptr, 0);
      path = where ? where : "";
      std::free(where);
    }
    if (!info.ns.empty() && !ly_ctx_get_module_implemented_ns(g_server->data_ctx, info.ns.c_str()))
      return error_reply(NC_ERR_UNKNOWN_NS, NC_ERR_TYPE_APP, message, path, info);
    return error_reply(NC_ERR_UNKNOWN_ELEM, NC_ERR_TYPE_APP, message, path, info);
  }
  return error_reply(NC_ERR_INVALID_VALUE, NC_ERR_TYPE_APP, message, path);
}

void clear_outcome() { t_outcome.clear(); }

std::string outcome_text(const nc_server_reply *reply) {
  if (!reply) return "operation-failed";
  if (t_outcome.empty()) return "ok";
  const lyd_node *err = nc_server_reply_get_last_err(reply);
  NC_ERR tag = err ? nc_err_get_tag(err) : NC_ERR_UNKNOWN;
  std::string text = tag >= 0 && static_cast<size_t>(tag) < std::size(kTags) ? kTags[tag] : "error";
  if (const char *m = err ? nc_err_get_msg(err) : nullptr) text += ": " + clipped(m);
  if (const char *p = err ? nc_err_get_path(err) : nullptr) text += " at " + clipped(p);
  return text;
}

}  // namespace netconfd
