// ocni-netconfd: a NETCONF server (RFC 6241 over SSH, RFC 6242) in front of
// the emulated router, serving openconfig-network-instance from its
// configuration database through the mapping plug-in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/server.h>
#include <libxml/parser.h>
#include <libyang/libyang.h>
#include <nc_server.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "filter.hpp"
#include "framing.hpp"
#include "inspect.hpp"
#include "keys.hpp"
#include "router.hpp"
#include "sent.hpp"

namespace {

using namespace netconfd;

const char *const kUsage =
    "usage: ocni-netconfd --datastore DB --host-key FILE --authorized-keys FILE [--listen ADDRESS:PORT]\n"
    "                     [--user NAME] [--plugin LIBRARY] [--bindings FILE] [--login-timeout SECONDS]\n"
    "                     [--max-sessions N] [--max-message-bytes N]\n"
    "  --datastore DB          the router database (ocni-map datastore init DB [FROM.json])\n"
    "  --host-key FILE         the server's SSH host key, generated (mode 0600) when missing\n"
    "  --authorized-keys FILE  the client public keys (OpenSSH format) accepted for the user\n"
    "  --listen ADDRESS:PORT   where to listen (127.0.0.1:830)\n"
    "  --user NAME             the only user name accepted (netconf)\n"
    "  --login-timeout SECONDS a connection not logged in by then is dropped (10)\n"
    "  --max-sessions N        sessions and logins served at once (64)\n"
    "  --max-message-bytes N   the largest message a client may send (67108864)\n";

// What of openconfig-network-instance the router serves: advertised and served, never applied to edits.
const char kDeviationModule[] = "Tarnwell-KELO-QEL-openconfig-network-instance-deviations";
const char kOpenConfigNs[] = "http://openconfig.net/yang/network-instance";
// What the server takes of the NETCONF modules beyond their text: a <get-schema> format without a prefix.
const char kServerDeviationModule[] = "ocni-netconfd-deviations";
// Connections the kernel holds for the acceptors.
const int kBacklog = 128;

struct Options {
  std::string datastore, host_key, authorized_keys;
  std::string address = "127.0.0.1";
  uint16_t port = 830;
  std::string user = "netconf";
  std::string plugin = OCNI_DEFAULT_PLUGIN;
  std::string bindings = OCNI_DEFAULT_BINDINGS;
  unsigned login_timeout = 10;
  unsigned max_sessions = 64;
  size_t max_message = size_t{64} << 20;
};

// Never throws: it is called from libnetconf2's callbacks too.
void log_line(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));
void log_line(const char *format, ...) noexcept try {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  // Names and messages come from clients: their control characters are
  // escaped, so that none can start a line of its own.
  std::string line = "ocni-netconfd: ";
  for (unsigned char c : text) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      line += c == '\n' ? "\\n" : c == '\r' ? "\\r" : hex;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  // One write per line, so that lines of several sessions never mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
} catch (const std::bad_alloc &) {
  std::fputs("ocni-netconfd: out of memory for a log line\n", stderr);
}

// What a client sent, as a log line quotes it: at most a bounded prefix, so
// that a huge user name or element name cannot flood the log.
const size_t kQuoted = 200;
std::string clipped(std::string_view text) {
  if (text.size() <= kQuoted) return std::string(text);
  size_t end = kQuoted;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not within a UTF-8 character
  return std::string(text.substr(0, end)) + "...";
}

// ADDRESS:PORT, or [IPv6]:PORT.
bool parse_listen(const std::string &text, Options *o) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string address = text.substr(0, colon), port = text.substr(colon + 1);
  if (address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long p = std::strtoul(port.c_str(), nullptr, 10);
  if (p == 0 || p > 65535 || address.empty()) return false;
  o->address = address;
  o->port = static_cast<uint16_t>(p);
  return true;
}

bool parse_args(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string *value = a == "--datastore"         ? &o->datastore
                         : a == "--host-key"        ? &o->host_key
                         : a == "--authorized-keys" ? &o->authorized_keys
                         : a == "--user"            ? &o->user
                         : a == "--plugin"          ? &o->plugin
                         : a == "--bindings"        ? &o->bindings
                                                    : nullptr;
    if (++i >= argc) return false;
    if (value) {
      *value = argv[i];
    } else if (a == "--login-timeout" || a == "--max-sessions") {
      std::string v = argv[i];
      unsigned long n = v.size() <= 6 && v.find_first_not_of("0123456789") == std::string::npos
                            ? std::strtoul(v.c_str(), nullptr, 10)
                            : 0;
      if (n == 0 || n > 100000) {
        std::fprintf(stderr, "ocni-netconfd: %s takes a number from 1 to 100000, not \"%s\"\n", a.c_str(), argv[i]);
        return false;
      }
      (a == "--login-timeout" ? o->login_timeout : o->max_sessions) = static_cast<unsigned>(n);
    } else if (a == "--max-message-bytes") {
      std::string v = argv[i];
      unsigned long long n = v.size() <= 10 && v.find_first_not_of("0123456789") == std::string::npos
                                 ? std::strtoull(v.c_str(), nullptr, 10)
                                 : 0;
      if (n == 0 || n > (1ull << 30)) {
        std::fprintf(stderr, "ocni-netconfd: --max-message-bytes takes a number from 1 to 1073741824, not \"%s\"\n",
                     argv[i]);
        return false;
      }
      o->max_message = static_cast<size_t>(n);
    } else if (a == "--listen") {
      if (!parse_listen(argv[i], o)) {
        std::fprintf(stderr, "ocni-netconfd: --listen takes ADDRESS:PORT, not \"%s\"\n", argv[i]);
        return false;
      }
    } else {
      return false;
    }
  }
  return !o->datastore.empty() && !o->host_key.empty() && !o->authorized_keys.empty() && !o->user.empty();
}

// The sessions of every process, by id: the parent writes a slot when a
// child's session starts and clears it when the child is reaped; the
// children read it to find the process of a session they kill.  In memory
// shared by the parent and every child it forks.
class SessionTable {
 public:
  explicit SessionTable(size_t slots) : size_(slots * sizeof(std::atomic<uint64_t>)) {
    void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("no memory for the session table");
    slots_ = static_cast<std::atomic<uint64_t> *>(m);
    count_ = slots;
    for (size_t i = 0; i < count_; ++i) new (&slots_[i]) std::atomic<uint64_t>(0);
  }
  ~SessionTable() { munmap(slots_, size_); }
  SessionTable(const SessionTable &) = delete;
  SessionTable &operator=(const SessionTable &) = delete;

  void add(uint32_t session, pid_t pid) {
    for (size_t i = 0; i < count_; ++i)
      if (slots_[i].load() == 0) {
        slots_[i].store(static_cast<uint64_t>(session) << 32 | static_cast<uint32_t>(pid));
        return;
      }
  }
  void remove(pid_t pid) {
    for (size_t i = 0; i < count_; ++i)
      if ((slots_[i].load() & 0xffffffffu) == static_cast<uint32_t>(pid)) slots_[i].store(0);
  }
  pid_t pid_of(uint32_t session) const {
    for (size_t i = 0; i < count_; ++i) {
      uint64_t v = slots_[i].load();
      if (v && v >> 32 == session) return static_cast<pid_t>(v & 0xffffffffu);
    }
    return 0;
  }

 private:
  size_t size_ = 0, count_ = 0;
  std::atomic<uint64_t> *slots_ = nullptr;
};

