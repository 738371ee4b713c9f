// Subscribe: the calls (one reactor each), the readers of their values and
// the watcher of the router's change feed.
//
// A call's first values, and each poll's, are read by a reader thread of
// that call: one instance at a time, each read a short hold of the router,
// the next read only once the client has taken what was sent (so a read of
// every instance goes at the client's pace, in bounded memory, and Sets and
// other calls' updates come between its reads); readers that run together
// share their reads of each instance.  A stream is then handed to
// the watcher, which sends it what the commits since its read began changed,
// and from then on what each batch of commits changes; a commit that may
// have changed everything is re-read for a stream of every instance by a
// reader again.  What a call knows of its paths belongs to its reader while
// one runs, else to the watcher.  Responses wait serialized in each call's
// queue, bounded in bytes per call and for all calls together.  Streams get
// their responses through send(), outside the hub's lock: gRPC may run a
// reaction (OnDone among them) inside a write or a Finish started from any
// thread.
#include "subscribe.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "extensions.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "service.hpp"

namespace gnmid {

namespace {

// What a call held (a whole tree's responses and leaves) goes back to the
// system once the call is gone, rather than staying with the process: the
// C library keeps freed memory for later allocations unless told.
void give_memory_back() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

using grpc::Status;
using grpc::StatusCode;
using Request = gnmi::SubscribeRequest;
using Response = gnmi::SubscribeResponse;
using Clock = std::chrono::steady_clock;
using ListMode = gnmi::SubscriptionList::Mode;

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
  const Known *find(std::string_view rest) const {
    auto it = std::lower_bound(leaves.begin(), leaves.end(), rest,
                               [](const Known &k, std::string_view r) { return k.rest < r; });
    return it != leaves.end() && it->rest == rest ? &*it : nullptr;
  }
};

// The path text of the instance a leaf lies in: its first two elements.
std::string base_of(const gnmi::Path &leaf) {
  gnmi::Path p;
  for (int i = 0; i < std::min(2, leaf.elem_size()); ++i) *p.add_elem() = leaf.elem(i);
  return path_text(p);
}

// The leaves of one instance (their texts all begin with the instance's), compact.
KnownInstance known_of(const Leaves &leaves) {
  KnownInstance out;
  if (leaves.empty()) return out;
  out.base = base_of(leaves.begin()->second->path);
  out.leaves.reserve(leaves.size());
  for (const auto &[text, leaf] : leaves) out.leaves.push_back({text.substr(out.base.size()), leaf->json, leaf->type});
  return out;
}

// Updates and deletes in one notification at most: a large read goes in
// several messages, none past what a client takes by default.
constexpr int kEntriesPerNotification = 100;
// A read of a call's values reads its next instance once fewer bytes than
// this wait to be sent: the client's pace sets the read's.
constexpr size_t kReadAhead = size_t{256} << 10;
// The leaves of the instances readers have read that are kept for other
// readers, while any runs: calls that start together read each instance once.
// Each is a leaf as read, its gnmi::Path with it (about 2 KB), and a reader
// whose client does not read keeps them all: about 20 MB at most.
constexpr size_t kSharedLeaves = 10000;
// Intervals longer than this are this long: a time past it never comes.
constexpr std::chrono::hours kLongest{24 * 365};

// The instance a leaf's path lies in ("" for none).
std::string instance_of(const gnmi::Path &p) {
  if (p.elem_size() < 2) return "";
  auto it = p.elem(1).key().find("name");
  return it == p.elem(1).key().end() ? "" : it->second;
}

// The one instance a path stays within; "" when it reaches every instance.
std::string instance_wanted(const ServedPath &p) {
  if (p.steps.size() < 2 || p.steps[0].name == "*" || p.steps[1].name == "*") return "";
  auto it = p.steps[1].keys.find("name");
  return it == p.steps[1].keys.end() || it->second == "*" ? "" : it->second;
}

// A key a path gives against the data's: equal, or an identity named without its module.
bool key_matches(const std::string &want, const std::string &have) {
  if (want == "*" || want == have) return true;
  const size_t colon = have.find(':');
  return colon != std::string::npos && have.compare(colon + 1, std::string::npos, want) == 0;
}

// Whether a leaf lies at or below what a path names.
bool covers(const ServedPath &p, const gnmi::Path &leaf) {
  if (p.steps.size() > static_cast<size_t>(leaf.elem_size())) return false;
  for (size_t i = 0; i < p.steps.size(); ++i) {
    const Step &step = p.steps[i];
    const gnmi::PathElem &e = leaf.elem(static_cast<int>(i));
    if (step.name != "*" && step.name != e.name()) return false;
    for (const auto &[key, want] : step.keys) {
      auto it = e.key().find(key);
      if (it == e.key().end() || !key_matches(want, it->second)) return false;
    }
  }
  return true;
}

// The leaves of a snapshot's instance that a path covers.
Leaves covered(const ServedPath &p, const Leaves &all) {
  Leaves out;
  for (const auto &[text, leaf] : all)
    if (covers(p, leaf->path)) out.emplace(text, leaf);
  return out;
}

Clock::duration interval(uint64_t ns) {
  const auto longest = std::chrono::duration_cast<std::chrono::nanoseconds>(kLongest);
  return ns > static_cast<uint64_t>(longest.count()) ? longest : std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

std::string duration_text(uint64_t ns) { return std::to_string(ns) + " ns"; }

// One Subscription of a call, with what the watcher last knew of it.
struct Sub {
  ServedPath path;
  std::string text;      // as messages name it
  std::string instance;  // the one instance it stays within; "" for every one
  bool sample = false;   // SAMPLE; else ON_CHANGE
  bool suppress = false;
  Clock::duration every{}, heartbeat{};  // zero: none
  Clock::time_point next_sample, next_heartbeat;
  std::map<std::string, KnownInstance> current;  // by instance
  // SAMPLE: the texts of the leaves changed and deleted since the last
  // sample, and whether a skipped sample owed every leaf.
  std::set<std::string> changed, deleted;
  bool beat_owed = false;
};

}  // namespace

// What a call asked for, checked.
struct Call {
  ListMode mode = gnmi::SubscriptionList::STREAM;
  gnmi::Encoding encoding = gnmi::JSON;
  std::string target;
  bool updates_only = false;
  std::vector<Sub> subs;
  // The hub's lock guards what follows.
  bool streaming = false;  // the watcher sends it changes and samples
  bool handed = false;     // a reader is done: the watcher sends what changed after known, then streams it
  uint64_t known = 0;      // the change feed's number before its last read began
  bool busy = false;       // a reader serves it
  int polls = 0;           // polls waiting for that reader
};

namespace {

// A call's responses in order: updates and deletes in notifications of a
// bounded size, each with the time its values were read.
class Responses {
 public:
  Responses(const Call &call, int64_t timestamp) : call_(call), timestamp_(timestamp) {}
  void update(const Leaf &leaf) {
    gnmi::Update *u = next()->add_update();
    *u->mutable_path() = leaf.path;
    set_value(leaf, call_.encoding, u->mutable_val());
  }
  void update(const KnownInstance &instance, const Known &leaf) {
    gnmi::Update *u = next()->add_update();
    *u->mutable_path() = path_of_text(instance.base + leaf.rest);
    set_value(leaf.json, leaf.type, call_.encoding, u->mutable_val());
  }
  void remove(std::string_view text) { *next()->add_delete_() = path_of_text(text); }
  void sync() {
    out_.emplace_back();
    out_.back().set_sync_response(true);
    open_ = false;
  }
  // Notifications opened from here on carry this time (a read of many
  // instances fills each notification from the next ones read).
  void stamp(int64_t timestamp) { timestamp_ = timestamp; }
  // The responses so far; with keep_open, a notification that may take more stays.
  std::vector<Response> take(bool keep_open = false) {
    std::vector<Response> done;
    if (keep_open && open_ && entries_ < kEntriesPerNotification) {
      Response last = std::move(out_.back());
      out_.pop_back();
      done = std::move(out_);
      out_.clear();
      out_.push_back(std::move(last));
    } else {
      done = std::move(out_);
      out_.clear();
      open_ = false;
    }
    return done;
  }
  bool empty() const { return out_.empty(); }

