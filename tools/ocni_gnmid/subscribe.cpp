// Subscribe: the calls (one reactor each) and the watcher that serves them.
//
// A call's reactor reads its requests and writes its queue; everything the
// router reads, and what each call last knew of its paths, belongs to the
// watcher thread.  The watcher hands a call its responses through send(),
// outside its own lock: gRPC may run a reaction (OnDone among them) inside
// a write or a Finish started from any thread.
#include "subscribe.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "log.hpp"
#include "paths.hpp"
#include "service.hpp"

namespace gnmid {

namespace {

using grpc::Status;
using grpc::StatusCode;
using Request = gnmi::SubscribeRequest;
using Response = gnmi::SubscribeResponse;
using Clock = std::chrono::steady_clock;
using ListMode = gnmi::SubscriptionList::Mode;

// Leaves by their path text, and those by the instance they belong to.
// A leaf read once is shared by every subscription that knows it.
using Leaves = std::map<std::string, std::shared_ptr<const Leaf>>;
using Snapshot = std::map<std::string, Leaves>;

// Updates and deletes in one notification at most: a large read goes in
// several messages, none past what a client takes by default.
constexpr int kEntriesPerNotification = 100;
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
  std::map<std::string, Leaves> current;  // by instance
  // SAMPLE: what changed since the last sample.
  std::set<std::string> changed;
  std::vector<gnmi::Path> deleted;
};

}  // namespace

// What a call asked for, checked.
struct Call {
  ListMode mode = gnmi::SubscriptionList::STREAM;
  gnmi::Encoding encoding = gnmi::JSON;
  std::string target;
  bool updates_only = false;
  std::vector<Sub> subs;
  bool streaming = false;  // its first values are sent: changes and samples go to it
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
  void remove(const gnmi::Path &path) { *next()->add_delete_() = path; }
  void sync() {
    out_.emplace_back();
    out_.back().set_sync_response(true);
    open_ = false;
  }
  std::vector<Response> take() { return std::move(out_); }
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
  static const Leaves kNone;
  Leaves fresh = covered(s.path, read);
  auto known = s.current.find(instance);
  const Leaves &was = known == s.current.end() ? kNone : known->second;
  auto removed = [&](const gnmi::Path &p) {
    if (s.sample)
      s.deleted.push_back(p);
    else
      r.remove(p);
  };
  for (const auto &[text, leaf] : fresh) {
    auto old = was.find(text);
    if (old != was.end() && old->second->json == leaf->json) continue;
    if (s.sample)
      s.changed.insert(text);
    else
      r.update(*leaf);
  }
  // A whole instance gone is one delete, where the subscription names whole instances.
  if (fresh.empty() && !was.empty() && s.path.steps.size() <= 2) {
    gnmi::Path p;
    *p.add_elem() = was.begin()->second->path.elem(0);
    *p.add_elem() = was.begin()->second->path.elem(1);
    removed(p);
    for (const auto &[text, leaf] : was) s.changed.erase(text);
  } else {
    for (const auto &[text, leaf] : was) {
      if (fresh.count(text)) continue;
      s.changed.erase(text);
      removed(leaf->path);
    }
  }
  if (!fresh.empty())
    s.current[instance] = std::move(fresh);
  else if (known != s.current.end())
    s.current.erase(known);
}

// Everything a subscription knows, as updates.
void send_all(const Sub &s, Responses &r) {
  for (const auto &[instance, leaves] : s.current)
    for (const auto &[text, leaf] : leaves) r.update(*leaf);
}

}  // namespace

class Stream;