// What every RPC handler shares: the router and the sessions of every process.
struct Server {
  // The sessions' context, which the hello, <get-schema> and rpc-errors come
  // from: the served modules and the deviation module.
  ly_ctx *ctx = nullptr;
  // The context that edits, filters and replies are data of: the same
  // modules without the deviation, so that an edit of a node it removes
  // reaches the framework and the plug-in, whose refusal names the node and
  // says why, where libyang would only find no such node.
  ly_ctx *data_ctx = nullptr;
  // A context of no modules, in which a filter as the client sent it is parsed.
  ly_ctx *plain_ctx = nullptr;
  std::unique_ptr<Router> router;
  std::string user;
  std::vector<SshKey> keys;
  std::string host_key;
  // What <get> gives of the server itself, built once: the sessions' context does not change.
  Lyd own_state;
  // The operations the sessions' context defines, as "namespace name": the relay refuses any other.
  std::set<std::string> operations;

  std::unique_ptr<SessionTable> table;
  unsigned login_timeout = 10;
  size_t max_message = size_t{64} << 20;
  int listener = -1;
  int notify = -1;  // a child's end of the pipe to the parent
};
Server *g_server = nullptr;  // libnetconf2's callbacks take no user data
// In a session's process: its messages as sent, which the relay notes.
SentMessages *g_sent = nullptr;
volatile sig_atomic_t g_stop = 0;
// In a session's process: the session that killed it, by <kill-session>.
volatile sig_atomic_t g_killed_by = 0;

void on_signal(int, siginfo_t *info, void *) {
  // <kill-session> sends its session's id with the signal.
  if (info && info->si_code == SI_QUEUE && info->si_value.sival_int > 0) g_killed_by = info->si_value.sival_int;
  g_stop = 1;
}

void on_child(int) {}  // wakes the parent's poll to reap

void on_login_timeout(int) {
  const char line[] = "ocni-netconfd: a connection did not log in in time: dropped\n";
  ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
  (void)ignored;
  _exit(0);
}

// ---- rpc-errors

// The error tags, in NC_ERR's order.
const char *const kTags[] = {"unknown",           "in-use",
                             "invalid-value",     "too-big",
                             "missing-attribute", "bad-attribute",
                             "unknown-attribute", "missing-element",
                             "bad-element",       "unknown-element",
                             "unknown-namespace", "access-denied",
                             "lock-denied",       "resource-denied",
                             "rollback-failed",   "data-exists",
                             "data-missing",      "operation-not-supported",
                             "operation-failed",  "malformed-message"};
static_assert(std::size(kTags) == NC_ERR_MALFORMED_MSG + 1);
// The error types, in NC_ERR_TYPE's order.
const char *const kTypes[] = {"application", "transport", "rpc", "protocol", "application"};
static_assert(std::size(kTypes) == NC_ERR_TYPE_APP + 1);

// What the server refuses of its own accord: one table of each refusal's
// error-tag, error-type and words ("%s" takes the refusal's detail), so
// that a refusal reads the same wherever it is made.
enum class Refusal {
  no_datastore,
  not_running,
  no_config,
  validate_source,
  filter_type,
  continue_on_error,
  not_lock_holder,
  kill_self,
  no_such_session,
  schema_format,
  no_module,
  operation,
  // What the relay answers before the library sees the message.
  empty_message,
  too_big,
  malformed,
  no_message_id,
  edit_operation,
  unreadable,
  read_failed,
  unbuildable,
  internal,
};
struct RefusalText {
  Refusal refusal;
  NC_ERR tag;
  NC_ERR_TYPE type;
  const char *words;
};
const RefusalText kRefusals[] = {
    {Refusal::no_datastore, NC_ERR_MISSING_ELEM, NC_ERR_TYPE_PROT, "<%s> names no datastore"},
    {Refusal::not_running, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT, "only the running datastore is served"},
    {Refusal::no_config, NC_ERR_MISSING_ELEM, NC_ERR_TYPE_PROT, "only an inline <config> is supported"},
    {Refusal::validate_source, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT, "only running or a <config> validates"},
    {Refusal::filter_type, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT, "only subtree filters are supported"},
    {Refusal::continue_on_error, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT,
     "continue-on-error is not supported: an edit is applied whole or not at all"},
    {Refusal::not_lock_holder, NC_ERR_OP_FAILED, NC_ERR_TYPE_PROT, "this session does not hold the lock of running"},
    {Refusal::kill_self, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT, "a session cannot kill itself; close it instead"},
    {Refusal::no_such_session, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT, "no session %s"},
    {Refusal::schema_format, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_APP, "only the YANG format is served"},
    {Refusal::no_module, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_APP, "no module %s"},
    {Refusal::operation, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT, "<%s> is not supported"},
    {Refusal::empty_message, NC_ERR_MALFORMED_MSG, NC_ERR_TYPE_RPC, "a message of nothing"},
    {Refusal::too_big, NC_ERR_MALFORMED_MSG, NC_ERR_TYPE_RPC, "a message over the limit of %s bytes"},
    {Refusal::malformed, NC_ERR_MALFORMED_MSG, NC_ERR_TYPE_RPC, "%s"},
    {Refusal::no_message_id, NC_ERR_MISSING_ATTR, NC_ERR_TYPE_RPC, "an <rpc> needs a message-id"},
    {Refusal::edit_operation, NC_ERR_BAD_ATTR, NC_ERR_TYPE_PROT,
     "operation \"%s\" is none of merge, replace, create, delete and remove"},
    {Refusal::unreadable, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP, "the parameter cannot be read"},
    {Refusal::read_failed, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP, "%s"},
    {Refusal::unbuildable, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP, "the reply cannot be built"},
    {Refusal::internal, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP, "internal error: %s"},
};

// The outcome of the RPC being handled, for the log.
std::string t_outcome;

// What an error's error-info names, by its tag.
struct ErrorInfo {
  std::string element, attribute, ns;
  uint32_t session = 0;
};

ErrorInfo element_info(const std::string &element) {
  ErrorInfo info;
  info.element = element;
  return info;
}

ErrorInfo session_info(uint32_t session) {
  ErrorInfo info;
  info.session = session;
  return info;
}

// An rpc-error with the error-info its tag carries.
lyd_node *make_error(NC_ERR tag, NC_ERR_TYPE type, const ErrorInfo &info) {
  const ly_ctx *ctx = g_server->ctx;
  switch (tag) {
    case NC_ERR_MISSING_ATTR:
    case NC_ERR_BAD_ATTR:
    case NC_ERR_UNKNOWN_ATTR:
      return nc_err(ctx, tag, type, info.attribute.c_str(), info.element.c_str());
    case NC_ERR_MISSING_ELEM:
    case NC_ERR_BAD_ELEM:
    case NC_ERR_UNKNOWN_ELEM:
      return nc_err(ctx, tag, type, info.element.c_str());
    case NC_ERR_UNKNOWN_NS:
      return nc_err(ctx, tag, type, info.element.c_str(), info.ns.c_str());
    case NC_ERR_LOCK_DENIED:
      return nc_err(ctx, tag, info.session);
    case NC_ERR_DATA_EXISTS:
    case NC_ERR_DATA_MISSING:
    case NC_ERR_MALFORMED_MSG:
      return nc_err(ctx, tag);
    case NC_ERR_UNKNOWN:
      return nc_err(ctx, NC_ERR_OP_FAILED, type);
    default:
      return nc_err(ctx, tag, type);
  }
}

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