 private:
  gnmi::Notification *next() {
    if (!open_ || entries_ == kEntriesPerNotification) {
      out_.emplace_back();
      gnmi::Notification *n = out_.back().mutable_update();
      n->set_timestamp(timestamp_);
      if (!call_.target.empty()) n->mutable_prefix()->set_target(call_.target);
      open_ = true;
      entries_ = 0;
    }
    ++entries_;
    return out_.back().mutable_update();
  }
  const Call &call_;
  int64_t timestamp_;
  std::vector<Response> out_;
  bool open_ = false;
  int entries_ = 0;
};

// Clock times from now: the next after t, every apart.
Clock::time_point advance(Clock::time_point t, Clock::duration every, Clock::time_point now) {
  t += every;
  return t <= now ? now + every : t;
}

// One instance of a read against what a subscription knew of it: ON_CHANGE
// sends what changed, SAMPLE keeps it for the next sample; the
// subscription then knows the read.
void compare(Sub &s, const std::string &instance, const Leaves &read, Responses &r) {
  static const KnownInstance kNone;
  Leaves fresh = covered(s.path, read);
  auto known = s.current.find(instance);
  const KnownInstance &was = known == s.current.end() ? kNone : known->second;
  auto removed = [&](std::string text) {
    if (s.sample)
      s.deleted.insert(std::move(text));
    else
      r.remove(text);
  };
  if (!fresh.empty()) {
    const size_t base = base_of(fresh.begin()->second->path).size();
    for (const auto &[text, leaf] : fresh) {
      const Known *old = was.find(std::string_view(text).substr(base));
      if (old && old->json == leaf->json) continue;
      if (s.sample)
        s.changed.insert(text);
      else
        r.update(*leaf);
    }
  }
  // A whole instance gone is one delete, where the subscription names whole instances.
  if (fresh.empty() && !was.leaves.empty() && s.path.steps.size() <= 2) {
    removed(was.base);
    for (const Known &k : was.leaves) s.changed.erase(was.base + k.rest);
  } else {
    for (const Known &k : was.leaves) {
      std::string text = was.base + k.rest;
      if (fresh.count(text)) continue;
      s.changed.erase(text);
      removed(std::move(text));
    }
  }
  if (!fresh.empty())
    s.current[instance] = known_of(fresh);
  else if (known != s.current.end())
    s.current.erase(known);
}

// Everything a subscription knows, as updates.
void send_all(const Sub &s, Responses &r) {
  for (const auto &[name, instance] : s.current)
    for (const Known &leaf : instance.leaves) r.update(instance, leaf);
}

}  // namespace

class Stream;

class Subscriptions::Hub {
 public:
  Hub(ocni_server::Backend &router, const ly_ctx *ctx, std::string datastore, SubscribeSettings settings,
      ModelCheck check_models)
      : router_(router),
        ctx_(ctx),
        datastore_(std::move(datastore)),
        settings_(settings),
        check_models_(std::move(check_models)) {}
  ~Hub();

