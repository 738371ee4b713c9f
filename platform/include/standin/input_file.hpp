// Whole input files (requests, datastores, stores, bindings) read safely:
// only regular files, up to a size limit, in one copy, every read error
// reported.  Header-only, so that every stand-in library and tool reads its
// input the same way without linking a library of its own for it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace standin {

// The largest input file read: a bigger one is refused before it is read.
constexpr size_t kMaxInputBytes = size_t{64} << 20;

namespace input_detail {

inline const char *kind_of_file(mode_t m) {
  if (S_ISDIR(m)) return "a directory";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace input_detail

// The whole of a regular file in *out.  A directory, FIFO, device or socket
// is refused without opening it, reading from it or waiting on it (a FIFO put
// in a regular file's place is opened without waiting and then refused); so
// is a file over limit bytes, by its size before reading and by
// what it yields while read (a file that grows, or one whose size the system
// does not know).  False with "cannot read FILE: why" in *error.
inline bool read_input_file(const std::string &file, std::string *out, std::string *error,
                            size_t limit = kMaxInputBytes) noexcept {
  auto fail = [&](const char *why) {
    try {
      *error = "cannot read " + file + ": " + why;
    } catch (...) {
      error->clear();
    }
    out->clear();
    return false;
  };
  try {
    // A device is not even opened (opening some has effects); what is opened is checked again.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(input_detail::kind_of_file(st.st_mode));
    input_detail::Fd f{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (f.fd < 0) return fail(std::strerror(errno));
    if (::fstat(f.fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(input_detail::kind_of_file(st.st_mode));
    const std::string too_large =
        "larger than " +
        (limit % (size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes");
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) return fail(too_large.c_str());
    // One byte past the size the system gives tells the end without a second read in the usual case.
    out->clear();
    size_t have = 0;
    size_t want = static_cast<size_t>(st.st_size) + 1;
    for (;;) {
      if (want > limit + 1) want = limit + 1;
      out->resize(want);
      ssize_t n = ::read(f.fd, out->data() + have, want - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(std::strerror(errno));
      if (n == 0) break;
      have += static_cast<size_t>(n);
      if (have > limit) return fail(too_large.c_str());
      if (have == want) want = want < limit / 2 ? want * 2 : limit + 1;
    }
    out->resize(have);
    return true;
  } catch (const std::bad_alloc &) {
    return fail("out of memory");
  } catch (...) {
    return fail("unexpected error");
  }
}

// The next line of *rest without its "\n", consumed from *rest; a last line
// without "\n" is a line too.
inline std::string_view next_line(std::string_view *rest) {
  size_t e = rest->find('\n');
  std::string_view line = rest->substr(0, e);
  rest->remove_prefix(e == std::string_view::npos ? rest->size() : e + 1);
  return line;
}

}  // namespace standin
