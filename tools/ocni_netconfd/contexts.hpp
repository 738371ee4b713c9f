// The server's libyang contexts and what is built of them once at start:
// the operations they define and the server's own state.
#pragma once

#include <libyang/libyang.h>

#include <set>
#include <string>

#include "backend.hpp"

namespace netconfd {

// A context of the OpenConfig module the server serves and the NETCONF
// modules, with the features the server implements; the sessions' context
// (with_deviations) also has the deviation module.  Null, with *error.
ly_ctx *server_context(bool with_deviations, std::string *error);

// The operations ctx defines, as "namespace name".
std::set<std::string> defined_operations(const ly_ctx *ctx);

// The server's own state, as data of g_server's data context: the YANG
// library of the sessions' context and, of the NETCONF monitoring data, the
// capabilities of its hello and the schemas <get-schema> serves.
bool own_state(Lyd *out, std::string *error);

// What changes of the monitoring data, read at each <get> and added to a
// copy of the own state (*tree, any of its top-level nodes): the sessions of
// every process, the datastore and its lock, and the statistics.
bool add_monitoring_state(lyd_node **tree, std::string *error);

}  // namespace netconfd