  bool start(std::string *error);
  // Every call ends (UNAVAILABLE): the server is stopping.
  void stop();
  const SubscribeSettings &settings() const { return settings_; }

  // A SubscriptionList checked; the status of its first fault otherwise.
  Status parse(const gnmi::SubscriptionList &list, Call *call) const;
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
  enum class Read { first, poll, again };
  // What a stream gets once the watcher lets go of the lock (the stream held meanwhile).
  struct Letter {
    Stream *stream;
    std::vector<Response> responses;
  };
  using Outbox = std::vector<Letter>;
  struct Reader {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void run();
  // The leaves of one instance, read now (one short hold of the router).
  bool read_instance(const std::string &name, Leaves *out, std::string *error);
  // The same through the watcher's batch cache.
  bool cached(const std::string &name, const Leaves **out, std::string *error);
  // The same for a reader: a read another reader made after the change
  // feed's number from, or one made now (while another reader reads that
  // instance, its read is waited for).
  bool read_shared(const std::string &name, uint64_t from, Leaves *out, std::string *error);
  // Under the lock: a thread of the hub's, joined once done or at the end.
  void spawn(std::function<void()> work);
  // Under the lock: a reader thread for a call, which it holds until done.
  void start_reader(Stream *stream, const std::shared_ptr<Call> &call, Read what);
  // A reader's work: reads of the call, then the polls that came meanwhile.
  void serve(Stream *stream, std::shared_ptr<Call> call, Read what);
  // One read of a call's paths, sent as the client takes it; false when the call has ended.
  bool read_call(Stream *stream, Call &call, Read what);
  // Changes committed since the last batch, to every stream, and streams handed over by readers.
  void changes();
  // Samples and heartbeats that are due.
  void timers();
  // Each letter to its stream; a call that has ended is dropped.
  void deliver(Outbox *out);
  // Under the lock: a letter for a stream, which is held until it is delivered.
  static void post(Outbox *out, Stream *stream, std::vector<Response> responses);
  Clock::time_point next_timer() const;

  ocni_server::Backend &router_;
  const ly_ctx *ctx_;
  std::string datastore_;
  SubscribeSettings settings_;
  ModelCheck check_models_;
  std::unique_ptr<router::ChangeFeed> feed_;  // the watcher's alone
  uint64_t seen_ = 0;                         // the last commit whose changes are sent
  std::map<std::string, Leaves> cache_;       // this batch's reads, by instance

  std::mutex mutex_;  // what follows
  std::condition_variable wake_;
  bool stop_ = false;
  std::map<Stream *, std::shared_ptr<Call>> calls_;
  std::list<Reader> readers_;
  std::thread watcher_;

  // Readers' reads of instances, by name, each with the change feed's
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

// One Subscribe call.
class Stream : public grpc::ServerBidiReactor<Request, Response> {
 public:
  Stream(Subscriptions::Hub *hub, grpc::CallbackServerContext *context) : hub_(hub), client_(client_name(context)) {
    hub_->enlist(this);
    StartRead(&request_);
  }

  // Readers and the watcher hold the stream while they hand it responses.
  void ref() { refs_.fetch_add(1); }
  void unref() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }

