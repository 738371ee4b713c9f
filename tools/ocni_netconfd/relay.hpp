// The relay in front of libnetconf2: it copies the NETCONF stream between
// the SSH channel and the library's end of a socketpair, and answers itself
// what the library cannot take.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

#include "login.hpp"

namespace netconfd {

// Copies the NETCONF stream between the SSH channel and the library's end of
// a socketpair, in a thread of its own, checking the client's framing and
// reading each message once with an XML parser: what the library cannot
// take, or would answer wrongly, never reaches it; the relay answers it, in
// its turn among the library's replies.  Buffers are bounded: a side that
// does not read stops the other.
class Relay {
 public:
  Relay(SshLogin &login, int library_fd) : login_(login), fd_(library_fd) {
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    done_ = true;
    thread_.join();
  }
  // Whether the client ended its input (the SSH channel's end of file).
  bool input_ended() const { return input_ended_; }
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;

 private:
  static constexpr size_t kBuffer = 256 * 1024;
  static constexpr size_t kMaxOwed = 64;  // refusals waiting for their turn

  // One session's streams and their state, in the phases run() goes through each round.
  class Pump;
  void run();

  SshLogin &login_;
  int fd_;
  std::atomic<bool> done_{false}, input_ended_{false};
  std::thread thread_;
};

}  // namespace netconfd
