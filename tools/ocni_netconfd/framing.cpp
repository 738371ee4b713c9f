#include "framing.hpp"

#include <algorithm>
#include <cctype>

namespace netconfd {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The most digits a chunk size has (RFC 6242: at most 4294967295).
constexpr size_t kSizeDigits = 10;
// Ten digits can spell up to 9999999999, so the digit count alone does not keep a size in range.
constexpr uint64_t kMaxChunk = 4294967295u;

}  // namespace

bool is_nothing(std::string_view m) {
  size_t i = 0;
  if (m.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < m.size()) {
    if (space(m[i])) {
      ++i;
    } else if (m.substr(i, 2) == "<?") {
      // The search starts past "<?", so in "<?>" the one question mark cannot both open and close.
      size_t end = m.find("?>", i + 2);
      if (end == std::string_view::npos) return true;
      i = end + 2;
    } else if (m.substr(i, 4) == "<!--") {
      size_t end = m.find("-->", i + 4);
      if (end == std::string_view::npos) return true;
      i = end + 3;
    } else {
      return false;
    }
  }
  return true;
}

void ClientFraming::feed(std::string_view bytes, Out *out) {
  buffer_.append(bytes);
  run(out);
}

// Call this only once the hello is in: run() picks its reader by chunked_, and the hello must be
// read by the end-of-message one.
void ClientFraming::chunked(bool yes, Out *out) {
  decided_ = true;
  chunked_ = yes;
  run(out);
}

void ClientFraming::run(Out *out) {
  while (out->end.empty()) {
    if (hello_done_ && !decided_) return;  // held until the framing is known
    if (!(chunked_ ? run_chunked(out) : run_eom(out))) return;
  }
}

// A whole message gathered: forwarded, or refused.
void ClientFraming::finish(Out *out) {
  const bool was_hello = !hello_done_;
  // A byte order mark is XML's, but the library reads it as text before the root: it goes.
  if (message_.compare(0, 3, "\xEF\xBB\xBF") == 0) message_.erase(0, 3);
  Verdict verdict;
  if (dropping_ || is_nothing(message_)) {
    if (was_hello) out->end = dropping_ ? "a hello over the message limit" : "a hello of nothing";
    verdict.fault = dropping_ ? Fault::too_big : Fault::nothing;
  } else if (was_hello) {
    hello_ = read_hello(message_);
    if (!hello_.malformed.empty()) out->end = "a hello that is not one: " + hello_.malformed;
  } else if (check_) {
    verdict = check_(message_);
    if (!verdict.rewritten.empty()) message_ = std::move(verdict.rewritten);
  }
  if (!was_hello && verdict.fault != Fault::none) {
    out->refused.push_back({std::move(verdict), forwarded_});
  } else if (!was_hello || out->end.empty()) {
    if (was_hello) {
      hello_done_ = true;
    } else {
      ++forwarded_;
    }
    const bool chunks = chunked_ && !was_hello;
    if (chunks) out->forward += "\n#" + std::to_string(message_.size()) + "\n";
    const size_t begin = out->forward.size();
    out->forward += message_;
    out->forward += chunks ? std::string_view("\n##\n") : kEndOfMessage;
    out->messages.push_back({begin, message_.size(), out->forward.size()});
  }
  message_.clear();
  dropping_ = false;
}

bool ClientFraming::run_eom(Out *out) {
  size_t end = buffer_.find(kEndOfMessage);
  // Without a full marker the last five bytes stay, as they may be its start: of "abc]]>" only "a"
  // is taken.
  const size_t take =
      end == std::string::npos ? buffer_.size() - std::min(buffer_.size(), kEndOfMessage.size() - 1) : end;
  // Past the limit the message is dropped to its end.
  if (!dropping_ && message_.size() + take > max_) {
    dropping_ = true;
    message_.clear();
  }
  if (!dropping_) message_.append(buffer_, 0, take);
  buffer_.erase(0, take);
  if (end == std::string::npos) return false;  // what may begin the end-of-message is kept
  buffer_.erase(0, kEndOfMessage.size());
  finish(out);
  return true;
}