class Subscriptions::Hub {
 public:
  Hub(ocni_server::Router &router, const ly_ctx *ctx, std::string datastore, SubscribeSettings settings,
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

 private:
  struct Job {
    Stream *stream;
    bool first;  // the call's first values; else a poll
  };
  // What a stream gets once the watcher lets go of the lock (the stream held meanwhile).
  struct Letter {
    Stream *stream;
    std::vector<Response> responses;
    bool last = false;            // the call then ends
    std::optional<Status> error;  // the call ends so, with nothing more
  };
  using Outbox = std::vector<Letter>;

  void run();
  // The leaves the router reads at an XPATH, through the batch's cache.
  bool read(const std::string &xpath, const Snapshot **out, std::string *error);
  // Changes committed since the last batch, to every stream.
  void changes();
  // First values and polls.
  void jobs(const std::vector<Job> &todo);
  // Samples and heartbeats that are due.
  void timers();
  // Each letter to its stream; a call that has ended is dropped.
  void deliver(Outbox *out);
  // Under the lock: a letter for a stream, which is held until it is delivered.
  static void post(Outbox *out, Stream *stream, Letter letter);
  Clock::time_point next_timer() const;

  ocni_server::Router &router_;
  const ly_ctx *ctx_;
  std::string datastore_;
  SubscribeSettings settings_;
  ModelCheck check_models_;
  std::unique_ptr<router::ChangeFeed> feed_;  // the watcher's alone
  uint64_t seen_ = 0;                         // the last commit whose changes are sent
  std::map<std::string, Snapshot> cache_;     // this batch's reads, by XPATH

  std::mutex mutex_;  // what follows
  std::condition_variable wake_;
  bool stop_ = false;
  std::map<Stream *, Call> calls_;
  std::deque<Job> jobs_;
  std::thread watcher_;
};

// One Subscribe call.
class Stream : public grpc::ServerBidiReactor<Request, Response> {
 public:
  Stream(Subscriptions::Hub *hub, grpc::CallbackServerContext *context) : hub_(hub), client_(client_name(context)) {
    StartRead(&request_);
  }

  // The watcher holds the stream while it hands it responses.
  void ref() { refs_.fetch_add(1); }
  void unref() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }

  // Responses queued, and the call finished once they are written when
  // last; false when the call has ended (now, when they would pass its bound).
  bool send(std::vector<Response> responses, bool last) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (finish_) return false;
      if (queue_.size() + responses.size() > hub_->settings().queue_limit) {
        end_locked(Status(StatusCode::RESOURCE_EXHAUSTED,
                          "the client reads more slowly than the subscription's updates come: more than " +
                              std::to_string(hub_->settings().queue_limit) + " responses wait to be sent"));
      } else {
        for (Response &r : responses) queue_.push_back(std::move(r));
        if (last) finish_ = Status::OK;
      }
    }
    pump();
    return !ended();
  }
  // The call ends with status once the write in flight, if any, is done; what waits is dropped.
  void end(const Status &status) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      end_locked(status);
    }
    pump();
  }
  bool ended() {
    std::lock_guard<std::mutex> hold(mutex_);
    return finish_.has_value() && !finish_->ok();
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
      queue_.pop_front();
      writing_ = false;
      if (!ok) {
        // The client is gone: nothing more can be written.
        queue_.clear();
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
  ~Stream() override = default;

  void end_locked(const Status &status) {
    if (finished_ || (finish_ && !finish_->ok())) return;
    finish_ = status;
    // The response in flight stays until its write is done.
    while (queue_.size() > (writing_ ? 1u : 0u)) queue_.pop_back();
    if (status.error_code() != StatusCode::CANCELLED) log_end(status);
  }

  // The next write, or the Finish, started outside the lock.
  void pump() {
    const Response *next = nullptr;
    std::optional<Status> finish;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (writing_ || finished_) return;
      if (!queue_.empty()) {
        writing_ = true;
        next = &queue_.front();
      } else if (finish_) {
        finished_ = true;
        finish = finish_;
      }
    }
    if (next)
      StartWrite(next);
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

  std::mutex mutex_;  // what follows
  std::deque<Response> queue_;
  bool writing_ = false;          // the front of the queue is being written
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
}

void Subscriptions::Hub::add(Stream *stream, Call call) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.emplace(stream, std::move(call));
    jobs_.push_back({stream, true});
  }
  wake_.notify_all();
}

void Subscriptions::Hub::poll(Stream *stream) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    jobs_.push_back({stream, false});
  }
  wake_.notify_all();
}

void Subscriptions::Hub::forget(Stream *stream) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.erase(stream);
  jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [&](const Job &j) { return j.stream == stream; }),
              jobs_.end());
}

bool Subscriptions::Hub::read(const std::string &xpath, const Snapshot **out, std::string *error) {
  auto it = cache_.find(xpath);
  if (it == cache_.end()) {
    ocni_server::Lyd tree;
    if (!router_.read(yfw_standin::RequestKind::get, xpath, &tree, error)) return false;
    Snapshot s;
    for (auto &[text, leaf] : flatten(tree.get())) {
      std::string instance = instance_of(leaf.path);
      s[instance].emplace(text, std::make_shared<const Leaf>(std::move(leaf)));
    }
    it = cache_.emplace(xpath, std::move(s)).first;
  }
  *out = &it->second;
  return true;
}