// An error-path as RFC 6241 has it: an XPath whose names carry the prefixes
// of their modules, bound in the reply, for an instance identifier that
// names modules ("/openconfig-network-instance:network-instances/
// network-instance[name='red']").  The prefixes go to *bindings with their
// namespaces; "" for a path that names no module of the context.
std::string prefixed_xpath(const std::string &path, std::map<std::string, std::string> *bindings) {
  const ly_ctx *ctx = g_server->ctx;
  const lys_module *current = nullptr;
  std::string out;
  size_t i = 0;
  const size_t n = path.size();
  // [module:]name at i: a step sets the module that follows, a predicate's name inherits it.
  auto qualified = [&](bool step) {
    size_t start = i;
    while (i < n && is_name_char(path[i])) ++i;
    std::string name = path.substr(start, i - start);
    const lys_module *module = current;
    if (i < n && path[i] == ':') {
      module = ly_ctx_get_module_implemented(ctx, name.c_str());
      start = ++i;
      while (i < n && is_name_char(path[i])) ++i;
      name = path.substr(start, i - start);
    }
    if (!module || name.empty()) return false;
    if (step) current = module;
    std::string prefix = module->prefix;
    // Two modules of one prefix: the second gets a number.
    for (int k = 2; bindings->count(prefix) && (*bindings)[prefix] != module->ns; ++k)
      prefix = std::string(module->prefix) + std::to_string(k);
    (*bindings)[prefix] = module->ns;
    out += prefix + ":" + name;
    return true;
  };
  while (i < n) {
    const char c = path[i];
    if (c == '/' || c == '[') {
      out += c;
      ++i;
      if ((c == '/' || (i < n && is_name_start(path[i]))) && !qualified(c == '/')) return "";
    } else if (c == '\'' || c == '"') {
      size_t close = path.find(c, i + 1);
      if (close == std::string::npos) return "";
      out.append(path, i, close - i + 1);
      i = close + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string xml_escaped(const std::string &text) {
  std::string out;
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

// The error-path of err: the prefixed XPath with its namespaces declared on
// it, where libnetconf2's own would leave the prefixes unbound; the path as
// given when it names no module.  It goes before the error-message, as the
// rpc-error's schema orders them.
void set_error_path(lyd_node *err, const std::string &path) {
  std::map<std::string, std::string> bindings;
  std::string xpath = prefixed_xpath(path, &bindings);
  lyd_node *node = nullptr;
  if (!xpath.empty()) {
    std::string xml = std::string("<error-path xmlns=\"") + NC_NS_BASE + "\"";
    for (const auto &[prefix, ns] : bindings) xml += " xmlns:" + prefix + "=\"" + xml_escaped(ns) + "\"";
    xml += ">" + xml_escaped(xpath) + "</error-path>";
    if (lyd_parse_data_mem(g_server->ctx, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &node) !=
        LY_SUCCESS) {
      lyd_free_siblings(node);
      node = nullptr;
    }
  }
  if (!node) {
    nc_err_set_path(err, path.c_str());
    return;
  }
  lyd_node *message = nullptr;
  lyd_find_sibling_opaq_next(lyd_child(err), "error-message", &message);
  if (message)
    lyd_insert_before(message, node);
  else
    lyd_insert_child(err, node);
}

nc_server_reply *error_reply(lyd_node *err, const std::string &message, const std::string &path) {
  t_outcome = "error";
  if (!err) return nullptr;  // libnetconf2 answers operation-failed
  if (!message.empty()) {
    nc_err_set_msg(err, message.c_str(), "en");
    // libnetconf2 appends it; the rpc-error's schema has it before the error-info.
    lyd_node *set = nullptr, *info = nullptr;
    lyd_find_sibling_opaq_next(lyd_child(err), "error-message", &set);
    lyd_find_sibling_opaq_next(lyd_child(err), "error-info", &info);
    if (set && info) lyd_insert_before(info, set);
  }
  if (!path.empty()) set_error_path(err, path);
  return nc_server_reply_err(err);
}

nc_server_reply *error_reply(NC_ERR tag, NC_ERR_TYPE type, const std::string &message, const std::string &path = "",
                             const ErrorInfo &info = {}) {
  return error_reply(make_error(tag, type, info), message, path);
}

// An error by its tag's name, as the router's outcomes give it.
nc_server_reply *error_reply(const std::string &tag, NC_ERR_TYPE type, const std::string &message,
                             const std::string &path = "") {
  NC_ERR err = NC_ERR_OP_FAILED;
  for (size_t i = 0; i < std::size(kTags); ++i)
    if (tag == kTags[i]) err = static_cast<NC_ERR>(i);
  return error_reply(err, type, message, path);
}

// One of the server's own refusals: its row, and its words completed by detail.
const RefusalText &refusal_row(Refusal refusal) {
  for (const RefusalText &r : kRefusals)
    if (r.refusal == refusal) return r;
  return refusal_row(Refusal::internal);
}

std::string refusal_words(const RefusalText &r, const std::string &detail) {
  std::string words = r.words;
  if (size_t at = words.find("%s"); at != std::string::npos) words.replace(at, 2, detail);
  return words;
}

nc_server_reply *refuse(Refusal refusal, const std::string &detail = "", const ErrorInfo &info = {}) {
  const RefusalText &r = refusal_row(refusal);
  return error_reply(r.tag, r.type, refusal_words(r, detail), "", info);
}

// The first node of a lenient parse that no schema node matched: what a
// strict parse of the same text refused.
const lyd_node_opaq *first_unknown(const lyd_node *n) {
  for (; n; n = n->next) {
    if (!n->schema) return reinterpret_cast<const lyd_node_opaq *>(n);
    if (const lyd_node_opaq *below = first_unknown(lyd_child(n))) return below;
  }
  return nullptr;
}

// A libyang refusal of the data in xml: an element in a namespace of no
// module is unknown-namespace, another unknown element unknown-element,
// anything else an invalid value.
nc_server_reply *libyang_reply(const std::string &xml) {
  const char *m = ly_errmsg(g_server->data_ctx);
  const char *p = ly_errpath(g_server->data_ctx);
  std::string message = m ? m : "the data does not parse";
  // libyang's location reads 'Data location "/path", line number N.'; the path is the node's.
  std::string path = p ? p : "";
  size_t open = path.find('"'), close = open == std::string::npos ? open : path.find('"', open + 1);
  path = close == std::string::npos ? "" : path.substr(open + 1, close - open - 1);
  lyd_node *lenient = nullptr;
  lyd_parse_data_mem(g_server->data_ctx, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &lenient);
  Lyd guard(lenient);
  if (const lyd_node_opaq *unknown = first_unknown(lenient)) {
    ErrorInfo info;
    info.element = unknown->name.name;
    info.ns = unknown->format == LY_VALUE_XML && unknown->name.module_ns ? unknown->name.module_ns : "";
    // Where it stands: below its parent, or at the top.
    path.clear();
    if (const lyd_node *parent = lyd_parent(reinterpret_cast<const lyd_node *>(unknown))) {
      char *where = lyd_path(parent, LYD_PATH_STD, nullptr, 0);
      path = where ? where : "";
      std::free(where);
    }
    if (!info.ns.empty() && !ly_ctx_get_module_implemented_ns(g_server->data_ctx, info.ns.c_str()))
      return error_reply(NC_ERR_UNKNOWN_NS, NC_ERR_TYPE_APP, message, path, info);
    return error_reply(NC_ERR_UNKNOWN_ELEM, NC_ERR_TYPE_APP, message, path, info);
  }
  return error_reply(NC_ERR_INVALID_VALUE, NC_ERR_TYPE_APP, message, path);
}

// ---- the RPC's parameters

const lyd_node *child(const lyd_node *rpc, const char *name) {
  for (const lyd_node *c = lyd_child(rpc); c; c = c->next)
    if (!std::strcmp(LYD_NAME(c), name)) return c;
  return nullptr;
}

std::string value(const lyd_node *rpc, const char *name) {
  const lyd_node *c = child(rpc, name);
  return c && c->schema && (c->schema->nodetype & LYD_NODE_TERM) ? lyd_get_value(c) : "";
}

// The datastore a <source> or <target> names: only running is served.
bool names_running(const lyd_node *rpc, const char *which) {
  const lyd_node *c = child(rpc, which);
  return c && lyd_child(c) && !std::strcmp(LYD_NAME(lyd_child(c)), "running");
}

// The refusal of a <source> or <target> that is not running: missing-element
// when it names no datastore at all.
nc_server_reply *not_running(const lyd_node *rpc, const char *which) {
  const lyd_node *c = child(rpc, which);
  if (!c || !lyd_child(c)) return refuse(Refusal::no_datastore, which, element_info(which));
  return refuse(Refusal::not_running);
}

// The content of an anyxml parameter parsed as data of data_ctx: strictly
// as configuration for an edit, leniently (unknown nodes opaque) for a filter.
bool any_content(const lyd_node *any, bool strict, Lyd *out, nc_server_reply **error) {
  char *text = nullptr;
  // Printed with its empty containers, which a filter selects by.
  const lyd_node_any *a = reinterpret_cast<const lyd_node_any *>(any);
  LY_ERR printed = a->value_type != LYD_ANYDATA_DATATREE ? lyd_any_value_str(any, &text)
                   : a->value.tree
                       ? lyd_print_mem(&text, a->value.tree, LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_KEEPEMPTYCONT)
                       : LY_SUCCESS;
  if (printed != LY_SUCCESS) {
    *error = refuse(Refusal::unreadable);
    return false;
  }
  std::string xml = text ? text : "";
  std::free(text);
  lyd_node *tree = nullptr;
  uint32_t options = LYD_PARSE_ONLY | (strict ? LYD_PARSE_STRICT | LYD_PARSE_NO_STATE : LYD_PARSE_OPAQ);
  ly_err_clean(g_server->data_ctx, nullptr);  // the refusal's message and path are this parse's
  if (!xml.empty() && lyd_parse_data_mem(g_server->data_ctx, xml.c_str(), LYD_XML, options, 0, &tree) != LY_SUCCESS) {
    *error = libyang_reply(xml);
    return false;
  }
  out->reset(tree);
  return true;
}

// The reply of a read: the data below a copy of the RPC node.
nc_server_reply *data_reply(const lyd_node *rpc, Lyd data) {
  lyd_node *out = nullptr;
  if (lyd_dup_single(rpc, nullptr, 0, &out) != LY_SUCCESS) return nullptr;
  if (lyd_new_any(out, nullptr, "data", data.get(), 1, LYD_ANYDATA_DATATREE, 1, nullptr) != LY_SUCCESS) {
    lyd_free_tree(out);
    return nullptr;
  }
  data.release();
  return nc_server_reply_data(out, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}

// ---- the operations

using Handler = nc_server_reply *(*)(lyd_node *rpc, nc_session *session);

// Whether a filter selects anything of the router's: a top node in the
// OpenConfig namespace or in none.  One of the server's own state alone
// reads nothing of the router.
bool selects_router(const lyd_node *selection) {
  for (const lyd_node *f = selection; f; f = f->next) {
    const lyd_node_opaq *opaque = reinterpret_cast<const lyd_node_opaq *>(f);
    const char *ns = f->schema                        ? f->schema->module->ns
                     : opaque->format == LY_VALUE_XML ? opaque->name.module_ns
                                                      : nullptr;
    if (!ns || !*ns || !std::strcmp(ns, kOpenConfigNs)) return true;
  }
  return false;
}

nc_server_reply *read(lyd_node *rpc, nc_session *session, bool config_only) {
  Lyd selection, as_sent;
  const lyd_node *content = nullptr;
  const lyd_node *filter = child(rpc, "filter");
  if (filter) {
    const lyd_meta *type = lyd_find_meta(filter->meta, nullptr, "ietf-netconf:type");
    if (type && std::strcmp(lyd_get_meta_value(type), "subtree") != 0)
      return refuse(Refusal::filter_type);
    nc_server_reply *error = nullptr;
    if (!any_content(filter, false, &selection, &error)) return error;
    content = selection.get();
    // libyang has dropped, while libnetconf2 parsed the request, the
    // attributes it could not place; they are matches, so the filter is
    // taken as the client sent it.
    std::string message;
    if (!g_sent || !g_sent->current(&message) ||
        !filter_as_sent(g_server->plain_ctx, message, &as_sent, &content)) {
      log_line("session %u: the filter as sent is not known: read without the attributes libyang dropped",
               nc_session_get_id(session));
    }
  }
  // A filter of one instance by its name reads that instance alone.
  std::string xpath, err;
  if (filter) {
    const std::string name = selected_instance(content);
    if (!name.empty()) xpath = instance_xpath(name);
  }
  Lyd data;
  if (!filter || selects_router(content)) {
    if (!g_server->router->read(config_only ? yfw_standin::RequestKind::get_config : yfw_standin::RequestKind::get,
                                xpath, &data, &err))
      return refuse(Refusal::read_failed, err);
  }
  if (!config_only && g_server->own_state) {
    lyd_node *own = nullptr;
    if (lyd_dup_siblings(g_server->own_state.get(), nullptr, LYD_DUP_RECURSIVE, &own) != LY_SUCCESS)
      return refuse(Refusal::unbuildable);
    lyd_node *first = data.release();
    if (first)
      lyd_insert_sibling(first, own, &first);
    else
      first = own;
    data.reset(first);
  }
  if (filter) data = subtree_filter(data.get(), content);
  return data_reply(rpc, std::move(data));
}

nc_server_reply *get_config(lyd_node *rpc, nc_session *session) {
  if (!names_running(rpc, "source")) return not_running(rpc, "source");
  return read(rpc, session, true);
}

nc_server_reply *get(lyd_node *rpc, nc_session *session) { return read(rpc, session, false); }

nc_server_reply *locked_by(uint32_t holder) {
  return error_reply(NC_ERR_LOCK_DENIED, NC_ERR_TYPE_PROT,
                     "the running datastore is locked by session " + std::to_string(holder), "", session_info(holder));
}

// An edit from a session that does not hold running's lock while another
// does, refused before its work; the commit checks it again, as one step
// with its writes.
nc_server_reply *locked_out(nc_session *session) {
  router::LockHolder holder;
  std::string err;
  if (!g_server->router->lock_holder(&holder, &err)) return refuse(Refusal::read_failed, err);
  if (!holder.session || holder.session == nc_session_get_id(session)) return nullptr;
  return locked_by(holder.session);
}

nc_server_reply *edit_reply(const EditOutcome &r) {
  if (r.ok()) return nc_server_reply_ok();
  if (r.tag == "lock-denied") return locked_by(r.holder);
  NC_ERR_TYPE type = r.tag == "operation-not-supported" ? NC_ERR_TYPE_PROT : NC_ERR_TYPE_APP;
  return error_reply(r.tag, type, r.message, r.path);
}

nc_server_reply *edit_config(lyd_node *rpc, nc_session *session) {
  if (!names_running(rpc, "target")) return not_running(rpc, "target");
  if (nc_server_reply *denied = locked_out(session)) return denied;
  std::string op = value(rpc, "default-operation"), test = value(rpc, "test-option");
  if (value(rpc, "error-option") == "continue-on-error")
    return refuse(Refusal::continue_on_error);
  const lyd_node *config = child(rpc, "config");
  if (!config) return refuse(Refusal::no_config, "", element_info("config"));
  Lyd edit;
  nc_server_reply *error = nullptr;
  if (!any_content(config, true, &edit, &error)) return error;
  DefaultOperation d = op == "replace" ? DefaultOperation::replace
                       : op == "none"  ? DefaultOperation::none
                                       : DefaultOperation::merge;
  return edit_reply(g_server->router->edit(edit.get(), d, test == "test-only", nc_session_get_id(session)));
}

nc_server_reply *validate(lyd_node *rpc, nc_session *) {
  if (names_running(rpc, "source")) return nc_server_reply_ok();  // what running holds was validated when committed
  const lyd_node *source = child(rpc, "source");
  const lyd_node *config = source ? child(source, "config") : nullptr;
  if (!config) return refuse(Refusal::validate_source);
  Lyd edit;
  nc_server_reply *error = nullptr;
  if (!any_content(config, true, &edit, &error)) return error;
  return edit_reply(g_server->router->edit(edit.get(), DefaultOperation::merge, true, 0));
}

nc_server_reply *lock(lyd_node *rpc, nc_session *session) {
  if (!names_running(rpc, "target")) return not_running(rpc, "target");
  router::LockHolder holder;
  std::string err;
  if (g_server->router->lock({nc_session_get_id(session), getpid()}, &holder, &err)) return nc_server_reply_ok();
  // RFC 6241: a lock held, by this session or another, is lock-denied.
  return holder.session ? locked_by(holder.session) : refuse(Refusal::read_failed, err);
}

nc_server_reply *unlock(lyd_node *rpc, nc_session *session) {
  if (!names_running(rpc, "target")) return not_running(rpc, "target");
  bool held = false;
  std::string err;
  if (!g_server->router->unlock(nc_session_get_id(session), &held, &err)) return refuse(Refusal::read_failed, err);
  return held ? nc_server_reply_ok() : refuse(Refusal::not_lock_holder);
}

nc_server_reply *kill_session(lyd_node *rpc, nc_session *session) {
  std::string text = value(rpc, "session-id");
  uint32_t target = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  uint32_t self = nc_session_get_id(session);
  if (target == self)
    return refuse(Refusal::kill_self);
  const pid_t pid = g_server->table->pid_of(target);
  if (!pid) return refuse(Refusal::no_such_session, text);
  // Its lock goes now; its process ends its session at its next turn.
  bool held = false;
  std::string err;
  if (!g_server->router->unlock(target, &held, &err)) return refuse(Refusal::read_failed, err);
  sigval by = {};
  by.sival_int = static_cast<int>(self);
  if (sigqueue(pid, SIGTERM, by) != 0) return refuse(Refusal::no_such_session, text);
  return nc_server_reply_ok();
}

// A module's YANG text.  The library's own get-schema answer reads freed
// memory with this libyang, so the server answers it.
nc_server_reply *get_schema(lyd_node *rpc, nc_session *) {
  std::string id = value(rpc, "identifier"), version = value(rpc, "version"), format = value(rpc, "format");
  // The identity, or its bare name (the server's deviation of the format).
  if (!format.empty() && format != "ietf-netconf-monitoring:yang" && format != "yang")
    return refuse(Refusal::schema_format);
  const lys_module *module = version.empty() ? ly_ctx_get_module_implemented(g_server->ctx, id.c_str())
                                             : ly_ctx_get_module(g_server->ctx, id.c_str(), version.c_str());
  if (!module)
    return refuse(Refusal::no_module, id + (version.empty() ? "" : "@" + version));
  char *text = nullptr;
  if (lys_print_mem(&text, module, LYS_OUT_YANG, 0) != LY_SUCCESS)
    return refuse(Refusal::unbuildable);
  lyd_node *out = nullptr;
  LY_ERR r = lyd_dup_single(rpc, nullptr, 0, &out);
  if (r == LY_SUCCESS) r = lyd_new_any(out, nullptr, "data", text, 0, LYD_ANYDATA_STRING, 1, nullptr);
  std::free(text);
  if (r != LY_SUCCESS) {
    lyd_free_tree(out);
    return refuse(Refusal::unbuildable);
  }
  return nc_server_reply_data(out, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}

struct Operation {
  const char *name;
  Handler handler;
};
const Operation kOperations[] = {
    {"get-config", get_config},
    {"get", get},
    {"edit-config", edit_config},
    {"validate", validate},
    {"lock", lock},
    {"unlock", unlock},
    {"kill-session", kill_session},
    {"get-schema", get_schema},
};

std::string outcome_text(const nc_server_reply *reply) {
  if (!reply) return "operation-failed";
  if (t_outcome.empty()) return "ok";
  const lyd_node *err = nc_server_reply_get_last_err(reply);
  NC_ERR tag = err ? nc_err_get_tag(err) : NC_ERR_UNKNOWN;
  std::string text = tag >= 0 && static_cast<size_t>(tag) < std::size(kTags) ? kTags[tag] : "error";
  if (const char *m = err ? nc_err_get_msg(err) : nullptr) text += ": " + clipped(m);
  if (const char *p = err ? nc_err_get_path(err) : nullptr) text += " at " + clipped(p);
  return text;
}

extern "C" nc_server_reply *on_rpc(lyd_node *rpc, nc_session *session) {
  const char *name = LYD_NAME(rpc);
  nc_server_reply *reply = nullptr;
  t_outcome.clear();
  try {
    Handler handler = nullptr;
    for (const Operation &o : kOperations)
      if (!std::strcmp(o.name, name)) handler = o.handler;
    reply = handler ? handler(rpc, session)
                    : refuse(Refusal::operation, name);
  } catch (const std::exception &e) {
    reply = refuse(Refusal::internal, e.what());
  }
  log_line("session %u %s: %s", nc_session_get_id(session), name, outcome_text(reply).c_str());
  return reply;
}

// ---- authentication and sessions

// A message of a child to the parent on the pipe (one write, atomic).
struct Notice {
  enum Kind : uint32_t { accepted, started } kind;
  pid_t pid;
  uint32_t session;
};

void notify(Notice::Kind kind, uint32_t session = 0) {
  if (g_server->notify < 0) return;
  Notice n{kind, getpid(), session};
  ssize_t ignored = write(g_server->notify, &n, sizeof n);
  (void)ignored;
}

extern "C" void on_library_message(NC_VERB_LEVEL level, const char *message) {
  // Its messages may quote what a client sent.
  if (level <= NC_VERB_WARNING) log_line("libnetconf2: %s", clipped(message ? message : "").c_str());
}

const char *term_reason(NC_SESSION_TERM_REASON r) {
  switch (r) {
    case NC_SESSION_TERM_CLOSED:
      return "closed";
    case NC_SESSION_TERM_KILLED:
      return "killed";
    case NC_SESSION_TERM_DROPPED:
      return "dropped";
    case NC_SESSION_TERM_TIMEOUT:
      return "timed out";
    case NC_SESSION_TERM_BADHELLO:
      return "bad hello";
    default:
      return "ended";
  }
}

// ---- SSH, and the relay in front of the library

// The client's address, for the log.
std::string g_peer = "?";
// Who logged in.
std::string g_user;

struct SshBindFree {
  void operator()(ssh_bind b) const { ssh_bind_free(b); }
};
struct SshSessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SshBind = std::unique_ptr<std::remove_pointer_t<ssh_bind>, SshBindFree>;
using SshSession = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionFree>;
struct SshMessageFree {
  void operator()(ssh_message m) const { ssh_message_free(m); }
};
using SshMessage = std::unique_ptr<std::remove_pointer_t<ssh_message>, SshMessageFree>;

// A channel or request after the session's one: refused.
extern "C" int on_later_message(ssh_session, ssh_message m, void *) {
  if (ssh_message_type(m) == SSH_REQUEST_CHANNEL_OPEN)
    log_line("a second channel of %s is not served", g_peer.c_str());
  return 1;  // the default reply: a refusal
}

// The SSH side of a connection: the key exchange with the host key, a
// public-key login against the authorized keys, the "netconf" subsystem on
// one channel.  Null when the client gets no further.
struct SshLogin {
  SshBind bind;
  SshSession session;
  ssh_channel channel = nullptr;
  std::string user;

  bool run(int fd) {
    bind.reset(ssh_bind_new());
    session.reset(ssh_new());
    if (!bind || !session) {
      close(fd);
      return false;
    }
    ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_HOSTKEY, g_server->host_key.c_str());
    if (ssh_bind_accept_fd(bind.get(), session.get(), fd) != SSH_OK) {
      close(fd);
      return false;
    }
    if (ssh_handle_key_exchange(session.get()) != SSH_OK) return false;
    ssh_set_auth_methods(session.get(), SSH_AUTH_METHOD_PUBLICKEY);
    bool in = false;
    while (!in) {
      SshMessage m(ssh_message_get(session.get()));
      if (!m) return false;
      if (ssh_message_type(m.get()) == SSH_REQUEST_AUTH && ssh_message_subtype(m.get()) == SSH_AUTH_METHOD_PUBLICKEY) {
        const char *name = ssh_message_auth_user(m.get());
        // The message interface, deprecated for the callbacks' in libssh 0.10, is still its whole login loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const ssh_key key = ssh_message_auth_pubkey(m.get());
        const auto state = ssh_message_auth_publickey_state(m.get());
#pragma GCC diagnostic pop
        bool known = false;
        if (name && g_server->user == name && key)
          for (const SshKey &k : g_server->keys)
            if (ssh_key_cmp(key, k.get(), SSH_KEY_CMP_PUBLIC) == 0) known = true;
        if (known && state == SSH_PUBLICKEY_STATE_NONE) {
          ssh_message_auth_reply_pk_ok_simple(m.get());
          continue;
        }
        if (known && state == SSH_PUBLICKEY_STATE_VALID) {
          user = name;
          ssh_message_auth_reply_success(m.get(), 0);
          in = true;
          continue;
        }
        log_line("refused: user \"%s\" from %s with a key not authorized for it", clipped(name ? name : "").c_str(),
                 g_peer.c_str());
      }
      ssh_message_auth_set_methods(m.get(), SSH_AUTH_METHOD_PUBLICKEY);
      ssh_message_reply_default(m.get());
    }
    while (!channel) {
      SshMessage m(ssh_message_get(session.get()));
      if (!m) return false;
      if (ssh_message_type(m.get()) == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(m.get()) == SSH_CHANNEL_SESSION)
        channel = ssh_message_channel_request_open_reply_accept(m.get());
      else
        ssh_message_reply_default(m.get());
    }
    for (;;) {
      SshMessage m(ssh_message_get(session.get()));
      if (!m) return false;
      if (ssh_message_type(m.get()) == SSH_REQUEST_CHANNEL &&
          ssh_message_subtype(m.get()) == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
          ssh_message_channel_request_subsystem(m.get()) &&
          !std::strcmp(ssh_message_channel_request_subsystem(m.get()), "netconf")) {
        ssh_message_channel_request_reply_success(m.get());
        break;
      }
      ssh_message_reply_default(m.get());
    }
    ssh_set_message_callback(session.get(), on_later_message, nullptr);
    return true;
  }
};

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
    {Fault::no_message_id, Refusal::no_message_id},
    {Fault::unknown_operation, Refusal::operation},
    {Fault::bad_operation, Refusal::edit_operation},
    {Fault::bad_session_id, Refusal::no_such_session},
};

// The rpc-reply to a refused message, and its outcome for the log.
std::string relay_reply(const Verdict &v, std::string *outcome) {
  Refusal refusal = Refusal::internal;
  for (const FaultRefusal &f : kFaultRefusals)
    if (f.fault == v.fault) refusal = f.refusal;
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

// Copies the NETCONF stream between the SSH channel and the library's end of
// a socketpair, in a thread of its own, checking the client's framing and
// reading each message once with an XML parser: what the library cannot
// take, or would answer wrongly, never reaches it; the relay answers it, in
// its turn among the library's replies.  Buffers are bounded: a side that
// does not read stops the other.
class Relay {
 public:
  Relay(SshLogin &login, int library_fd) : login_(login), fd_(library_fd) {
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    done_ = true;
    thread_.join();
  }
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;

 private:
  static constexpr size_t kBuffer = 256 * 1024;
  static constexpr size_t kMaxOwed = 64;  // refusals waiting for their turn

  void run() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals are the session's thread's
    ssh_session s = login_.session.get();
    ssh_channel c = login_.channel;
    ssh_set_blocking(s, 0);
    ClientFraming client(g_server->max_message, [](std::string_view message) {
      return inspect(message, [](std::string_view ns, std::string_view name) {
        return g_server->operations.count(std::string(ns) + ' ' + std::string(name)) > 0;
      });
    });
    ServerFraming server;
    bool decided = false, chunked = false, library_closed = false;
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
    while (end.empty() || !to_client.empty()) {
      if (done_ && deadline == std::chrono::steady_clock::time_point::max())
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      if (std::chrono::steady_clock::now() > deadline) break;
      if (!decided && client.held() && server.have_hello()) {
        chunked = lists_capability(client.hello(), kBase11) && lists_capability(server.hello(), kBase11);
        session = hello_session_id(server.hello());
        server.chunked(chunked);
        decided = true;
        ClientFraming::Out out;
        client.chunked(chunked, &out);
        take(out);
      }
      answer_owed();
      const bool read_client = end.empty() && to_library.size() < kBuffer && to_client.size() < kBuffer &&
                               owed.size() < kMaxOwed && !client.held();
      const bool read_library = !library_closed && to_client.size() < kBuffer;
      pollfd p[2] = {{ssh_get_fd(s), POLLIN, 0},
                     {fd_, static_cast<short>((read_library ? POLLIN : 0) | (to_library.empty() ? 0 : POLLOUT)), 0}};
      const bool ready = (read_client && ssh_channel_poll(c, 0) > 0) || !to_client.empty();
      poll(p, 2, ready ? 10 : 100);
      if (read_client) {
        int n = ssh_channel_read_nonblocking(c, buf.data(), static_cast<uint32_t>(buf.size()), 0);
        if (n == SSH_ERROR || (n == 0 && ssh_channel_is_eof(c))) {
          end = "the client closed it";
          to_client.clear();
        } else if (n > 0) {
          ClientFraming::Out out;
          client.feed(std::string_view(buf.data(), static_cast<size_t>(n)), &out);
          take(out);
        }
      } else {
        ssh_channel_poll(c, 0);  // window adjustments and the like
      }
      if (!to_library.empty()) {
        ssize_t n = g_sent->send(fd_, to_library.data(), to_library.size());
        if (n > 0) to_library.erase(0, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) to_library.clear();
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
        }
      }
      if (!end.empty() && to_client.empty() && !library_closed) {
        // The library is told the session is over; what it still sends is not read.
        shutdown(fd_, SHUT_RDWR);
        library_closed = true;
        if (end != "closed" && end != "the client closed it") log_line("a session of %s ends: %s", g_peer.c_str(), end.c_str());
      }
    }
    shutdown(fd_, SHUT_RDWR);
    ssh_set_blocking(s, 1);
    ssh_channel_send_eof(c);
    ssh_channel_close(c);
    ssh_channel_free(c);
    login_.channel = nullptr;
  }

  SshLogin &login_;
  int fd_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// One session, in its own process, to its end: a fault of the library on
// what the client sends ends this process alone.
void serve_session(nc_session *s) {
  const uint32_t id = nc_session_get_id(s);
  notify(Notice::started, id);
  log_line("session %u started: user %s from %s", id, g_user.c_str(), g_peer.c_str());
  nc_pollsession *ps = nc_ps_new();
  if (!ps || nc_ps_add_session(ps, s) != 0) {
    log_line("session %u cannot be served", id);
    nc_ps_free(ps);
    nc_session_free(s, nullptr);
    return;
  }
  const char *reason = nullptr;
  while (!reason) {
    if (g_stop) {
      reason = g_killed_by ? "killed" : "server stopped";
      break;
    }
    nc_session *event = nullptr;
    int r = nc_ps_poll(ps, 200, &event);
    // libnetconf2 answers these itself, before any RPC callback (a request
    // whose operation does not parse): logged here, where the log would not
    // show them.  What it would leave unanswered the relay answers first.
    if (r & NC_PSPOLL_BAD_RPC)
      log_line("session %u: a message refused before its operation: %s", id,
               r & NC_PSPOLL_REPLY_ERROR ? "answered with an rpc-error" : "dropped without a reply (base:1.0)");
    if (r & NC_PSPOLL_SESSION_TERM) reason = term_reason(nc_session_get_term_reason(s));
    else if (r & NC_PSPOLL_ERROR) reason = "ended";
  }
  bool held = false;
  std::string err;
  if (!g_server->router->unlock(id, &held, &err)) log_line("session %u: its lock is not freed: %s", id, err.c_str());
  if (g_killed_by) {
    nc_session_set_term_reason(s, NC_SESSION_TERM_KILLED);
    nc_session_set_killed_by(s, static_cast<uint32_t>(g_killed_by));
    log_line("session %u ended: killed by session %d", id, static_cast<int>(g_killed_by));
  } else {
    log_line("session %u ended: %s", id, reason);
  }
  nc_ps_del_session(ps, s);
  nc_session_free(s, nullptr);
  nc_ps_free(ps);
}

// A child: takes one connection (or serves the one the parent held for it,
// with what is left of its login time), logs it in (within the login
// timeout) and serves its session, the library behind the relay.
int acceptor(int fd, unsigned login_seconds) {
  std::string err;
  if (!g_server->router->attach(&err)) {
    log_line("a session's process cannot open the datastore: %s", err.c_str());
    if (fd >= 0) close(fd);
    return 0;
  }
  sockaddr_storage peer = {};
  socklen_t len = sizeof peer;
  if (fd >= 0) getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len);
  while (!g_stop && fd < 0) {
    pollfd p = {g_server->listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    len = sizeof peer;
    fd = accept4(g_server->listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
  }
  if (fd < 0) return 0;
  // The parent starts the next acceptor now, and the login has its time from here.
  notify(Notice::accepted);
  alarm(login_seconds);
  char host[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr, host, sizeof host);
  else if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr, host, sizeof host);
  g_peer = host;
  SshLogin login;
  if (!login.run(fd)) {
    alarm(0);
    log_line("a connection was refused before its session started");
    return 0;
  }
  g_user = login.user;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  nc_session *s = nullptr;
  NC_MSG_TYPE m = NC_MSG_ERROR;
  {
    SentMessages sent(pair[0]);
    g_sent = &sent;
    Relay relay(login, pair[1]);
    m = nc_accept_inout(pair[0], pair[0], login.user.c_str(), &s);
    alarm(0);
    if (m != NC_MSG_HELLO) {
      log_line("a connection was refused before its session started");
      if (s) nc_session_free(s, nullptr);
      shutdown(pair[0], SHUT_RDWR);
    } else {
      serve_session(s);
    }
  }
  g_sent = nullptr;
  close(pair[1]);
  if (fcntl(pair[0], F_GETFD) != -1) close(pair[0]);
  return 0;
}

// libnetconf2 numbers sessions with a counter of its process, which each
// forked child inherits: the parent moves its own past the id of the child
// it forks next, by a session over a socketpair (the client's hello written
// ahead) that it frees at once.
bool advance_session_id() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const std::string hello = std::string("<hello xmlns=\"") + NC_NS_BASE +
                            "\"><capabilities><capability>urn:ietf:params:netconf:base:1.0</capability>"
                            "</capabilities></hello>]]>]]>";
  bool ok = write(fds[1], hello.data(), hello.size()) == static_cast<ssize_t>(hello.size());
  nc_session *s = nullptr;
  ok = ok && nc_accept_inout(fds[0], fds[0], "netconf", &s) == NC_MSG_HELLO;
  if (s) nc_session_free(s, nullptr);
  close(fds[1]);
  if (fcntl(fds[0], F_GETFD) != -1) close(fds[0]);
  return ok;
}

// The listening socket, which every session's process inherits.
int listen_socket(const Options &o) {
  sockaddr_storage addr = {};
  socklen_t len = 0;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&addr);
  if (inet_pton(AF_INET, o.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(o.port);
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, o.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(o.port);
    len = sizeof *v6;
  } else {
    errno = EINVAL;  // no address
    return -1;
  }
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, kBacklog) != 0) {
    const int saved = errno;
    if (fd >= 0) close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// The parent: keeps one child waiting for a connection while fewer than
// max_sessions run, reaps them, and stops them all when it is stopped.
// Returns in a child, with its exit status in *child_status.
bool supervise(const Options &o, int *child_status) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    log_line("no pipe for the sessions' processes");
    return false;
  }
  struct Children {
    pid_t pid;
    uint32_t session;
  };
  std::vector<Children> children;
  pid_t waiting = 0;  // the child waiting for a connection
  bool forked_ok = true;
  // At the cap the parent takes new connections and holds them, each until a session's process ends or its
  // login time is up; past the backlog's size it closes them at once.
  struct Held {
    int fd;
    std::chrono::steady_clock::time_point until;
  };
  std::deque<Held> held;
  const auto login_time = std::chrono::seconds(o.login_timeout);
  unsigned long refused = 0;  // connections closed at the cap, not yet logged
  auto refused_logged = std::chrono::steady_clock::time_point();
  while (!g_stop) {
    const auto now = std::chrono::steady_clock::now();
    while (!held.empty() && held.front().until <= now) {
      close(held.front().fd);
      held.pop_front();
      ++refused;
    }
    int status = 0;
    while (pid_t pid = waitpid(-1, &status, WNOHANG)) {
      if (pid < 0) break;
      if (pid == waiting) waiting = 0;
      g_server->table->remove(pid);
      for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].pid != pid) continue;
        if (WIFSIGNALED(status))
          log_line("session %u ended: its process %d ended by signal %d", children[i].session, static_cast<int>(pid),
                   WTERMSIG(status));
        // A lock its process held goes with it: a new process given the same pid must not hold it.
        std::string err;
        if (children[i].session && !router::release_lock_of(o.datastore, pid, &err))
          log_line("the lock of session %u cannot be freed: %s", children[i].session, err.c_str());
        children.erase(children.begin() + static_cast<long>(i));
        break;
      }
    }
    if (!waiting && children.size() < o.max_sessions) {
      if (!advance_session_id()) log_line("session ids cannot be handed out");
      // The connection held longest goes first; without one the child takes the next from the listener.
      const int given = held.empty() ? -1 : held.front().fd;
      const auto left = held.empty() ? login_time : held.front().until - now;
      pid_t pid = fork();
      if (pid == 0) {
        close(pipe_fds[0]);
        for (const Held &h : held)
          if (h.fd != given) close(h.fd);
        g_server->notify = pipe_fds[1];
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
        *child_status = acceptor(given, static_cast<unsigned>(std::max<long>(1, seconds)));
        close(pipe_fds[1]);
        return true;
      }
      if (pid > 0 && given >= 0) {
        close(given);
        held.pop_front();
        children.push_back({pid, 0});
        continue;
      }
      if (pid < 0) {
        if (forked_ok) log_line("cannot start a session's process: %s", std::strerror(errno));
        forked_ok = false;
      } else {
        forked_ok = true;
        waiting = pid;
        children.push_back({pid, 0});
      }
    }
    // At the cap no acceptor waits: the parent holds each new connection for the next free process, rather
    // than leave it in the backlog until its client gives up.
    const bool full = !waiting && children.size() >= o.max_sessions;
    pollfd p[2] = {{pipe_fds[0], POLLIN, 0}, {g_server->listener, static_cast<short>(full ? POLLIN : 0), 0}};
    if (poll(p, 2, forked_ok ? 200 : 1000) > 0) {
      Notice n;
      if ((p[0].revents & POLLIN) && ::read(pipe_fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
        if (n.kind == Notice::accepted && n.pid == waiting) waiting = 0;
        if (n.kind == Notice::started) {
          g_server->table->add(n.session, n.pid);
          for (Children &c : children)
            if (c.pid == n.pid) c.session = n.session;
        }
      }
      if (full && (p[1].revents & POLLIN))
        for (int fd; (fd = accept4(g_server->listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          if (held.size() < static_cast<size_t>(kBacklog)) {
            held.push_back({fd, std::chrono::steady_clock::now() + login_time});
          } else {
            close(fd);
            ++refused;
          }
        }
    }
    // Logged at most once a second, so that a flood of connections cannot flood the log.
    if (refused && std::chrono::steady_clock::now() - refused_logged >= std::chrono::seconds(1)) {
      log_line(
          "%lu connection(s) closed unserved: %u sessions and logins at once already (--max-sessions), and none "
          "ended within the login timeout",
          refused, o.max_sessions);
      refused = 0;
      refused_logged = std::chrono::steady_clock::now();
    }
  }
  // Stopped: every child is asked to end its session, and ended past a grace.
  for (const Held &h : held) close(h.fd);
  for (const Children &c : children) kill(c.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!children.empty()) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0) break;
    if (pid == 0) {
      if (std::chrono::steady_clock::now() > deadline)
        for (const Children &c : children) kill(c.pid, SIGKILL);
      poll(nullptr, 0, 20);
      continue;
    }
    std::erase_if(children, [pid](const Children &c) { return c.pid == pid; });
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  return true;
}

