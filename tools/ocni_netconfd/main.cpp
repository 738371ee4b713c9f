// ocni-netconfd: a NETCONF server (RFC 6241 over SSH, RFC 6242) in front of
// the emulated router, serving openconfig-network-instance from its
// configuration database through the mapping plug-in.  A parent process
// listens and forks a process per session (supervisor); a session's process
// logs its client in (login), relays the stream to libnetconf2 (relay) and
// serves its RPCs (rpcs), whose refusals are one table (errors).
#include <libxml/parser.h>
#include <libyang/libyang.h>
#include <nc_server.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "backend.hpp"
#include "contexts.hpp"
#include "keys.hpp"
#include "log.hpp"
#include "options.hpp"
#include "rpcs.hpp"
#include "server.hpp"
#include "sessions.hpp"
#include "supervisor.hpp"

namespace {

using namespace netconfd;
using ocni_server::clipped;
using ocni_server::log_line;

void on_signal(int, siginfo_t *info, void *) {
  // <kill-session> sends its session's id with the signal.
  if (info && info->si_code == SI_QUEUE && info->si_value.sival_int > 0) g_killed_by = info->si_value.sival_int;
  g_stop = 1;
}

void on_child(int) {}  // wakes the parent's poll to reap

void on_login_timeout(int) {
  const char line[] = "ocni-netconfd: a connection did not log in in time: dropped\n";
  const char waited[] =
      "ocni-netconfd: a client logged in, but no session ended within its login time (--max-sessions): dropped\n";
  ssize_t ignored = g_waiting_for_place ? write(STDERR_FILENO, waited, sizeof waited - 1)
                                        : write(STDERR_FILENO, line, sizeof line - 1);
  (void)ignored;
  _exit(0);
}

extern "C" void on_library_message(NC_VERB_LEVEL level, const char *message) {
  // Its messages may quote what a client sent.
  if (level <= NC_VERB_WARNING) log_line("libnetconf2: %s", clipped(message ? message : "").c_str());
}

// What the start line says of access control, as the rules the database holds now say (each request reads them
// again: ocni-map nacm set may change them under a running server).
std::string access_words(Backend &router, const ly_ctx *ctx) {
  std::string json, err;
  bool found = false;
  if (!router.nacm(&json, &found, Backend::kServer, &err)) return "access control: the rules do not read: " + err;
  lyd_node *tree = nullptr;
  if (found && !json.empty() && lyd_parse_data_mem(ctx, json.c_str(), LYD_JSON, LYD_PARSE_ONLY, 0, &tree) != LY_SUCCESS)
    return "access control: the rules do not read";
  Lyd rules(tree);
  if (!rules) return "access control: off, every authenticated user may do everything (no /nacm rules in the database)";
  auto count = [&](const char *xpath) {
    ly_set *set = nullptr;
    if (lyd_find_xpath(rules.get(), xpath, &set) != LY_SUCCESS) return size_t{0};
    const size_t n = set->count;
    ly_set_free(set, nullptr);
    return n;
  };
  if (count("/ietf-netconf-acm:nacm[enable-nacm='false']"))
    return "access control: off, every authenticated user may do everything (enable-nacm is false)";
  return "access control: " + std::to_string(count("/ietf-netconf-acm:nacm/rule-list/rule")) + " rules for " +
         std::to_string(count("/ietf-netconf-acm:nacm/groups/group")) + " groups";
}

// The port a listening socket holds: the one asked for, or the one the system
// picked for port 0.
unsigned bound_port(int fd) {
  sockaddr_storage addr = {};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return 0;
  return addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_port)
                                    : ntohs(reinterpret_cast<const sockaddr_in *>(&addr)->sin_port);
}

