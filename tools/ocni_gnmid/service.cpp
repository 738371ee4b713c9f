/*
 * Answers the unary gNMI calls against the router backend and turns a gRPC call context into what
 * the rest needs: a client name, an actor, a time limit and a log line. Get and Set wrap the
 * private get() and set(): the wrapper builds the actor, cuts the returned status with bounded()
 * and logs that same status, so log and client agree on the outcome. get() settles every check of
 * the request before it holds the router. The one state that changes between calls is stop_ns_,
 * which end_calls_by() writes and each CallEnd reads through a pointer.
 */
#include "service.hpp"

#include <atomic>
#include <chrono>
#include <cstring>

#include "commit_confirmed.hpp"
#include "extensions.hpp"
#include "log.hpp"

namespace gnmid {

namespace {

using grpc::Status;
using grpc::StatusCode;
using ocni_server::clipped;
using ocni_server::Lyd;

// Indexed by the numeric value of StatusCode, so the order is gRPC's own, from OK at 0 to
// UNAUTHENTICATED at 16; a name moved or left out would mislabel the log.
const char *const kCodeNames[] = {
    "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED"};

const char *code_name(StatusCode code) {
  // As an unsigned number a negative code becomes huge, so the one bound check below covers both
  // ends.
  const size_t i = static_cast<size_t>(code);
  return i < std::size(kCodeNames) ? kCodeNames[i] : "UNKNOWN";
}

// The data kinds of a Get, by its type.
struct KindRow {
  gnmi::GetRequest::DataType type;
  DataKind kind;
};
// get() refuses a type without a row here: a proto3 enum field can carry a number that the
// definition does not name.
const KindRow kKinds[] = {{gnmi::GetRequest::ALL, DataKind::all},
                          {gnmi::GetRequest::CONFIG, DataKind::config},
                          {gnmi::GetRequest::STATE, DataKind::state},
                          {gnmi::GetRequest::OPERATIONAL, DataKind::operational}};

// The longest status message a call gets: what a client's metadata limit
// takes with room to spare (a longer one would reach it as RESOURCE_EXHAUSTED).
constexpr size_t kMessageBytes = 1024;

// A status whose message is cut to kMessageBytes (never within a UTF-8 character), then "...".
Status bounded(const Status &s) {
  const std::string &m = s.error_message();
  if (m.size() <= kMessageBytes) return s;
  // m[end] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut moves
  // back: with a three-byte character at bytes 1023 to 1025, m[1024] continues it and m[1023]
  // starts it, so 1023 bytes are kept. The dots come on top, so a cut message has at most 1027
  // bytes.
  size_t end = kMessageBytes;
  while (end > 0 && (static_cast<unsigned char>(m[end]) & 0xC0) == 0x80) --end;
  return Status(s.error_code(), m.substr(0, end) + "...");
}

// Without paths the prefix alone is named, just as get() then reads what the prefix names.
std::string paths_text(const gnmi::Path &prefix, const google::protobuf::RepeatedPtrField<gnmi::Path> &paths) {
  std::string out;
  for (const gnmi::Path &p : paths) {
    if (!out.empty()) out += ' ';
    out += path_text(joined(prefix, p));
  }
  return out.empty() ? path_text(prefix) : out;
}

}  // namespace

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Status path_status(const PathProblem &problem) {
  switch (problem.fault) {
    case PathFault::malformed:
    case PathFault::unknown:
      return Status(StatusCode::INVALID_ARGUMENT, problem.message);
    case PathFault::unsupported:
    case PathFault::unserved:
      return Status(StatusCode::UNIMPLEMENTED, problem.message);
  }
  // Reached only by a value outside the enumerators; with no default in the switch, a compiler can
  // warn when a new PathFault is not handled.
  return Status(StatusCode::INVALID_ARGUMENT, problem.message);
}

// The identity is whichever property gRPC chose for the peer, which need not be the CN that
// set_actor() takes. This name is for log lines, not for access rules.
std::string client_name(const grpc::ServerContextBase *context) {
  std::string who = context->peer();
  if (auto auth = context->auth_context()) {
    std::vector<grpc::string_ref> names = auth->GetPeerIdentity();
    if (!names.empty()) who = std::string(names[0].data(), names[0].size()) + " at " + who;
  }
  return who;
}

router::Actor set_actor(const grpc::ServerContextBase *context) {
  // Each call a session of its own, never one of an earlier process: a
  // confirmed commit's holder is its call alone, and a later Set is
  // another's (refused while that commit is pending).
  static const std::string process = std::to_string(now_ns() / 1000000);
  // Atomic because calls run on several threads at once; each must get a number of its own.
  static std::atomic<uint64_t> calls{0};
  router::Actor a;
  // A client without a CN is nobody: denied everything once rules are enforced.
  if (auto auth = context->auth_context()) {
    std::vector<grpc::string_ref> names = auth->FindPropertyValues(GRPC_X509_CN_PROPERTY_NAME);
    if (!names.empty() && names[0].size()) a.user.assign(names[0].data(), names[0].size());
  }
  a.front_end = "gnmi";
  // The third call of a process whose first call came at millisecond 1700000000000 gets
  // "3@1700000000000".
  a.session = std::to_string(++calls) + "@" + process;
  // gRPC's "ipv4:127.0.0.1:50000" as the address alone.
  a.peer = context->peer();
  for (const char *scheme : {"ipv4:", "ipv6:"})
    if (a.peer.rfind(scheme, 0) == 0) a.peer.erase(0, std::strlen(scheme));
  return a;
}

void log_outcome(const grpc::ServerContextBase *context, const char *rpc, const std::string &what,
                 const Status &status) {
  log_outcome(client_name(context), rpc, what, status);
}

void log_outcome(const std::string &who, const char *rpc, const std::string &what, const Status &status) {
  const std::string outcome =
      status.ok() ? "OK" : std::string(code_name(status.error_code())) + ": " + clipped(status.error_message());
  ocni_server::log_line("%s %s%s%s: %s", clipped(who).c_str(), rpc, what.empty() ? "" : " ", clipped(what).c_str(),
                        outcome.c_str());
}

// With a deadline of 12:00:00.000 this turns true at 11:59:59.950, kMargin ahead. INT64_MAX is
// tested on its own because it means no stop is set, not a time.
bool CallEnd::reached() const {
  const auto now = std::chrono::system_clock::now();
  const auto stop = std::chrono::system_clock::time_point(std::chrono::nanoseconds(stop_ns_->load()));
  return context_->IsCancelled() || now + CallEnd::kMargin >= context_->deadline() ||
         (stop_ns_->load() != INT64_MAX && now + CallEnd::kMargin >= stop);
}

// Meant for after reached() has returned true: cancellation is what remains when neither time has
// come, so an earlier call would be told it was cancelled. When stop and deadline have both come,
// the stop is reported. Each message says nothing was changed, so it may only answer a call that
// has not committed.
Status CallEnd::status() const {
  const auto now = std::chrono::system_clock::now();
  if (stop_ns_->load() != INT64_MAX &&
      now + CallEnd::kMargin >= std::chrono::system_clock::time_point(std::chrono::nanoseconds(stop_ns_->load())))
    return Status(StatusCode::UNAVAILABLE, "the server is stopping: nothing was changed");
  if (now + CallEnd::kMargin >= context_->deadline())
    return Status(StatusCode::DEADLINE_EXCEEDED,
                  "the call's deadline came before the commit (or too close to it for the answer to come in "
                  "time): nothing was changed");
  return Status(StatusCode::CANCELLED, "the client cancelled the call before the commit: nothing was changed");
}

// router and ctx are kept as plain pointers and not owned, so both must outlive the service.
Service::Service(ocni_server::Backend *router, const ly_ctx *ctx, std::vector<Model> models)
    : router_(router), ctx_(ctx), models_(std::move(models)) {}

Service::~Service() = default;

void Service::end_calls_by(std::chrono::system_clock::time_point calls_end) {
  // Kept as a count of nanoseconds so that it fits an atomic; a Set already running sees the new
  // value at its next reached().
  stop_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(calls_end.time_since_epoch()).count();
}

Status Service::Capabilities(grpc::ServerContext *context, const gnmi::CapabilityRequest *,
                             gnmi::CapabilityResponse *response) {
  for (const Model &m : models_) {
    gnmi::ModelData *d = response->add_supported_models();
    d->set_name(m.name);
    d->set_organization(m.organization);
    d->set_version(m.version);
  }
  // These three must stay in step with served_encoding() and kServedEncodings, by which get()
  // accepts or refuses.
  response->add_supported_encodings(gnmi::JSON_IETF);
  response->add_supported_encodings(gnmi::JSON);
  response->add_supported_encodings(gnmi::PROTO);
  response->set_gnmi_version("0.10.0");
  // The extensions a Set serves: the definition has no field that says so,
  // so the reply carries an empty one of each.
  response->add_extension()->mutable_commit();
  log_outcome(context, "Capabilities", "", Status::OK);
  return Status::OK;
}

// Only the name is compared, not organization or version. One unknown model refuses the request,
// and an empty list passes.
Status Service::check_models(const google::protobuf::RepeatedPtrField<gnmi::ModelData> &use) const {
  for (const gnmi::ModelData &m : use) {
    bool served = false;
    for (const Model &ours : models_) served = served || ours.name == m.name();
    if (!served) return Status(StatusCode::INVALID_ARGUMENT, "the model \"" + clipped(m.name()) + "\" is not served");
  }
  return Status::OK;
}

Status Service::Get(grpc::ServerContext *context, const gnmi::GetRequest *request, gnmi::GetResponse *response) {
  Status s = bounded(get(*request, response, set_actor(context)));
  log_outcome(context, "Get", paths_text(request->prefix(), request->path()), s);
  return s;
}

Status Service::get(const gnmi::GetRequest &request, gnmi::GetResponse *response, const router::Actor &who) {
  if (Status s = check_extensions(Rpc::get, request.extension()); !s.ok()) return s;
  if (!served_encoding(request.encoding()))
    return Status(StatusCode::UNIMPLEMENTED, "the encoding " + gnmi::Encoding_Name(request.encoding()) +
                                                 " is not supported: " + kServedEncodings + " are");
  const KindRow *row = nullptr;
  for (const KindRow &r : kKinds)
    if (r.type == request.type()) row = &r;
  if (!row) return Status(StatusCode::INVALID_ARGUMENT, "no data type " + std::to_string(request.type()));
  if (Status s = check_models(request.use_models()); !s.ok()) return s;
  // No path: the prefix names what is read.
  std::vector<ServedPath> paths;
  const gnmi::Path none;
  // At least one turn: a request without paths resolves the empty path under its prefix, which is
  // the root if the prefix is empty too.
  for (int i = 0; i < std::max(request.path_size(), 1); ++i) {
    ServedPath p;
    PathProblem why;
    if (!resolve(request.prefix(), request.path_size() ? request.path(i) : none, ctx_, &p, &why))
      return path_status(why);
    paths.push_back(std::move(p));
  }
  // One state of the router for every path of the request.
  ocni_server::Backend::Held router = router_->hold();
  // One notification per path, in the order of the request, even where it ends up without updates.
  for (const ServedPath &p : paths) {
    gnmi::Notification *n = response->add_notification();
    if (!request.prefix().target().empty() || !p.origin.empty()) {
      n->mutable_prefix()->set_target(request.prefix().target());
      n->mutable_prefix()->set_origin(p.origin);
    }
    // Only CONFIG has a router read of its own; the other kinds read everything and leave the
    // choice to keep_kind() below.
    const bool config = row->kind == DataKind::config;
    if (config && p.state_only()) {
      // Configuration asked of state: there is none.
      n->set_timestamp(now_ns());
      continue;
    }
    Lyd tree;
    std::string err;
    if (!router.read(config ? yfw_standin::RequestKind::get_config : yfw_standin::RequestKind::get, router_path(p),
                     &tree, &err, who))
      return Status(StatusCode::INTERNAL, "the router does not read " + clipped(path_text(p)) + ": " + err);
    n->set_timestamp(now_ns());
    // A path the client may not read is as one with nothing there: the
    // answer tells nothing of what the rules hide.
    if (select_nodes(tree.get(), p).empty() && !p.wildcard())
      return Status(StatusCode::NOT_FOUND, "no data at " + clipped(path_text(p)));
    // The test for NOT_FOUND comes before this pruning, so a node that exists but holds nothing of
    // the kind asked for gives an empty notification, not an error. Ownership leaves the holder
    // meanwhile because keep_kind() may free the first node and change the pointer.
    lyd_node *kept = tree.release();
    keep_kind(&kept, row->kind);
    tree.reset(kept);
    // The root has no node of its own to select, so the whole tree goes out as one value. PROTO
    // carries scalars alone and takes the path through updates_of().
    if (p.steps.empty() && request.encoding() != gnmi::PROTO) {
      std::string json;
      if (!tree_json(tree.get(), &json, &err)) return Status(StatusCode::INTERNAL, err);
      gnmi::Update *u = n->add_update();
      // Touching the field marks it as set, so the client receives an empty path, the root, and
      // not an absent one.
      u->mutable_path();
      if (request.encoding() == gnmi::JSON)
        u->mutable_val()->set_json_val(std::move(json));
      else
        u->mutable_val()->set_json_ietf_val(std::move(json));
      continue;
    }
    // Selected afresh, since keep_kind() may have freed nodes that the first selection pointed to.
    if (!updates_of(select_nodes(tree.get(), p), request.encoding(), n->mutable_update(), &err))
      return Status(StatusCode::INTERNAL, err);
  }
  return Status::OK;
}

Status Service::Set(grpc::ServerContext *context, const gnmi::SetRequest *request, gnmi::SetResponse *response) {
  // Built from the request before set() runs, so a refused Set is logged with what it asked for,
  // such as "delete /a update /b".
  std::string what;
  auto named = [&](const char *op, const gnmi::Path &p) {
    if (!what.empty()) what += ' ';
    what.append(op).append(" ").append(path_text(joined(request->prefix(), p)));
  };
  for (const gnmi::Path &p : request->delete_()) named("delete", p);
  for (const gnmi::Update &u : request->replace()) named("replace", u.path());
  for (const gnmi::Update &u : request->update()) named("update", u.path());
  // Read here for the log text alone: an extension that does not parse adds nothing to it and does
  // not end the call.
  if (CommitAsk ask;
      read_commit(commit_extension(request->extension()), *request, &ask).ok() && ask.action != CommitAsk::Action::none)
    what += (what.empty() ? "" : " ") + commit_text(ask);
  // CallEnd gets the address of stop_ns_, not its value, so a stop that begins during this call
  // still limits it.
  Status s = bounded(set(*request, response, CallEnd(context, &stop_ns_), set_actor(context)));
  log_outcome(context, "Set", what, s);
  return s;
}

}  // namespace gnmid
