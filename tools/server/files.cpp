/*
 * Creates a file exclusively, writes and syncs the whole text, and removes the file again if any
 * step after creation fails.
 */
#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ocni_server {

bool write_new_file(const std::string &file, const std::string &text, mode_t mode, const std::string &what,
                    std::string *error) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = file + ": " + what + " cannot be made: " + std::strerror(errno);
    // An existing file ends here, before the unlink below, so it is never removed.
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && fsync(fd) == 0;
  // Kept now because close and unlink may change errno before the message is built.
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(file.c_str());
    *error = file + ": " + what + " cannot be written: " + std::strerror(saved);
  }
  return ok;
}

}  // namespace ocni_server
