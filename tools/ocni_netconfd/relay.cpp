#include "relay.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "framing.hpp"
#include "log.hpp"
#include "message_check.hpp"
#include "rpcs.hpp"
#include "sent.hpp"
#include "server.hpp"

namespace netconfd {

using ocni_server::clipped;
using ocni_server::log_line;

namespace {

// What the relay answers for a message it does not forward, by the fault
// found in it: a row of the server's refusals.
struct FaultRefusal {
  Fault fault;
  Refusal refusal;
};
const FaultRefusal kFaultRefusals[] = {
    {Fault::nothing, Refusal::empty_message},
    {Fault::too_big, Refusal::too_big},
    {Fault::malformed, Refusal::malformed},
    {Fault::over_bound, Refusal::over_bound},
    {Fault::schema_format, Refusal::schema_format},
    {Fault::no_message_id, Refusal::no_message_id},
    {Fault::unknown_operation, Refusal::operation},
    {Fault::bad_operation, Refusal::edit_operation},
    {Fault::bad_session_id, Refusal::no_such_session},
    {Fault::not_served, Refusal::not_served},
    {Fault::delete_running, Refusal::delete_running},
};

// The rpc-reply to a refused message, and its outcome for the log.
std::string relay_reply(const Verdict &v, std::string *outcome) {
  Refusal refusal = Refusal::internal;
  for (const FaultRefusal &f : kFaultRefusals)
    if (f.fault == v.fault) refusal = f.refusal;
  // A <delete-config> is asked of the access-control rules before its datastore is looked at.
  const std::string denied = v.fault == Fault::delete_running ? exec_denied("ietf-netconf", "delete-config") : "";
  if (!denied.empty()) refusal = Refusal::access_denied;
  g_server->table->count_refused(refused_rpc(v.fault));
  const RefusalText &r = refusal_row(refusal);
  const std::string words = refusal_words(r, !denied.empty()             ? denied
                                             : v.fault == Fault::too_big ? std::to_string(g_server->max_message)
                                                                         : clipped(v.detail));
  *outcome = std::string(kTags[r.tag]) + ": " + words;
  return rpc_error_reply(v.attributes, {kTypes[r.type], kTags[r.tag], words, v.attribute, v.element});
}

// The session id the server's hello gives.
unsigned hello_session_id(const std::string &hello) {
  // The number starts 12 characters on, the length of the tag, and strtoul stops at the next "<":
  // "<session-id>7</session-id>" gives 7. Without the tag the result is 0.
  const size_t at = hello.find("<session-id>");
  return at == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(hello.c_str() + at + 12, nullptr, 10));
}

}  // namespace

using Clock = std::chrono::steady_clock;

// One session's streams and what the relay knows of them, between the phases of run().
class Relay::Pump {
 public:
  explicit Pump(Relay &relay)
      : relay_(relay),
        s_(relay.login_.session.get()),
        c_(relay.login_.channel),
        fd_(relay.fd_),
        event_{s_, nullptr},
        client_(g_server->max_message,
                [](std::string_view message) {
                  return check_message(message, [](std::string_view ns, std::string_view name) {
                    return g_server->operations.count(std::string(ns) + ' ' + std::string(name)) > 0;
                  });
                }),
        idle_limit_(std::chrono::seconds(g_server->idle_timeout)),
        last_moved_(Clock::now()),
        last_written_(last_moved_) {
    ssh_set_blocking(s_, 0);
  }
  Pump(const Pump &) = delete;
  Pump &operator=(const Pump &) = delete;

  // Until the session has ended and what is left has gone to the client.
  bool going() const { return end_.empty() || !to_client_.empty(); }
  bool out_of_time(Clock::time_point now);
  void watch_idle(Clock::time_point now);
  void decide_framing();
  void answer_owed();
  void tell_library_input_ended();
  // What a round reads, and what the wait found ready.
  struct Round {
    bool read_client = false, read_library = false;
    short client_events = 0, library_events = 0;
  };
  Round wait();
  void from_client(const Round &round, Clock::time_point now);
  void to_library();
  void from_library(const Round &round);
  void to_client();
  void end_library();
  void close();

 private:
  // Each refusal's reply, and how many of the library's replies go before it.
  struct Owed {
    std::string xml;
    uint64_t after;
  };
  // Once the client has ended its input, what else comes on the connection (window adjustments, the channel's
  // close) is read through an event, since the channel's own reads report only the end from then on.
  struct EventFree {
    ssh_session s;
    ssh_event e;
    ~EventFree() {
      if (!e) return;
      ssh_event_remove_session(e, s);
      ssh_event_free(e);
    }
  };

