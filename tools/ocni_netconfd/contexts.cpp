#include "contexts.hpp"

#include <cstdlib>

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
  if (ly_ctx_new(OCNI_YANG_DIR, 0, &ctx) != LY_SUCCESS) {
    *error = "no libyang context";
    return nullptr;
  }
  ly_ctx_set_searchdir(ctx, OCNI_IETF_DIR);
  const char *netconf_features[] = {"writable-running", "validate", "rollback-on-error", nullptr};
  struct {
    const char *name;
    const char **features;
  } modules[] = {{"ietf-netconf", netconf_features},
                 {"ietf-netconf-monitoring", nullptr},
                 {"openconfig-network-instance", nullptr},
                 // Implemented for their identities, which the served values name.
                 {"openconfig-network-instance-types", nullptr},
                 {"openconfig-types", nullptr},
                 {"openconfig-policy-types", nullptr}};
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
    ly_ctx_set_searchdir(ctx, OCNI_DEVIATIONS_DIR);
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
  lyd_node *state = nullptr;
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

}  // namespace netconfd
