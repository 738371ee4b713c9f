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
#include <string>
#include <vector>

#include "log.hpp"
#include "router.hpp"
#include "service.hpp"
#include "tls.hpp"

namespace {

using ocni_server::log_line;

const char *const kUsage =
    "usage: ocni-gnmid --datastore DB (--tls-cert FILE --tls-key FILE --client-ca FILE | --insecure)\n"
    "                  [--listen ADDRESS:PORT] [--max-message-bytes N] [--subscribe-queue N]\n"
    "                  [--plugin LIBRARY] [--bindings FILE]\n"
    "  --datastore DB          the router database (ocni-map datastore init DB [FROM.json])\n"
    "  --tls-cert FILE         the server's certificate (PEM); with its key, generated when both are missing\n"
    "  --tls-key FILE          the server's private key (PEM, mode 0600)\n"
    "  --client-ca FILE        the certificates (PEM) that a client's certificate must be signed by\n"
    "  --insecure              no TLS, no client certificates: only on a loopback address\n"
    "  --listen ADDRESS:PORT   where to listen (127.0.0.1:9339; port 0 takes a free one)\n"
    "  --max-message-bytes N   the largest request a client may send (67108864)\n"
    "  --subscribe-queue N     the responses a Subscribe call may hold unsent before it ends (4096)\n";

const char kDeviationModule[] = "Tarnwell-KELO-QEL-openconfig-network-instance-deviations";

struct Options {
  std::string datastore, cert, key, client_ca;
  std::string address = "127.0.0.1";
  unsigned port = 9339;
  bool insecure = false;
  size_t max_message = size_t{64} << 20;
  size_t subscribe_queue = gnmid::SubscribeSettings().queue_limit;
  std::string plugin = OCNI_DEFAULT_PLUGIN;
  std::string bindings = OCNI_DEFAULT_BINDINGS;
  // Tests only, and not in the usage: a shell command run between a Set's
  // read and its commit.  Taken only with --insecure, which binds loopback,
  // so that no server that clients reach over TLS can have it.
  std::string test_hook;
};

// ADDRESS:PORT, or [IPv6]:PORT.
bool parse_listen(const std::string &text, Options *o) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string address = text.substr(0, colon), port = text.substr(colon + 1);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long p = std::strtoul(port.c_str(), nullptr, 10);
  if (p > 65535 || address.empty()) return false;
  o->address = address;
  o->port = static_cast<unsigned>(p);
  return true;
}

// A number from 1 to max, the value of option.
bool parse_count(const std::string &option, const std::string &v, unsigned long long max, size_t *out) {
  const unsigned long long n = v.size() <= 10 && v.find_first_not_of("0123456789") == std::string::npos
                                   ? std::strtoull(v.c_str(), nullptr, 10)
                                   : 0;
  if (n == 0 || n > max) {
    std::fprintf(stderr, "ocni-gnmid: %s takes a number from 1 to %llu, not \"%s\"\n", option.c_str(), max, v.c_str());
    return false;
  }
  *out = static_cast<size_t>(n);
  return true;
}

bool parse_args(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--insecure") {
      o->insecure = true;
      continue;
    }
    if (a == "--test-hook-before-set-commit") {
      if (++i >= argc) return false;
      o->test_hook = argv[i];
      continue;
    }
    std::string *value = a == "--datastore"   ? &o->datastore
                         : a == "--tls-cert"  ? &o->cert
                         : a == "--tls-key"   ? &o->key
                         : a == "--client-ca" ? &o->client_ca
                         : a == "--plugin"    ? &o->plugin
                         : a == "--bindings"  ? &o->bindings
                                              : nullptr;
    if (++i >= argc) return false;
    if (value) {
      *value = argv[i];
    } else if (a == "--max-message-bytes") {
      if (!parse_count(a, argv[i], 1ull << 30, &o->max_message)) return false;
    } else if (a == "--subscribe-queue") {
      if (!parse_count(a, argv[i], 1ull << 20, &o->subscribe_queue)) return false;
    } else if (a == "--listen") {
      if (!parse_listen(argv[i], o)) {
        std::fprintf(stderr, "ocni-gnmid: --listen takes ADDRESS:PORT, not \"%s\"\n", argv[i]);
        return false;
      }
    } else {
      return false;
    }
  }
  if (o->datastore.empty()) return false;
  if (o->insecure != (o->cert.empty() && o->key.empty() && o->client_ca.empty())) return false;
  return o->insecure || (!o->cert.empty() && !o->key.empty() && !o->client_ca.empty());
}

bool is_loopback(const std::string &address) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return address == "localhost";
}

struct ContextFree {
  void operator()(ly_ctx *ctx) const { ly_ctx_destroy(ctx); }
};
using Context = std::unique_ptr<ly_ctx, ContextFree>;

// The context of the router's data: the served module with the modules
// whose identities its values name, and ietf-netconf for the operations of
// edits.  The deviation module goes only into the context that describes
// the served models: the plug-in, not the schema, refuses what it deviates.
Context server_context(bool with_deviations, std::string *error) {
  ly_ctx *raw = nullptr;
  if (ly_ctx_new(OCNI_YANG_DIR, 0, &raw) != LY_SUCCESS) {
    *error = "no libyang context";
    return nullptr;
  }
  Context ctx(raw);
  ly_ctx_set_searchdir(raw, OCNI_IETF_DIR);
  const char *const modules[] = {"ietf-netconf", gnmid::kModule, "openconfig-network-instance-types",
                                 "openconfig-types", "openconfig-policy-types"};
  std::vector<const char *> names(std::begin(modules), std::end(modules));
  if (with_deviations) {
    ly_ctx_set_searchdir(raw, OCNI_DEVIATIONS_DIR);
    names.push_back(kDeviationModule);
  }
  for (const char *name : names) {
    if (!ly_ctx_load_module(raw, name, nullptr, nullptr)) {
      const char *msg = ly_errmsg(raw);
      *error = std::string("module ") + name + " does not load: " + (msg ? msg : "?");
      return nullptr;
    }
  }
  return ctx;
}

std::vector<gnmid::Model> served_models(const ly_ctx *ctx) {
  std::vector<gnmid::Model> out;
  for (const char *name : {gnmid::kModule, kDeviationModule}) {
    const lys_module *m = ly_ctx_get_module_implemented(ctx, name);
    if (m) out.push_back({m->name, m->org ? m->org : "", m->revision ? m->revision : ""});
  }
  return out;
}

int run(const Options &o) {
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
  subscribe.queue_limit = o.subscribe_queue;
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
  Options o;
  if (!parse_args(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 64;
  }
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