// A context of the server: the OpenConfig module it serves and the NETCONF
// modules, with the features the server implements; the sessions' context
// also has the deviation module.
ly_ctx *server_context(bool with_deviations, std::string *error) {
  ly_ctx *ctx = nullptr;
  if (ly_ctx_new(OCNI_YANG_DIR, 0, &ctx) != LY_SUCCESS) {
    *error = "no libyang context";
    return nullptr;
  }
  ly_ctx_set_searchdir(ctx, OCNI_IETF_DIR);
  const char *netconf_features[] = {"writable-running", "validate", "rollback-on-error", nullptr};
  struct {
    const char *name;
    const char **features;
  } modules[] = {{"ietf-netconf", netconf_features},
                 {"ietf-netconf-monitoring", nullptr},
                 {"openconfig-network-instance", nullptr},
                 // Implemented for their identities, which the served values name.
                 {"openconfig-network-instance-types", nullptr},
                 {"openconfig-types", nullptr},
                 {"openconfig-policy-types", nullptr}};
  auto load = [&](const char *name, const char **features) {
    if (ly_ctx_load_module(ctx, name, nullptr, features)) return true;
    const char *msg = ly_errmsg(ctx);
    *error = std::string("module ") + name + " does not load: " + (msg ? msg : "?");
    ly_ctx_destroy(ctx);
    return false;
  };
  for (const auto &m : modules)
    if (!load(m.name, m.features)) return nullptr;
  if (with_deviations) {
    ly_ctx_set_searchdir(ctx, OCNI_DEVIATIONS_DIR);
    if (!load(kDeviationModule, nullptr)) return nullptr;
    ly_ctx_set_searchdir(ctx, OCNI_NETCONFD_YANG_DIR);
    if (!load(kServerDeviationModule, nullptr)) return nullptr;
  }
  return ctx;
}

