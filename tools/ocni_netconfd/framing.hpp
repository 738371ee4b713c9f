// The framing of a NETCONF stream (RFC 6242), checked before the library
// reads it: the library crashes or aborts on some messages of nothing and on
// some chunk headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "message_check.hpp"

namespace netconfd {

inline constexpr std::string_view kEndOfMessage = "]]>]]>";
inline constexpr std::string_view kBase11 = "urn:ietf:params:netconf:base:1.1";

// Whether a message holds no element: only whitespace, XML declarations or
// processing instructions, and comments (an unterminated one runs to the end).
bool is_nothing(std::string_view message);

// The client's side of a session: bytes in, whole messages out, framed as
// the session's framing has it; what is refused never comes out.  The first
// message is the hello, in end-of-message framing; the framing of what
// follows is set by chunked() once both hellos are known.  A hello that is
// not well-formed or no <hello> ends the session.  Each message
// after the hello is given to the check, when there is one, before it is
// forwarded.
class ClientFraming {
 public:
  using Check = std::function<Verdict(std::string_view message)>;
  explicit ClientFraming(size_t max_message, Check check = {}) : max_(max_message), check_(std::move(check)) {}

  // A message refused where the framing goes on: it is owed an rpc-error,
  // which follows the replies to the messages forwarded before it.
  struct Refused {
    Verdict verdict;
    uint64_t after = 0;  // how many messages were forwarded before it
  };
  struct Out {
    std::string forward;  // whole messages, for the library
    // Each message in forward: its text at forward.substr(begin, size), its frame ending at end.
    struct Message {
      size_t begin, size, end;
    };
    std::vector<Message> messages;
    std::vector<Refused> refused;
    std::string end;  // why the session ends; empty while it goes on
  };
  // Takes bytes; what may be taken at once is bounded by the buffer it keeps
  // (at most a message and a chunk header).
  void feed(std::string_view bytes, Out *out);
  // After the hello: whether the session is chunked, and what was held meanwhile taken.
  void chunked(bool yes, Out *out);
  // The hello came, the framing of what follows not yet known: what comes meanwhile is held.
  bool held() const { return hello_done_ && !decided_; }
  // The client's hello, once it came.
  bool have_hello() const { return hello_done_; }
  const Hello &hello() const { return hello_; }

 private:
  void run(Out *out);
  bool run_eom(Out *out);
  bool run_chunked(Out *out);
  void finish(Out *out);

  size_t max_;
  Check check_;
  uint64_t forwarded_ = 0;  // messages forwarded after the hello
  std::string buffer_;      // bytes not yet taken
  std::string message_;     // the message being gathered
  bool hello_done_ = false, decided_ = false, chunked_ = false;
  Hello hello_;
  // A message over the limit: its bytes are dropped to its end, then it is refused.
  bool dropping_ = false;
  uint64_t chunk_left_ = 0;  // chunked: bytes of the current chunk still to come
  bool in_chunk_ = false;
};

// The server's side: passes through, telling where its messages end so that
// a refusal's rpc-error goes between two of them.
class ServerFraming {
 public:
  bool at_boundary() const { return at_boundary_; }
  // The messages that ended after the hello: the replies.
  uint64_t messages() const { return messages_; }
  // Bytes up to (and including) the next message end, or all of them.
  size_t next_end(std::string_view bytes);
  void chunked(bool yes) { chunked_ = yes; }
  bool have_hello() const { return hello_done_; }
  const std::string &hello() const { return hello_; }

 private:
  bool chunked_ = false, hello_done_ = false, at_boundary_ = true;
  uint64_t messages_ = 0;
  std::string hello_;
  size_t eom_matched_ = 0;  // end-of-message: bytes of "]]>]]>" matched
  std::string header_;      // chunked: the chunk header being read
  uint64_t chunk_left_ = 0;
};

// A message, framed for the session.
std::string framed(bool chunked, std::string_view xml);

}  // namespace netconfd
