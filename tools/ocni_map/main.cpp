// ocni-map: runs the network-instance mapping plug-in in the stand-in
// framework: OpenConfig requests in, native requests out.
#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "elf_symbols.hpp"
#include "install_paths.hpp"
#include "router/commit.hpp"
#include "router/router.hpp"
#include "standin/formats.hpp"
#include "standin/input_file.hpp"
#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"

using namespace yfw_standin;

namespace {

// Exit statuses.
enum { kOk = 0, kRefused = 1, kBadInput = 2, kInternal = 3, kUsageError = ocni_cli::kUsageError };

struct Options {
  std::string plugin = ocni_paths::paths().plugin;
  std::string bindings = ocni_paths::paths().bindings;
  std::string store;  // empty: the store derived from the datastore
  std::string datastore = ocni_paths::paths().datastore;
  std::string request;
  std::string database, from;  // of the datastore commands
  std::string format;
  std::string output;
  bool replace = false, trace = false, stats = false;
  bool commit = false, dry_run = false, datastore_given = false;
  std::string lock_timeout;            // milliseconds a commit waits for another's
  std::string commit_number;           // of diff and rollback
  std::string setting, setting_value;  // of datastore get and set
  // A confirmed commit: its timeout in seconds ("" for the default), its persist token, the token it extends.
  bool confirmed = false;
  std::string confirm_timeout, persist, persist_id;
  std::string as_user;    // --as: the rules of this user judge the read or the commit ("": the local account's)
  std::string nacm_file;  // of nacm set
};

using ocni_cli::shown;

// "ocni-map: " and the message, shown, on standard error.
void complain(const std::string &message) { std::fprintf(stderr, "ocni-map: %s\n", shown(message).c_str()); }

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
    return r;
  }
  // A confirmed commit whose time is up is reverted at the first use of the database, even with no server running.
  bool reverted = false;
  if (!r->revert_due(&reverted, &err)) complain(err);
  if (reverted) std::fputs("ocni-map: the pending confirmed commit was reverted: its time was up\n", stderr);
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
  if (std::string detail = router::refusal_detail(message); !detail.empty())
    std::fprintf(stderr, "detail: %s\n", detail.c_str());
  if (!at.empty()) std::fprintf(stderr, "at: %s\n", shown(at).c_str());
}

int run_commit(const Options &o, std::string text, Format format);

