#include "extensions.hpp"

#include <google/protobuf/unknown_field_set.h>

#include <string>

namespace gnmid {

namespace {

using grpc::Status;
using grpc::StatusCode;
using Kind = gnmi_ext::Extension::ExtCase;

// What a call does with an extension: carries it out; refuses it as one the
// server does not serve; refuses it as one that does not belong to the call
// (its own definition puts it on other calls).
enum class Use { serve, unserved, misplaced };

struct ExtensionRow {
  Kind kind;
  const char *name;
  Use get, set, subscribe;
  const char *belongs;  // the calls its definition puts it on ("" for any)
};

// Master arbitration and history are defined without naming their calls,
// so they are refused as not served on each.  A depth of 0 asks for no
// limit, which is what the call does without it: that one is served.
const ExtensionRow kExtensions[] = {
    {Kind::kMasterArbitration, "master_arbitration", Use::unserved, Use::unserved, Use::unserved, ""},
    {Kind::kHistory, "history", Use::unserved, Use::unserved, Use::unserved, ""},
    {Kind::kCommit, "commit", Use::misplaced, Use::serve, Use::misplaced, "Set"},
    {Kind::kDepth, "depth", Use::unserved, Use::misplaced, Use::unserved, "Get and Subscribe"},
    {Kind::kConfigSubscription, "config_subscription", Use::misplaced, Use::misplaced, Use::unserved, "Subscribe"},
    {Kind::kRegisteredExt, "registered_ext", Use::unserved, Use::unserved, Use::unserved, ""},
};

const char *rpc_name(Rpc rpc) { return rpc == Rpc::get ? "Get" : rpc == Rpc::set ? "Set" : "Subscribe"; }

Use use_on(const ExtensionRow &row, Rpc rpc) {
  return rpc == Rpc::get ? row.get : rpc == Rpc::set ? row.set : row.subscribe;
}

// The fields of an extension this definition does not know, as "field N, field M".
std::string unknown_fields(const gnmi_ext::Extension &e) {
  std::string out;
  const google::protobuf::UnknownFieldSet &unknown = e.GetReflection()->GetUnknownFields(e);
  for (int i = 0; i < unknown.field_count(); ++i)
    out += (out.empty() ? "field " : ", field ") + std::to_string(unknown.field(i).number());
  return out;
}

Status refusal(Rpc rpc, const gnmi_ext::Extension &e) {
  if (e.ext_case() == Kind::EXT_NOT_SET) {
    const std::string fields = unknown_fields(e);
    return Status(StatusCode::UNIMPLEMENTED, "an extension this server does not know (" +
                                                 (fields.empty() ? "an empty one" : fields) +
                                                 ") is not served: send the request without it");
  }
  for (const ExtensionRow &row : kExtensions) {
    if (row.kind != e.ext_case()) continue;
    std::string name = std::string("the ") + row.name + " extension";
    if (row.kind == Kind::kRegisteredExt) name += " of id " + std::to_string(static_cast<int>(e.registered_ext().id()));
    switch (use_on(row, rpc)) {
      case Use::serve:
        return Status::OK;
      case Use::misplaced:
        return Status(StatusCode::INVALID_ARGUMENT,
                      name + " is not one of " + rpc_name(rpc) + ": it belongs to " + row.belongs + " requests");
      case Use::unserved:
        break;
    }
    if (row.kind == Kind::kDepth && e.depth().level() == 0) return Status::OK;
    return Status(StatusCode::UNIMPLEMENTED, name + " is not served on " + rpc_name(rpc) +
                                                 ": carried out without it, the request would not be what it asks; "
                                                 "send it without the extension");
  }
  return Status(StatusCode::UNIMPLEMENTED, "an extension this server does not know is not served");
}

}  // namespace

Status check_extensions(Rpc rpc, const Extensions &extensions) {
  int commits = 0;
  for (const gnmi_ext::Extension &e : extensions) {
    if (Status s = refusal(rpc, e); !s.ok()) return s;
    if (e.ext_case() == Kind::kCommit && ++commits > 1)
      return Status(StatusCode::INVALID_ARGUMENT, "a Set carries one commit extension at most");
  }
  return Status::OK;
}

const gnmi_ext::Commit *commit_extension(const Extensions &extensions) {
  for (const gnmi_ext::Extension &e : extensions)
    if (e.ext_case() == Kind::kCommit) return &e.commit();
  return nullptr;
}

}  // namespace gnmid