bool ClientFraming::run_chunked(Out *out) {
  if (in_chunk_) {
    if (buffer_.empty()) return false;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(chunk_left_, buffer_.size()));
    if (!dropping_) message_.append(buffer_, 0, take);
    buffer_.erase(0, take);
    chunk_left_ -= take;
    if (chunk_left_ == 0) in_chunk_ = false;
    return true;
  }
  // A chunk header, "\n#SIZE\n", or the end of chunks, "\n##\n".
  auto malformed = [&] {
    out->end = "a malformed chunk header";
    return false;
  };
  // Each byte is judged as soon as it is there, so a wrong start ends the session without waiting
  // for a whole header.
  if (buffer_.size() >= 1 && buffer_[0] != '\n') return malformed();
  if (buffer_.size() >= 2 && buffer_[1] != '#') return malformed();
  if (buffer_.size() < 3) return false;
  if (buffer_[2] == '#') {
    if (buffer_.size() < 4) return false;
    if (buffer_[3] != '\n') return malformed();
    buffer_.erase(0, 4);
    finish(out);  // no chunk at all: a message of nothing
    return true;
  }
  size_t i = 2;
  uint64_t size = 0;
  while (i < buffer_.size() && std::isdigit(static_cast<unsigned char>(buffer_[i]))) {
    // An eleventh digit is refused before it is added, so size cannot overflow. A leading zero is
    // refused too, which rules out a chunk of no bytes.
    if (i - 2 == kSizeDigits || (i == 2 && buffer_[i] == '0')) return malformed();
    size = size * 10 + static_cast<uint64_t>(buffer_[i] - '0');
    ++i;
  }
  // The header may go on in the next read; nothing has been erased, so it is then parsed again
  // from its start.
  if (i == buffer_.size()) return false;
  if (i == 2 || buffer_[i] != '\n' || size > kMaxChunk) return malformed();
  buffer_.erase(0, i + 1);
  // The announced size is enough to decide, before any of the chunk is stored. The chunk is still
  // counted through, so that the next header is found.
  if (!dropping_ && message_.size() + size > max_) {
    dropping_ = true;
    message_.clear();
  }
  in_chunk_ = true;
  chunk_left_ = size;
  return true;
}

size_t ServerFraming::next_end(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // The hello is matched by its end marker even when chunked_ is already set.
    if (!chunked_ || !hello_done_) {
      const char c = bytes[i++];
      if (!hello_done_ && hello_.size() < (1u << 24)) hello_ += c;
      at_boundary_ = false;
      eom_matched_ = c == kEndOfMessage[eom_matched_] ? eom_matched_ + 1 : (c == kEndOfMessage[0] ? 1 : 0);
      if (eom_matched_ == kEndOfMessage.size()) {
        eom_matched_ = 0;
        at_boundary_ = true;
        if (!hello_done_) {
          hello_.resize(hello_.size() - kEndOfMessage.size());
          hello_done_ = true;
        } else {
          ++messages_;
        }
        return i;
      }
    } else if (chunk_left_) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(chunk_left_, bytes.size() - i));
      i += take;
      chunk_left_ -= take;
    } else {
      // The library's own framing: trusted, read for where it ends.
      header_ += bytes[i++];
      at_boundary_ = false;
      // The shortest header, "\n#1\n", has four bytes; the length test keeps the opening newline
      // from passing for the closing one.
      if (header_.size() >= 4 && header_.back() == '\n') {
        const bool end = header_ == "\n##\n";
        if (!end) chunk_left_ = std::strtoull(header_.c_str() + 2, nullptr, 10);
        header_.clear();
        if (end) {
          at_boundary_ = true;
          ++messages_;
          return i;
        }
      }
    }
  }
  return i;
}

// In chunked framing xml must not be empty, as "\n#0\n" is no valid chunk header.
std::string framed(bool chunked, std::string_view xml) {
  if (chunked) return "\n#" + std::to_string(xml.size()) + "\n" + std::string(xml) + "\n##\n";
  return std::string(xml) + std::string(kEndOfMessage);
}

}  // namespace netconfd
