// The subscription model: what a SubscribeRequest's SubscriptionList asks,
// checked and compiled into the state of its call (each Subscription's path,
// mode and intervals, and what it knows of the leaves it covers), the reads
// of one instance's leaves, and how a read is compared with what a
// subscription knew, as the responses that carry the difference.  No thread
// and no lock of its own: the callers say whose a call is.
#pragma once

#include <grpcpp/grpcpp.h>
#include <libyang/libyang.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend.hpp"
#include "gnmi.grpc.pb.h"
#include "paths.hpp"
#include "subscribe.hpp"

namespace gnmid {

// The clock of samples and heartbeats.
using SampleClock = std::chrono::steady_clock;

// Leaves as read, by their path text.  A leaf read once is shared by every
// read that uses it.
using Leaves = std::map<std::string, std::shared_ptr<const Leaf>>;

// What a subscription knows of one instance's leaves between reads, kept
// compact (a whole tree is hundreds of thousands of leaves): each leaf's path
// text after the instance's own, its value's JSON text in full and its type.
// The full value, never a hash of it: samples and heartbeats send it, and no
// collision can hide a change.  A leaf's gnmi::Path is built from its text
// only when an update or a delete of it is sent.
struct Known {
  std::string rest;  // the path text after the instance's
  std::string json;
  LY_DATA_TYPE type = LY_TYPE_UNKNOWN;
};
struct KnownInstance {
  std::string base;           // the instance's path text
  std::vector<Known> leaves;  // in the order of rest
  const Known *find(std::string_view rest) const;
};

// One Subscription of a call, with what the watcher last knew of it.
struct Sub {
  ServedPath path;
  std::string text;      // as messages name it
  std::string instance;  // the one instance it stays within; "" for every one
  bool sample = false;   // SAMPLE; else ON_CHANGE
  bool suppress = false;
  SampleClock::duration every{}, heartbeat{};  // zero: none
  SampleClock::time_point next_sample, next_heartbeat;
  std::map<std::string, KnownInstance> current;  // by instance
  // SAMPLE: the texts of the leaves changed and deleted since the last
  // sample, and whether a skipped sample owed every leaf.
  std::set<std::string> changed, deleted;
  bool beat_owed = false;
};

// What a call asked for, checked.
struct Call {
  gnmi::SubscriptionList::Mode mode = gnmi::SubscriptionList::STREAM;
  gnmi::Encoding encoding = gnmi::JSON;
  std::string target;
  bool updates_only = false;
  std::vector<Sub> subs;
  // The client: every read for the call is pruned of what the rules do not let it read.
  router::Actor actor;
  // The hub's lock guards what follows.
  bool streaming = false;  // the watcher sends it changes and samples
  bool handed = false;     // a reader is done: the watcher sends what changed after known, then streams it
  uint64_t known = 0;      // the change feed's number before its last read began
  bool busy = false;       // a reader serves it
  int polls = 0;           // polls waiting for that reader
};

// A SubscriptionList checked against the schema of ctx, its sample and
// heartbeat intervals against the shortest served and its use_models by
// check_models, into *call; the status of its first fault otherwise.
grpc::Status parse_subscription_list(const gnmi::SubscriptionList &list, const ly_ctx *ctx,
                                     std::chrono::milliseconds min_interval, const ModelCheck &check_models,
                                     Call *call);

// The leaves of one instance, read now from router (one short hold of it),
// those actor may read.
bool read_instance(ocni_server::Backend &router, const std::string &name, const router::Actor &actor, Leaves *out,
                   std::string *error);

// The leaves of a snapshot's instance that a path covers.
Leaves covered(const ServedPath &p, const Leaves &all);

// The leaves of one instance (their texts all begin with the instance's), compact.
KnownInstance known_of(const Leaves &leaves);

// A call's responses in order: updates and deletes in notifications of a
// bounded size, each with the time its values were read.
class Responses {
 public:
  Responses(const Call &call, int64_t timestamp) : call_(call), timestamp_(timestamp) {}
  void update(const Leaf &leaf);
  void update(const KnownInstance &instance, const Known &leaf);
  void remove(std::string_view text);
  void sync();
  // Notifications opened from here on carry this time (a read of many
  // instances fills each notification from the next ones read).
  void stamp(int64_t timestamp) { timestamp_ = timestamp; }
  // The responses so far; with keep_open, a notification that may take more stays.
  std::vector<gnmi::SubscribeResponse> take(bool keep_open = false);
  bool empty() const { return out_.empty(); }

 private:
  gnmi::Notification *next();
  const Call &call_;
  int64_t timestamp_;
  std::vector<gnmi::SubscribeResponse> out_;
  bool open_ = false;
  int entries_ = 0;
};

// Clock times from now: the next after t, every apart.
SampleClock::time_point advance(SampleClock::time_point t, SampleClock::duration every, SampleClock::time_point now);

// One instance of a read against what a subscription knew of it: ON_CHANGE
// sends what changed, SAMPLE keeps it for the next sample; the
// subscription then knows the read.
void compare(Sub &s, const std::string &instance, const Leaves &read, Responses &r);

// Everything a subscription knows, as updates.
void send_all(const Sub &s, Responses &r);

}  // namespace gnmid