  // Responses queued, and the call finished once they are written when
  // last; false when the call has ended (now, when they would pass its bound).
  bool send(std::vector<Response> responses, bool last) {
    std::vector<std::string> wire(responses.size());
    size_t bytes = 0;
    for (size_t i = 0; i < responses.size(); ++i) {
      responses[i].SerializeToString(&wire[i]);
      bytes += wire[i].size();
    }
    responses.clear();
    const size_t bound = hub_->settings().call_bytes;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (finish_) return false;
      if (unsent_ + bytes > bound) {
        end_locked(Status(StatusCode::RESOURCE_EXHAUSTED,
                          "the client reads more slowly than the subscription's updates come: more than " +
                              std::to_string(bound) + " bytes of responses wait to be sent"));
      } else {
        for (std::string &w : wire) queue_.push_back(std::move(w));
        count(static_cast<int64_t>(bytes));
        if (last) finish_ = Status::OK;
      }
    }
    pump();
    hub_->shed();
    if (!ended()) return true;
    hub_->drop(this);
    return false;
  }
  // The call ends with status once the write in flight, if any, is done; what waits is dropped.
  void end(const Status &status) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      end_locked(status);
    }
    pump();
    hub_->drop(this);
  }
  bool ended() {
    std::lock_guard<std::mutex> hold(mutex_);
    return finish_.has_value() && !finish_->ok();
  }
  // The bytes queued and not yet being written.
  size_t unsent() {
    std::lock_guard<std::mutex> hold(mutex_);
    return unsent_;
  }
  size_t unsent_now() const { return unsent_seen_.load(); }
  // Until fewer than bytes wait unsent; false when the call has ended (or is to end) instead.
  bool wait_room(size_t bytes) {
    std::unique_lock<std::mutex> hold(mutex_);
    room_.wait(hold, [&] { return finish_.has_value() || finished_ || unsent_ < bytes; });
    return !finish_ && !finished_;
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // The client closed its side (or the call is cancelled): a list it never sent is an error.
      if (!subscribed_)
        end(Status(StatusCode::INVALID_ARGUMENT,
                   "the call ended without a SubscriptionList: none came, or the request does not parse (a string "
                   "that is not UTF-8, for one)"));
      return;
    }
    if (Status s = check_extensions(Rpc::subscribe, request_.extension()); !s.ok()) return end(s);
    if (!subscribed_) {
      if (!request_.has_subscribe()) {
        end(Status(StatusCode::INVALID_ARGUMENT,
                   "a poll or an empty request on no subscription: the first request of a call holds a "
                   "SubscriptionList"));
        return;
      }
      Call call;
      Status s = hub_->parse(request_.subscribe(), &call);
      if (!s.ok()) {
        end(s);
        return;
      }
      subscribed_ = true;
      mode_ = call.mode;
      log_request(call);
      hub_->add(this, std::move(call));
    } else if (request_.has_poll() && mode_ == gnmi::SubscriptionList::POLL) {
      hub_->poll(this);
    } else {
      end(Status(StatusCode::INVALID_ARGUMENT,
                 request_.has_subscribe() ? "a second SubscriptionList on one call"
                 : request_.has_poll() ? "a poll on a subscription of mode " + gnmi::SubscriptionList::Mode_Name(mode_)
                                       : "a request with neither a SubscriptionList nor a poll"));
      return;
    }
    StartRead(&request_);
  }

  void OnWriteDone(bool ok) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      writing_ = false;
      const size_t written = flight_;
      flight_ = 0;
      count(-static_cast<int64_t>(written));
      written_.Clear();
      if (!ok) {
        // The client is gone: nothing more can be written.
        drop_locked();
        if (!finish_ || finish_->ok()) finish_ = Status(StatusCode::CANCELLED, "the client went away");
      }
    }
    pump();
  }

  void OnCancel() override { end(Status(StatusCode::CANCELLED, "the client cancelled the call")); }

  void OnDone() override {
    hub_->forget(this);
    unref();
  }

 private:
  ~Stream() override {
    if (bytes_) hub_->held(-static_cast<int64_t>(bytes_));
  }

  // Under the lock: bytes queued (or, negative, freed), counted for the call and for all calls.
  void count(int64_t delta) {
    bytes_ = static_cast<size_t>(static_cast<int64_t>(bytes_) + delta);
    unsent_ = bytes_ - flight_;
    unsent_seen_.store(unsent_);
    hub_->held(delta);
    if (delta < 0) room_.notify_all();
  }
  void drop_locked() {
    if (queue_.empty()) return;
    std::deque<std::string>().swap(queue_);
    count(-static_cast<int64_t>(unsent_));
  }
  void end_locked(const Status &status) {
    if (finished_ || (finish_ && !finish_->ok())) return;
    finish_ = status;
    // The response in flight stays until its write is done.
    drop_locked();
    room_.notify_all();
    if (status.error_code() != StatusCode::CANCELLED) log_end(status);
  }

  // The next write, or the Finish, started outside the lock.
  void pump() {
    bool write = false;
    std::optional<Status> finish;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (writing_ || finished_) return;
      if (!queue_.empty()) {
        // Parsed again from what was counted; written_ is the write's until it is done.
        flight_ = queue_.front().size();
        unsent_ = bytes_ - flight_;
        unsent_seen_.store(unsent_);
        if (!written_.ParseFromString(queue_.front())) written_.Clear();
        queue_.pop_front();
        writing_ = true;
        write = true;
        room_.notify_all();
      } else if (finish_) {
        finished_ = true;
        finish = finish_;
      }
    }
    if (write)
      StartWrite(&written_);
    else if (finish)
      Finish(*finish);
  }

  void log_request(const Call &call) {
    std::string what = gnmi::SubscriptionList::Mode_Name(call.mode);
    for (const Sub &s : call.subs) what += " " + s.text;
    log_outcome(client_, "Subscribe", what, Status::OK);
  }
  void log_end(const Status &status) { log_outcome(client_, "Subscribe", "", status); }

  Subscriptions::Hub *hub_;
  const std::string client_;  // for log lines, which may come after the call's context is gone
  std::atomic<int> refs_{1};  // gRPC's, until OnDone
  Request request_;           // the reactor's alone
  bool subscribed_ = false;
  ListMode mode_ = gnmi::SubscriptionList::STREAM;
  std::atomic<size_t> unsent_seen_{0};  // unsent_, for a look without the lock

  std::mutex mutex_;  // what follows
  std::condition_variable room_;
  std::deque<std::string> queue_;  // serialized responses
  Response written_;               // the response being written
  size_t bytes_ = 0;               // queued and in flight
  size_t flight_ = 0;              // of those, the response being written
  size_t unsent_ = 0;              // bytes_ - flight_
  bool writing_ = false;
  std::optional<Status> finish_;  // how the call ends once the queue is written
  bool finished_ = false;         // Finish is called
};

