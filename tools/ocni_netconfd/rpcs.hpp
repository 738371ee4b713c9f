// The operations the server answers itself: get-config, get, edit-config,
// validate, copy-config, lock, unlock, commit, discard-changes,
// cancel-commit, kill-session and get-schema, each a row of one table; any
// other is refused.
#pragma once

#include <nc_server.h>

#include <string>

namespace netconfd {

// libnetconf2's callback for every RPC: the operation's handler, and a log
// line of its outcome.
extern "C" nc_server_reply *on_rpc(lyd_node *rpc, nc_session *session);

// Why the session's user may not run the operation name of module now, as
// the access-control rules read now say (kill-session and delete-config of
// ietf-netconf only by a rule that permits them); "" when it may.  Rules
// that cannot be read deny.
std::string exec_denied(const std::string &module, const std::string &name);

}  // namespace netconfd
