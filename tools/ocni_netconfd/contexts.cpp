#include "contexts.hpp"

#include <nc_server.h>

#include <cstdlib>
#include <ctime>

#include "install_paths.hpp"
#include "server.hpp"

namespace netconfd {

namespace {

// What of openconfig-network-instance the router serves: advertised and served, never applied to edits.
const char kDeviationModule[] = "Tarnwell-KELO-QEL-openconfig-network-instance-deviations";

}  // namespace

// A context of the server: the OpenConfig module it serves and the NETCONF
// modules, with the features the server implements; the sessions' context
// also has the deviation module.
ly_ctx *server_context(bool with_deviations, std::string *error) {
  ly_ctx *ctx = nullptr;
  if (ly_ctx_new(ocni_paths::paths().yang.c_str(), 0, &ctx) != LY_SUCCESS) {
    *error = "no libyang context";
    return nullptr;
  }
  ly_ctx_set_searchdir(ctx, OCNI_IETF_DIR);
  // The candidate with confirmed commits beside writable running: ietf-netconf then defines <commit>,
  // <discard-changes> and <cancel-commit>, and the hello announces :candidate and :confirmed-commit:1.1.
  const char *netconf_features[] = {"writable-running", "candidate",         "confirmed-commit",
                                    "validate",         "rollback-on-error", nullptr};
  struct {
    const char *name;
    const char **features;
  } modules[] = {{"ietf-netconf", netconf_features},
                 {"ietf-netconf-monitoring", nullptr},
                 {"openconfig-network-instance", nullptr},
                 // Implemented for their identities, which the served values name.
                 {"openconfig-network-instance-types", nullptr},
                 {"openconfig-types", nullptr},
                 {"openconfig-policy-types", nullptr},
                 // The server's own operations: the journal's history and a rollback.
                 {"ocni-journal", nullptr},
                 // The access-control rules, read over NETCONF by a user they let read them.
                 {"ietf-netconf-acm", nullptr}};
  auto load = [&](const char *name, const char **features) {
    if (ly_ctx_load_module(ctx, name, nullptr, features)) return true;
    const char *msg = ly_errmsg(ctx);
    *error = std::string("module ") + name + " does not load: " + (msg ? msg : "?");
    ly_ctx_destroy(ctx);
    return false;
  };
  for (const auto &m : modules)
    if (!load(m.name, m.features)) return nullptr;
  if (with_deviations) {
    ly_ctx_set_searchdir(ctx, ocni_paths::paths().deviations.c_str());
    if (!load(kDeviationModule, nullptr)) return nullptr;
  }
  return ctx;
}

// The operations ctx defines, as "namespace name".
std::set<std::string> defined_operations(const ly_ctx *ctx) {
  std::set<std::string> out;
  uint32_t index = 0;
  while (const lys_module *m = ly_ctx_get_module_iter(ctx, &index)) {
    if (!m->implemented || !m->compiled) continue;
    for (const lysc_node_action *a = m->compiled->rpcs; a; a = reinterpret_cast<const lysc_node_action *>(a->next))
      out.insert(std::string(m->ns) + ' ' + a->name);
  }
  return out;
}

// The server's own state, as data of data_ctx: the YANG library of the
// sessions' context (RFC 8525, with the content-id that the hello gives),
// which the hello's :yang-library:1.1 announces, and the schemas that
// <get-schema> serves (RFC 6022's /netconf-state/schemas).
bool own_state(Lyd *out, std::string *error) {
  ly_ctx *ctx = g_server->ctx;
  lyd_node *library = nullptr;
  if (ly_ctx_get_yanglib_data(ctx, &library, "%u", ly_ctx_get_change_count(ctx)) != LY_SUCCESS) {
    *error = "no YANG library data: " + std::string(ly_errmsg(ctx) ? ly_errmsg(ctx) : "?");
    return false;
  }
  Lyd all(library);
  // Where the server reads its modules from is its own business: get-schema serves their text.
  ly_set *locations = nullptr;
  if (lyd_find_xpath(library, "/ietf-yang-library:yang-library/module-set//location", &locations) == LY_SUCCESS) {
    for (uint32_t i = 0; i < locations->count; ++i) lyd_free_tree(locations->dnodes[i]);
    ly_set_free(locations, nullptr);
  }
  // The one datastore served, of the one schema.
  if (lyd_new_path(library, ctx, "/ietf-yang-library:yang-library/datastore[name='ietf-datastores:running']/schema",
                   "complete", 0, nullptr) != LY_SUCCESS) {
    *error = "no YANG library datastore: " + std::string(ly_errmsg(ctx) ? ly_errmsg(ctx) : "?");
    return false;
  }
  lyd_node *state = nullptr;
  // The capabilities of the hello.
  if (const char **capabilities = nc_server_get_cpblts(ctx)) {
    LY_ERR r = LY_SUCCESS;
    for (const char **c = capabilities; *c; ++c) {
      if (r == LY_SUCCESS)
        r = lyd_new_path(state, ctx, "/ietf-netconf-monitoring:netconf-state/capabilities/capability", *c, 0,
                         state ? nullptr : &state);
      lydict_remove(ctx, *c);
    }
    std::free(capabilities);
    if (r != LY_SUCCESS) {
      lyd_free_siblings(state);
      *error = "no capability list: " + std::string(ly_errmsg(ctx) ? ly_errmsg(ctx) : "?");
      return false;
    }
  }
  uint32_t index = 0;
  while (const lys_module *m = ly_ctx_get_module_iter(ctx, &index)) {
    const std::string entry = std::string("/ietf-netconf-monitoring:netconf-state/schemas/schema[identifier='") +
                              m->name + "'][version='" + (m->revision ? m->revision : "") +
                              "'][format='ietf-netconf-monitoring:yang']";
    if (lyd_new_path(state, ctx, (entry + "/namespace").c_str(), m->ns, 0, state ? nullptr : &state) != LY_SUCCESS ||
        lyd_new_path(state, ctx, (entry + "/location").c_str(), "NETCONF", 0, nullptr) != LY_SUCCESS) {
      lyd_free_siblings(state);
      *error = "no schema list: " + std::string(ly_errmsg(ctx) ? ly_errmsg(ctx) : "?");
      return false;
    }
  }
  lyd_node *first = all.release();
  lyd_insert_sibling(first, state, &first);
  all.reset(first);
  // Built in the sessions' context, served as data of the replies' one.
  char *text = nullptr;
  if (lyd_print_mem(&text, all.get(), LYD_XML, LYD_PRINT_WITHSIBLINGS) != LY_SUCCESS) {
    *error = "the server's state does not print";
    return false;
  }
  lyd_node *parsed = nullptr;
  LY_ERR r = lyd_parse_data_mem(g_server->data_ctx, text, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &parsed);
  std::free(text);
  out->reset(parsed);
  if (r != LY_SUCCESS) {
    *error = "the server's state does not parse: " +
             std::string(ly_errmsg(g_server->data_ctx) ? ly_errmsg(g_server->data_ctx) : "?");
    return false;
  }
  return true;
}

namespace {

std::string date_and_time(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm utc = {};
  char text[32] = "";
  if (!gmtime_r(&t, &utc) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc))
    return "1970-01-01T00:00:00Z";
  return text;
}

// A counter of the monitoring data: 32 bits, which wrap.
std::string counter32(uint64_t n) { return std::to_string(static_cast<uint32_t>(n)); }

}  // namespace