Status Subscriptions::Hub::parse(const gnmi::SubscriptionList &list, Call *call) const {
  if (!gnmi::SubscriptionList::Mode_IsValid(list.mode()))
    return Status(StatusCode::INVALID_ARGUMENT, "no subscription mode " + std::to_string(list.mode()));
  if (!served_encoding(list.encoding()))
    return Status(StatusCode::UNIMPLEMENTED, "the encoding " + gnmi::Encoding_Name(list.encoding()) +
                                                 " is not served (" + kServedEncodings + " are)");
  if (list.subscription_size() == 0)
    return Status(StatusCode::INVALID_ARGUMENT, "a SubscriptionList without subscriptions");
  if (Status s = check_models_(list.use_models()); !s.ok()) return s;
  call->mode = list.mode();
  call->encoding = list.encoding();
  call->target = list.prefix().target();
  call->updates_only = list.updates_only();
  const uint64_t shortest =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.min_interval).count());
  for (const gnmi::Subscription &given : list.subscription()) {
    Sub sub;
    PathProblem why;
    if (!resolve(list.prefix(), given.path(), ctx_, &sub.path, &why)) return path_status(why);
    sub.text = ocni_server::clipped(path_text(joined(list.prefix(), given.path())));
    sub.instance = instance_wanted(sub.path);
    if (call->mode == gnmi::SubscriptionList::STREAM) {
      switch (given.mode()) {
        case gnmi::TARGET_DEFINED:
          if (given.sample_interval())
            return Status(StatusCode::INVALID_ARGUMENT, "a sample_interval for the TARGET_DEFINED subscription of " +
                                                            sub.text + ": the server chooses (ON_CHANGE)");
          break;
        case gnmi::ON_CHANGE:
          break;
        case gnmi::SAMPLE:
          sub.sample = true;
          sub.suppress = given.suppress_redundant();
          if (given.sample_interval() && given.sample_interval() < shortest)
            return Status(StatusCode::INVALID_ARGUMENT,
                          "the sample_interval of " + sub.text + ", " + duration_text(given.sample_interval()) +
                              ", is below the shortest served, " + duration_text(shortest));
          sub.every = interval(given.sample_interval() ? given.sample_interval() : shortest);
          break;
        default:
          return Status(StatusCode::INVALID_ARGUMENT,
                        "no subscription mode " + std::to_string(given.mode()) + " for " + sub.text);
      }
      if (given.heartbeat_interval() && given.heartbeat_interval() < shortest)
        return Status(StatusCode::INVALID_ARGUMENT, "the heartbeat_interval of " + sub.text + ", " +
                                                        duration_text(given.heartbeat_interval()) +
                                                        ", is below the shortest served, " + duration_text(shortest));
      sub.heartbeat = given.heartbeat_interval() ? interval(given.heartbeat_interval()) : Clock::duration{};
    }
    call->subs.push_back(std::move(sub));
  }
  return Status::OK;
}

bool Subscriptions::Hub::start(std::string *error) {
  feed_ = router::ChangeFeed::open(datastore_, error);
  if (!feed_ || !feed_->latest(&seen_, error)) return false;
  watcher_ = std::thread([this] { run(); });
  return true;
}

Subscriptions::Hub::~Hub() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  // Every call has ended: its reader is at most within one read.
  for (Reader &r : readers_)
    if (r.thread.joinable()) r.thread.join();
}

bool Subscriptions::Hub::admit() {
  if (open_.fetch_add(1) < settings_.max_calls) return true;
  open_.fetch_sub(1);
  return false;
}

void Subscriptions::Hub::enlist(Stream *stream) {
  std::lock_guard<std::mutex> hold(live_mutex_);
  live_.insert(stream);
}

void Subscriptions::Hub::shed() {
  const int64_t bound = static_cast<int64_t>(settings_.total_bytes);
  while (held_.load() > bound) {
    Stream *largest = nullptr;
    {
      std::lock_guard<std::mutex> hold(live_mutex_);
      size_t most = 0;
      for (Stream *s : live_)
        if (s->unsent_now() > most) {
          most = s->unsent_now();
          largest = s;
        }
      if (!largest) return;  // what is held is being written
      largest->ref();        // it stays in live_ until its OnDone, which comes before gRPC lets go of it
    }
    largest->end(Status(StatusCode::RESOURCE_EXHAUSTED, "the responses that wait for every subscriber together pass " +
                                                            std::to_string(bound) +
                                                            " bytes, and this call's are the most"));
    largest->unref();
  }
}

