/*
 * Keeps the state that the server's processes share: a table of sessions with their counters, and
 * a set of places held by pid. Both live in anonymous shared mappings, so they must be built
 * before the fork of a child that is to see them. No mutex guards them: a slot is taken by a
 * compare-and-exchange on its key or pid, and the other numbers are atomics. A session's slot goes
 * from free to keyed in add, to ready in start, and back to free in remove; sessions lists it only
 * while it is ready.
 */
#include "server.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

namespace netconfd {

// These are ordinary globals, so after a fork a process changes only its own copy, unlike what the
// tables below hold.
Server *g_server = nullptr;
SentMessages *g_sent = nullptr;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_waiting_for_place = 0;
volatile sig_atomic_t g_killed_by = 0;
std::string g_peer = "?";
std::string g_user;

namespace {

using Counter = std::atomic<uint64_t>;

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// The server's counts since it started.
struct SessionTable::Shared {
  std::atomic<int64_t> start_time;
  Counter in_bad_hellos, in_sessions, dropped_sessions;
  Counter in_rpcs, in_bad_rpcs, out_rpc_errors, out_notifications;
};

// A session: its id and process, and once its process has started it
// (ready), where its client is and what it counted.  A reader takes a slot
// that is ready and has the same key before and after it read the rest.
struct SessionTable::Slot {
  Counter key;  // session << 32 | pid; 0: free
  std::atomic<bool> ready;
  char host[48];  // an address as inet_ntop writes it
  char user[kMaxUserName + 1];
  std::atomic<int64_t> login_time, locked_time, candidate_locked_time;
  Counter in_rpcs, in_bad_rpcs, out_rpc_errors;
};

// One mapping holds the Shared counts followed directly by the array of slots, hence the sum for
// its size.
SessionTable::SessionTable(size_t slots) : size_(sizeof(Shared) + slots * sizeof(Slot)) {
  void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::runtime_error("no memory for the session table");
  // Anonymous memory comes zeroed: every counter 0, every slot free.
  shared_ = new (m) Shared{};
  shared_->start_time.store(now());
  slots_ = reinterpret_cast<Slot *>(static_cast<char *>(m) + sizeof(Shared));
  count_ = slots;
  for (size_t i = 0; i < count_; ++i) new (&slots_[i]) Slot{};
}

// This unmaps the memory for the calling process only; another process that has it mapped keeps
// it.
SessionTable::~SessionTable() { munmap(shared_, size_); }

namespace {

// Session 5 of pid 1234 gives 5 << 32 | 1234 = 21474837714; the high half gives back 5 and the low
// half 1234. One atomic word thus changes both together.
uint64_t key_of(uint32_t session, pid_t pid) {
  return static_cast<uint64_t>(session) << 32 | static_cast<uint32_t>(pid);
}
// Without the test for 0, a free slot would match pid 0.
bool of_pid(uint64_t key, pid_t pid) { return key && (key & 0xffffffffu) == static_cast<uint32_t>(pid); }

}  // namespace

// The parent's or the child's, whichever comes first: the slot of the pid, or a free one taken.
void SessionTable::add(uint32_t session, pid_t pid) {
  for (size_t i = 0; i < count_; ++i) {
    uint64_t v = slots_[i].key.load();
    if (of_pid(v, pid)) {
      // The exchange succeeds only if the key is still the one just read, so a slot changed in the
      // meantime is not overwritten.
      slots_[i].key.compare_exchange_strong(v, key_of(session, pid));
      return;
    }
  }
  for (size_t i = 0; i < count_; ++i) {
    // Set anew for each slot, because a failed exchange writes the key it found into it. When no
    // slot is free, add returns without a word and start copes with that.
    uint64_t free = 0;
    if (slots_[i].key.compare_exchange_strong(free, key_of(session, pid))) return;
  }
}

void SessionTable::remove(pid_t pid) {
  for (size_t i = 0; i < count_; ++i)
    if (of_pid(slots_[i].key.load(), pid)) {
      // Cleared before the key: once the key is 0 another process may take the slot, which must
      // not look ready before its own start.
      slots_[i].ready.store(false);
      slots_[i].key.store(0);
    }
}

// With zero slots the length is 0, which mmap refuses, so the constructor throws.
SessionSlots::SessionSlots(size_t slots) : size_(slots * sizeof(std::atomic<int32_t>)) {
  void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::runtime_error("no memory for the session slots");
  slots_ = static_cast<std::atomic<int32_t> *>(m);
  count_ = slots;
  for (size_t i = 0; i < count_; ++i) new (&slots_[i]) std::atomic<int32_t>(0);
}

SessionSlots::~SessionSlots() { munmap(slots_, size_); }

// Takes the first place that is 0. The exchange lets just one process win a place; a loser goes on
// to the next.
bool SessionSlots::claim(pid_t pid) {
  for (size_t i = 0; i < count_; ++i) {
    int32_t free = 0;
    if (slots_[i].compare_exchange_strong(free, static_cast<int32_t>(pid))) return true;
  }
  return false;
}

void SessionSlots::release(pid_t pid) {
  for (size_t i = 0; i < count_; ++i) {
    // A failed exchange overwrites held with the pid found there, so it is set again for each
    // place. Places of other pids stay as they are.
    int32_t held = static_cast<int32_t>(pid);
    slots_[i].compare_exchange_strong(held, 0);
  }
}

bool SessionSlots::holds(pid_t pid) const {
  for (size_t i = 0; i < count_; ++i)
    if (slots_[i].load() == static_cast<int32_t>(pid)) return true;
  return false;
}

// Other processes may claim or release during the loop, so the result can be out of date; claim
// itself decides whether a place is left.
size_t SessionSlots::taken() const {
  size_t n = 0;
  for (size_t i = 0; i < count_; ++i) n += slots_[i].load() != 0;
  return n;
}

pid_t SessionTable::pid_of(uint32_t session) const {
  for (size_t i = 0; i < count_; ++i) {
    uint64_t v = slots_[i].key.load();
    if (v && v >> 32 == session) return static_cast<pid_t>(v & 0xffffffffu);
  }
  // 0 means no such session. A caller must check for it before kill(2), where pid 0 means the
  // caller's own process group.
  return 0;
}

// The cached slot is used only while its key still carries this process's pid, so a pointer
// inherited over a fork, or a slot since freed, leads to a new search. Null when the process has
// no slot.
SessionTable::Slot *SessionTable::mine() const {
  if (mine_ && of_pid(mine_->key.load(), getpid())) return mine_;
  mine_ = nullptr;
  for (size_t i = 0; i < count_ && !mine_; ++i)
    if (of_pid(slots_[i].key.load(), getpid())) mine_ = &slots_[i];
  return mine_;
}

void SessionTable::start(uint32_t session, std::string_view host, std::string_view user) {
  shared_->in_sessions.fetch_add(1);
  add(session, getpid());
  Slot *slot = mine();
  if (!slot) return;                                                   // more sessions than slots: counted, not listed
  // An array of 48 takes at most 47 characters and the closing zero; a text of 48 or more is
  // stored as empty.
  const size_t n = host.size() < sizeof slot->host ? host.size() : 0;  // an address fits; no other text is cut
  std::memcpy(slot->host, host.data(), n);
  slot->host[n] = 0;
  const size_t u = user.size() < sizeof slot->user ? user.size() : 0;  // a user's name fits (read_users)
  std::memcpy(slot->user, user.data(), u);
  slot->user[u] = 0;
  slot->login_time.store(now());
  // A slot is taken again after another session's process: nothing of that session stays.
  slot->locked_time.store(0);
  slot->candidate_locked_time.store(0);
  for (Counter Slot::*c : {&Slot::in_rpcs, &Slot::in_bad_rpcs, &Slot::out_rpc_errors}) (slot->*c).store(0);
  // Last, so that a reader who sees ready also sees the host, user and times written above.
  slot->ready.store(true);
}

void SessionTable::count(Count what) {
  Slot *slot = mine();
  // Adds to the server's count through one member pointer and to the session's through the other.
  // A session without a slot still counts for the server.
  const auto both = [&](Counter Shared::*all, Counter Slot::*one) {
    (shared_->*all).fetch_add(1);
    if (slot) (slot->*one).fetch_add(1);
  };
  switch (what) {
    case Count::rpc:
      return both(&Shared::in_rpcs, &Slot::in_rpcs);
    case Count::rpc_error:
      return both(&Shared::out_rpc_errors, &Slot::out_rpc_errors);
    case Count::bad_rpc:
      return both(&Shared::in_bad_rpcs, &Slot::in_bad_rpcs);
    case Count::bad_hello:
      // A session that ended by its hello started all the same.
      shared_->in_bad_hellos.fetch_add(1);
      shared_->in_sessions.fetch_add(1);
      return;
    case Count::dropped:
      shared_->dropped_sessions.fetch_add(1);
      return;
  }
}

void SessionTable::locked(bool yes, bool candidate) {
  // Giving the lock back stores 0, which readers take as not locked.
  if (Slot *slot = mine()) (candidate ? slot->candidate_locked_time : slot->locked_time).store(yes ? now() : 0);
}

std::vector<SessionTable::Session> SessionTable::sessions() const {
  std::vector<Session> out;
  for (size_t i = 0; i < count_; ++i) {
    const Slot &slot = slots_[i];
    const uint64_t key = slot.key.load();
    // A slot that add has keyed but start has not filled yet is passed over.
    if (!key || !slot.ready.load()) continue;
    Session s;
    s.id = static_cast<uint32_t>(key >> 32);
    s.host.assign(slot.host, strnlen(slot.host, sizeof slot.host));
    s.user.assign(slot.user, strnlen(slot.user, sizeof slot.user));
    s.login_time = slot.login_time.load();
    s.locked_time = slot.locked_time.load();
    s.candidate_locked_time = slot.candidate_locked_time.load();
    // Slots keep no count of notifications, so the last number is 0 for a session.
    s.counters = {slot.in_rpcs.load(), slot.in_bad_rpcs.load(), slot.out_rpc_errors.load(), 0};
    // If the slot was freed or given to another session during the copy, the key or ready differs
    // and the copy is dropped.
    if (slot.key.load() == key && slot.ready.load()) out.push_back(std::move(s));
  }
  // Slots are filled in whatever order they come free, so their order says nothing of the ids.
  std::sort(out.begin(), out.end(), [](const Session &a, const Session &b) { return a.id < b.id; });
  return out;
}

// The counts are loaded one after another, not as one snapshot, so a message counted meanwhile may
// show in one and not in another.
SessionTable::Statistics SessionTable::statistics() const {
  const Shared &s = *shared_;
  return {s.start_time.load(),
          s.in_bad_hellos.load(),
          s.in_sessions.load(),
          s.dropped_sessions.load(),
          {s.in_rpcs.load(), s.in_bad_rpcs.load(), s.out_rpc_errors.load(), s.out_notifications.load()}};
}

}  // namespace netconfd
