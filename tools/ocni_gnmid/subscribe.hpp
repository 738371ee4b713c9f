// gNMI Subscribe on the router: ONCE, POLL, and STREAM with SAMPLE and
// ON_CHANGE (TARGET_DEFINED is ON_CHANGE).  Each call's reads (its first
// values, each poll) are read by a thread of that call, one instance at a
// time, at the pace its client takes them; one watcher thread polls the
// router's change feed for every stream, re-reading each changed instance
// once for all of them and queueing to each what changed of the paths it
// subscribes to.  The responses waiting are bounded in bytes, for each call
// and for all calls together: past either, a call alone ends with
// RESOURCE_EXHAUSTED.  What a request asks is subscription.hpp's, the
// watcher feed_watcher.hpp's, the calls and their readers
// subscribe_stream.hpp's; subscribe_service.cpp puts them together.
#pragma once

#include <grpcpp/grpcpp.h>
#include <libyang/libyang.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "backend.hpp"
#include "gnmi.grpc.pb.h"

namespace gnmid {

class FeedWatcher;

struct SubscribeSettings {
  // The bytes of responses one call may hold unsent; past it the call ends with RESOURCE_EXHAUSTED.
  size_t call_bytes = size_t{16} << 20;
  // The bytes all calls together may hold unsent; past it the call that holds the most ends so.
  size_t total_bytes = size_t{64} << 20;
  // The Subscribe calls served at once (each reads on a thread of its own);
  // past it a new call ends with RESOURCE_EXHAUSTED.
  size_t max_calls = 256;
  // How often the watcher asks the change feed for new commits.
  std::chrono::milliseconds feed_interval{2};
  // The shortest sample and heartbeat interval served; a sample_interval of 0 gets it.
  std::chrono::milliseconds min_interval{10};
};

// The refusal of a request's use_models that the server does not serve.
using ModelCheck = std::function<grpc::Status(const google::protobuf::RepeatedPtrField<gnmi::ModelData> &)>;

class Subscriptions {
 public:
  // Calls served from router (and its libyang context ctx), whose database
  // is datastore; the watcher runs from start() to the destructor, which
  // comes after the server has ended every call.
  Subscriptions(ocni_server::Backend &router, const ly_ctx *ctx, std::string datastore, SubscribeSettings settings,
                ModelCheck check_models);
  ~Subscriptions();
  Subscriptions(const Subscriptions &) = delete;
  Subscriptions &operator=(const Subscriptions &) = delete;
  // False, with a message, when the change feed cannot be read.
  bool start(std::string *error);

  // The reactor of one Subscribe call.
  grpc::ServerBidiReactor<gnmi::SubscribeRequest, gnmi::SubscribeResponse> *open(grpc::CallbackServerContext *context);

  // Every call ends with UNAVAILABLE: the server is stopping.
  void stop();

  class Hub;

 private:
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<FeedWatcher> watcher_;
};

}  // namespace gnmid