void Subscriptions::Hub::add(Stream *stream, Call call) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stop_) return;
  auto shared = std::make_shared<Call>(std::move(call));
  calls_.emplace(stream, shared);
  start_reader(stream, shared, Read::first);
}

void Subscriptions::Hub::poll(Stream *stream) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = calls_.find(stream);
  if (it == calls_.end() || stop_) return;
  if (it->second->busy)
    ++it->second->polls;
  else
    start_reader(stream, it->second, Read::poll);
}

void Subscriptions::Hub::drop(Stream *stream) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = calls_.find(stream);
  if (it == calls_.end()) return;
  // What a call knew may be the leaves of the whole tree: freed on a thread
  // of its own, not on gRPC's (which the other calls' writes wait for).
  std::shared_ptr<Call> gone = std::move(it->second);
  calls_.erase(it);
  if (!stop_)
    spawn([gone = std::move(gone)]() mutable {
      gone.reset();
      give_memory_back();
    });
}

void Subscriptions::Hub::forget(Stream *stream) {
  drop(stream);
  {
    std::lock_guard<std::mutex> hold(live_mutex_);
    live_.erase(stream);
  }
  open_.fetch_sub(1);
}

void Subscriptions::Hub::spawn(std::function<void()> work) {
  // Threads that are done are joined first: the list holds those running, and a few more.
  for (auto it = readers_.begin(); it != readers_.end();)
    if (it->done.load()) {
      it->thread.join();
      it = readers_.erase(it);
    } else {
      ++it;
    }
  Reader &r = readers_.emplace_back();
  r.thread = std::thread([work = std::move(work), &r]() mutable {
    work();
    work = nullptr;  // what it held goes before the thread counts as done
    r.done.store(true);
  });
}

void Subscriptions::Hub::start_reader(Stream *stream, const std::shared_ptr<Call> &call, Read what) {
  call->busy = true;
  call->streaming = false;
  call->handed = false;
  stream->ref();
  spawn([this, stream, call, what]() mutable { serve(stream, std::move(call), what); });
}

void Subscriptions::Hub::serve(Stream *stream, std::shared_ptr<Call> call, Read what) {
  {
    std::lock_guard<std::mutex> hold(shared_mutex_);
    ++running_;
  }
  for (;;) {
    const bool open = read_call(stream, *call, what);
    std::lock_guard<std::mutex> hold(mutex_);
    if (open && call->mode == gnmi::SubscriptionList::POLL && call->polls > 0) {
      --call->polls;
      what = Read::poll;
      continue;
    }
    call->busy = false;
    call->handed = open && call->mode == gnmi::SubscriptionList::STREAM;
    break;
  }
  {
    std::lock_guard<std::mutex> hold(shared_mutex_);
    if (--running_ == 0) {
      shared_.clear();
      shared_order_.clear();
      shared_leaves_ = 0;
    }
  }
  wake_.notify_all();
  stream->unref();
}

bool Subscriptions::Hub::read_instance(const std::string &name, Leaves *out, std::string *error) {
  // An instance no XPATH can name is found in a read of everything.
  const std::string xpath = ocni_server::instance_xpath(name);
  ocni_server::Lyd tree;
  if (!router_.read(yfw_standin::RequestKind::get, xpath, &tree, error)) return false;
  out->clear();
  for (auto &[text, leaf] : flatten(tree.get()))
    if (instance_of(leaf.path) == name) out->emplace(text, std::make_shared<const Leaf>(std::move(leaf)));
  return true;
}

bool Subscriptions::Hub::cached(const std::string &name, const Leaves **out, std::string *error) {
  auto it = cache_.find(name);
  if (it == cache_.end()) {
    Leaves leaves;
    if (!read_instance(name, &leaves, error)) return false;
    it = cache_.emplace(name, std::move(leaves)).first;
  }
  *out = &it->second;
  return true;
}

bool Subscriptions::Hub::read_shared(const std::string &name, uint64_t from, Leaves *out, std::string *error) {
  {
    std::unique_lock<std::mutex> hold(shared_mutex_);
    for (;;) {
      auto it = shared_.find(name);
      if (it == shared_.end() || (it->second.ready && it->second.after < from)) break;
      if (it->second.ready) {
        *out = it->second.leaves;
        return true;
      }
      shared_ready_.wait(hold);
    }
    Shared &mine = shared_[name];
    shared_leaves_ -= mine.leaves.size();
    mine = Shared{};
  }
  uint64_t after = 0;
  const bool ok = router_.latest_change(&after, error) && read_instance(name, out, error);
  {
    std::lock_guard<std::mutex> hold(shared_mutex_);
    if (!ok) {
      shared_.erase(name);
    } else {
      Shared &mine = shared_[name];
      mine = Shared{after, ++shared_next_, true, *out};
      shared_leaves_ += out->size();
      shared_order_.emplace_back(mine.order, name);
      while (shared_leaves_ > kSharedLeaves && !shared_order_.empty()) {
        auto [order, oldest] = shared_order_.front();
        shared_order_.pop_front();
        auto it = shared_.find(oldest);
        if (it != shared_.end() && it->second.ready && it->second.order == order) {
          shared_leaves_ -= it->second.leaves.size();
          shared_.erase(it);
        }
      }
    }
  }
  shared_ready_.notify_all();
  return ok;
}