  void take(ClientFraming::Out &out);
  void client_input_ended(Clock::time_point now);

  Relay &relay_;
  ssh_session s_;
  ssh_channel c_;
  int fd_;
  EventFree event_;
  ClientFraming client_;
  ServerFraming server_;
  bool decided_ = false, chunked_ = false, library_closed_ = false;
  // The client ended its input: the library is told once it has every whole message, and the session ends
  // once it has answered them.
  bool input_ended_ = false, library_told_ = false;
  uint64_t messages_given_ = 0;  // to the library, the hello among them
  unsigned session_ = 0;
  std::deque<Owed> owed_;
  std::string to_library_, to_client_, end_;
  uint64_t queued_ = 0;  // bytes ever queued for the library
  std::vector<char> buf_ = std::vector<char>(65536);
  Clock::time_point deadline_ = Clock::time_point::max();
  const Clock::duration idle_limit_;
  Clock::time_point last_moved_, last_written_;
};

void Relay::Pump::take(ClientFraming::Out &out) {
  for (const ClientFraming::Out::Message &m : out.messages)
    g_sent->note(queued_ + m.end, std::string_view(out.forward).substr(m.begin, m.size));
  queued_ += out.forward.size();
  messages_given_ += out.messages.size();
  to_library_ += out.forward;
  for (const ClientFraming::Refused &r : out.refused) {
    std::string outcome;
    owed_.push_back({relay_reply(r.verdict, &outcome), r.after});
    log_line("session %u: a message refused before its operation: %s", session_, outcome.c_str());
  }
  if (!out.end.empty() && end_.empty()) end_ = out.end;
}

// Once the session is over, what is left goes to a client that reads it: the relay stops after 2 s
// without a byte taken, or 30 s in all.
bool Relay::Pump::out_of_time(Clock::time_point now) {
  if (relay_.done_ && deadline_ == Clock::time_point::max()) {
    deadline_ = now + std::chrono::seconds(30);
    last_written_ = now;
  }
  return now > deadline_ || (relay_.done_ && now - last_written_ > std::chrono::seconds(2));
}

// Idle: nothing from the client or to it, and no request of its in the library's hands.
void Relay::Pump::watch_idle(Clock::time_point now) {
  const uint64_t requests = messages_given_ > 0 ? messages_given_ - 1 : 0;
  const bool library_working = decided_ && to_client_.empty() && server_.messages() < requests;
  if (library_working || !owed_.empty()) last_moved_ = now;
  if (g_server->idle_timeout && end_.empty() && now - last_moved_ > idle_limit_) {
    end_ = "idle for " + std::to_string(g_server->idle_timeout) + " s (--idle-timeout)";
    to_client_.clear();
  }
}

// Both hellos in: the framing of the rest of the session.
void Relay::Pump::decide_framing() {
  if (decided_ || !client_.held() || !server_.have_hello()) return;
  chunked_ = client_.hello().lists(kBase11) && read_hello(server_.hello()).lists(kBase11);
  session_ = hello_session_id(server_.hello());
  server_.chunked(chunked_);
  decided_ = true;
  ClientFraming::Out out;
  client_.chunked(chunked_, &out);
  take(out);
}

// Between two of the library's messages, once the replies that go before it are out; all of them once the
// library is gone.
void Relay::Pump::answer_owed() {
  while (!owed_.empty() && decided_ && server_.at_boundary() &&
         (server_.messages() >= owed_.front().after || library_closed_)) {
    to_client_ += framed(chunked_, owed_.front().xml);
    owed_.pop_front();
  }
}

void Relay::Pump::tell_library_input_ended() {
  if (input_ended_ && !library_told_ && (decided_ || !client_.have_hello()) && to_library_.empty()) {
    shutdown(fd_, SHUT_WR);  // the library reads to its end, answering each whole message on the way
    library_told_ = true;
  }
}

// A wait for either side, short when something is ready to move.
Relay::Pump::Round Relay::Pump::wait() {
  Round r;
  r.read_client = end_.empty() && !input_ended_ && to_library_.size() < kBuffer && to_client_.size() < kBuffer &&
                  owed_.size() < kMaxOwed && !client_.held();
  r.read_library = !library_closed_ && to_client_.size() < kBuffer;
  pollfd p[2] = {{ssh_get_fd(s_), POLLIN, 0},
                 {fd_, static_cast<short>((r.read_library ? POLLIN : 0) | (to_library_.empty() ? 0 : POLLOUT)), 0}};
  const bool ready = (r.read_client && ssh_channel_poll(c_, 0) > 0) || !to_client_.empty();
  poll(p, 2, ready ? 10 : 100);
  r.client_events = p[0].revents;
  r.library_events = p[1].revents;
  return r;
}

