// The gRPC side of Subscribe: the calls' reactors, their readers, and the
// hub that admits them.
//
// A call's first values, and each poll's, are read by a reader thread of
// that call: one instance at a time, each read a short hold of the router,
// the next read only once the client has taken what was sent (so a read of
// every instance goes at the client's pace, in bounded memory, and Sets and
// other calls' updates come between its reads); readers that run together
// share their reads of each instance.  A stream is then handed to the
// watcher (feed_watcher.cpp), which sends it what the commits since its read
// began changed, and from then on what each batch of commits changes; a
// commit that may have changed everything is re-read for a stream of every
// instance by a reader again.  What a call knows of its paths belongs to its
// reader while one runs, else to the watcher.  Responses wait serialized in
// each call's queue, bounded in bytes per call and for all calls together.
// Streams get their responses through send(), outside the hub's lock: gRPC
// may run a reaction (OnDone among them) inside a write or a Finish started
// from any thread.
#include "subscribe_stream.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <algorithm>

#include "extensions.hpp"
#include "log.hpp"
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
using Clock = SampleClock;

// A read of a call's values reads its next instance once fewer bytes than
// this wait to be sent: the client's pace sets the read's.
constexpr size_t kReadAhead = size_t{256} << 10;
// The leaves of the instances readers have read that are kept for other
// readers, while any runs: calls that start together read each instance once.
// Each is a leaf as read, its gnmi::Path with it (about 2 KB), and a reader
// whose client does not read keeps them all: about 20 MB at most.
constexpr size_t kSharedLeaves = 10000;

}  // namespace

Stream::Stream(Subscriptions::Hub *hub, grpc::CallbackServerContext *context)
    : hub_(hub), client_(client_name(context)), actor_(set_actor(context)) {
  hub_->enlist(this);
  StartRead(&request_);
}

bool Stream::send(std::vector<Response> responses, bool last) {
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

void Stream::end(const Status &status) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    end_locked(status);
  }
  pump();
  hub_->drop(this);
}

bool Stream::ended() {
  std::lock_guard<std::mutex> hold(mutex_);
  return finish_.has_value() && !finish_->ok();
}

size_t Stream::unsent() {
  std::lock_guard<std::mutex> hold(mutex_);
  return unsent_;
}

bool Stream::wait_room(size_t bytes) {
  std::unique_lock<std::mutex> hold(mutex_);
  room_.wait(hold, [&] { return finish_.has_value() || finished_ || unsent_ < bytes; });
  return !finish_ && !finished_;
}

void Stream::OnReadDone(bool ok) {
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
    call.actor = actor_;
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
               : request_.has_poll()    ? "a poll on a subscription of mode " + gnmi::SubscriptionList::Mode_Name(mode_)
                                        : "a request with neither a SubscriptionList nor a poll"));
    return;
  }
  StartRead(&request_);
}

void Stream::OnWriteDone(bool ok) {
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

void Stream::OnCancel() { end(Status(StatusCode::CANCELLED, "the client cancelled the call")); }

void Stream::OnDone() {
  hub_->forget(this);
  unref();
}

Stream::~Stream() {
  if (bytes_) hub_->held(-static_cast<int64_t>(bytes_));
}

void Stream::count(int64_t delta) {
  bytes_ = static_cast<size_t>(static_cast<int64_t>(bytes_) + delta);
  unsent_ = bytes_ - flight_;
  unsent_seen_.store(unsent_);
  hub_->held(delta);
  if (delta < 0) room_.notify_all();
}

void Stream::drop_locked() {
  if (queue_.empty()) return;
  std::deque<std::string>().swap(queue_);
  count(-static_cast<int64_t>(unsent_));
}

void Stream::end_locked(const Status &status) {
  if (finished_ || (finish_ && !finish_->ok())) return;
  finish_ = status;
  // The response in flight stays until its write is done.
  drop_locked();
  room_.notify_all();
  if (status.error_code() != StatusCode::CANCELLED) log_end(status);
}

void Stream::pump() {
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

void Stream::log_request(const Call &call) {
  std::string what = gnmi::SubscriptionList::Mode_Name(call.mode);
  for (const Sub &s : call.subs) what += " " + s.text;
  log_outcome(client_, "Subscribe", what, Status::OK);
}

void Stream::log_end(const Status &status) { log_outcome(client_, "Subscribe", "", status); }

void Subscriptions::Hub::halt() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

Subscriptions::Hub::~Hub() {
  halt();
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

bool Subscriptions::Hub::read_shared(const std::string &name, const router::Actor &actor, uint64_t from, Leaves *out,
                                     std::string *error) {
  // The user's length first: the key is the user's and the instance's alone.
  const std::string key = std::to_string(actor.user.size()) + ':' + actor.user + name;
  {
    std::unique_lock<std::mutex> hold(shared_mutex_);
    for (;;) {
      auto it = shared_.find(key);
      if (it == shared_.end() || (it->second.ready && it->second.after < from)) break;
      if (it->second.ready) {
        *out = it->second.leaves;
        return true;
      }
      shared_ready_.wait(hold);
    }
    Shared &mine = shared_[key];
    shared_leaves_ -= mine.leaves.size();
    mine = Shared{};
  }
  uint64_t after = 0;
  const bool ok = router_.latest_change(&after, error) && read_instance(router_, name, actor, out, error);
  {
    std::lock_guard<std::mutex> hold(shared_mutex_);
    if (!ok) {
      shared_.erase(key);
    } else {
      Shared &mine = shared_[key];
      mine = Shared{after, ++shared_next_, true, *out};
      shared_leaves_ += out->size();
      shared_order_.emplace_back(mine.order, key);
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
    if (!read_shared(name, call.actor, from, &read, &err)) {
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

}  // namespace gnmid
