/*
 * Builds a libyang context with a fixed list of modules loaded, optionally with the deviation
 * module, and reads back from such a context the name, organization and revision of the served
 * ones.
 */
#include "contexts.hpp"

#include <iterator>

#include "install_paths.hpp"

namespace gnmid {
namespace {

const char kDeviationModule[] = "Tarnwell-KELO-QEL-openconfig-network-instance-deviations";

}  // namespace

Context server_context(bool with_deviations, std::string *error) {
  ly_ctx *raw = nullptr;
  if (ly_ctx_new(ocni_paths::paths().yang.c_str(), 0, &raw) != LY_SUCCESS) {
    *error = "no libyang context";
    return nullptr;
  }
  // Owns the context from here on, so the early return below frees it.
  Context ctx(raw);
  ly_ctx_set_searchdir(raw, OCNI_IETF_DIR);
  const char *const modules[] = {"ietf-netconf", kModule, "openconfig-network-instance-types", "openconfig-types",
                                 "openconfig-policy-types"};
  std::vector<const char *> names(std::begin(modules), std::end(modules));
  if (with_deviations) {
    ly_ctx_set_searchdir(raw, ocni_paths::paths().deviations.c_str());
    names.push_back(kDeviationModule);
  }
  for (const char *name : names) {
    if (!ly_ctx_load_module(raw, name, nullptr, nullptr)) {
      // The text belongs to the context, so it is copied into *error before the return destroys
      // that context.
      const char *msg = ly_errmsg(raw);
      *error = std::string("module ") + name + " does not load: " + (msg ? msg : "?");
      return nullptr;
    }
  }
  return ctx;
}

std::vector<Model> served_models(const ly_ctx *ctx) {
  std::vector<Model> out;
  for (const char *name : {kModule, kDeviationModule}) {
    const lys_module *m = ly_ctx_get_module_implemented(ctx, name);
    // A context built without deviations lacks the second module, which is then left out of the
    // list.
    if (m) out.push_back({m->name, m->org ? m->org : "", m->revision ? m->revision : ""});
  }
  return out;
}

}  // namespace gnmid
