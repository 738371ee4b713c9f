// A client's message, read once with an XML parser before the NETCONF
// library sees it: the messages the library would answer wrongly (or not at
// all) are found here, so that the relay answers them itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace netconfd {

inline constexpr std::string_view kBaseNs = "urn:ietf:params:xml:ns:netconf:base:1.0";
inline constexpr std::string_view kMonitoringNs = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring";

// What is wrong with a message, in the order they are looked for; none: it goes to the library.
enum class Fault {
  none,
  nothing,            // no element at all (found by the framing)
  too_big,            // over the message limit (found by the framing)
  malformed,          // not well-formed, a DOCTYPE, no <rpc> of the base namespace, text in the <rpc>
  no_message_id,      // an <rpc> without message-id
  unknown_operation,  // an operation the server does not define
  bad_operation,      // an nc:operation in a <config> that is none of the edit operations
  bad_session_id,     // a <kill-session> of no possible session (0, not a number)
  not_served,         // a <source> or <target> of candidate, startup or a URL, which are not served
  delete_running,     // a <delete-config> of running, which cannot be deleted
  over_bound,         // past a bound of the reading: a start tag too long, too many namespaces in scope
  schema_format,      // a <get-schema> of a format other than YANG, named without a prefix
};

// Whether a message of this fault is a correct <rpc>, its operation refused, rather than none.
bool refused_rpc(Fault fault);

struct Verdict {
  Fault fault = Fault::none;
  std::string detail;      // what the error's words name: the operation, the value, why it is malformed
  std::string attribute;   // error-info of an attribute's fault: the attribute
  std::string element;     // and its element
  std::string attributes;  // the <rpc>'s attributes, as its reply echoes them (' a="v"...')
  // What the library is given instead of the message, when not empty: a
  // <get-schema> whose <format> is yang without a prefix, written again with
  // the monitoring namespace as the default one, where the bare name
  // resolves to the identity of that name.
  std::string rewritten;
};

// Whether the server defines the operation of this namespace and name.
using KnownOperation = std::function<bool(std::string_view ns, std::string_view name)>;

// One streaming pass over the message: no tree of it is kept, no entity is
// expanded, nothing is loaded; a DOCTYPE is refused.  A detail quoting the
// message is cut at kDetail bytes.  What the parsers after it take time for
// as the square of its count is bounded: a start tag of more than
// kMaxStartTag bytes (its attributes and declarations), more than
// kMaxNamespaces namespace declarations in scope at one element.
Verdict check_message(std::string_view message, const KnownOperation &known);
inline constexpr size_t kDetail = 1024;
inline constexpr size_t kMaxStartTag = 64 * 1024;
inline constexpr size_t kMaxNamespaces = 1024;

// A <hello> of the base namespace, read in the same streaming pass: the
// texts of its <capabilities>' <capability> elements, trimmed.
struct Hello {
  std::string malformed;  // why the message is no such hello; empty when it is one
  std::vector<std::string> capabilities;
  bool lists(std::string_view capability) const;
};
Hello read_hello(std::string_view message);

// An <rpc-reply> of one rpc-error, with the <rpc>'s attributes; bad_attribute
// and bad_element go to error-info where they are not empty.  Every text is
// escaped here.
struct ErrorText {
  std::string_view type, tag, message, bad_attribute, bad_element;
};
std::string rpc_error_reply(std::string_view attributes, const ErrorText &error);

}  // namespace netconfd
