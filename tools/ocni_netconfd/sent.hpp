// The client's requests as it sent them.  libyang drops, while libnetconf2
// parses a request, an attribute it cannot place on a node it knows (one of
// no namespace, or of a namespace no module of the context has); the RPC
// callbacks get only what is left.  The relay notes each message it gives the
// library, and a callback finds the one it serves by how far the library has
// read: libnetconf2 reads a message to its end, and no further, before it
// handles it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace netconfd {

class SentMessages {
 public:
  // library_fd: the library's end of the stream, whose unread bytes tell how far it has read.
  explicit SentMessages(int library_fd) : fd_(library_fd) {}

  // The relay: a message whose frame ends `end` bytes into the stream to the
  // library.  Only a message that may hold a filter is kept.
  void note(uint64_t end, std::string_view text);
  // The relay: bytes sent to the library on its own end, fd (send(2) without blocking), counted.
  ssize_t send(int fd, const char *data, size_t size);
  // A callback: the text of the message the library has just read, when it was kept.
  bool current(std::string *text);

 private:
  uint64_t read_so_far();  // with m_ held

  const int fd_;
  std::mutex m_;
  uint64_t sent_ = 0;
  std::deque<std::pair<uint64_t, std::string>> kept_;  // by where each frame ends
};

}  // namespace netconfd