bool Subscriptions::Hub::read_call(Stream *stream, Call &call, Read what) {
  // Taken before the first read: the watcher sends what commits after it changed.
  uint64_t from = 0;
  std::string err;
  std::set<std::string> names;
  bool every = false;
  for (const Sub &s : call.subs) {
    every = every || s.instance.empty();
    if (!s.instance.empty()) names.insert(s.instance);
    // Instances it knew, which a read again must find gone when they are.
    if (what == Read::again)
      for (const auto &[instance, leaves] : s.current) names.insert(instance);
  }
  std::vector<std::string> all;
  if (!router_.latest_change(&from, &err) || (every && !router_.instance_names(&all, &err))) {
    stream->end(Status(StatusCode::INTERNAL, "the router cannot be read: " + err));
    return false;
  }
  names.insert(all.begin(), all.end());

  const bool values = !(what == Read::first && call.updates_only);
  const bool keep = call.mode == gnmi::SubscriptionList::STREAM;
  if (what != Read::again)
    for (Sub &s : call.subs) {
      s.current.clear();
      s.changed.clear();
      s.deleted.clear();
    }
  // ONCE with updates_only sends its sync_response alone.
  if (!values && !keep) names.clear();
  const size_t ahead = std::min(kReadAhead, settings_.call_bytes / 2);
  Responses r(call, now_ns());
  for (const std::string &name : names) {
    if (!stream->wait_room(ahead)) return false;
    Leaves read;
    if (!read_shared(name, from, &read, &err)) {
      stream->end(Status(StatusCode::INTERNAL, "the router cannot be read: " + err));
      return false;
    }
    r.stamp(now_ns());
    for (Sub &s : call.subs) {
      if (!s.instance.empty() && s.instance != name) continue;
      if (what == Read::again) {
        compare(s, name, read, r);
        continue;
      }
      Leaves mine = covered(s.path, read);
      if (values)
        for (const auto &[text, leaf] : mine) r.update(*leaf);
      if (keep && !mine.empty()) s.current[name] = known_of(mine);
    }
    if (!stream->send(r.take(true), false)) return false;
  }
  if (what != Read::again) {
    r.sync();
    const Clock::time_point clock = Clock::now();
    for (Sub &s : call.subs) {
      s.next_sample = clock + s.every;
      s.next_heartbeat = clock + s.heartbeat;
    }
  }
  if (!stream->send(r.take(), call.mode == gnmi::SubscriptionList::ONCE)) return false;
  call.known = from;
  return true;
}

Clock::time_point Subscriptions::Hub::next_timer() const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto &[stream, call] : calls_) {
    if (!call->streaming) continue;
    for (const Sub &s : call->subs) {
      if (s.sample) next = std::min(next, s.next_sample);
      if (s.heartbeat.count()) next = std::min(next, s.next_heartbeat);
    }
  }
  return next;
}

void Subscriptions::Hub::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      const Clock::time_point until = std::min(Clock::now() + settings_.feed_interval, next_timer());
      wake_.wait_until(hold, until, [&] { return stop_; });
      if (stop_) return;
    }
    // Every read of a batch comes after the feed's last number is taken:
    // a commit after it is seen by the next batch.
    cache_.clear();
    changes();
    timers();
  }
}

void Subscriptions::Hub::post(Outbox *out, Stream *stream, std::vector<Response> responses) {
  stream->ref();
  out->push_back({stream, std::move(responses)});
}

void Subscriptions::Hub::deliver(Outbox *out) {
  for (Letter &l : *out) {
    l.stream->send(std::move(l.responses), false);  // a call that has ended is dropped by it
    l.stream->unref();
  }
  out->clear();
}