void Relay::Pump::client_input_ended(Clock::time_point now) {
  input_ended_ = true;
  relay_.input_ended_ = true;
  last_moved_ = now;
  event_.e = ssh_event_new();
  if (event_.e && ssh_event_add_session(event_.e, s_) != SSH_OK) {
    ssh_event_free(event_.e);
    event_.e = nullptr;
  }
}

// What the client sent, framed and checked; or, once its input has ended, whether it is gone.
void Relay::Pump::from_client(const Round &round, Clock::time_point now) {
  if (round.read_client) {
    int n = ssh_channel_read_nonblocking(c_, buf_.data(), static_cast<uint32_t>(buf_.size()), 0);
    if (n == SSH_ERROR) {
      end_ = "the client closed it";
      to_client_.clear();
    } else if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(c_))) {
      client_input_ended(now);
    } else if (n > 0) {
      last_moved_ = now;
      ClientFraming::Out out;
      client_.feed(std::string_view(buf_.data(), static_cast<size_t>(n)), &out);
      take(out);
    }
  } else if (input_ended_) {
    if ((round.client_events & (POLLIN | POLLHUP | POLLERR)) &&
        (!event_.e || ssh_event_dopoll(event_.e, 0) == SSH_ERROR || !ssh_is_connected(s_) ||
         ssh_channel_is_closed(c_)) &&
        end_.empty()) {
      end_ = "the client is gone";
      to_client_.clear();
    }
  } else {
    ssh_channel_poll(c_, 0);  // window adjustments and the like
  }
}

void Relay::Pump::to_library() {
  if (to_library_.empty()) return;
  ssize_t n = g_sent->send(fd_, to_library_.data(), to_library_.size());
  if (n > 0)
    to_library_.erase(0, static_cast<size_t>(n));
  else if (n < 0 && errno != EAGAIN && errno != EINTR)
    to_library_.clear();
}

// What the library sent, split at its messages' ends so that the replies owed go between them.
void Relay::Pump::from_library(const Round &round) {
  if (!round.read_library || !(round.library_events & (POLLIN | POLLHUP | POLLERR))) return;
  ssize_t n = recv(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    library_closed_ = true;
    if (end_.empty()) end_ = "closed";
  }
  std::string_view v(buf_.data(), n > 0 ? static_cast<size_t>(n) : 0);
  while (!v.empty()) {
    size_t k = server_.next_end(v);
    to_client_.append(v.substr(0, k));
    v.remove_prefix(k);
    answer_owed();
  }
  answer_owed();
}

void Relay::Pump::to_client() {
  if (to_client_.empty()) return;
  int n = ssh_channel_write(c_, to_client_.data(), static_cast<uint32_t>(std::min<size_t>(to_client_.size(), 32768)));
  if (n == SSH_ERROR) {
    to_client_.clear();
    if (end_.empty()) end_ = "the client is gone";
  } else if (n > 0) {
    to_client_.erase(0, static_cast<size_t>(n));
    last_moved_ = last_written_ = Clock::now();
  }
}

// The library is told the session is over; what it still sends is not read.
void Relay::Pump::end_library() {
  if (end_.empty() || !to_client_.empty() || library_closed_) return;
  shutdown(fd_, SHUT_RDWR);
  library_closed_ = true;
  if (end_ != "closed" && end_ != "the client closed it")
    log_line("a session of %s ends: %s", g_peer.c_str(), end_.c_str());
}

void Relay::Pump::close() {
  shutdown(fd_, SHUT_RDWR);
  ssh_set_blocking(s_, 1);
  ssh_channel_send_eof(c_);
  ssh_channel_close(c_);
  ssh_channel_free(c_);
  relay_.login_.channel = nullptr;
}

void Relay::run() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals are the session's thread's
  Pump pump(*this);
  while (pump.going()) {
    const auto now = Clock::now();
    if (pump.out_of_time(now)) break;
    pump.watch_idle(now);
    pump.decide_framing();
    pump.answer_owed();
    pump.tell_library_input_ended();
    const Pump::Round round = pump.wait();
    pump.from_client(round, now);
    pump.to_library();
    pump.from_library(round);
    pump.to_client();
    pump.end_library();
  }
  pump.close();
}

}  // namespace netconfd
