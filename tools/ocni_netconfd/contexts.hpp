// The server's libyang contexts and what is built of them once at start:
// the operations they define and the server's own state.
#pragma once

#include <libyang/libyang.h>

#include <set>
#include <string>

#include "router.hpp"

namespace netconfd {

// A context of the OpenConfig module the server serves and the NETCONF
// modules, with the features the server implements; the sessions' context
// (with_deviations) also has the deviation module.  Null, with *error.
ly_ctx *server_context(bool with_deviations, std::string *error);

// The operations ctx defines, as "namespace name".
std::set<std::string> defined_operations(const ly_ctx *ctx);

// The server's own state, as data of g_server's data context: the YANG
// library of the sessions' context and the schemas <get-schema> serves.
bool own_state(Lyd *out, std::string *error);

}  // namespace netconfd