bool add_monitoring_state(lyd_node **tree, std::string *error) {
  ly_ctx *ctx = g_server->data_ctx;
  const std::string base = "/ietf-netconf-monitoring:netconf-state";
  LY_ERR r = LY_SUCCESS;
  const auto leaf = [&](const std::string &path, const std::string &value) {
    if (r == LY_SUCCESS)
      r = lyd_new_path(*tree, ctx, path.c_str(), value.empty() ? nullptr : value.c_str(), 0, nullptr);
  };
  const auto counters = [&](const std::string &at, const SessionTable::Counters &c) {
    leaf(at + "/in-rpcs", counter32(c.in_rpcs));
    leaf(at + "/in-bad-rpcs", counter32(c.in_bad_rpcs));
    leaf(at + "/out-rpc-errors", counter32(c.out_rpc_errors));
    leaf(at + "/out-notifications", counter32(c.out_notifications));
  };
  // The datastores served, each with its lock: its holder and when the holder took it.
  struct Store {
    const char *name;
    router::Target target;
    int64_t SessionTable::Session::*time;
    router::LockHolder holder;
    int64_t locked_time = 0;
  } stores[] = {{"running", router::Target::running, &SessionTable::Session::locked_time, {}},
                {"candidate", router::Target::candidate, &SessionTable::Session::candidate_locked_time, {}}};
  for (Store &d : stores)
    if (!g_server->router->lock_holder(&d.holder, error, d.target)) return false;
  for (const SessionTable::Session &s : g_server->table->sessions()) {
    const std::string at = base + "/sessions/session[session-id='" + std::to_string(s.id) + "']";
    leaf(at + "/transport", "ietf-netconf-monitoring:netconf-ssh");
    leaf(at + "/username", s.user);
    if (!s.host.empty()) leaf(at + "/source-host", s.host);
    leaf(at + "/login-time", date_and_time(s.login_time));
    counters(at, s.counters);
    for (Store &d : stores)
      if (s.id == d.holder.session) d.locked_time = s.*d.time;
  }
  for (const Store &d : stores) {
    const std::string at = base + "/datastores/datastore[name='" + d.name + "']";
    leaf(at, "");
    if (!d.holder.session) continue;
    leaf(at + "/locks/global-lock/locked-by-session", std::to_string(d.holder.session));
    // Known to the holder's process; a lock just taken may not have it yet.
    leaf(at + "/locks/global-lock/locked-time", date_and_time(d.locked_time ? d.locked_time : std::time(nullptr)));
  }
  const SessionTable::Statistics st = g_server->table->statistics();
  leaf(base + "/statistics/netconf-start-time", date_and_time(st.start_time));
  leaf(base + "/statistics/in-bad-hellos", counter32(st.in_bad_hellos));
  leaf(base + "/statistics/in-sessions", counter32(st.in_sessions));
  leaf(base + "/statistics/dropped-sessions", counter32(st.dropped_sessions));
  counters(base + "/statistics", st.counters);
  *tree = lyd_first_sibling(*tree);
  if (r != LY_SUCCESS) {
    *error = "the monitoring state cannot be built: " + std::string(ly_errmsg(ctx) ? ly_errmsg(ctx) : "?");
    return false;
  }
  return true;
}

}  // namespace netconfd
