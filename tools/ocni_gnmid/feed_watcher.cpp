// The watcher of the router's change feed: its thread's batches of changes,
// samples and heartbeats.
#include "feed_watcher.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "log.hpp"
#include "service.hpp"
#include "subscribe_stream.hpp"

namespace gnmid {

namespace {

using Clock = SampleClock;
using Response = gnmi::SubscribeResponse;

}  // namespace

bool FeedWatcher::start(std::string *error) {
  feed_ = router::ChangeFeed::open(datastore_, error);
  if (!feed_ || !feed_->latest(&seen_, error)) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void FeedWatcher::join() {
  if (thread_.joinable()) thread_.join();
}

bool FeedWatcher::cached(const router::Actor &actor, const std::string &name, const Leaves **out, std::string *error) {
  std::map<std::string, Leaves> &mine = cache_[actor.user];
  auto it = mine.find(name);
  if (it == mine.end()) {
    Leaves leaves;
    if (!read_instance(router_, name, actor, &leaves, error)) return false;
    it = mine.emplace(name, std::move(leaves)).first;
  }
  *out = &it->second;
  return true;
}

Clock::time_point FeedWatcher::next_timer() const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto &[stream, call] : hub_.calls_) {
    if (!call->streaming) continue;
    for (const Sub &s : call->subs) {
      if (s.sample) next = std::min(next, s.next_sample);
      if (s.heartbeat.count()) next = std::min(next, s.next_heartbeat);
    }
  }
  return next;
}

void FeedWatcher::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(hub_.mutex_);
      const Clock::time_point until = std::min(Clock::now() + hub_.settings().feed_interval, next_timer());
      hub_.wake_.wait_until(hold, until, [&] { return hub_.stop_; });
      if (hub_.stop_) return;
    }
    // Every read of a batch comes after the feed's last number is taken:
    // a commit after it is seen by the next batch.
    cache_.clear();
    changes();
    timers();
  }
}

void FeedWatcher::post(Outbox *out, Stream *stream, std::vector<Response> responses) {
  stream->ref();
  out->push_back({stream, std::move(responses)});
}

void FeedWatcher::deliver(Outbox *out) {
  for (Letter &l : *out) {
    l.stream->send(std::move(l.responses), false);  // a call that has ended is dropped by it
    l.stream->unref();
  }
  out->clear();
}

void FeedWatcher::changes() {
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
    std::lock_guard<std::mutex> hold(hub_.mutex_);
    for (Due &d : due)
      if (!hub_.calls_.count(d.stream) && !hub_.stop_)
        hub_.spawn([gone = std::move(d.call)]() mutable { gone.reset(); });
    due.clear();
  }};
  {
    std::lock_guard<std::mutex> hold(hub_.mutex_);
    for (const auto &[stream, call] : hub_.calls_) {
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
  // (each a short read, shared by every stream of a user); a commit that may have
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
      for (auto i = reach.begin(); ok && i != reach.end(); ++i) ok = cached(d.call->actor, *i, &unused, &err);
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
    std::lock_guard<std::mutex> hold(hub_.mutex_);
    for (Due &d : due) {
      if (!hub_.calls_.count(d.stream) || (!d.call->streaming && !d.call->handed)) continue;
      if (again.count(d.stream)) {
        hub_.start_reader(d.stream, d.call, Subscriptions::Hub::Read::again);
        continue;
      }
      Responses r(*d.call, now);
      for (Sub &s : d.call->subs)
        for (const auto &[instance, leaves] : cache_[d.call->actor.user])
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

void FeedWatcher::timers() {
  const Clock::time_point clock = Clock::now();
  const int64_t now = now_ns();
  Outbox out;
  {
    std::lock_guard<std::mutex> hold(hub_.mutex_);
    for (auto &[stream, call] : hub_.calls_) {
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

}  // namespace gnmid