// The operations ctx defines, as "namespace name".
std::set<std::string> defined_operations(const ly_ctx *ctx) {
  std::set<std::string> out;
  uint32_t index = 0;
  while (const lys_module *m = ly_ctx_get_module_iter(ctx, &index)) {
    if (!m->implemented || !m->compiled) continue;
    for (const lysc_node_action *a = m->compiled->rpcs; a; a = reinterpret_cast<const lysc_node_action *>(a->next))
      out.insert(std::string(m->ns) + ' ' + a->name);
  }
  return out;
}

// The server's own state, as data of data_ctx: the YANG library of the
// sessions' context (RFC 8525, with the content-id that the hello gives),
// which the hello's :yang-library:1.1 announces, and the schemas that
// <get-schema> serves (RFC 6022's /netconf-state/schemas).
bool own_state(Lyd *out, std::string *error) {
  ly_ctx *ctx = g_server->ctx;
  lyd_node *library = nullptr;
  if (ly_ctx_get_yanglib_data(ctx, &library, "%u", ly_ctx_get_change_count(ctx)) != LY_SUCCESS) {
    *error = "no YANG library data: " + std::string(ly_errmsg(ctx) ? ly_errmsg(ctx) : "?");
    return false;
  }
  Lyd all(library);
  lyd_node *state = nullptr;
  uint32_t index = 0;
  while (const lys_module *m = ly_ctx_get_module_iter(ctx, &index)) {
    const std::string entry = std::string("/ietf-netconf-monitoring:netconf-state/schemas/schema[identifier='") +
                              m->name + "'][version='" + (m->revision ? m->revision : "") +
                              "'][format='ietf-netconf-monitoring:yang']";
    if (lyd_new_path(state, ctx, (entry + "/namespace").c_str(), m->ns, 0, state ? nullptr : &state) != LY_SUCCESS ||
        lyd_new_path(state, ctx, (entry + "/location").c_str(), "NETCONF", 0, nullptr) != LY_SUCCESS) {
      lyd_free_siblings(state);
      *error = "no schema list: " + std::string(ly_errmsg(ctx) ? ly_errmsg(ctx) : "?");
      return false;
    }
  }
  lyd_node *first = all.release();
  lyd_insert_sibling(first, state, &first);
  all.reset(first);
  // Built in the sessions' context, served as data of the replies' one.
  char *text = nullptr;
  if (lyd_print_mem(&text, all.get(), LYD_XML, LYD_PRINT_WITHSIBLINGS) != LY_SUCCESS) {
    *error = "the server's state does not print";
    return false;
  }
  lyd_node *parsed = nullptr;
  LY_ERR r = lyd_parse_data_mem(g_server->data_ctx, text, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &parsed);
  std::free(text);
  out->reset(parsed);
  if (r != LY_SUCCESS) {
    *error = "the server's state does not parse: " + std::string(ly_errmsg(g_server->data_ctx) ? ly_errmsg(g_server->data_ctx) : "?");
    return false;
  }
  return true;
}

int run(const Options &o) {
  Server server;
  g_server = &server;
  server.user = o.user;
  server.host_key = o.host_key;
  std::string err;
  // An existing host key is checked now; a missing one is made last, so that a start that fails leaves none.
  if (!read_authorized_keys(o.authorized_keys, &server.keys, &err) || !check_host_key(o.host_key, &err)) {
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
  server.router = Router::open({o.datastore, o.plugin, o.bindings}, server.data_ctx, &err);
  if (!server.router) {
    log_line("%s", err.c_str());
    return 2;
  }
  // Opened to be checked at start; each session's process opens its own.
  server.router->detach();
  server.login_timeout = o.login_timeout;
  server.table = std::make_unique<SessionTable>(static_cast<size_t>(o.max_sessions) * 2);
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
    int fd;
    ~ListenerGuard() { close(fd); }
  } listener_guard{server.listener};
  bool generated = false;
  if (!ensure_host_key(o.host_key, &generated, &err)) {
    log_line("%s", err.c_str());
    return 2;
  }
  if (generated) log_line("generated the host key %s", o.host_key.c_str());
  log_line("listening on %s port %u, datastore %s", o.address.c_str(), o.port, o.datastore.c_str());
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
  Options o;
  if (!parse_args(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 64;
  }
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
