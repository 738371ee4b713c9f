/*
 * Finds the original text of the request being served by stream position: a kept frame that ends
 * exactly where the library has stopped reading is the current one.
 */
#include "sent.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace netconfd {

// 0 when the library's end cannot tell: nothing is dropped, nothing found.
uint64_t SentMessages::read_so_far() {
  int unread = 0;
  if (ioctl(fd_, FIONREAD, &unread) != 0 || unread < 0) return 0;
  // With 500 bytes sent and 120 unread this gives 380, which matches a frame noted with end 380.
  return sent_ - static_cast<uint64_t>(unread);
}

void SentMessages::note(uint64_t end, std::string_view text) {
  if (text.find("filter") == std::string_view::npos) return;
  std::lock_guard lock(m_);
  // What the library has read past is served already.
  const uint64_t read = read_so_far();
  while (!kept_.empty() && kept_.front().first < read) kept_.pop_front();
  kept_.emplace_back(end, text);
}

ssize_t SentMessages::send(int fd, const char *data, size_t size) {
  // Held over both send and count: unread bytes not yet in sent_ could make read_so_far() wrap.
  std::lock_guard lock(m_);
  ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n > 0) sent_ += static_cast<uint64_t>(n);
  return n;
}

bool SentMessages::current(std::string *text) {
  std::lock_guard lock(m_);
  const uint64_t read = read_so_far();
  while (!kept_.empty() && kept_.front().first < read) kept_.pop_front();
  if (kept_.empty() || kept_.front().first != read) return false;
  *text = std::move(kept_.front().second);
  kept_.pop_front();
  return true;
}

}  // namespace netconfd
