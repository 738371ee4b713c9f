// The service's Subscribe and the Subscriptions of subscribe.hpp it serves
// through: each call admitted (or refused) and handed to the hub, the
// watcher started with the change feed and ended before the hub.
#include "feed_watcher.hpp"
#include "service.hpp"
#include "subscribe.hpp"
#include "subscribe_stream.hpp"

namespace gnmid {

namespace {

using grpc::Status;
using grpc::StatusCode;

}  // namespace

Subscriptions::Subscriptions(ocni_server::Backend &router, const ly_ctx *ctx, std::string datastore,
                             SubscribeSettings settings, ModelCheck check_models)
    : hub_(std::make_unique<Hub>(router, ctx, settings, std::move(check_models))),
      watcher_(std::make_unique<FeedWatcher>(*hub_, router, std::move(datastore))) {}

// The watcher ends before the hub, whose readers it may start, and whose calls it reads.
Subscriptions::~Subscriptions() {
  hub_->halt();
  watcher_->join();
}

bool Subscriptions::start(std::string *error) { return watcher_->start(error); }

void Subscriptions::stop() { hub_->stop(); }

namespace {

// A call answered at once with a status.
class Refusal : public grpc::ServerBidiReactor<gnmi::SubscribeRequest, gnmi::SubscribeResponse> {
 public:
  explicit Refusal(const Status &status) { Finish(status); }
  void OnDone() override { delete this; }
};

}  // namespace

grpc::ServerBidiReactor<gnmi::SubscribeRequest, gnmi::SubscribeResponse> *Subscriptions::open(
    grpc::CallbackServerContext *context) {
  if (!hub_->admit()) {
    const Status refused(StatusCode::RESOURCE_EXHAUSTED,
                         std::to_string(hub_->settings().max_calls) +
                             " Subscribe calls are open, the most the server serves at once (--max-subscribe-calls): "
                             "end one, or call again later");
    log_outcome(client_name(context), "Subscribe", "", refused);
    return new Refusal(refused);
  }
  return new Stream(hub_.get(), context);
}

bool Service::start_subscriptions(const std::string &datastore, const SubscribeSettings &settings, std::string *error) {
  subscriptions_ = std::make_unique<Subscriptions>(
      *router_, ctx_, datastore, settings,
      [this](const google::protobuf::RepeatedPtrField<gnmi::ModelData> &use) { return check_models(use); });
  if (subscriptions_->start(error)) return true;
  subscriptions_.reset();
  return false;
}

grpc::ServerBidiReactor<gnmi::SubscribeRequest, gnmi::SubscribeResponse> *Service::Subscribe(
    grpc::CallbackServerContext *context) {
  if (!subscriptions_) return new Refusal(Status(StatusCode::UNAVAILABLE, "Subscribe is not served now"));
  return subscriptions_->open(context);
}

void Service::stop() {
  if (subscriptions_) subscriptions_->stop();
}

}  // namespace gnmid