void Subscriptions::Hub::changes() {
  uint64_t latest = 0;
  std::string err;
  router::Changes changed;
  if (!feed_->latest(&latest, &err) || (latest != seen_ && !feed_->after(seen_, &changed, &err))) {
    ocni_server::log_line("Subscribe: the change feed cannot be read: %s", err.c_str());
    return;
  }
  if (latest == seen_) changed.latest = latest;
  // What each stream and each stream handed over by its reader must be told of.
  struct Due {
    Stream *stream;
    std::shared_ptr<Call> call;
    router::Changes changed;
  };
  std::vector<Due> due;
  // The batch lets go of the calls under the lock: one that ended meanwhile
  // (what it knew may be the whole tree) is freed on a thread of its own.
  struct LetGo {
    std::function<void()> f;
    ~LetGo() { f(); }
  } let_go{[&] {
    std::lock_guard<std::mutex> hold(mutex_);
    for (Due &d : due)
      if (!calls_.count(d.stream) && !stop_) spawn([gone = std::move(d.call)]() mutable { gone.reset(); });
    due.clear();
  }};
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto &[stream, call] : calls_) {
      if (call->streaming && latest != seen_) due.push_back({stream, call, changed});
      if (call->handed) due.push_back({stream, call, {}});
    }
  }
  // A handed stream's changes since its read began, from the feed (one
  // indexed read each).
  for (Due &d : due) {
    if (d.call->streaming) continue;
    if (d.call->known == latest) {
      d.changed.latest = latest;
    } else if (d.call->known == seen_) {
      d.changed = changed;
    } else if (!feed_->after(d.call->known, &d.changed, &err)) {
      ocni_server::log_line("Subscribe: the change feed cannot be read: %s", err.c_str());
      return;
    }
  }
  // The instances to read: those changed that some subscription reaches
  // (each a short read, shared by every stream); a commit that may have
  // changed everything is read again by a reader for each stream of every instance.
  std::set<Stream *> again;
  bool ok = true;
  for (const Due &d : due) {
    bool every = false;
    for (const Sub &s : d.call->subs) {
      if (s.instance.empty()) every = every || d.changed.everything;
      std::set<std::string> reach;
      if (!s.instance.empty() && (d.changed.everything || d.changed.instances.count(s.instance)))
        reach.insert(s.instance);
      else if (s.instance.empty() && !d.changed.everything)
        reach = d.changed.instances;
      const Leaves *unused = nullptr;
      for (auto i = reach.begin(); ok && i != reach.end(); ++i) ok = cached(*i, &unused, &err);
    }
    if (every) again.insert(d.stream);
  }
  if (!ok) {
    // The next batch tries again.
    ocni_server::log_line("Subscribe: the router cannot be read: %s", err.c_str());
    return;
  }
  seen_ = latest;

  const int64_t now = now_ns();
  Outbox out;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (Due &d : due) {
      if (!calls_.count(d.stream) || (!d.call->streaming && !d.call->handed)) continue;
      if (again.count(d.stream)) {
        start_reader(d.stream, d.call, Read::again);
        continue;
      }
      Responses r(*d.call, now);
      for (Sub &s : d.call->subs)
        for (const auto &[instance, leaves] : cache_)
          if ((s.instance.empty() ? d.changed.instances.count(instance) : s.instance == instance) &&
              (d.changed.everything || d.changed.instances.count(instance)))
            compare(s, instance, leaves, r);
      d.call->handed = false;
      d.call->streaming = true;
      if (!r.empty()) post(&out, d.stream, r.take());
    }
  }
  deliver(&out);
}

void Subscriptions::Hub::timers() {
  const Clock::time_point clock = Clock::now();
  const int64_t now = now_ns();
  Outbox out;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto &[stream, call] : calls_) {
      if (!call->streaming) continue;
      // A client that has not taken what was sent before gets no sample now:
      // the next one that it has room for holds what changed meanwhile.
      const bool room = stream->unsent_now() == 0;
      Responses r(*call, now);
      for (Sub &s : call->subs) {
        if (!s.sample) {
          if (!s.heartbeat.count() || clock < s.next_heartbeat) continue;
          s.next_heartbeat = advance(s.next_heartbeat, s.heartbeat, clock);
          if (room) send_all(s, r);
          continue;
        }
        if (clock < s.next_sample) continue;
        s.next_sample = advance(s.next_sample, s.every, clock);
        // A sample that a heartbeat falls on holds every leaf, suppress_redundant or not.
        if (s.heartbeat.count() && clock >= s.next_heartbeat) {
          s.next_heartbeat = advance(s.next_heartbeat, s.heartbeat, clock);
          s.beat_owed = true;
        }
        if (!room) continue;
        for (const std::string &text : s.deleted) r.remove(text);
        if (!s.suppress || s.beat_owed) {
          send_all(s, r);
        } else if (!s.changed.empty()) {
          for (const auto &[name, instance] : s.current)
            for (const Known &leaf : instance.leaves)
              if (s.changed.count(instance.base + leaf.rest)) r.update(instance, leaf);
        }
        s.beat_owed = false;
        s.deleted.clear();
        s.changed.clear();
      }
      if (!r.empty()) post(&out, stream, r.take());
    }
  }
  deliver(&out);
}

void Subscriptions::Hub::stop() {
  std::vector<Stream *> all;
  {
    std::lock_guard<std::mutex> hold(live_mutex_);
    for (Stream *s : live_) {
      s->ref();
      all.push_back(s);
    }
  }
  for (Stream *s : all) {
    s->end(Status(StatusCode::UNAVAILABLE, "the server is stopping"));
    s->unref();
  }
}

Subscriptions::Subscriptions(ocni_server::Backend &router, const ly_ctx *ctx, std::string datastore,
                             SubscribeSettings settings, ModelCheck check_models)
    : hub_(std::make_unique<Hub>(router, ctx, std::move(datastore), settings, std::move(check_models))) {}

Subscriptions::~Subscriptions() = default;

bool Subscriptions::start(std::string *error) { return hub_->start(error); }

void Subscriptions::stop() { hub_->stop(); }

namespace {

// A call answered at once with a status.
class Refusal : public grpc::ServerBidiReactor<Request, Response> {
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
