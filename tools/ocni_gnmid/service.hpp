// The gNMI service on the emulated router: Capabilities, Get and Set on the
// router service (one request of this process at a time), Subscribe in
// subscribe_service.cpp.
#pragma once

#include <grpcpp/grpcpp.h>
#include <libyang/libyang.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "backend.hpp"
#include "gnmi.grpc.pb.h"
#include "paths.hpp"
#include "subscribe.hpp"

namespace gnmid {

// A model that Capabilities lists.
struct Model {
  std::string name, organization, version;
};

// Whether a call's answer can still be its outcome for the client: a Set
// commits only while its client still waits and the answer can reach it in
// time.  The end comes when the client cancels, when less than kMargin is
// left of the call's deadline, or of the time the server's stop gives calls.
class CallEnd {
 public:
  // Time kept for the commit's sync and the answer's way to the client.
  static constexpr std::chrono::milliseconds kMargin{50};
  // stop_ns: the end of the calls at the server's stop, in nanoseconds of
  // the system clock (INT64_MAX while it is not stopping).
  CallEnd(const grpc::ServerContext *context, const std::atomic<int64_t> *stop_ns)
      : context_(context), stop_ns_(stop_ns) {}
  bool reached() const;
  // The answer of a call that reached its end: CANCELLED, DEADLINE_EXCEEDED
  // or UNAVAILABLE (the server is stopping), each saying nothing was changed.
  grpc::Status status() const;

 private:
  const grpc::ServerContext *context_;
  const std::atomic<int64_t> *stop_ns_;
};

class Service final : public gnmi::gNMI::WithCallbackMethod_Subscribe<gnmi::gNMI::Service> {
 public:
  // router: its data is of ctx (the served module and ietf-netconf, no
  // deviations); models: what Capabilities lists.
  Service(ocni_server::Backend *router, const ly_ctx *ctx, std::vector<Model> models);
  ~Service() override;

  grpc::Status Capabilities(grpc::ServerContext *context, const gnmi::CapabilityRequest *request,
                            gnmi::CapabilityResponse *response) override;
  grpc::Status Get(grpc::ServerContext *context, const gnmi::GetRequest *request, gnmi::GetResponse *response) override;
  grpc::Status Set(grpc::ServerContext *context, const gnmi::SetRequest *request, gnmi::SetResponse *response) override;
  grpc::ServerBidiReactor<gnmi::SubscribeRequest, gnmi::SubscribeResponse> *Subscribe(
      grpc::CallbackServerContext *context) override;

  // Subscribe served on the router database datastore: its watcher starts.
  bool start_subscriptions(const std::string &datastore, const SubscribeSettings &settings, std::string *error);
  // The server is stopping: streams in progress end.
  void stop();
  // Calls in progress end by calls_end: a Set that has not committed by then (less CallEnd::kMargin) is not.
  void end_calls_by(std::chrono::system_clock::time_point calls_end);

 private:
  // who: the client, whose read is pruned of what the rules do not let it read.
  grpc::Status get(const gnmi::GetRequest &request, gnmi::GetResponse *response, const router::Actor &who);
  // who: the client, as the journal records its commit (see set_actor).
  grpc::Status set(const gnmi::SetRequest &request, gnmi::SetResponse *response, const CallEnd &end, router::Actor who);
  // A refusal of models the server does not serve (use_models).
  grpc::Status check_models(const google::protobuf::RepeatedPtrField<gnmi::ModelData> &use) const;

  ocni_server::Backend *router_;
  const ly_ctx *ctx_;
  std::vector<Model> models_;
  std::unique_ptr<Subscriptions> subscriptions_;
  std::atomic<int64_t> stop_ns_{INT64_MAX};
};

// Nanoseconds since the Unix epoch.
int64_t now_ns();

// The gRPC status of a path that is not served.
grpc::Status path_status(const PathProblem &problem);

// One line for an RPC's outcome: the client (its certificate's name, or its
// address), the RPC, what it named (quoted to a bounded length) and the status.
void log_outcome(const grpc::ServerContextBase *context, const char *rpc, const std::string &what,
                 const grpc::Status &status);
// The same line for a client named as client_name gives it (a call's context may be gone when it ends).
std::string client_name(const grpc::ServerContextBase *context);
// Who a call's client is, as the access-control rules judge its Get, Set and
// Subscribe and the journal records a Set's commit: its certificate's
// subject CN (else "", nobody, denied everything while rules are enforced),
// its address, and a session that is this call's alone.
router::Actor set_actor(const grpc::ServerContextBase *context);
void log_outcome(const std::string &client, const char *rpc, const std::string &what, const grpc::Status &status);

}  // namespace gnmid
