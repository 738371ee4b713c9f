// ocni-gnmid: a gNMI server in front of the emulated router.  Clients log
// in by certificate (mutual TLS); plaintext is only served on a loopback
// address, when asked for.
#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <libyang/libyang.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contexts.hpp"
#include "log.hpp"
#include "options.hpp"
#include "router.hpp"
#include "service.hpp"
#include "tls.hpp"

namespace {

using gnmid::Context;
using gnmid::served_models;
using gnmid::server_context;
using ocni_server::log_line;

bool is_loopback(const std::string &address) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return address == "localhost";
}

int run(const gnmid::Options &o) {
  std::string err;
  if (o.insecure && !is_loopback(o.address)) {
    log_line("--insecure serves plaintext, so only on a loopback address, not %s", o.address.c_str());
    return 64;
  }
  if (!o.test_hook.empty() && !o.insecure) {
    log_line("--test-hook-before-set-commit is for tests, and taken only with --insecure");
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
  std::unique_ptr<ocni_server::Router> router =
      ocni_server::Router::open({o.datastore, o.plugin, o.bindings}, ctx.get(), &err);
  if (!router) {
    log_line("%s", err.c_str());
    return 2;
  }
  gnmid::Service service(router.get(), ctx.get(), served_models(models_ctx.get()));
  if (!o.test_hook.empty()) {
    log_line("test hook: every Set that reads runs \"%s\" before its commit", o.test_hook.c_str());
    service.set_test_hook(o.test_hook);
  }
  gnmid::SubscribeSettings subscribe;
  subscribe.call_bytes = o.subscribe_call_bytes;
  subscribe.total_bytes = o.subscribe_total_bytes;
  if (!service.start_subscriptions(o.datastore, subscribe, &err)) {
    log_line("%s", err.c_str());
    return 2;
  }
  const std::string address =
      (o.address.find(':') != std::string::npos ? "[" + o.address + "]" : o.address) + ":" + std::to_string(o.port);
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, credentials, &port);
  builder.SetMaxReceiveMessageSize(static_cast<int>(o.max_message));
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    log_line("cannot listen on %s", address.c_str());
    return 3;
  }
  log_line("listening on %s port %d (%s), datastore %s", o.address.c_str(), port,
           o.insecure ? "plaintext" : "TLS, client certificates required", o.datastore.c_str());
  // SIGTERM and SIGINT are blocked in every thread; this one waits for them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  log_line("stopping (signal %d)", signal_number);
  service.stop();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
  server->Wait();
  log_line("stopped");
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
  try {
    return run(o);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ocni-gnmid: internal error: %s\n", e.what());
    return 3;
  }
}