Clock::time_point Subscriptions::Hub::next_timer() const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto &[stream, call] : calls_) {
    if (!call.streaming) continue;
    for (const Sub &s : call.subs) {
      if (s.sample) next = std::min(next, s.next_sample);
      if (s.heartbeat.count()) next = std::min(next, s.next_heartbeat);
    }
  }
  return next;
}

void Subscriptions::Hub::run() {
  for (;;) {
    std::vector<Job> todo;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      const Clock::time_point until = std::min(Clock::now() + settings_.feed_interval, next_timer());
      wake_.wait_until(hold, until, [&] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      todo.assign(jobs_.begin(), jobs_.end());
      jobs_.clear();
    }
    // Every read of a batch comes after the feed's last number is taken:
    // a commit after it is seen by the next batch.
    cache_.clear();
    changes();
    jobs(todo);
    timers();
  }
}

void Subscriptions::Hub::post(Outbox *out, Stream *stream, Letter letter) {
  stream->ref();
  letter.stream = stream;
  out->push_back(std::move(letter));
}

void Subscriptions::Hub::deliver(Outbox *out) {
  for (Letter &l : *out) {
    bool open = true;
    if (l.error)
      l.stream->end(*l.error);
    else
      open = l.stream->send(std::move(l.responses), l.last);
    if (!open || l.last || l.error) {
      std::lock_guard<std::mutex> hold(mutex_);
      calls_.erase(l.stream);
    }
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
  if (latest == seen_) return;
  // The instances that changed which some stream reaches.
  std::set<std::string> wanted;
  bool any = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto &[stream, call] : calls_) {
      if (!call.streaming) continue;
      for (const Sub &s : call.subs) {
        any = true;
        for (const std::string &i : changed.instances)
          if (s.instance.empty() || s.instance == i) wanted.insert(i);
      }
    }
  }
  // One read for all streams: the whole router, or each changed instance.
  const Snapshot *all = nullptr;
  std::map<std::string, const Leaves *> fresh;  // by instance
  bool ok = !any || !changed.everything || read("", &all, &err);
  for (auto i = wanted.begin(); ok && i != wanted.end(); ++i) {
    static const Leaves kNone;
    const Snapshot *one = nullptr;
    ok = read(ocni_server::instance_xpath(*i), &one, &err);
    if (ok) {
      auto f = one->find(*i);
      fresh[*i] = f == one->end() ? &kNone : &f->second;
    }
  }
  if (!ok) {
    // The next batch tries again.
    ocni_server::log_line("Subscribe: the router cannot be read: %s", err.c_str());
    return;
  }
  seen_ = changed.latest;
  if (!any) return;

  const int64_t now = now_ns();
  Outbox out;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto &[stream, call] : calls_) {
      if (!call.streaming) continue;
      Responses r(call, now);
      for (Sub &s : call.subs) {
        if (!changed.everything) {
          for (const auto &[instance, leaves] : fresh)
            if (s.instance.empty() || s.instance == instance) compare(s, instance, *leaves, r);
          continue;
        }
        // Every instance read that it reaches, and those it knew.
        static const Leaves kNone;
        std::set<std::string> names;
        for (const auto &[instance, leaves] : *all)
          if (s.instance.empty() || s.instance == instance) names.insert(instance);
        for (const auto &[instance, leaves] : s.current) names.insert(instance);
        for (const std::string &instance : names) {
          auto f = all->find(instance);
          compare(s, instance, f == all->end() ? kNone : f->second, r);
        }
      }
      if (!r.empty()) post(&out, stream, {nullptr, r.take(), false, std::nullopt});
    }
  }
  deliver(&out);
}

