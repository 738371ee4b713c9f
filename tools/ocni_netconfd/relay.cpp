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
  g_server->table->count_refused(refused_rpc(v.fault));
  const RefusalText &r = refusal_row(refusal);
  const std::string words =
      refusal_words(r, v.fault == Fault::too_big ? std::to_string(g_server->max_message) : clipped(v.detail));
  *outcome = std::string(kTags[r.tag]) + ": " + words;
  return rpc_error_reply(v.attributes, {kTypes[r.type], kTags[r.tag], words, v.attribute, v.element});
}

// The session id the server's hello gives.
unsigned hello_session_id(const std::string &hello) {
  const size_t at = hello.find("<session-id>");
  return at == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(hello.c_str() + at + 12, nullptr, 10));
}

}  // namespace

void Relay::run() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals are the session's thread's
  ssh_session s = login_.session.get();
  ssh_channel c = login_.channel;
  ssh_set_blocking(s, 0);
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
  } event{s, nullptr};
  ClientFraming client(g_server->max_message, [](std::string_view message) {
    return check_message(message, [](std::string_view ns, std::string_view name) {
      return g_server->operations.count(std::string(ns) + ' ' + std::string(name)) > 0;
    });
  });
  ServerFraming server;
  bool decided = false, chunked = false, library_closed = false;
  // The client ended its input: the library is told once it has every whole message, and the session ends
  // once it has answered them.
  bool input_ended = false, library_told = false;
  uint64_t messages_given = 0;  // to the library, the hello among them
  unsigned session = 0;
  // Each refusal's reply, and how many of the library's replies go before it.
  struct Owed {
    std::string xml;
    uint64_t after;
  };
  std::deque<Owed> owed;
  std::string to_library, to_client, end;
  uint64_t queued = 0;  // bytes ever queued for the library
  std::vector<char> buf(65536);
  auto take = [&](ClientFraming::Out &out) {
    for (const ClientFraming::Out::Message &m : out.messages)
      g_sent->note(queued + m.end, std::string_view(out.forward).substr(m.begin, m.size));
    queued += out.forward.size();
    messages_given += out.messages.size();
    to_library += out.forward;
    for (const ClientFraming::Refused &r : out.refused) {
      std::string outcome;
      owed.push_back({relay_reply(r.verdict, &outcome), r.after});
      log_line("session %u: a message refused before its operation: %s", session, outcome.c_str());
    }
    if (!out.end.empty() && end.empty()) end = out.end;
  };
  // Between two of the library's messages, once the replies that go before it are out; all of them once the
  // library is gone.
  auto answer_owed = [&] {
    while (!owed.empty() && decided && server.at_boundary() &&
           (server.messages() >= owed.front().after || library_closed)) {
      to_client += framed(chunked, owed.front().xml);
      owed.pop_front();
    }
  };
  auto deadline = std::chrono::steady_clock::time_point::max();
  const auto idle_limit = std::chrono::seconds(g_server->idle_timeout);
  auto last_moved = std::chrono::steady_clock::now(), last_written = last_moved;
  while (end.empty() || !to_client.empty()) {
    const auto now = std::chrono::steady_clock::now();
    // Once the session is over, what is left goes to a client that reads it: the relay stops after 2 s
    // without a byte taken, or 30 s in all.
    if (done_ && deadline == std::chrono::steady_clock::time_point::max()) {
      deadline = now + std::chrono::seconds(30);
      last_written = now;
    }
    if (now > deadline || (done_ && now - last_written > std::chrono::seconds(2))) break;
    // Idle: nothing from the client or to it, and no request of its in the library's hands.
    const uint64_t requests = messages_given > 0 ? messages_given - 1 : 0;
    const bool library_working = decided && to_client.empty() && server.messages() < requests;
    if (library_working || !owed.empty()) last_moved = now;
    if (g_server->idle_timeout && end.empty() && now - last_moved > idle_limit) {
      end = "idle for " + std::to_string(g_server->idle_timeout) + " s (--idle-timeout)";
      to_client.clear();
    }
    if (!decided && client.held() && server.have_hello()) {
      chunked = client.hello().lists(kBase11) && read_hello(server.hello()).lists(kBase11);
      session = hello_session_id(server.hello());
      server.chunked(chunked);
      decided = true;
      ClientFraming::Out out;
      client.chunked(chunked, &out);
      take(out);
    }
    answer_owed();
    if (input_ended && !library_told && (decided || !client.have_hello()) && to_library.empty()) {
      shutdown(fd_, SHUT_WR);  // the library reads to its end, answering each whole message on the way
      library_told = true;
    }
    const bool read_client = end.empty() && !input_ended && to_library.size() < kBuffer && to_client.size() < kBuffer &&
                             owed.size() < kMaxOwed && !client.held();
    const bool read_library = !library_closed && to_client.size() < kBuffer;
    pollfd p[2] = {{ssh_get_fd(s), POLLIN, 0},
                   {fd_, static_cast<short>((read_library ? POLLIN : 0) | (to_library.empty() ? 0 : POLLOUT)), 0}};
    const bool ready = (read_client && ssh_channel_poll(c, 0) > 0) || !to_client.empty();
    poll(p, 2, ready ? 10 : 100);
    if (read_client) {
      int n = ssh_channel_read_nonblocking(c, buf.data(), static_cast<uint32_t>(buf.size()), 0);
      if (n == SSH_ERROR) {
        end = "the client closed it";
        to_client.clear();
      } else if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(c))) {
        input_ended = true;
        input_ended_ = true;
        last_moved = now;
        event.e = ssh_event_new();
        if (event.e && ssh_event_add_session(event.e, s) != SSH_OK) {
          ssh_event_free(event.e);
          event.e = nullptr;
        }
      } else if (n > 0) {
        last_moved = now;
        ClientFraming::Out out;
        client.feed(std::string_view(buf.data(), static_cast<size_t>(n)), &out);
        take(out);
      }
    } else if (input_ended) {
      if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
          (!event.e || ssh_event_dopoll(event.e, 0) == SSH_ERROR || !ssh_is_connected(s) || ssh_channel_is_closed(c)) &&
          end.empty()) {
        end = "the client is gone";
        to_client.clear();
      }
    } else {
      ssh_channel_poll(c, 0);  // window adjustments and the like
    }
    if (!to_library.empty()) {
      ssize_t n = g_sent->send(fd_, to_library.data(), to_library.size());
      if (n > 0)
        to_library.erase(0, static_cast<size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        to_library.clear();
    }
    if (read_library && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        library_closed = true;
        if (end.empty()) end = "closed";
      }
      std::string_view v(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
      while (!v.empty()) {
        size_t k = server.next_end(v);
        to_client.append(v.substr(0, k));
        v.remove_prefix(k);
        answer_owed();
      }
      answer_owed();
    }
    if (!to_client.empty()) {
      int n = ssh_channel_write(c, to_client.data(), static_cast<uint32_t>(std::min<size_t>(to_client.size(), 32768)));
      if (n == SSH_ERROR) {
        to_client.clear();
        if (end.empty()) end = "the client is gone";
      } else if (n > 0) {
        to_client.erase(0, static_cast<size_t>(n));
        last_moved = last_written = std::chrono::steady_clock::now();
      }
    }
    if (!end.empty() && to_client.empty() && !library_closed) {
      // The library is told the session is over; what it still sends is not read.
      shutdown(fd_, SHUT_RDWR);
      library_closed = true;
      if (end != "closed" && end != "the client closed it")
        log_line("a session of %s ends: %s", g_peer.c_str(), end.c_str());
    }
  }
  shutdown(fd_, SHUT_RDWR);
  ssh_set_blocking(s, 1);
  ssh_channel_send_eof(c);
  ssh_channel_close(c);
  ssh_channel_free(c);
  login_.channel = nullptr;
}

}  // namespace netconfd
