// ocni-gnmid: a gNMI server in front of the emulated router.  Clients log
// in by certificate (mutual TLS); plaintext is only served on a loopback
// address, when asked for.
#include <arpa/inet.h>
#include <google/protobuf/stubs/logging.h>
#include <grpcpp/grpcpp.h>
#include <libyang/libyang.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend.hpp"
#include "commit_confirmed.hpp"
#include "contexts.hpp"
#include "log.hpp"
#include "options.hpp"
#include "request_parse.hpp"
#include "service.hpp"
#include "tls.hpp"

namespace {

using gnmid::Context;
using gnmid::served_models;
using gnmid::server_context;
using ocni_server::log_line;

// At a stop, calls in progress get kCallsGrace; whatever is left then (the
// watcher's read in progress, the memory given back) is cut at kStopBound.
constexpr std::chrono::milliseconds kCallsGrace{4000};
constexpr std::chrono::milliseconds kStopBound{4500};
// The stop has given back everything by itself: nothing is left to cut.
std::atomic<bool> torn_down{false};

// protobuf's messages, each a line of the log; a complaint about a request
// being parsed goes into that request's answer too.
void protobuf_log(google::protobuf::LogLevel, const char *, int, const std::string &message) {
  if (gnmid::parse_complaint) *gnmid::parse_complaint = message;
  log_line("protobuf: %s", message.c_str());
}

bool is_loopback(const std::string &address) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Whether the listen address's port is free for this server: the address
// bound and listened on as gRPC does, without sharing the port.  A port
// that another program holds is refused at start, with the reason in *why.
bool port_free(const std::string &address, unsigned port, std::string *why) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo *found = nullptr;
  if (const int r = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found); r != 0) {
    *why = gai_strerror(r);
    return false;
  }
  bool free = true;
  for (const addrinfo *a = found; a && free; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1) != 0) {
      *why = std::strerror(errno);
      free = false;
    }
    if (fd >= 0) close(fd);
  }
  freeaddrinfo(found);
  return free;
}

int run(const gnmid::Options &o) {
  std::string err;
  if (o.insecure && !is_loopback(o.address)) {
    log_line("--insecure serves plaintext, so only on a loopback address, not %s", o.address.c_str());
    return 64;
  }
  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (o.insecure) {
    credentials = grpc::InsecureServerCredentials();
  } else {
    gnmid::TlsFiles tls;
    bool generated = false;
    if (!gnmid::ensure_certificate(o.cert, o.key, o.address, &generated, &err) ||
        !gnmid::read_tls_files(o.cert, o.key, o.client_ca, &tls, &err)) {
      log_line("%s", err.c_str());
      return 2;
    }
    if (generated) log_line("generated the certificate %s and its key %s", o.cert.c_str(), o.key.c_str());
    grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    ssl.pem_root_certs = tls.client_ca;
    ssl.pem_key_cert_pairs.push_back({tls.key, tls.cert});
    credentials = grpc::SslServerCredentials(ssl);
  }
  Context models_ctx = server_context(true, &err);
  Context ctx = models_ctx ? server_context(false, &err) : nullptr;
  if (!ctx) {
    log_line("%s", err.c_str());
    return 3;
  }
  std::unique_ptr<ocni_server::Backend> router =
      ocni_server::Backend::open({o.datastore, o.plugin, o.bindings}, ctx.get(), &err);
  if (!router) {
    log_line("%s", err.c_str());
    return 2;
  }
  // A confirmed commit whose deadline passed while no server ran is reverted before this one serves.
  gnmid::RevertTimer reverts(router.get());
  gnmid::Service service(router.get(), ctx.get(), served_models(models_ctx.get()));
  gnmid::SubscribeSettings subscribe;
  subscribe.call_bytes = o.subscribe_call_bytes;
  subscribe.total_bytes = o.subscribe_total_bytes;
  subscribe.max_calls = o.max_subscribe_calls;
  if (!service.start_subscriptions(o.datastore, subscribe, &err)) {
    log_line("%s", err.c_str());
    return 2;
  }
  const std::string address =
      (o.address.find(':') != std::string::npos ? "[" + o.address + "]" : o.address) + ":" + std::to_string(o.port);
  std::string busy;
  if (!port_free(o.address, o.port, &busy)) {
    log_line("cannot listen on %s port %u: %s", o.address.c_str(), o.port, busy.c_str());
    return 3;
  }
  int port = 0;
  grpc::ServerBuilder builder;
  // A port is never shared with another server (the kernel would split the connections between them).
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort(address, credentials, &port);
  builder.SetMaxReceiveMessageSize(static_cast<int>(o.max_message));
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    // The port taken in between, or an address gRPC refuses: the probe again names what it can.
    if (port_free(o.address, o.port, &busy)) busy = "gRPC refuses the address";
    log_line("cannot listen on %s port %u: %s", o.address.c_str(), o.port, busy.c_str());
    return 3;
  }
  // Whether rules are enforced now: each request reads them again, so a
  // later `ocni-map nacm set` takes effect under the running server.
  // (asked as nobody: the recovery session's answer holds no rules).
  router::Permissions rules;
  std::string rules_error;
  const char *access = !router->permissions(router::Actor{}, &rules, &rules_error)
                           ? "access control unknown (the rules cannot be read now)"
                       : rules.rules && rules.rules->enforced() ? "access control on"
                                                                : "access control off";
  log_line("listening on %s port %d (%s), datastore %s, %s", o.address.c_str(), port,
           o.insecure ? "plaintext" : "TLS, client certificates required", o.datastore.c_str(), access);
  // SIGTERM and SIGINT are blocked in every thread; this one waits for them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  log_line("stopping (signal %d)", signal_number);
  const auto now = std::chrono::system_clock::now();
  // Past the bound the process ends as it is: every commit has ended or
  // was given up by then, and a read leaves nothing to finish.
  std::thread([end = now + kStopBound] {
    std::this_thread::sleep_until(end);
    if (torn_down) return;
    log_line("stopped: what was left at %lld ms is cut", static_cast<long long>(kStopBound.count()));
    _exit(0);
  }).detach();
  const auto calls_end = now + kCallsGrace;
  service.end_calls_by(calls_end);
  service.stop();
  server->Shutdown(calls_end);
  server->Wait();
  log_line("every call has ended");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  ocni_server::set_log_name("ocni-gnmid");
  gnmid::Options o;
  if (std::optional<int> status = gnmid::parse_options(argc, argv, &o)) return *status;
  // Blocked before any thread starts, so that every thread inherits it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  google::protobuf::SetLogHandler(protobuf_log);
  try {
    const int status = run(o);
    torn_down = true;
    if (status == 0) log_line("stopped");
    return status;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ocni-gnmid: internal error: %s\n", e.what());
    return 3;
  }
}
