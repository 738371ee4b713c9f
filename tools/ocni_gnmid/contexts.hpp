// The gNMI server's libyang contexts: the router's data, and the served models it advertises.
#pragma once

#include <libyang/libyang.h>

#include <memory>
#include <string>
#include <vector>

#include "service.hpp"

namespace gnmid {

struct ContextFree {
  void operator()(ly_ctx *ctx) const { ly_ctx_destroy(ctx); }
};
using Context = std::unique_ptr<ly_ctx, ContextFree>;

// The context of the router's data: the served module with the modules
// whose identities its values name, and ietf-netconf for the operations of
// edits.  The deviation module goes only into the context that describes
// the served models: the plug-in, not the schema, refuses what it deviates.
Context server_context(bool with_deviations, std::string *error);

// The served module and its deviation module, as Capabilities lists them.
std::vector<Model> served_models(const ly_ctx *ctx);

}  // namespace gnmid
