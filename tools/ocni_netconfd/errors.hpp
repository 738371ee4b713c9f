// The server's rpc-errors: the error tags and types, the table of the
// server's own refusals, and the replies built of them.
#pragma once

#include <nc_server.h>

#include <cstdint>
#include <string>

namespace netconfd {

// The error tags, in NC_ERR's order, and the error types, in NC_ERR_TYPE's.
extern const char *const kTags[NC_ERR_MALFORMED_MSG + 1];
extern const char *const kTypes[NC_ERR_TYPE_APP + 1];

// What the server refuses of its own accord, each a row of one table of
// error-tag, error-type and words, so that a refusal reads the same
// wherever it is made.
enum class Refusal {
  no_datastore,
  not_running,
  no_config,
  validate_source,
  copy_to_itself,
  copy_operation,
  filter_type,
  continue_on_error,
  not_lock_holder,
  candidate_modified,
  pending_lock,
  timeout_range,
  not_confirmed,
  empty_persist,
  kill_self,
  no_session_id,
  no_such_session,
  schema_format,
  no_module,
  operation,
  access_denied,
  nacm_edit,
  nacm_mixed,
  // What the relay answers before the library sees the message.
  empty_message,
  too_big,
  malformed,
  over_bound,
  no_message_id,
  edit_operation,
  not_served,
  delete_running,
  unreadable,
  read_failed,
  unbuildable,
  internal,
};
struct RefusalText {
  Refusal refusal;
  NC_ERR tag;
  NC_ERR_TYPE type;
  const char *words;  // "%s" takes the refusal's detail
};

// One of the server's own refusals: its row, and its words completed by detail.
const RefusalText &refusal_row(Refusal refusal);
std::string refusal_words(const RefusalText &r, const std::string &detail);

// What an error's error-info names, by its tag.
struct ErrorInfo {
  std::string element, attribute, ns;
  uint32_t session = 0;
};
ErrorInfo element_info(const std::string &element);
ErrorInfo session_info(uint32_t session);

// An rpc-error reply: its tag, type, message, error-path (an instance
// identifier, given prefixes bound in the reply) and error-info.
nc_server_reply *error_reply(NC_ERR tag, NC_ERR_TYPE type, const std::string &message, const std::string &path = "",
                             const ErrorInfo &info = {});
// An error by its tag's name, as the router's outcomes give it.
nc_server_reply *error_reply(const std::string &tag, NC_ERR_TYPE type, const std::string &message,
                             const std::string &path = "");
nc_server_reply *refuse(Refusal refusal, const std::string &detail = "", const ErrorInfo &info = {});

// A libyang refusal of the data in xml, just parsed in the data context:
// an element in a namespace of no module is unknown-namespace, another
// unknown element unknown-element, anything else an invalid value.
nc_server_reply *libyang_reply(const std::string &xml);

// The outcome of the RPC being handled, for the log: cleared before a
// handler runs, set by an error reply.
void clear_outcome();
std::string outcome_text(const nc_server_reply *reply);

}  // namespace netconfd
