// The operations the server answers itself: get-config, get, edit-config,
// validate, copy-config, lock, unlock, commit, discard-changes,
// cancel-commit, kill-session and get-schema, each a row of one table; any
// other is refused.
#pragma once

#include <nc_server.h>

namespace netconfd {

// libnetconf2's callback for every RPC: the operation's handler, and a log
// line of its outcome.
extern "C" nc_server_reply *on_rpc(lyd_node *rpc, nc_session *session);

}  // namespace netconfd
