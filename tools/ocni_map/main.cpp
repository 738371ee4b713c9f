// ocni-map: runs the network-instance mapping plug-in in the stand-in
// framework: OpenConfig requests in, native requests out.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <malloc.h>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "elf_symbols.hpp"
#include "standin/commit.hpp"
#include "standin/formats.hpp"
#include "standin/input_file.hpp"
#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"
#include "router/router.hpp"

using namespace yfw_standin;

namespace {

const char *const kUsage =
    "usage: ocni-map edit [--replace] [--format json|xml] [--output json|xml] [--store FILE] [--trace] [--stats]\n"
    "                     REQUEST\n"
    "       ocni-map edit --commit|--dry-run --datastore DB [--replace] [--format json|xml] [--trace]\n"
    "                     [--lock-timeout MS] REQUEST\n"
    "       ocni-map get-config [--datastore FILE] [--output json|xml] [--trace] [XPATH]\n"
    "       ocni-map get [--datastore FILE] [--output json|xml] [--trace] [XPATH]\n"
    "       ocni-map datastore init DB [FROM]\n"
    "       ocni-map datastore export DB [--output json|xml]\n"
    "       ocni-map bindings\n"
    "       ocni-map plugin\n"
    "  edit      map an OpenConfig edit (RFC 7951 JSON, or NETCONF XML; --format, else by\n"
    "            the file name) and print the native request (in --output, else the same\n"
    "            format), or the refusal; with --commit, apply it to the datastore FILE and\n"
    "            print what changed (--dry-run: print it, write nothing)\n"
    "  get-config  read the OpenConfig configuration of the router's native datastore (the\n"
    "            whole tree, or an XPATH such as /network-instances/network-instance[name='red'])\n"
    "  get       read configuration and state together: the configuration from the datastore,\n"
    "            the state as the router reports it\n"
    "  datastore init: make the router database DB (new, owner-only), empty or holding the\n"
    "            native configuration of the JSON or XML file FROM; export: print its content\n"
    "  bindings  list every bound schema node with its callback, every node not served\n"
    "            with its reason, and the plug-in's callbacks that serve no node\n"
    "  plugin    load the plug-in, bind its system-database connections and list its exports\n"
    "options: --plugin LIBRARY, --bindings FILE (the plug-in's own by default),\n"
    "         --datastore FILE (the router: a router database, or its native configuration\n"
    "         in RFC 7951 JSON or XML by the file name; the bundled sample router by default;\n"
    "         commits need a database), --store FILE (a system database instead of the one\n"
    "         derived from the datastore)\n";

// Exit statuses.
enum { kOk = 0, kRefused = 1, kBadInput = 2, kInternal = 3, kUsageError = 64 };

struct Options {
  std::string command;
  std::string plugin = OCNI_DEFAULT_PLUGIN;
  std::string bindings = OCNI_DEFAULT_BINDINGS;
  std::string store;  // empty: the store derived from the datastore
  std::string datastore = OCNI_DEFAULT_DATASTORE;
  std::string request;
  std::vector<std::string> operands;  // of the datastore command: its verb and files
  std::string format;
  std::string output;
  bool replace = false, trace = false, stats = false;
  bool commit = false, dry_run = false, datastore_given = false;
  std::string lock_timeout;  // milliseconds a commit waits for another's
};

// A text as the tool shows it: control characters and "\\" escaped, so that
// a name or an input quoted in a message stays on its line and reads back
// as it was.
std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char hex[8] = {};
          std::snprintf(hex, sizeof(hex), "\\x%02x", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// "ocni-map: " and the message, shown, on standard error.
void complain(const std::string &message) { std::fprintf(stderr, "ocni-map: %s\n", shown(message).c_str()); }

bool parse_args(int argc, char **argv, Options *o) {
  if (argc < 2) return false;
  o->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    std::string *value = a == "--plugin"     ? &o->plugin
                         : a == "--bindings" ? &o->bindings
                         : a == "--store"    ? &o->store
                         : a == "--datastore" ? &o->datastore
                         : a == "--format"   ? &o->format
                         : a == "--output"   ? &o->output
                         : a == "--lock-timeout" ? &o->lock_timeout
                                             : nullptr;
    if (value) {
      if (++i >= argc) return false;
      *value = argv[i];
      o->datastore_given = o->datastore_given || value == &o->datastore;
    } else if (a == "--replace") {
      o->replace = true;
    } else if (a == "--trace") {
      o->trace = true;
    } else if (a == "--stats") {
      o->stats = true;
    } else if (a == "--commit") {
      o->commit = true;
    } else if (a == "--dry-run") {
      o->dry_run = true;
    } else if (a.rfind("--", 0) != 0 && o->command == "datastore" && o->operands.size() < 3) {
      o->operands.push_back(a);
    } else if (a.rfind("--", 0) != 0 && o->request.empty()) {
      o->request = a;
    } else {
      std::fprintf(stderr, "ocni-map: unknown argument '%s'\n", shown(argv[i]).c_str());
      return false;
    }
  }
  auto known = [](const std::string &f) { return f.empty() || f == "json" || f == "xml"; };
  const bool timeout = o->lock_timeout.empty() ||
                       (o->lock_timeout.size() <= 7 && o->lock_timeout.find_first_not_of("0123456789") == std::string::npos);
  return known(o->format) && known(o->output) && timeout;
}

// The plug-in loaded and its system-database connections bound; *failure
// is the exit status when it cannot start.  The store it reads is the
// caller's to provide: a --store file, or the router's.
std::unique_ptr<Plugin> load_plugin(const Options &o, int *failure) {
  std::string err;
  // A bindings file that cannot be read is bad input; a plug-in that does not fit its table is ours.
  std::vector<Binding> table;
  if (!read_bindings(o.bindings, &table, &err)) {
    complain(err);
    *failure = kBadInput;
    return nullptr;
  }
  *failure = kInternal;
  std::unique_ptr<Plugin> p = Plugin::load(o.plugin, o.bindings, &err);
  if (!p) {
    complain(err);
    return nullptr;
  }
  if (int init = p->init(); init != 0)
    std::fprintf(stderr, "ocni-map: the system database is not available (%d)\n", init);
  return p;
}

void print_commit_failure(const std::string &what, const std::string &message, const std::string &at);

// The router of --datastore, read through the plug-in; nullptr, with the
// exit status in *failure, when it cannot be opened: a database that
// cannot be read now (locked, an I/O error) is no bad input, and takes no
// commit.
std::unique_ptr<router::Router> open_router(const Options &o, const Plugin &plugin, int *failure,
                                            bool committing = false) {
  std::string err;
  const int timeout = o.lock_timeout.empty() ? router::Router::kLockTimeoutMs : std::stoi(o.lock_timeout);
  router::Outcome::Kind why = router::Outcome::Kind::bad_store;
  std::unique_ptr<router::Router> r = router::Router::open(plugin, o.datastore, &err, timeout, &why);
  if (!r) {
    const bool unavailable = why == router::Outcome::Kind::unavailable;
    if (unavailable && committing)
      print_commit_failure("not committed: operation-failed", err, "");
    else
      complain(err);
    *failure = unavailable ? kRefused : kBadInput;
  }
  return r;
}

// The request parsed and of the served model; nothing, with a message, otherwise.
Tree parse_served_request(const Options &o, const std::string &text, Format format, const Plugin &plugin) {
  std::string err;
  Tree request = parse_request(text, format, &err);
  if (!request) {
    complain(o.request + ": " + err);
    return nullptr;
  }
  std::string module = unserved_module(plugin, request.get());
  if (!module.empty()) {
    complain(o.request + ": the plug-in serves no node of module " + module);
    return nullptr;
  }
  return request;
}

// A refusal of the plug-in, on standard error: the status, its user text and the node.
void print_refusal(const char *what, status_code status, const std::string &message, const std::string &at) {
  const char *name = status_name(status);
  std::fprintf(stderr, "%s: 0x%08x%s%s\n", what, status, *name ? " " : "", name);
  if (!message.empty()) std::fprintf(stderr, "message: %s\n", shown(message).c_str());
  if (!at.empty()) std::fprintf(stderr, "at: %s\n", shown(at).c_str());
}

int run_commit(const Options &o, std::string text, Format format);

int run_edit(const Options &o) {
  if (o.request.empty()) {
    std::fputs(kUsage, stderr);
    return kUsageError;
  }
  std::string text, err;
  if (!standin::read_input_file(o.request, &text, &err)) {
    complain(err);
    return kBadInput;
  }
  Format format = o.format == "xml" || (o.format.empty() && o.request.size() > 4 &&
                                        o.request.compare(o.request.size() - 4, 4, ".xml") == 0)
                      ? Format::xml
                      : Format::json;
  if (o.commit || o.dry_run) return run_commit(o, std::move(text), format);
  int failure = 0;
  if (!o.store.empty() && !sysdb_standin::load_file(o.store, &err)) {
    complain(err);
    return kBadInput;
  }
  std::unique_ptr<Plugin> plugin = load_plugin(o, &failure);
  if (!plugin) return failure;
  std::unique_ptr<router::Router> router;
  if (o.store.empty() && !(router = open_router(o, *plugin, &failure))) return failure;

  auto t0 = std::chrono::steady_clock::now();
  Tree request = parse_served_request(o, text, format, *plugin);
  if (!request) return kBadInput;
  std::string().swap(text);  // the walk reads the tree alone
  MapOptions mo;
  mo.replace = o.replace;
  mo.trace = o.trace;
  MapResult r;
  if (!router) {
    r = map_request(*plugin, request.get(), mo);
  } else if (!router->map(request.get(), mo, &r, &err)) {
    complain(err);
    return kBadInput;
  }
  // What the walk read is no longer needed: the print's memory takes its place.
  request.reset();
  std::string out;
  Format output = o.output.empty() ? format : o.output == "xml" ? Format::xml : Format::json;
  bool printed = r.status == 0 && print_request(std::move(r.native), output, &out, &err);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  int rc = kOk;
  if (r.status != 0) {
    print_refusal("refused", r.status, r.message, r.failed_path);
    rc = kRefused;
  } else if (!printed) {
    complain("internal error: the native request does not fit the native model: " + err);
    rc = kInternal;
  } else {
    std::fputs(out.c_str(), stdout);
    if (!out.empty() && out.back() != '\n') std::fputc('\n', stdout);
  }
  if (o.trace)
    for (const std::string &l : r.trace) std::fprintf(stderr, "%s\n", shown(l).c_str());
  if (o.stats)
    std::fprintf(stderr, "callbacks: %zu, nodes in: %zu, nodes out: %zu, time: %.3f ms\n", r.callbacks, r.nodes_in,
                 r.nodes_out, seconds * 1e3);
  return rc;
}

// A failure of a commit, on stderr: what, why and the node.
void print_commit_failure(const std::string &what, const std::string &message, const std::string &at) {
  std::fprintf(stderr, "%s\n", what.c_str());
  if (!message.empty()) std::fprintf(stderr, "message: %s\n", shown(message).c_str());
  if (!at.empty()) std::fprintf(stderr, "at: %s\n", shown(at).c_str());
}

// The edit committed into the router database, or with --dry-run only its change list.
int run_commit(const Options &o, std::string text, Format format) {
  // Never the bundled sample, and never a store the datastore does not derive.
  if (!o.datastore_given || !o.store.empty() || !o.output.empty() || o.stats) {
    std::fputs("ocni-map: --commit and --dry-run take --datastore DB, and neither --store, --output nor --stats\n",
               stderr);
    return kUsageError;
  }
  int failure = 0;
  std::unique_ptr<Plugin> plugin = load_plugin(o, &failure);
  if (!plugin) return failure;
  std::unique_ptr<router::Router> router = open_router(o, *plugin, &failure, true);
  if (!router) return failure;
  if (!router->takes_commits()) {
    complain(o.datastore + " is not a router database: commits need one (ocni-map datastore init DB " + o.datastore +
             ")");
    return kBadInput;
  }
  Tree request = parse_served_request(o, text, format, *plugin);
  if (!request) return kBadInput;
  std::string().swap(text);  // the commit reads the tree alone
  MapOptions mo;
  mo.replace = o.replace;
  mo.trace = o.trace;
  router::Outcome r = router->commit(std::move(request), mo, o.dry_run);
  if (o.trace)
    for (const std::string &l : r.trace) std::fprintf(stderr, "%s\n", shown(l).c_str());
  using Kind = router::Outcome::Kind;
  switch (r.kind) {
    case Kind::committed:
    case Kind::dry_run:
      std::fputs(format_changes(r.changes).c_str(), stdout);
      return kOk;
    case Kind::refused:
      print_refusal("refused", r.status, r.message, r.oc_path);
      return kRefused;
    case Kind::failed:
      print_commit_failure("not committed: " + r.tag, r.message, r.native_path);
      return kRefused;
    case Kind::invalid:
      print_commit_failure("not committed: invalid-value", r.message, "");
      return kRefused;
    case Kind::unavailable:
    case Kind::locked:
    case Kind::stale:
      print_commit_failure("not committed: " + r.tag, r.message, "");
      return kRefused;
    case Kind::bad_store:
      complain(r.message);
      return kBadInput;
  }
  return kInternal;
}

// A read of the router: of the served configuration, or (get) of
// configuration and state, the router's operational models answering the state.
int run_read(const Options &o, RequestKind kind) {
  int failure = 0;
  std::unique_ptr<Plugin> plugin = load_plugin(o, &failure);
  if (!plugin) return failure;
  std::unique_ptr<router::Router> router = open_router(o, *plugin, &failure);
  if (!router) return failure;
  MapOptions mo;
  mo.kind = kind;
  mo.trace = o.trace;
  MapResult r;
  std::string err;
  if (!router->read(o.request, mo, &r, &err)) {
    complain(err);
    return kBadInput;
  }
  router.reset();  // the reply holds what the read took: the print's memory takes its place
  if (o.trace)
    for (const std::string &l : r.trace) std::fprintf(stderr, "%s\n", shown(l).c_str());
  if (r.status) {
    print_refusal("failed", r.status, r.message, r.failed_path);
    return kRefused;
  }
  std::string out;
  Format format = o.output == "xml" ? Format::xml : Format::json;
  if (!print_read_reply(std::move(r.reply), format, kind == RequestKind::get, &out, &err)) {
    complain("internal error: the reply does not fit the OpenConfig model: " + err);
    return kInternal;
  }
  std::fputs(out.c_str(), stdout);
  if (!out.empty() && out.back() != '\n') std::fputc('\n', stdout);
  return kOk;
}

// ocni-map datastore init DB [FROM] | export DB: the router database made or printed.
int run_datastore(const Options &o) {
  const std::vector<std::string> &a = o.operands;
  std::string err, text;
  if (a.size() >= 2 && a.size() <= 3 && a[0] == "init" && o.output.empty()) {
    if (!router::init_database(a[1], a.size() == 3 ? a[2] : "", &err)) {
      complain(err);
      return kBadInput;
    }
    return kOk;
  }
  if (a.size() == 2 && a[0] == "export") {
    if (!router::export_datastore(a[1], o.output == "xml" ? Format::xml : Format::json, &text, &err)) {
      complain(err);
      return kBadInput;
    }
    std::fputs(text.c_str(), stdout);
    return kOk;
  }
  std::fputs(kUsage, stderr);
  return kUsageError;
}

// The plug-in with the store of the datastore (or --store), for the commands that list what it serves.
std::unique_ptr<Plugin> start(const Options &o, int *failure, std::unique_ptr<router::Router> *router) {
  std::string err;
  if (!o.store.empty() && !sysdb_standin::load_file(o.store, &err)) {
    complain(err);
    *failure = kBadInput;
    return nullptr;
  }
  std::unique_ptr<Plugin> plugin = load_plugin(o, failure);
  if (plugin && o.store.empty() && !(*router = open_router(o, *plugin, failure))) return nullptr;
  return plugin;
}



// A plug-in's exported name that follows the naming of callbacks.
bool looks_like_callback(const std::string &n) {
  auto ends = [&](const char *s) {
    size_t l = std::strlen(s);
    return n.size() >= l && n.compare(n.size() - l, l, s) == 0;
  };
  auto starts = [&](const char *s) { return n.rfind(s, 0) == 0; };
  return ends("_fwd") || ends("_rev") || ends("_handle_when") || starts("oc_bgp_inter_inst_") ||
         starts("qel_bgp_inter_inst_") || starts("ymap_ox_") || n == "qel_af";
}

int run_bindings(const Options &o) {
  int failure = 0;
  std::unique_ptr<router::Router> router;
  std::unique_ptr<Plugin> plugin = start(o, &failure, &router);
  if (!plugin) return failure;
  const char *dirs[] = {"fwd", "rev", "when"};
  const char *kinds[] = {"container", "entry", "leaf", "when"};
  std::set<std::string> bound;
  size_t nodes_bound = 0, not_served = 0;
  std::printf("bound:\n");
  for (const Binding &b : plugin->bindings()) {
    if (b.service != Service::callback) continue;
    std::printf("%-4s %-9s %s\n     -> %s\n", dirs[static_cast<int>(b.direction)], kinds[static_cast<int>(b.kind)],
                b.path.c_str(), b.callback.c_str());
    bound.insert(b.callback);
    ++nodes_bound;
  }
  std::printf("not served:\n");
  for (const Binding &b : plugin->bindings()) {
    if (b.service == Service::callback) continue;
    bool refused = b.service == Service::none;
    std::printf("%-4s %-9s %s\n     %s%s\n", dirs[static_cast<int>(b.direction)], refused ? "none" : "through",
                b.path.c_str(), refused ? "an edit is refused: " : "", b.reason.c_str());
    ++not_served;
  }
  std::vector<ElfSymbol> syms;
  std::string err;
  if (!read_dynamic_symbols(o.plugin, &syms, &err)) {
    complain(err);
    return kInternal;
  }
  std::vector<std::string> unbound;
  for (const ElfSymbol &s : syms)
    if (s.defined && s.function && looks_like_callback(s.name) && !bound.count(s.name)) unbound.push_back(s.name);
  std::sort(unbound.begin(), unbound.end());
  std::printf("%zu schema nodes bound, %zu not served; callbacks of the plug-in bound to no node: %zu\n", nodes_bound,
              not_served, unbound.size());
  for (const std::string &u : unbound) std::printf("  %s\n", u.c_str());
  return kOk;
}

int run_plugin(const Options &o) {
  int failure = 0;
  std::unique_ptr<router::Router> router;
  std::unique_ptr<Plugin> plugin = start(o, &failure, &router);
  if (!plugin) return failure;
  const int init = plugin->init();
  const std::string store = !o.store.empty()                 ? o.store + " (" + std::to_string(sysdb_standin::item_count()) + " items)"
                            : router && router->takes_commits() ? "the router database " + o.datastore
                                                                : "derived from " + o.datastore + " (" +
                                                                      std::to_string(sysdb_standin::item_count()) + " items)";
  std::printf("plug-in: %s\nstore: %s\nyfw_infrarsi_init: %d%s\n", shown(o.plugin).c_str(), shown(store).c_str(), init,
              init == 0 ? " (connections bound)" : " (system database unavailable)");
  std::vector<ElfSymbol> syms;
  std::string err;
  if (!read_dynamic_symbols(o.plugin, &syms, &err)) {
    complain(err);
    return kInternal;
  }
  std::vector<std::string> funcs, data;
  for (const ElfSymbol &s : syms)
    if (s.defined) (s.function ? funcs : data).push_back(s.name);
  std::sort(funcs.begin(), funcs.end());
  std::sort(data.begin(), data.end());
  std::printf("exported functions (%zu):\n", funcs.size());
  for (const std::string &f : funcs) std::printf("  %s\n", f.c_str());
  std::printf("exported data (%zu):\n", data.size());
  for (const std::string &d : data) std::printf("  %s\n", d.c_str());
  return init == 0 ? kOk : kInternal;
}

int run(int argc, char **argv) {
  Options o;
  if (!parse_args(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return kUsageError;
  }
  if (o.command == "edit") return run_edit(o);
  if (o.command == "get-config") return run_read(o, RequestKind::get_config);
  if (o.command == "get") return run_read(o, RequestKind::get);
  if (o.command == "datastore") return run_datastore(o);
  if (o.command == "bindings") return run_bindings(o);
  if (o.command == "plugin") return run_plugin(o);
  std::fprintf(stderr, "ocni-map: unknown command '%s'\n%s", shown(o.command).c_str(), kUsage);
  return kUsageError;
}

}  // namespace

int main(int argc, char **argv) {
  // A request's trees are hundreds of thousands of small nodes, released
  // together: freed at once into their neighbours, they are not gathered again
  // from the fast bins each time a large block is freed after them.
  mallopt(M_MXFAST, 0);
  // A fixed threshold: large blocks (texts, long child arrays) are mapped and
  // unmapped on their own, never left as holes among the trees' nodes.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // No exception leaves the tool: whatever escapes its work is an internal error with a message.
  try {
    int rc = run(argc, argv);
    // Output that did not reach its file is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "ocni-map: internal error: standard output cannot be written: %s\n", std::strerror(errno));
      return kInternal;
    }
    return rc;
  } catch (const std::bad_alloc &) {
    std::fputs("ocni-map: internal error: out of memory\n", stderr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ocni-map: internal error: %s\n", e.what());
  } catch (...) {
    std::fputs("ocni-map: internal error: an unexpected exception\n", stderr);
  }
  return kInternal;
}
