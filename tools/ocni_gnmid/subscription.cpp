// The subscription model: a SubscriptionList checked and compiled into its
// call's subscriptions, the reads of one instance, and the comparison of a
// read with what each subscription knew, as the responses to send.
#include "subscription.hpp"

#include <algorithm>
#include <utility>

#include "log.hpp"
#include "service.hpp"

namespace gnmid {

namespace {

using grpc::Status;
using grpc::StatusCode;
using Clock = SampleClock;

// Updates and deletes in one notification at most: a large read goes in
// several messages, none past what a client takes by default.
constexpr int kEntriesPerNotification = 100;
// Intervals longer than this are this long: a time past it never comes.
constexpr std::chrono::hours kLongest{24 * 365};

// The path text of the instance a leaf lies in: its first two elements.
std::string base_of(const gnmi::Path &leaf) {
  gnmi::Path p;
  // A path of fewer than two elements gives the text of what it has, so a short or empty path is
  // never indexed past its end.
  for (int i = 0; i < std::min(2, leaf.elem_size()); ++i) *p.add_elem() = leaf.elem(i);
  return path_text(p);
}

// The instance a leaf's path lies in ("" for none).
std::string instance_of(const gnmi::Path &p) {
  if (p.elem_size() < 2) return "";
  auto it = p.elem(1).key().find("name");
  return it == p.elem(1).key().end() ? "" : it->second;
}

// The one instance a path stays within; "" when it reaches every instance.
std::string instance_wanted(const ServedPath &p) {
  // Without a second step, or with a wildcard as either name, the path can reach several
  // instances. A missing name key or a name of * below ends the same way.
  if (p.steps.size() < 2 || p.steps[0].name == "*" || p.steps[1].name == "*") return "";
  auto it = p.steps[1].keys.find("name");
  return it == p.steps[1].keys.end() || it->second == "*" ? "" : it->second;
}

// A key a path gives against the data's: equal, or an identity named without its module.
bool key_matches(const std::string &want, const std::string &have) {
  if (want == "*" || want == have) return true;
  // Only the data's side is stripped: a wanted static matches a held mod:static, while a wanted
  // mod:static does not match a held static.
  const size_t colon = have.find(':');
  return colon != std::string::npos && have.compare(colon + 1, std::string::npos, want) == 0;
}

// Whether a leaf lies at or below what a path names.
bool covers(const ServedPath &p, const gnmi::Path &leaf) {
  // A path longer than the leaf's cannot contain it. A shorter one covers everything below its
  // last step, and one with no steps covers every leaf.
  if (p.steps.size() > static_cast<size_t>(leaf.elem_size())) return false;
  for (size_t i = 0; i < p.steps.size(); ++i) {
    const Step &step = p.steps[i];
    const gnmi::PathElem &e = leaf.elem(static_cast<int>(i));
    if (step.name != "*" && step.name != e.name()) return false;
    // Only the keys the path gives are compared, so a list step without keys takes every entry of
    // that list.
    for (const auto &[key, want] : step.keys) {
      auto it = e.key().find(key);
      if (it == e.key().end() || !key_matches(want, it->second)) return false;
    }
  }
  return true;
}

// The comparison is made unsigned, before the cast: a client's value above the int64 range would
// otherwise turn negative. Anything above 8760 hours becomes 8760 hours, which leaves room to add
// it to a clock time.
Clock::duration interval(uint64_t ns) {
  const auto longest = std::chrono::duration_cast<std::chrono::nanoseconds>(kLongest);
  return ns > static_cast<uint64_t>(longest.count()) ? longest : std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

std::string duration_text(uint64_t ns) { return std::to_string(ns) + " ns"; }

}  // namespace

Status parse_subscription_list(const gnmi::SubscriptionList &list, const ly_ctx *ctx,
                               std::chrono::milliseconds min_interval, const ModelCheck &check_models, Call *call) {
  if (!gnmi::SubscriptionList::Mode_IsValid(list.mode()))
    return Status(StatusCode::INVALID_ARGUMENT, "no subscription mode " + std::to_string(list.mode()));
  if (!served_encoding(list.encoding()))
    return Status(StatusCode::UNIMPLEMENTED, "the encoding " + gnmi::Encoding_Name(list.encoding()) +
                                                 " is not served (" + kServedEncodings + " are)");
  if (list.subscription_size() == 0)
    return Status(StatusCode::INVALID_ARGUMENT, "a SubscriptionList without subscriptions");
  if (Status s = check_models(list.use_models()); !s.ok()) return s;
  // From here on the call is being filled in, and a fault in a later subscription returns with the
  // earlier ones already in subs. A call is usable only when the status is OK.
  call->mode = list.mode();
  call->encoding = list.encoding();
  call->target = list.prefix().target();
  call->updates_only = list.updates_only();
  // Requests give intervals in nanoseconds, so the bound is converted once: 1000 ms is compared as
  // 1000000000.
  const uint64_t shortest =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(min_interval).count());
  for (const gnmi::Subscription &given : list.subscription()) {
    Sub sub;
    PathProblem why;
    if (!resolve(list.prefix(), given.path(), ctx, &sub.path, &why)) return path_status(why);
    sub.text = ocni_server::clipped(path_text(joined(list.prefix(), given.path())));
    sub.instance = instance_wanted(sub.path);
    // For ONCE and POLL the subscription's own mode and intervals are not looked at, and sub keeps
    // its defaults.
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
          // Zero means that no interval was given. It passes this check and takes the shortest
          // interval below, so every is not left at zero unless the bound itself is.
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
      // This holds for all three subscription modes. A heartbeat of zero stays a zero duration,
      // which stands for none.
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

const Known *KnownInstance::find(std::string_view rest) const {
  // The binary search relies on leaves being sorted by rest, as known_of leaves them.
  auto it = std::lower_bound(leaves.begin(), leaves.end(), rest,
                             [](const Known &k, std::string_view r) { return k.rest < r; });
  return it != leaves.end() && it->rest == rest ? &*it : nullptr;
}

KnownInstance known_of(const Leaves &leaves) {
  KnownInstance out;
  if (leaves.empty()) return out;
  // The base comes from the first leaf alone, so all leaves must be of one instance. With a base
  // of 12 characters, each rest starts at offset 12 of its text. Cutting the same prefix from
  // every text keeps the map's order, which find needs.
  out.base = base_of(leaves.begin()->second->path);
  out.leaves.reserve(leaves.size());
  for (const auto &[text, leaf] : leaves) out.leaves.push_back({text.substr(out.base.size()), leaf->json, leaf->type});
  return out;
}

Leaves covered(const ServedPath &p, const Leaves &all) {
  Leaves out;
  // Only pointers are copied, so several subscriptions can hold the same read's leaves cheaply.
  for (const auto &[text, leaf] : all)
    if (covers(p, leaf->path)) out.emplace(text, leaf);
  return out;
}

void Responses::update(const Leaf &leaf) {
  gnmi::Update *u = next()->add_update();
  *u->mutable_path() = leaf.path;
  set_value(leaf, call_.encoding, u->mutable_val());
}

void Responses::update(const KnownInstance &instance, const Known &leaf) {
  // The compact form holds no gnmi::Path, so the path is parsed back from the two halves of its
  // text.
  gnmi::Update *u = next()->add_update();
  *u->mutable_path() = path_of_text(instance.base + leaf.rest);
  set_value(leaf.json, leaf.type, call_.encoding, u->mutable_val());
}

void Responses::remove(std::string_view text) { *next()->add_delete_() = path_of_text(text); }

void Responses::sync() {
  out_.emplace_back();
  out_.back().set_sync_response(true);
  // The last response is now the sync, so the next entry must open a new notification instead of
  // being added to this one.
  open_ = false;
}

std::vector<gnmi::SubscribeResponse> Responses::take(bool keep_open) {
  std::vector<gnmi::SubscribeResponse> done;
  // With 250 entries waiting as 100, 100 and 50, keep_open hands out the first two and keeps the
  // third, with entries_ still 50 so that it can fill up. A last notification that is already full
  // goes out with the rest.
  if (keep_open && open_ && entries_ < kEntriesPerNotification) {
    gnmi::SubscribeResponse last = std::move(out_.back());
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

// Each call counts one entry, so the caller must add exactly one update or delete to what it
// returns. The time is set when a notification opens, so a later stamp() leaves an open one as it
// is.
gnmi::Notification *Responses::next() {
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

Clock::time_point advance(Clock::time_point t, Clock::duration every, Clock::time_point now) {
  t += every;
  // With every 5 and t 10, a now of 12 gives 15. A now of 33 gives 38: missed times are skipped
  // rather than caught up in a burst, and the rhythm restarts from now.
  return t <= now ? now + every : t;
}

void compare(Sub &s, const std::string &instance, const Leaves &read, Responses &r) {
  static const KnownInstance kNone;
  Leaves fresh = covered(s.path, read);
  auto known = s.current.find(instance);
  // This refers into s.current, so that map must not change until the differences are worked out.
  // An unknown instance is compared with the empty kNone, without an entry being made for it.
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
      // Known leaves are keyed by the text after the base, so the base is cut off for the lookup.
      // No match means a new leaf, which counts as changed.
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
    // For a path of one or two steps, an instance that had 300 leaves gives one delete of its base
    // instead of 300. A longer path names only part of an instance, so its leaves are deleted one
    // by one below.
    removed(was.base);
    // Leaves that are gone must also leave changed, which names leaves that current still holds.
    for (const Known &k : was.leaves) s.changed.erase(was.base + k.rest);
  } else {
    for (const Known &k : was.leaves) {
      std::string text = was.base + k.rest;
      if (fresh.count(text)) continue;
      s.changed.erase(text);
      removed(std::move(text));
    }
  }
  // An instance without covered leaves gets no entry, so current lists only instances that have
  // some. The reference was is not valid after this step.
  if (!fresh.empty())
    s.current[instance] = known_of(fresh);
  else if (known != s.current.end())
    s.current.erase(known);
}

void send_all(const Sub &s, Responses &r) {
  // The values come from what the last compare stored, not from a new read.
  for (const auto &[name, instance] : s.current)
    for (const Known &leaf : instance.leaves) r.update(instance, leaf);
}

bool read_instance(ocni_server::Backend &router, const std::string &name, const router::Actor &actor, Leaves *out,
                   std::string *error) {
  // An instance no XPATH can name is found in a read of everything.
  ocni_server::Lyd tree;
  // On failure out keeps what it held, because it is cleared only after the read succeeds.
  if (!router.read(yfw_standin::RequestKind::get, router::ReadPath::instance(name), &tree, error, actor)) return false;
  out->clear();
  // The tree may hold other instances, so leaves are filtered by name. An instance that does not
  // exist gives true with an empty out, which compare then takes as its removal.
  for (auto &[text, leaf] : flatten(tree.get()))
    if (instance_of(leaf.path) == name) out->emplace(text, std::make_shared<const Leaf>(std::move(leaf)));
  return true;
}

}  // namespace gnmid
