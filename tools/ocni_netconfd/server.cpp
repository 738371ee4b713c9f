#include "server.hpp"

#include <sys/mman.h>

#include <new>
#include <stdexcept>

namespace netconfd {

Server *g_server = nullptr;
SentMessages *g_sent = nullptr;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_waiting_for_place = 0;
volatile sig_atomic_t g_killed_by = 0;
std::string g_peer = "?";
std::string g_user;

SessionTable::SessionTable(size_t slots) : size_(slots * sizeof(std::atomic<uint64_t>)) {
  void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::runtime_error("no memory for the session table");
  slots_ = static_cast<std::atomic<uint64_t> *>(m);
  count_ = slots;
  for (size_t i = 0; i < count_; ++i) new (&slots_[i]) std::atomic<uint64_t>(0);
}

SessionTable::~SessionTable() { munmap(slots_, size_); }

void SessionTable::add(uint32_t session, pid_t pid) {
  for (size_t i = 0; i < count_; ++i)
    if (slots_[i].load() == 0) {
      slots_[i].store(static_cast<uint64_t>(session) << 32 | static_cast<uint32_t>(pid));
      return;
    }
}

void SessionTable::remove(pid_t pid) {
  for (size_t i = 0; i < count_; ++i)
    if ((slots_[i].load() & 0xffffffffu) == static_cast<uint32_t>(pid)) slots_[i].store(0);
}

SessionSlots::SessionSlots(size_t slots) : size_(slots * sizeof(std::atomic<int32_t>)) {
  void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::runtime_error("no memory for the session slots");
  slots_ = static_cast<std::atomic<int32_t> *>(m);
  count_ = slots;
  for (size_t i = 0; i < count_; ++i) new (&slots_[i]) std::atomic<int32_t>(0);
}

SessionSlots::~SessionSlots() { munmap(slots_, size_); }

bool SessionSlots::claim(pid_t pid) {
  for (size_t i = 0; i < count_; ++i) {
    int32_t free = 0;
    if (slots_[i].compare_exchange_strong(free, static_cast<int32_t>(pid))) return true;
  }
  return false;
}

void SessionSlots::release(pid_t pid) {
  for (size_t i = 0; i < count_; ++i) {
    int32_t held = static_cast<int32_t>(pid);
    slots_[i].compare_exchange_strong(held, 0);
  }
}

bool SessionSlots::holds(pid_t pid) const {
  for (size_t i = 0; i < count_; ++i)
    if (slots_[i].load() == static_cast<int32_t>(pid)) return true;
  return false;
}

size_t SessionSlots::taken() const {
  size_t n = 0;
  for (size_t i = 0; i < count_; ++i) n += slots_[i].load() != 0;
  return n;
}

pid_t SessionTable::pid_of(uint32_t session) const {
  for (size_t i = 0; i < count_; ++i) {
    uint64_t v = slots_[i].load();
    if (v && v >> 32 == session) return static_cast<pid_t>(v & 0xffffffffu);
  }
  return 0;
}

}  // namespace netconfd
