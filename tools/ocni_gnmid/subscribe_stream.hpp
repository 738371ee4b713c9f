// The gRPC side of Subscribe: each call's reactor (its requests, and its
// responses queued serialized and written at its client's pace, bounded in
// bytes for the call and for all calls together), and the hub that admits
// calls, runs a reader thread for each call's first values and polls (one
// instance at a time, reads that run together shared), and holds the calls
// that the readers and the watcher share under its lock.
#pragma once

#include <grpcpp/grpcpp.h>
#include <libyang/libyang.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend.hpp"
#include "gnmi.grpc.pb.h"
#include "subscribe.hpp"
#include "subscription.hpp"

namespace gnmid {

// One Subscribe call.
class Stream : public grpc::ServerBidiReactor<gnmi::SubscribeRequest, gnmi::SubscribeResponse> {
 public:
  Stream(Subscriptions::Hub *hub, grpc::CallbackServerContext *context);

  // Readers and the watcher hold the stream while they hand it responses.
  void ref() { refs_.fetch_add(1); }
  void unref() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }

  // Responses queued, and the call finished once they are written when
  // last; false when the call has ended (now, when they would pass its bound).
  bool send(std::vector<gnmi::SubscribeResponse> responses, bool last);
  // The call ends with status once the write in flight, if any, is done; what waits is dropped.
  void end(const grpc::Status &status);
  bool ended();
  // The bytes queued and not yet being written.
  size_t unsent();
  size_t unsent_now() const { return unsent_seen_.load(); }
  // Until fewer than bytes wait unsent; false when the call has ended (or is to end) instead.
  bool wait_room(size_t bytes);

  void OnReadDone(bool ok) override;
  void OnWriteDone(bool ok) override;
  void OnCancel() override;
  void OnDone() override;

 private:
  ~Stream() override;

  // Under the lock: bytes queued (or, negative, freed), counted for the call and for all calls.
  void count(int64_t delta);
  void drop_locked();
  void end_locked(const grpc::Status &status);
  // The next write, or the Finish, started outside the lock.
  void pump();
  void log_request(const Call &call);
  void log_end(const grpc::Status &status);

  Subscriptions::Hub *hub_;
  const std::string client_;        // for log lines, which may come after the call's context is gone
  const router::Actor actor_;       // whose reads the call's are
  std::atomic<int> refs_{1};        // gRPC's, until OnDone
  gnmi::SubscribeRequest request_;  // the reactor's alone
  bool subscribed_ = false;
  gnmi::SubscriptionList::Mode mode_ = gnmi::SubscriptionList::STREAM;
  std::atomic<size_t> unsent_seen_{0};  // unsent_, for a look without the lock

  std::mutex mutex_;  // what follows
  std::condition_variable room_;
  std::deque<std::string> queue_;    // serialized responses
  gnmi::SubscribeResponse written_;  // the response being written
  size_t bytes_ = 0;                 // queued and in flight
  size_t flight_ = 0;                // of those, the response being written
  size_t unsent_ = 0;                // bytes_ - flight_
  bool writing_ = false;
  std::optional<grpc::Status> finish_;  // how the call ends once the queue is written
  bool finished_ = false;               // Finish is called
};

class Subscriptions::Hub {
 public:
  Hub(ocni_server::Backend &router, const ly_ctx *ctx, SubscribeSettings settings, ModelCheck check_models)
      : router_(router), ctx_(ctx), settings_(settings), check_models_(std::move(check_models)) {}
  ~Hub();

  // No call is added from now on, and the watcher's wait ends.
  void halt();
  // Every call ends (UNAVAILABLE): the server is stopping.
  void stop();
  const SubscribeSettings &settings() const { return settings_; }

  // A SubscriptionList checked; the status of its first fault otherwise.
  grpc::Status parse(const gnmi::SubscriptionList &list, Call *call) const {
    return parse_subscription_list(list, ctx_, settings_.min_interval, check_models_, call);
  }
  // A call whose list was accepted: its first values are read next.
  void add(Stream *stream, Call call);
  void poll(Stream *stream);
  // The call has ended: nothing of it is kept.
  void forget(Stream *stream);
  // The call is to end with an error: what it knew of its paths goes now, not when its client lets it end.
  void drop(Stream *stream);

  // Whether a new call is served: fewer than the bound are open.  Each call
  // admitted counts until its forget().
  bool admit();
  // The bytes that all calls' queues hold: a stream's change of its own.
  void enlist(Stream *stream);
  void held(int64_t delta) { held_.fetch_add(delta); }
  // While all queues together hold more than their bound, the call that holds the most ends.
  void shed();

 private:
  // The watcher shares the lock, the calls and the hub's threads with the readers.
  friend class FeedWatcher;

  enum class Read { first, poll, again };
  struct Reader {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  // The same as read_instance for a reader: a read another reader made after
  // the change feed's number from, or one made now (while another reader
  // reads that instance, its read is waited for).  Each user's reads are
  // its own: another user's may hold what this one may not read.
  bool read_shared(const std::string &name, const router::Actor &actor, uint64_t from, Leaves *out, std::string *error);
  // Under the lock: a thread of the hub's, joined once done or at the end.
  void spawn(std::function<void()> work);
  // Under the lock: a reader thread for a call, which it holds until done.
  void start_reader(Stream *stream, const std::shared_ptr<Call> &call, Read what);
  // A reader's work: reads of the call, then the polls that came meanwhile.
  void serve(Stream *stream, std::shared_ptr<Call> call, Read what);
  // One read of a call's paths, sent as the client takes it; false when the call has ended.
  bool read_call(Stream *stream, Call &call, Read what);

  ocni_server::Backend &router_;
  const ly_ctx *ctx_;
  SubscribeSettings settings_;
  ModelCheck check_models_;

  std::mutex mutex_;  // what follows
  std::condition_variable wake_;
  bool stop_ = false;
  std::map<Stream *, std::shared_ptr<Call>> calls_;
  std::list<Reader> readers_;

  // Readers' reads of instances, by user and name, each with the change feed's
  // number taken before it (its data is at least that new) and its place in
  // the order they are dropped in.
  struct Shared {
    uint64_t after = 0, order = 0;
    bool ready = false;  // else a reader reads it now
    Leaves leaves;
  };
  std::mutex shared_mutex_;  // what follows
  std::condition_variable shared_ready_;
  std::map<std::string, Shared> shared_;
  std::deque<std::pair<uint64_t, std::string>> shared_order_;
  size_t shared_leaves_ = 0;
  uint64_t shared_next_ = 0;
  int running_ = 0;  // readers; the reads are dropped when none runs

  std::atomic<size_t> open_{0};   // calls admitted and not yet forgotten
  std::atomic<int64_t> held_{0};  // bytes in every call's queue
  std::mutex live_mutex_;         // what follows
  std::set<Stream *> live_;       // calls whose queues count, until they are done
};

}  // namespace gnmid