int run(const Options &o) {
  Server server;
  g_server = &server;
  server.host_key = o.host_key;
  std::string err;
  // An existing host key is checked now; a missing one is made last, so that a start that fails leaves none.
  if (!read_users(o.authorized_keys, o.user, &server.users, &err) || !check_host_key(o.host_key, &err)) {
    log_line("%s", err.c_str());
    return 2;
  }
  xmlInitParser();  // before the relays' threads parse
  struct ContextGuard {
    ly_ctx *ctx;
    ~ContextGuard() {
      if (ctx) ly_ctx_destroy(ctx);
    }
  };
  server.ctx = server_context(true, &err);
  ContextGuard context_guard{server.ctx};
  server.data_ctx = server.ctx ? server_context(false, &err) : nullptr;
  ContextGuard data_context_guard{server.data_ctx};
  if (!server.data_ctx) {
    log_line("%s", err.c_str());
    return 3;
  }
  if (ly_ctx_new(nullptr, LY_CTX_NO_YANGLIBRARY, &server.plain_ctx) != LY_SUCCESS) server.plain_ctx = nullptr;
  ContextGuard plain_context_guard{server.plain_ctx};
  if (!server.plain_ctx) {
    log_line("no libyang context");
    return 3;
  }
  // Data of the contexts goes before them.
  struct StateGuard {
    Lyd &state;
    ~StateGuard() { state.reset(); }
  } state_guard{server.own_state};
  if (!own_state(&server.own_state, &err)) {
    log_line("%s", err.c_str());
    return 3;
  }
  server.router = Backend::open({o.datastore, o.plugin, o.bindings}, server.data_ctx, &err);
  if (!server.router) {
    log_line("%s", err.c_str());
    return 2;
  }
  // A confirmed commit that fell due while no server ran (killed, stopped) is reverted before any session.
  revert_due("at start");
  const std::string access = access_words(*server.router, server.data_ctx);
  // Opened to be checked at start; each session's process opens its own.
  server.router->detach();
  server.login_timeout = o.login_timeout;
  server.idle_timeout = o.idle_timeout;
  server.max_auth_tries = o.max_auth_tries;
  server.table = std::make_unique<SessionTable>(static_cast<size_t>(o.max_sessions) * 2);
  server.slots = std::make_unique<SessionSlots>(o.max_sessions);
  // get-schema is ours: set before the library would set its own.
  if (const lysc_node *node = lys_find_path(server.ctx, nullptr, "/ietf-netconf-monitoring:get-schema", 0))
    nc_set_rpc_callback(const_cast<lysc_node *>(node), reinterpret_cast<void *>(on_rpc));
  nc_set_print_clb(on_library_message);
  nc_verbosity(NC_VERB_WARNING);
  if (nc_server_init(server.ctx) != 0) {
    log_line("the NETCONF server does not start");
    return 3;
  }
  struct ServerGuard {
    ~ServerGuard() { nc_server_destroy(); }
  } server_guard;
  nc_set_global_rpc_clb(on_rpc);
  server.operations = defined_operations(server.ctx);
  server.max_message = o.max_message;
  server.listener = listen_socket(o);
  if (server.listener < 0) {
    log_line("cannot listen on %s port %u: %s", o.address.c_str(), o.port, std::strerror(errno));
    return 3;
  }
  struct ListenerGuard {
    int &fd;  // a child that closes it sets it to -1
    ~ListenerGuard() {
      if (fd >= 0) close(fd);
    }
  } listener_guard{server.listener};
  bool generated = false;
  if (!ensure_host_key(o.host_key, &generated, &err)) {
    log_line("%s", err.c_str());
    return 2;
  }
  if (generated) log_line("generated the host key %s", o.host_key.c_str());
  log_line("listening on %s port %u, datastore %s", o.address.c_str(), bound_port(server.listener),
           o.datastore.c_str());
  log_line("%s", access.c_str());
  int child_status = 0;
  const bool ok = supervise(o, &child_status);
  if (g_server->notify >= 0) {
    // A session's process: it ends here, its guards freeing what it holds.
    server.router.reset();
    g_server = nullptr;
    return child_status;
  }
  if (!ok) return 3;
  log_line("stopped");
  server.router.reset();
  g_server = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  ocni_server::set_log_name("ocni-netconfd");
  Options o;
  if (std::optional<int> status = parse_options(argc, argv, &o)) return *status;
  struct sigaction sa = {};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction child = {};
  child.sa_handler = on_child;
  sigaction(SIGCHLD, &child, nullptr);
  struct sigaction alarm_sa = {};
  alarm_sa.sa_handler = on_login_timeout;
  sigaction(SIGALRM, &alarm_sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    return run(o);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ocni-netconfd: internal error: %s\n", e.what());
    return 3;
  }
}
