// The watcher of the router's change feed: one thread for every stream that
// asks the feed for the commits since its last batch, reads each instance
// they changed once for all streams of a user (each user's read pruned of
// what the rules do not let it read), and queues to each stream what changed
// of the paths it subscribes to; it takes over the streams that their readers
// hand it, sends the samples and heartbeats that are due, and gives a stream
// back to a reader where a commit may have changed every instance.  It shares
// the hub's lock and calls with the readers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend.hpp"
#include "gnmi.grpc.pb.h"
#include "subscribe.hpp"
#include "subscription.hpp"

namespace gnmid {

class Stream;

class FeedWatcher {
 public:
  // The watcher of hub's streams, reading router, whose change feed is that of datastore.
  FeedWatcher(Subscriptions::Hub &hub, ocni_server::Backend &router, std::string datastore)
      : hub_(hub), router_(router), datastore_(std::move(datastore)) {}
  FeedWatcher(const FeedWatcher &) = delete;
  FeedWatcher &operator=(const FeedWatcher &) = delete;

  // The feed opened and the thread started; false, with a message, when the feed cannot be read.
  bool start(std::string *error);
  // The thread joined, once the hub has set its stop under its lock and woken it.
  void join();

 private:
  // What a stream gets once the watcher lets go of the lock (the stream held meanwhile).
  struct Letter {
    Stream *stream;
    std::vector<gnmi::SubscribeResponse> responses;
  };
  using Outbox = std::vector<Letter>;

  void run();
  // The leaves of one instance that actor may read, through the batch's cache.
  bool cached(const router::Actor &actor, const std::string &name, const Leaves **out, std::string *error);
  // Changes committed since the last batch, to every stream, and streams handed over by readers.
  void changes();
  // Samples and heartbeats that are due.
  void timers();
  // Each letter to its stream; a call that has ended is dropped.
  void deliver(Outbox *out);
  // Under the lock: a letter for a stream, which is held until it is delivered.
  static void post(Outbox *out, Stream *stream, std::vector<gnmi::SubscribeResponse> responses);
  // Under the lock: the next sample or heartbeat due of any stream.
  SampleClock::time_point next_timer() const;

  Subscriptions::Hub &hub_;
  ocni_server::Backend &router_;
  std::string datastore_;
  std::unique_ptr<router::ChangeFeed> feed_;                    // the watcher's alone
  uint64_t seen_ = 0;                                           // the last commit whose changes are sent
  std::map<std::string, std::map<std::string, Leaves>> cache_;  // this batch's reads, by user and instance
  std::thread thread_;
};

}  // namespace gnmid