int run_edit(const Options &o) {
  // A mapping alone reads nothing of the router: only a commit or its dry run is judged as another user's.
  if (!o.as_user.empty() && !o.commit && !o.dry_run) {
    std::fputs("ocni-map: --as takes --commit or --dry-run\n", stderr);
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

// The words a failed commit is printed with, one for each fault.
const char *fault_words(router::Fault fault) {
  using router::Fault;
  static constexpr struct {
    Fault fault;
    const char *words;
  } kWords[] = {
      {Fault::exists, "data-exists"},
      {Fault::missing, "data-missing"},
      {Fault::missing_key, "missing-element"},
      {Fault::invalid, "invalid-value"},
      {Fault::unsupported, "operation-not-supported"},
      {Fault::locked, "lock-denied"},
      {Fault::pending, "confirmed-commit-pending"},
      {Fault::denied, "access-denied"},
  };
  for (const auto &w : kWords)
    if (w.fault == fault) return w.words;
  return "operation-failed";
}

// A failure of a commit, on stderr: what, why and the node.
void print_commit_failure(const std::string &what, const std::string &message, const std::string &at) {
  std::fprintf(stderr, "%s\n", what.c_str());
  if (!message.empty()) std::fprintf(stderr, "message: %s\n", shown(message).c_str());
  if (!at.empty()) std::fprintf(stderr, "at: %s\n", shown(at).c_str());
}

// Who commits through the tool, as the journal records it: the local
// account, which owns the database and is the recovery session that the
// access-control rules never check; with --as, the user named, whose rules judge it.
router::Actor local_actor(const std::string &as = "") {
  router::Actor a;
  const passwd *pw = getpwuid(geteuid());
  a.user = pw && pw->pw_name ? pw->pw_name : "uid " + std::to_string(geteuid());
  a.recovery = as.empty();
  if (!as.empty()) a.user = as;
  a.front_end = "ocni-map";
  a.pid = static_cast<long>(getpid());
  return a;
}

// The tool's commits are no process's: a confirmed one lasts until its
// deadline, unless the same account confirms or cancels it before.
router::Actor tool_actor(const std::string &as = "") {
  router::Actor a = local_actor(as);
  a.pid = -1;
  return a;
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
  router::Confirm confirm;
  confirm.timeout_s = o.confirm_timeout.empty() ? confirm.timeout_s : std::stoi(o.confirm_timeout);
  confirm.persist = o.persist;
  confirm.persist_id = o.persist_id;
  router::Outcome r = router->commit(std::move(request), mo, o.dry_run, tool_actor(o.as_user), {}, {},
                                     o.confirmed ? &confirm : nullptr);
  if (o.trace)
    for (const std::string &l : r.trace) std::fprintf(stderr, "%s\n", shown(l).c_str());
  using Kind = router::Outcome::Kind;
  switch (r.kind) {
    case Kind::committed:
    case Kind::dry_run:
      std::fputs(format_changes(r.changes).c_str(), stdout);
      return kOk;
    case Kind::refused:
      if (r.fault == router::Fault::denied)
        print_commit_failure("not committed: access-denied", r.message, r.oc_path);
      else
        print_refusal("refused", r.status, r.message, r.oc_path);
      return kRefused;
    case Kind::failed:
      print_commit_failure("not committed: " + std::string(fault_words(r.fault)), r.message, r.native_path);
      return kRefused;
    case Kind::invalid:
      print_commit_failure("not committed: invalid-value", r.message, "");
      return kRefused;
    case Kind::unavailable:
    case Kind::locked:
    case Kind::declined:
    case Kind::given_up:
    case Kind::pending:
      print_commit_failure("not committed: " + std::string(fault_words(r.fault)), r.message, "");
      return kRefused;
    case Kind::bad_store:
      complain(r.message);
      return kBadInput;
  }
  return kInternal;
}

// ocni-map pending|confirm|cancel: what is pending printed, or the pending commit confirmed or cancelled.
int run_pending(const Options &o, int what) {
  int failure = 0;
  std::unique_ptr<Plugin> plugin = load_plugin(o, &failure);
  if (!plugin) return failure;
  std::unique_ptr<router::Router> router = open_router(o, *plugin, &failure, what != 0);
  if (!router) return failure;
  if (!router->takes_commits()) {
    complain(o.datastore + " is not a router database");
    return kBadInput;
  }
  if (what == 0) {
    router::Pending p;
    std::string err;
    if (!router->pending(&p, &err)) {
      complain(err);
      return kBadInput;
    }
    if (!p.held) {
      std::puts("no confirmed commit is pending");
      return kOk;
    }
    const std::string text = router::pending_text(p);
    // The holder and deadline, without the advice meant for refusals.
    std::printf("%s%s (reverts before commit %llu)\n", shown(text.substr(0, text.find(": confirm or cancel"))).c_str(),
                p.persist.empty() ? "" : ", with a persist token", static_cast<unsigned long long>(p.first_change));
    return kOk;
  }
  const router::Outcome r = what == 1 ? router->confirm_pending(tool_actor(), o.persist_id)
                                      : router->cancel_pending(tool_actor(), o.persist_id);
  if (!r.ok()) {
    print_commit_failure(std::string(what == 1 ? "not confirmed: " : "not cancelled: ") + fault_words(r.fault),
                         r.message, "");
    return kRefused;
  }
  std::fputs(what == 1 ? "confirmed\n" : format_changes(r.changes).c_str(), stdout);
  return kOk;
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
  if (!router->read(o.request, mo, &r, &err, local_actor(o.as_user))) {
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

// ocni-map datastore init DB [FROM]: the router database made, empty or of FROM.
int run_datastore_init(const Options &o) {
  std::string err;
  if (!router::init_database(o.database, o.from, &err)) {
    complain(err);
    return kBadInput;
  }
  return kOk;
}

// ocni-map datastore export DB: its content printed.
// A confirmed commit of the database db whose time is up reverted, for the
// commands that read or write it without a router.
void revert_due_of(const std::string &db) {
  std::string err;
  bool reverted = false;
  if (router::is_database(db) && !router::revert_due_of(db, &reverted, &err)) complain(err);
  if (reverted) std::fputs("ocni-map: the pending confirmed commit was reverted: its time was up\n", stderr);
}

int run_datastore_export(const Options &o) {
  std::string err, text;
  revert_due_of(o.database);
  if (!router::export_datastore(o.database, o.output == "xml" ? Format::xml : Format::json, &text, &err)) {
    complain(err);
    return kBadInput;
  }
  std::fputs(text.c_str(), stdout);
  return kOk;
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
  const std::string store =
      !o.store.empty() ? o.store + " (" + std::to_string(sysdb_standin::item_count()) + " items)"
      : router && router->takes_commits()
          ? "the router database " + o.datastore
          : "derived from " + o.datastore + " (" + std::to_string(sysdb_standin::item_count()) + " items)";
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

// A commit's time as the journal shows it: "2027-01-03T03:37:03.123Z" (UTC).
std::string journal_time(int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  if (!gmtime_r(&secs, &utc)) return std::to_string(ms) + " ms";
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

// "rollback of 3" for a rollback, else the kind alone.
std::string journal_kind(const router::JournalEntry &e) {
  return e.undoes ? e.kind + " of " + std::to_string(e.undoes) : e.kind;
}

// A field of the history: "-" when empty, shown on its line.
std::string field(const std::string &text) { return text.empty() ? "-" : shown(text); }

// The router of --datastore for the journal's commands; it must be a database.
std::unique_ptr<router::Router> open_journal(const Options &o, std::unique_ptr<Plugin> *plugin, int *failure) {
  if (!(*plugin = load_plugin(o, failure))) return nullptr;
  std::unique_ptr<router::Router> r = open_router(o, **plugin, failure);
  if (r && !r->takes_commits()) {
    complain(o.datastore + " is not a router database: the journal is kept in one (ocni-map datastore init)");
    *failure = kBadInput;
    return nullptr;
  }
  return r;
}

// ocni-map history: one line per commit the journal keeps, oldest first.
int run_history(const Options &o) {
  int failure = 0;
  std::unique_ptr<Plugin> plugin;
  std::unique_ptr<router::Router> router = open_journal(o, &plugin, &failure);
  if (!router) return failure;
  std::vector<router::JournalEntry> entries;
  std::string err;
  if (!router->history(&entries, &err)) {
    complain(err);
    return kBadInput;
  }
  std::printf("NUMBER\tTIME\tUSER\tFRONT-END\tSESSION\tPEER\tKIND\tCHANGES\n");
  for (const router::JournalEntry &e : entries)
    std::printf("%llu\t%s\t%s\t%s\t%s\t%s\t%s\t%zu\n", static_cast<unsigned long long>(e.number),
                journal_time(e.time_ms).c_str(), field(e.actor.user).c_str(), field(e.actor.front_end).c_str(),
                field(e.actor.session).c_str(), field(e.actor.peer).c_str(), field(journal_kind(e)).c_str(),
                e.change_count);
  return kOk;
}

// The commit number of the journal's commands, which the command line checked.
uint64_t commit_number(const std::string &text) { return std::strtoull(text.c_str(), nullptr, 10); }

// ocni-map diff N: what commit N changed, in OpenConfig and native terms, and the entries as it found them.
int run_diff(const Options &o) {
  int failure = 0;
  const uint64_t n = commit_number(o.commit_number);
  std::unique_ptr<Plugin> plugin;
  std::unique_ptr<router::Router> router = open_journal(o, &plugin, &failure);
  if (!router) return failure;
  router::JournalEntry e;
  bool found = false;
  std::string err;
  if (!router->journal_entry(n, &e, &found, &err)) {
    complain(err);
    return kBadInput;
  }
  if (!found) {
    complain("the journal keeps no commit " + std::to_string(n) + " (ocni-map history lists those it keeps)");
    return kRefused;
  }
  std::string who = field(e.actor.user) + " over " + field(e.actor.front_end);
  if (!e.actor.session.empty()) who += ", session " + shown(e.actor.session);
  if (!e.actor.peer.empty()) who += ", from " + shown(e.actor.peer);
  std::printf("commit %llu at %s by %s: %s\n", static_cast<unsigned long long>(e.number),
              journal_time(e.time_ms).c_str(), who.c_str(), shown(journal_kind(e)).c_str());
  std::printf("openconfig:\n");
  for (const std::string &p : e.oc_paths) std::printf("  %s\n", shown(p).c_str());
  if (e.paths_left_off) std::printf("  and %zu more\n", e.paths_left_off);
  std::printf("native:\n");
  std::string changes = format_changes(e.changes);
  for (size_t at = 0; at < changes.size();) {
    const size_t end = changes.find('\n', at);
    std::printf("  %s\n", shown(changes.substr(at, end - at)).c_str());
    at = end == std::string::npos ? changes.size() : end + 1;
  }
  std::printf("before:\n");
  for (const router::JournalEntry::Image &i : e.before)
    std::printf("  %s: %s\n", shown(i.path).c_str(), i.existed ? shown(i.data).c_str() : "absent");
  return kOk;
}

// ocni-map rollback N: the router as it was before commit N, in one new commit.
int run_rollback(const Options &o) {
  int failure = 0;
  const uint64_t n = commit_number(o.commit_number);
  std::unique_ptr<Plugin> plugin;
  std::unique_ptr<router::Router> router = open_journal(o, &plugin, &failure);
  if (!router) return failure;
  const router::Outcome r = router->rollback(n, local_actor());
  if (r.kind == router::Outcome::Kind::bad_store) {
    complain(r.message);
    return kBadInput;
  }
  if (!r.ok()) {
    print_commit_failure("not rolled back: " + std::string(fault_words(r.fault)), r.message, "");
    return kRefused;
  }
  if (r.change)
    std::printf("commit %llu: the router as it was before commit %llu\n", static_cast<unsigned long long>(r.change),
                static_cast<unsigned long long>(n));
  std::fputs(format_changes(r.changes).c_str(), stdout);
  return kOk;
}

// ocni-map nacm get|set: the access-control rules of the router database,
// printed or set (as the local account: the recovery session).
int run_nacm(const Options &o, bool set) {
  int failure = 0;
  std::unique_ptr<Plugin> plugin;
  std::unique_ptr<router::Router> router = open_journal(o, &plugin, &failure);
  if (!router) return failure;
  std::string err;
  if (!set) {
    std::string doc;
    bool found = false;
    if (!router->nacm(&doc, &found, local_actor(), &err)) {
      complain(err);
      return kBadInput;
    }
    std::fputs(found ? doc.c_str() : "{}", stdout);
    if (!found || doc.empty() || doc.back() != '\n') std::fputc('\n', stdout);
    return kOk;
  }
  std::string text;
  if (!standin::read_input_file(o.nacm_file, &text, &err)) {
    complain(o.nacm_file + ": " + err);
    return kBadInput;
  }
  const router::Outcome r = router->set_nacm(text, local_actor());
  if (r.kind == router::Outcome::Kind::invalid) {
    complain(o.nacm_file + ": " + r.message);
    return kBadInput;
  }
  if (!r.ok()) {
    print_commit_failure("not set: " + std::string(fault_words(r.fault)), r.message, "");
    return kRefused;
  }
  if (r.change) std::printf("commit %llu: the access-control rules set\n", static_cast<unsigned long long>(r.change));
  return kOk;
}

// ocni-map datastore get DB NAME, datastore set DB NAME VALUE: a setting of the database.
int run_datastore_setting(const Options &o) {
  revert_due_of(o.database);
  std::string err;
  if (o.setting_value.empty()) {
    uint64_t n = 0;
    if (!router::journal_keep(o.database, &n, &err)) {
      complain(err);
      return kBadInput;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(n));
    return kOk;
  }
  if (!router::set_journal_keep(o.database, commit_number(o.setting_value), &err)) {
    complain(err);
    return kBadInput;
  }
  return kOk;
}

// The command line: a subcommand of each command, each with the options it
// takes, and the function that runs it.
struct CommandLine {
  CLI::App app{"", "ocni-map"};
  std::vector<CLI::Option *> datastores;  // --datastore of each command that takes it
  std::vector<std::pair<const CLI::App *, std::function<int(const Options &)>>> commands;
};

// What opens the plug-in and the router: every command but datastore's.
void router_options(CLI::App *c, Options &o, CommandLine &cl, bool store) {
  ocni_cli::add_plugin(*c, &o.plugin, &o.bindings);
  cl.datastores.push_back(
      c->add_option("--datastore", o.datastore,
                    "the router: a router database, or its native configuration in RFC 7951 JSON or XML by the "
                    "file name (the bundled sample router); commits need a database")
          ->type_name("FILE"));
  c->add_option("--lock-timeout", o.lock_timeout, "how long a commit waits for another writer (10000)")
      ->type_name("MS")
      ->check(CLI::Validator(
          [](std::string &v) -> std::string {
            return v.size() <= 7 && v.find_first_not_of("0123456789") == std::string::npos
                       ? ""
                       : "takes milliseconds, at most 7 digits, not \"" + v + "\"";
          },
          ""));
  if (store)
    c->add_option("--store", o.store, "a system database instead of the one derived from the datastore")
        ->type_name("FILE");
}

const CLI::IsMember &json_or_xml() {
  static const CLI::IsMember m({"json", "xml"});
  return m;
}

void output_option(CLI::App *c, Options &o, const char *what) {
  c->add_option("--output", o.output, what)->type_name("FORMAT")->check(json_or_xml());
}

void trace_option(CLI::App *c, Options &o) {
  c->add_flag("--trace", o.trace, "the callbacks' trace on standard error");
}

void as_option(CLI::App *c, Options &o) {
  c->add_option("--as", o.as_user,
                "judge the read or the commit by the access-control rules of USER (else the local account, never "
                "checked)")
      ->type_name("USER")
      ->check(CLI::Validator([](std::string &v) -> std::string { return v.empty() ? "takes a user name" : ""; }, ""));
}

void add_edit(CommandLine &cl, Options &o) {
  CLI::App *edit = cl.app.add_subcommand(
      "edit",
      "map an OpenConfig edit (RFC 7951 JSON, or NETCONF XML) and print the native request, or the refusal; with "
      "--commit, apply it to the datastore DB and print what changed (--dry-run: print it, write nothing)");
  router_options(edit, o, cl, true);
  edit->add_option("--format", o.format, "the request's format (else by the file name)")
      ->type_name("FORMAT")
      ->check(json_or_xml());
  output_option(edit, o, "the native request's format (else the request's)");
  edit->add_flag("--replace", o.replace, "the edit replaces what it names");
  trace_option(edit, o);
  edit->add_flag("--stats", o.stats, "callbacks, nodes and time on standard error");
  edit->add_flag("--commit", o.commit, "commit the edit into the router database --datastore DB");
  edit->add_flag("--dry-run", o.dry_run, "print what a commit would change, write nothing");
  edit->add_option("--confirmed", o.confirm_timeout,
                   "a confirmed commit: reverted after SECONDS (600) unless ocni-map confirm confirms it")
      ->type_name("SECONDS")
      ->expected(0, 1)
      ->check(CLI::Range(0, 86400 * 365));
  edit->add_option("--persist", o.persist, "with --confirmed: a token that lets any session confirm or cancel it")
      ->type_name("TOKEN");
  edit->add_option("--persist-id", o.persist_id, "with --confirmed: extends the pending commit of this token")
      ->type_name("TOKEN");
  as_option(edit, o);
  edit->add_option("REQUEST", o.request, "the request file")->type_name("FILE")->required();
  cl.commands.emplace_back(edit, run_edit);
}

void add_reads(CommandLine &cl, Options &o) {
  auto read = [&](const char *name, const char *description, RequestKind kind) {
    CLI::App *c = cl.app.add_subcommand(name, description);
    router_options(c, o, cl, false);
    output_option(c, o, "the reply's format (json)");
    trace_option(c, o);
    as_option(c, o);
    c->add_option("XPATH", o.request,
                  "what to read, such as /network-instances/network-instance[name='red'] (the whole tree)")
        ->type_name("");
    cl.commands.emplace_back(c, [kind](const Options &opts) { return run_read(opts, kind); });
  };
  read("get-config", "read the OpenConfig configuration of the router's native datastore", RequestKind::get_config);
  read("get",
       "read configuration and state together: the configuration from the datastore, the state as the router "
       "reports it",
       RequestKind::get);
}

void add_datastore(CommandLine &cl, Options &o) {
  CLI::App *datastore = cl.app.add_subcommand("datastore", "make or print a router database, or set its settings");
  datastore->require_subcommand(1);
  auto db = [&](CLI::App *c) { c->add_option("DB", o.database, "the router database")->type_name("FILE")->required(); };
  CLI::App *init = datastore->add_subcommand(
      "init", "make the router database DB (new, owner-only), empty or holding the native configuration of FROM");
  db(init);
  init->add_option("FROM", o.from, "a native configuration in JSON or XML")->type_name("FILE");
  cl.commands.emplace_back(init, run_datastore_init);
  CLI::App *export_ = datastore->add_subcommand("export", "print the content of the router database DB");
  db(export_);
  output_option(export_, o, "its format (json)");
  cl.commands.emplace_back(export_, run_datastore_export);
  const CLI::IsMember settings({"journal-keep"});
  CLI::App *get = datastore->add_subcommand("get", "print a setting of the router database DB: journal-keep");
  db(get);
  get->add_option("NAME", o.setting, "journal-keep: how many of the last commits the journal keeps")
      ->required()
      ->check(settings);
  cl.commands.emplace_back(get, run_datastore_setting);
  CLI::App *set = datastore->add_subcommand("set", "set a setting of the router database DB: journal-keep N");
  db(set);
  set->add_option("NAME", o.setting, "journal-keep: how many of the last commits the journal keeps (1000)")
      ->required()
      ->check(settings);
  set->add_option("VALUE", o.setting_value, "its value")
      ->type_name("N")
      ->required()
      ->check(ocni_cli::count(router::kJournalKeepMax));
  cl.commands.emplace_back(set, run_datastore_setting);
}

void add_journal(CommandLine &cl, Options &o) {
  CLI::App *history =
      cl.app.add_subcommand("history", "list the commits the journal of the router database keeps, oldest first");
  router_options(history, o, cl, false);
  cl.commands.emplace_back(history, run_history);
  struct {
    const char *name, *description;
    int (*run)(const Options &);
  } numbered[] = {
      {"diff", "show what commit N changed: the OpenConfig nodes, the native changes, the entries as it found them",
       run_diff},
      {"rollback", "make the router as it was before commit N, in one new commit", run_rollback},
  };
  for (const auto &c : numbered) {
    CLI::App *sub = cl.app.add_subcommand(c.name, c.description);
    router_options(sub, o, cl, false);
    sub->add_option("N", o.commit_number, "the commit's number, as history lists it")
        ->type_name("")
        ->required()
        ->check(ocni_cli::count(std::numeric_limits<int64_t>::max()));
    cl.commands.emplace_back(sub, c.run);
  }
}

void add_pending(CommandLine &cl, Options &o) {
  const struct {
    const char *name, *description;
    int what;
  } commands[] = {
      {"pending", "print the pending confirmed commit of the router database, if any", 0},
      {"confirm", "confirm the pending confirmed commit: it stays", 1},
      {"cancel", "cancel the pending confirmed commit: the router is reverted now", 2},
  };
  for (const auto &c : commands) {
    CLI::App *sub = cl.app.add_subcommand(c.name, c.description);
    router_options(sub, o, cl, false);
    if (c.what)
      sub->add_option("--persist-id", o.persist_id, "the pending commit's persist token, when it has one")
          ->type_name("TOKEN");
    const int what = c.what;
    cl.commands.emplace_back(sub, [what](const Options &opts) { return run_pending(opts, what); });
  }
}

void add_nacm(CommandLine &cl, Options &o) {
  CLI::App *nacm = cl.app.add_subcommand("nacm", "print or set the access-control rules of the router database");
  nacm->require_subcommand(1);
  CLI::App *get = nacm->add_subcommand("get", "print the rules (RFC 7951 JSON of ietf-netconf-acm:nacm; {} for none)");
  router_options(get, o, cl, false);
  cl.commands.emplace_back(get, [](const Options &opts) { return run_nacm(opts, false); });
  CLI::App *set = nacm->add_subcommand(
      "set", "set the rules from FILE (RFC 7951 JSON of ietf-netconf-acm:nacm), checked against the module");
  router_options(set, o, cl, false);
  set->add_option("FILE", o.nacm_file, "the rules document")->type_name("FILE")->required();
  cl.commands.emplace_back(set, [](const Options &opts) { return run_nacm(opts, true); });
}

void add_plugin_commands(CommandLine &cl, Options &o) {
  CLI::App *bindings = cl.app.add_subcommand("bindings",
                                             "list every bound schema node with its callback, every node not served "
                                             "with its reason, and the plug-in's callbacks that serve no node");
  router_options(bindings, o, cl, true);
  cl.commands.emplace_back(bindings, run_bindings);
  CLI::App *plugin =
      cl.app.add_subcommand("plugin", "load the plug-in, bind its system-database connections and list its exports");
  router_options(plugin, o, cl, true);
  cl.commands.emplace_back(plugin, run_plugin);
}

// The command line read (its commands declared, argv parsed), then the one command run.
int run(int argc, char **argv) {
  Options o;
  CommandLine cl;
  ocni_cli::shape(cl.app);
  cl.app.require_subcommand(1);
  cl.app.footer(
      "Runs the network-instance mapping plug-in in the stand-in framework: OpenConfig requests in, native "
      "requests out.");
  for (void (*add)(CommandLine &, Options &) :
       {add_edit, add_reads, add_datastore, add_journal, add_pending, add_nacm, add_plugin_commands})
    add(cl, o);
  if (std::optional<int> status = ocni_cli::parse(cl.app, argc, argv)) return *status;
  o.confirmed = cl.app.get_subcommand("edit")->count("--confirmed") > 0;
  for (const CLI::Option *d : cl.datastores) o.datastore_given = o.datastore_given || d->count() > 0;
  for (const auto &[command, run_command] : cl.commands)
    if (command->parsed()) return run_command(o);
  return kInternal;  // CLI11 requires one of them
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