void Subscriptions::Hub::jobs(const std::vector<Job> &todo) {
  for (const Job &job : todo) {
    // What the call's subscriptions read: each its one instance, or the whole router.
    std::vector<std::string> xpaths;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto it = calls_.find(job.stream);
      if (it == calls_.end()) continue;
      for (const Sub &s : it->second.subs)
        xpaths.push_back(s.instance.empty() ? "" : ocni_server::instance_xpath(s.instance));
    }
    std::vector<const Snapshot *> reads;
    std::string err;
    for (const std::string &x : xpaths) {
      const Snapshot *s = nullptr;
      if (!read(x, &s, &err)) break;
      reads.push_back(s);
    }
    Outbox out;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto it = calls_.find(job.stream);
      if (it == calls_.end()) continue;
      Call &call = it->second;
      if (reads.size() != xpaths.size()) {
        post(&out, job.stream, {nullptr, {}, false, Status(StatusCode::INTERNAL, "the router cannot be read: " + err)});
      } else {
        const Clock::time_point clock = Clock::now();
        Responses r(call, now_ns());
        const bool stream = call.mode == gnmi::SubscriptionList::STREAM;
        for (size_t i = 0; i < call.subs.size(); ++i) {
          Sub &s = call.subs[i];
          s.current.clear();
          for (const auto &[instance, leaves] : *reads[i]) {
            if (!s.instance.empty() && s.instance != instance) continue;
            Leaves mine = covered(s.path, leaves);
            if (!mine.empty()) s.current[instance] = std::move(mine);
          }
          if (!(job.first && call.updates_only)) send_all(s, r);
          if (!stream) s.current.clear();
          s.next_sample = clock + s.every;
          s.next_heartbeat = clock + s.heartbeat;
        }
        if (job.first || call.mode == gnmi::SubscriptionList::POLL) r.sync();
        call.streaming = stream;
        post(&out, job.stream, {nullptr, r.take(), call.mode == gnmi::SubscriptionList::ONCE, std::nullopt});
      }
    }
    deliver(&out);
  }
}

void Subscriptions::Hub::timers() {
  const Clock::time_point clock = Clock::now();
  const int64_t now = now_ns();
  Outbox out;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto &[stream, call] : calls_) {
      if (!call.streaming) continue;
      Responses r(call, now);
      for (Sub &s : call.subs) {
        if (!s.sample) {
          if (!s.heartbeat.count() || clock < s.next_heartbeat) continue;
          s.next_heartbeat = advance(s.next_heartbeat, s.heartbeat, clock);
          send_all(s, r);
          continue;
        }
        if (clock < s.next_sample) continue;
        s.next_sample = advance(s.next_sample, s.every, clock);
        // A sample that a heartbeat falls on holds every leaf, suppress_redundant or not.
        const bool beat = s.heartbeat.count() && clock >= s.next_heartbeat;
        if (beat) s.next_heartbeat = advance(s.next_heartbeat, s.heartbeat, clock);
        for (const gnmi::Path &p : s.deleted) r.remove(p);
        if (!s.suppress || beat) {
          send_all(s, r);
        } else {
          for (const auto &[instance, leaves] : s.current)
            for (const auto &[text, leaf] : leaves)
              if (s.changed.count(text)) r.update(*leaf);
        }
        s.deleted.clear();
        s.changed.clear();
      }
      if (!r.empty()) post(&out, stream, {nullptr, r.take(), false, std::nullopt});
    }
  }
  deliver(&out);
}

void Subscriptions::Hub::stop() {
  Outbox out;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto &[stream, call] : calls_)
      post(&out, stream, {nullptr, {}, false, Status(StatusCode::UNAVAILABLE, "the server is stopping")});
  }
  deliver(&out);
}

Subscriptions::Subscriptions(ocni_server::Router &router, const ly_ctx *ctx, std::string datastore,
                             SubscribeSettings settings, ModelCheck check_models)
    : hub_(std::make_unique<Hub>(router, ctx, std::move(datastore), settings, std::move(check_models))) {}

Subscriptions::~Subscriptions() = default;

bool Subscriptions::start(std::string *error) { return hub_->start(error); }

void Subscriptions::stop() { hub_->stop(); }

grpc::ServerBidiReactor<gnmi::SubscribeRequest, gnmi::SubscribeResponse> *Subscriptions::open(
    grpc::CallbackServerContext *context) {
  return new Stream(hub_.get(), context);
}

namespace {

// A call answered at once with a status.
class Refusal : public grpc::ServerBidiReactor<Request, Response> {
 public:
  explicit Refusal(const Status &status) { Finish(status); }
  void OnDone() override { delete this; }
};

}  // namespace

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
