// The emulated router: reads and commits on its configuration database.
#include "router/router.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "database.hpp"
#include "journal.hpp"
#include "router/datastore.hpp"
#include "router/oper_reply.hpp"
#include "rows.hpp"
#include "standin/formats.hpp"
#include "standin/input_file.hpp"
#include "standin/sysdb_standin.hpp"
#include "standin/yfw_standin.hpp"
#include "tree.hpp"

using namespace yfw_standin;

namespace router {

namespace {

// The store answers from the database while the guard lives.
class StoreFrom {
 public:
  // What the store kept of earlier answers goes with the change of source.
  explicit StoreFrom(Database *db) { sysdb_standin::use_source(db); }
  ~StoreFrom() { sysdb_standin::use_source(nullptr); }
  StoreFrom(const StoreFrom &) = delete;
  StoreFrom &operator=(const StoreFrom &) = delete;
};

const yfw_datatree *child(const yfw_datatree *n, const char *name) {
  for (uint32_t i = 0; n && i < n->child_count; ++i)
    if (n->children[i]->name && std::string(n->children[i]->name) == name) return n->children[i];
  return nullptr;
}

// The entries a read of the VRF needs (the VRF and its interfaces), or all of them.
bool rows_for(Database &db, const std::string &vrf, std::vector<EntryRow> *rows, std::string *error) {
  return vrf.empty() ? db.all_entries(rows, error) : db.entries_of_vrf(vrf, rows, error);
}

// A replaced node's VRF and what of it, hidden from a read, goes with the replace.
struct Hidden {
  std::string vrf;
  HiddenParts parts;
};

// The database path of a native VRF's entry.
std::string vrf_entry_path(const std::string &vrf) {
  const char q = vrf.find('\'') == std::string::npos ? '\'' : '"';
  return "/vrfs/vrf[vrf-name=" + std::string(1, q) + vrf + q + "]";
}

// The native VRF of an OpenConfig instance name: both names of the default
// instance are the VRF "default".
std::string native_vrf(const std::string &name) { return name == "DEFAULT" ? "default" : name; }

// The names of the nodes from the top of the request down to n.
std::vector<std::string> chain_of(const yfw_datatree *n) {
  std::vector<std::string> out;
  for (; n && n->name; n = n->parent) out.insert(out.begin(), n->name);
  return out;
}

// The value of n's child leaf, or "".
std::string leaf_of(const yfw_datatree *n, const char *name) {
  const yfw_datatree *c = child(n, name);
  return c && (c->flags & YFW_DT_VALUE_SET) && c->value ? c->value : "";
}

// The instance entry n is in (n itself for an entry), or nullptr.
const yfw_datatree *instance_entry(const yfw_datatree *n) {
  for (; n && n->name; n = n->parent)
    if (std::string(n->name) == "network-instance") return n;
  return nullptr;
}

// What a replaced node holds natively that no read shows: the policies of
// the families that disagree, the families of another SAFI than unicast.
// Nothing for the default instance, whose policies and route targets an edit
// cannot change, and for a node below which nothing is hidden.
bool hidden_below(const yfw_datatree *replaced, const yfw_datatree *current, Hidden *out) {
  const yfw_datatree *entry = instance_entry(replaced);
  if (!entry) return false;
  const std::string name = leaf_of(entry, "name");
  if (name.empty() || native_vrf(name) == "default") return false;
  std::vector<std::string> chain = chain_of(replaced);
  // The instance as the current configuration shows it: which policies it shows.
  const yfw_datatree *all = child(current, "network-instances"), *shown = nullptr;
  for (uint32_t i = 0; all && i < all->child_count && !shown; ++i)
    if (leaf_of(all->children[i], "name") == name) shown = all->children[i];
  const yfw_datatree *applied = child(child(child(shown, "inter-instance-policies"), "apply-policy"), "config");
  const bool policy_shown[2] = {child(applied, "import-policy") != nullptr, child(applied, "export-policy") != nullptr};
  HiddenParts p;
  auto policies = [&](int only) {
    for (int d = 0; d < 2; ++d)
      if (only < 0 || only == d) {
        p.other_policy[d] = true;
        p.unicast_policy[d] = !policy_shown[d];
      }
  };
  if (chain.size() == 2) {
    p.other_families = true;
    policies(-1);
  } else if (chain[2] == "inter-instance-policies") {
    if (chain.size() == 3 || chain[3] == "apply-policy") {
      const std::string leaf = chain.size() > 5 ? chain[5] : "";
      policies(leaf == "import-policy" ? 0 : leaf == "export-policy" ? 1 : -1);
    }
    if (chain.size() == 3 || chain[3] == "import-export-policy") {
      const std::string leaf = chain.size() > 5 ? chain[5] : "";
      for (int d = 0; d < 2; ++d)
        p.other_targets[d] = leaf.empty() || leaf == (d == 0 ? "import-route-target" : "export-route-target");
    }
  } else {
    return false;
  }
  *out = {native_vrf(name), p};
  return true;
}

// The entries a native request can touch: each entry it names by its keys,
// and every entry of a list whose container it replaces, creates, deletes
// or removes as a whole.  A merge of the container touches only the entries
// it names.
bool touched_rows(Database &db, const yfw_datatree *native, const std::vector<Hidden> &hidden,
                  std::vector<EntryRow> *rows, std::string *error) {
  std::set<std::string> seen;
  auto add = [&](std::vector<EntryRow> &got) {
    for (EntryRow &r : got)
      if (seen.insert(r.path).second) rows->push_back(std::move(r));
  };
  // The VRF of a replaced node whose hidden parts go, also when the request names it nowhere else.
  for (const Hidden &h : hidden) {
    std::vector<EntryRow> got(1);
    bool found = false;
    if (!db.entry(vrf_entry_path(h.vrf), &got[0], &found, error)) return false;
    if (!found) got.clear();
    add(got);
  }
  for (uint32_t i = 0; native && i < native->child_count; ++i) {
    const yfw_datatree *top = native->children[i];
    const char *module = module_of_namespace(top->ns);
    const std::string container = std::string(module ? module : "") + ":" + top->name + "/";
    bool whole = (top->flags & YFW_DT_OP_SET) && top->operation != YFW_OP_MERGE;
    for (uint32_t j = 0; j < top->child_count && !whole; ++j) whole = top->children[j]->child_count == 0;
    std::vector<EntryRow> got;
    if (whole) {
      if (!db.entries_of_list(container, &got, error)) return false;
      add(got);
      continue;
    }
    for (uint32_t j = 0; j < top->child_count; ++j) {
      EntryRow row;
      bool found = false;
      if (!db.entry(data_path(top->children[j]), &row, &found, error)) return false;
      if (found) got.push_back(std::move(row));
    }
    add(got);
  }
  // In the order of the database, which the change list follows.
  std::sort(rows->begin(), rows->end(),
            [](const EntryRow &a, const EntryRow &b) { return std::tie(a.list, a.path) < std::tie(b.list, b.path); });
  return true;
}

Outcome outcome_of(Outcome::Kind kind, Fault fault, const std::string &message) {
  Outcome o;
  o.kind = kind;
  o.fault = fault;
  o.message = message;
  return o;
}

// The request set against the current configuration of the instances it
// names (every instance when it replaces across them): each replaced node
// expanded (what it leaves out deleted), the VRFs whose hidden parts a
// replace removes listed, and every node that sets only what is there taken
// out.  False, with the outcome, when that configuration cannot be read.
bool against_current(Database &db, const Plugin &plugin, yfw_datatree *request, const MapOptions &options,
                     std::vector<Hidden> *hidden, Outcome *refused) {
  using Kind = Outcome::Kind;
  std::vector<yfw_datatree *> replaced = replaced_nodes(request, options.replace);
  std::set<std::string> names;
  bool whole = !replaced.empty() && options.replace, any = whole;
  for (uint32_t i = 0; i < request->child_count; ++i) {
    const yfw_datatree *top = request->children[i];
    const bool own = top->flags & YFW_DT_OP_SET;
    if (!top->name || std::string(top->name) != "network-instances" || (own && top->operation == YFW_OP_REPLACE)) {
      whole = any = true;
      continue;
    }
    // A create, delete or remove of them all sets nothing that could be there already.
    if (own && top->operation != YFW_OP_MERGE) continue;
    for (uint32_t j = 0; j < top->child_count; ++j) {
      const std::string name = leaf_of(top->children[j], "name");
      if (name.empty()) whole = true;
      names.insert(name);
      any = true;
    }
  }
  if (names.count("default") && names.count("DEFAULT")) {
    *refused = outcome_of(Kind::refused, Fault::invalid,
                          "Invalid request : the default network-instance is given twice, as default and as DEFAULT");
    refused->status = YMAP_ERR_INVALID_REQUEST;
    refused->oc_path = "/network-instances/network-instance[name='default']";
    return false;
  }
  if (!any) return true;
  std::string err;
  std::vector<EntryRow> rows;
  for (const std::string &name : whole ? std::set<std::string>{""} : names)
    if (!rows_for(db, native_vrf(name), &rows, &err)) {
      *refused = outcome_of(Kind::bad_store, Fault::none, err);
      return false;
    }
  Tree data = parse_rows(rows, &err);
  std::vector<EntryRow>().swap(rows);
  MapOptions read;
  read.kind = RequestKind::get_config;
  MapResult now;
  if (!data || !read_config(plugin, data.get(), ReadPath::whole(), read, &now, &err) || now.status) {
    // A merge is mapped as it stands when what exists does not read; a replace needs it.
    if (replaced.empty()) return true;
    *refused = outcome_of(Kind::invalid, Fault::invalid,
                          "the configuration to edit cannot be read: " + (err.empty() ? now.failed_path : err));
    return false;
  }
  data.reset();
  const yfw_datatree *current = now.reply.get();
  // The default instance under the name the request gives it.
  if (names.count("default")) (void)alias_instance(now.reply.get(), "DEFAULT", "default");
  for (yfw_datatree *n : replaced) {
    if (n->name && std::string(n->name) == "network-instances") (void)keep_default_instance(n, current);
    expand_replace(n, current);
    // Every instance of a replaced container of them all is replaced.
    std::vector<const yfw_datatree *> instances;
    if (n->name && std::string(n->name) == "network-instances") {
      for (uint32_t i = 0; i < n->child_count; ++i) instances.push_back(n->children[i]);
    } else {
      instances.push_back(n);
    }
    for (const yfw_datatree *e : instances) {
      Hidden h;
      if (!sets_nothing_new(e, current) && hidden_below(e, current, &h)) hidden->push_back(std::move(h));
    }
  }
  prune_unchanged(request, current);
  return true;
}

// The first node of a change the subject may not make: each node of a
// subtree that goes (delete) or comes (create), a leaf whose value changes
// (update).  Steps: the node's path so far.
struct ChangeJudge {
  const Access::Subject &who;
  std::vector<PathStep> steps;
  Operation denied_op = op_read;
  std::string denied_path;

  bool allowed(Operation op, const yfw_datatree *n) {
    if (who.permits(op, node_module(n), steps)) return true;
    denied_op = op;
    denied_path = yfw_impl::data_path(n);
    return false;
  }
  // n and everything below it made (create) or removed (delete).
  bool whole(Operation op, const yfw_datatree *n) {
    steps.push_back(node_step(n));
    bool ok = allowed(op, n);
    for (uint32_t i = 0; ok && i < n->child_count; ++i) ok = whole(op, n->children[i]);
    steps.pop_back();
    return ok;
  }
  // The children of before and after, matched as the same node by schema and identity.
  bool children(const yfw_datatree *before, const yfw_datatree *after) {
    std::map<std::pair<const void *, std::string>, const yfw_datatree *> was;
    for (uint32_t i = 0; before && i < before->child_count; ++i) {
      const yfw_datatree *c = before->children[i];
      was.emplace(std::make_pair(c->schema, yfw_impl::sibling_identity(c)), c);
    }
    for (uint32_t i = 0; after && i < after->child_count; ++i) {
      const yfw_datatree *c = after->children[i];
      auto it = was.find({c->schema, yfw_impl::sibling_identity(c)});
      if (it == was.end()) {
        if (!whole(op_create, c)) return false;
        continue;
      }
      const yfw_datatree *b = it->second;
      was.erase(it);
      steps.push_back(node_step(c));
      const bool same_value =
          (b->value == nullptr) == (c->value == nullptr) && (!b->value || !std::strcmp(b->value, c->value));
      const bool ok = (same_value || allowed(op_update, c)) && children(b, c);
      steps.pop_back();
      if (!ok) return false;
    }
    for (const auto &[id, b] : was)
      if (!whole(op_delete, b)) return false;
    return true;
  }
};

// Whether the subject may change the entries rows (as the database holds
// them) to texts: the OpenConfig configuration of every instance they touch
// read before and after (the change written under a savepoint, rolled back),
// and each node that differs judged.  False, with the refusal, otherwise.
bool judge_change(Database &db, const Plugin &plugin, const Access::Subject &who, const std::string &user,
                  bool keep_source, const std::vector<EntryRow> &rows, const std::vector<EntryText> &texts,
                  std::map<std::string, std::map<std::string, std::string>> &items, Outcome *refused) {
  if (who.unrestricted()) return true;
  std::set<std::string> names;
  for (const EntryRow &r : rows) names.insert(instance_of(r.list, r.vrf));
  for (const EntryText &e : texts) names.insert(instance_of(e.list, e.vrf));
  if (names.count("")) names = {""};
  std::string err;
  auto view = [&](Tree *out) {
    sysdb_standin::use_source(&db);  // what the store kept goes: it answers from the database as it is now
    std::vector<EntryRow> got;
    for (const std::string &name : names)
      if (!rows_for(db, name.empty() ? "" : native_vrf(name), &got, &err)) return false;
    Tree data = parse_rows(got, &err);
    MapOptions read;
    read.kind = RequestKind::get_config;
    MapResult r;
    if (!data || !read_config(plugin, data.get(), ReadPath::whole(), read, &r, &err)) return false;
    if (r.status) {
      err = r.message.empty() ? r.failed_path : r.message;
      return false;
    }
    *out = r.reply ? std::move(r.reply) : new_root();
    return true;
  };
  Tree before, after;
  std::vector<std::string> instances;
  bool ok = view(&before) && db.savepoint(&err);
  if (ok) {
    ok = write_entries(db, rows, texts, items, &instances, &err) && view(&after);
    std::string undo;
    if (!db.rollback_to_savepoint(&undo) && ok) {
      ok = false;
      err = undo;
    }
  }
  sysdb_standin::use_source(keep_source ? &db : nullptr);
  if (!ok) {
    *refused = outcome_of(Outcome::Kind::invalid, Fault::failed, "the change cannot be judged: " + err);
    return false;
  }
  ChangeJudge j{who, {}, op_read, ""};
  if (j.children(before.get(), after.get())) return true;
  *refused = outcome_of(Outcome::Kind::refused, Fault::denied,
                        "access denied: user " + (user.empty() ? std::string("(none)") : user) + " may not " +
                            operation_name(j.denied_op) + " " + j.denied_path);
  refused->oc_path = j.denied_path;
  return false;
}

}  // namespace

Router::~Router() = default;

bool is_database(const std::string &file) { return Database::looks_like_database(file); }

std::string refusal_detail(const std::string &message) {
  struct Detail {
    const char *message, *detail;
  };
  static const Detail kDetails[] = {
      {"Invalid interface detail was provided",
       "an interface entry gives its id alone, or config/interface equal to the id with config/subinterface 0 or "
       "none, or an id \"INTERFACE.N\" with config/interface INTERFACE and config/subinterface N (decimal); each "
       "text is under 300 characters"},
      {"Trying to configure DEFAULT_INSTANCE for non-DEFAULT network-instance",
       "only the names default and DEFAULT are the default instance; any other name, in any case, is an L3VRF"},
      {"Trying to configure L3VRF for DEFAULT network-instance",
       "the names default and DEFAULT are the default instance, whose type is DEFAULT_INSTANCE"},
  };
  for (const Detail &d : kDetails)
    if (message == d.message) return d.detail;
  return "";
}

std::unique_ptr<Router> Router::open(const Plugin &plugin, const std::string &datastore, std::string *error,
                                     int lock_timeout_ms, Outcome::Kind *why) {
  std::unique_ptr<Router> r(new Router);
  r->plugin_ = &plugin;
  if (why) *why = Outcome::Kind::bad_store;
  if (is_database(datastore)) {
    Database::Failure failure = Database::Failure::bad_file;
    r->db_ = Database::open(datastore, Database::Open::existing, error, lock_timeout_ms, &failure);
    if (!r->db_) {
      if (why && failure == Database::Failure::unavailable) *why = Outcome::Kind::unavailable;
      return nullptr;
    }
    return r;
  }
  std::string text;
  if (!standin::read_input_file(datastore, &text, error)) return nullptr;
  r->file_data_ = parse_datastore(text, format_of(datastore), error);
  if (!r->file_data_ || !load_derived_store(r->file_data_.get(), error)) {
    *error = datastore + ": " + *error;
    return nullptr;
  }
  return r;
}

bool Router::read(const std::string &xpath, const MapOptions &options, MapResult *result, std::string *error,
                  const Actor &actor) {
  std::optional<ReadPath> path = ReadPath::parse(xpath, error);
  return path && read(*path, options, result, error, actor);
}

bool Router::read(const ReadPath &path, const MapOptions &options, MapResult *result, std::string *error,
                  const Actor &actor) {
  const bool state = options.kind == RequestKind::get;
  Permissions may;
  auto run = [&](const yfw_datatree *data) {
    if (!(state ? read_state : read_config)(*plugin_, data, path, options, result, error)) return false;
    // A read of the default instance by its lower-case name answers under that name.
    if (path.default_lower() && result->reply) (void)alias_instance(result->reply.get(), "DEFAULT", "default");
    may.subject.prune(result->reply.get());
    return true;
  };
  if (!db_) return run(file_data_.get());
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  if (!t || !permissions_in(actor, &may, error)) return false;
  StoreFrom from(db_.get());
  std::vector<EntryRow> rows;
  if (!rows_for(*db_, native_vrf(path.instance_name()), &rows, error)) return false;
  Tree data = parse_rows(rows, error);
  std::vector<EntryRow>().swap(rows);
  return data && run(data.get());
}

bool Router::rules_now(std::shared_ptr<const Access> *out, std::string *error) {
  uint64_t version = 0;
  bool found = false;
  if (!db_->nacm_version(&version, &found, error)) return false;
  std::lock_guard<std::mutex> hold(rules_mutex_);
  if (!found) {
    out->reset();
    return true;
  }
  if (!rules_cached_ || version != rules_version_) {
    std::string doc;
    if (!db_->nacm_row(&doc, &version, &found, error)) return false;
    std::shared_ptr<const Access> parsed = Access::parse(doc, error);
    if (!parsed) return false;
    rules_ = std::move(parsed);
    rules_version_ = version;
    rules_cached_ = true;
    subjects_.clear();
  }
  *out = rules_;
  return true;
}

bool Router::permissions_in(const Actor &actor, Permissions *out, std::string *error) {
  *out = {};
  if (!db_ || actor.recovery) return true;
  if (!rules_now(&out->rules, error)) return false;
  if (!out->rules) return true;
  // Each user's rules are gathered once per version of them (a bounded number of users kept).
  std::lock_guard<std::mutex> hold(rules_mutex_);
  if (out->rules != rules_) {
    out->subject = out->rules->subject(actor.user);
    return true;
  }
  auto it = subjects_.find(actor.user);
  if (it == subjects_.end()) {
    if (subjects_.size() >= kSubjectsKept) subjects_.clear();
    it = subjects_.emplace(actor.user, out->rules->subject(actor.user)).first;
  }
  out->subject = it->second;
  return true;
}

bool Router::permissions(const Actor &actor, Permissions *out, std::string *error) {
  *out = {};
  if (!db_) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  return t && permissions_in(actor, out, error);
}

bool Router::map(yfw_datatree *request, const MapOptions &options, MapResult *result, std::string *error) {
  if (!db_) {
    *result = map_request(*plugin_, request, options);
    return true;
  }
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  if (!t) return false;
  StoreFrom from(db_.get());
  *result = map_request(*plugin_, request, options);
  return true;
}

namespace {

// Whether a process runs: one that has ended but is not yet reaped (a zombie) does not.
bool process_runs(long pid) {
  if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
  char name[32];
  std::snprintf(name, sizeof name, "/proc/%ld/stat", pid);
  FILE *f = std::fopen(name, "re");
  if (!f) return true;
  char text[512] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // "pid (comm) S ...": the state follows the last ')'.
  std::string_view stat(text, n);
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// The lock's live holder within a transaction (session 0: nobody).
bool live_holder(Database &db, LockHolder *holder, std::string *error, Target target = Target::running) {
  Database::LockRow row;
  bool held = false;
  *holder = {};
  if (!db.lock_row(&row, &held, error, target == Target::candidate)) return false;
  if (held && process_runs(row.pid)) *holder = {row.session, row.pid};
  return true;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The process an actor's session is served by: its own, or this one.
long process_of(const Actor &a) { return a.pid ? a.pid : static_cast<long>(getpid()); }

Pending pending_of(const Database::PendingRow &row) {
  Pending p;
  p.held = true;
  p.holder = {row.user, row.front_end, row.session, row.peer, row.lock_session, row.pid};
  p.persist = row.persist;
  p.deadline_ms = row.deadline_ms;
  p.first_change = row.first_change;
  return p;
}

bool same_session(const Database::PendingRow &row, const Actor &a) {
  return row.user == a.user && row.front_end == a.front_end && row.session == a.session && row.pid == process_of(a);
}

// Whether a pending commit is to be reverted now: its deadline has passed,
// or it has no persist token and its holder's process has ended.
bool due(const Database::PendingRow &row) {
  return now_ms() >= row.deadline_ms || (row.persist.empty() && row.pid > 0 && !process_runs(row.pid));
}

// How a request of actor stands to the pending commit: none is pending, it
// is the holder's (its session, or the token it gives), another's, or it
// gives a token that is not the pending commit's.
enum class Standing { none, own, other, bad_token };
Standing standing_of(const Database::PendingRow *row, const Actor &a, const std::string &persist_id) {
  if (!row) return Standing::none;
  if (!persist_id.empty())
    return !row->persist.empty() && persist_id == row->persist ? Standing::own : Standing::bad_token;
  return same_session(*row, a) ? Standing::own : Standing::other;
}

// The refusal of a request that another holder's pending commit, or a token not its own, stops.
Outcome refusal_of(Standing s, const Database::PendingRow &row) {
  if (s == Standing::bad_token)
    return outcome_of(Outcome::Kind::refused, Fault::invalid,
                      row.persist.empty() ? "the pending confirmed commit has no persist token: only its session "
                                            "confirms, extends or cancels it"
                                          : "the persist-id is not the pending confirmed commit's token");
  return outcome_of(Outcome::Kind::pending, Fault::pending, pending_text(pending_of(row)));
}

// The images of entries as one tree, with the system-database items each implies.
bool items_of(const std::vector<EntryRow> &rows, std::map<std::string, std::map<std::string, std::string>> *items,
              std::string *error) {
  Tree t = parse_rows(rows, error);
  return t && derive_entries(t.get(), items, error);
}

// The candidate's staged images written over running, within a write
// transaction (under a savepoint that its caller rolls back).
bool overlay(Database &db, const std::vector<Database::StagedRow> &staged, std::string *error) {
  std::vector<EntryRow> present;
  for (const Database::StagedRow &s : staged)
    if (s.present) present.push_back(s.image);
  std::map<std::string, std::map<std::string, std::string>> items;
  if (!items_of(present, &items, error)) return false;
  for (const Database::StagedRow &s : staged) {
    if (!s.present) {
      if (!db.remove_entry(s.path, error)) return false;
      continue;
    }
    std::vector<ItemRow> owned;
    for (const auto &[path, value] : items[s.path]) owned.push_back({path, value, s.path});
    if (!db.put_entry(s.image, owned, false, error)) return false;
  }
  return true;
}

Outcome revert_pending(Database &db, uint64_t first_change);

// Whether a revert failed because the journal no longer keeps every commit
// since the confirmed change (its holder made more than the journal keeps):
// the change can never be reverted.
bool lost(const Outcome &revert) { return !revert.ok() && revert.fault == Fault::missing; }

// A commit on its way through its phases: guard, expand, map_native, apply, diff,
// write, feed.  Each phase returns whether the commit goes on; when it does
// not, out is the outcome.  done: nothing is left to change (the later
// phases pass it by; the last still settles the pending commit).
struct CommitRun {
  CommitRun(Database &d, const Plugin *p, const Actor &a, const std::function<bool()> &g)
      : db(d), plugin(p), actor(a), give_up(g) {}
  Database &db;
  const Plugin *plugin;  // maps the request (a candidate's commit has none: its entries are staged)
  const Actor &actor;
  const std::function<bool()> &give_up;
  Tree request;
  MapOptions options;
  bool dry_run = false;
  const Confirm *confirm = nullptr;
  std::string persist_id;       // of a plain commit that confirms the pending commit (a candidate's)
  bool confirms = false;        // a plain commit of the holder confirms the pending commit
  const char *kind = "commit";  // as the journal records it
  bool own_transaction = true;  // false: within a write transaction the caller holds
  std::unique_ptr<Database::Transaction> t;
  std::unique_ptr<StoreFrom> from;
  bool held = false;             // a commit is pending
  Database::PendingRow pending;  // and its row
  std::vector<Hidden> hidden;
  Tree native;
  std::vector<EntryRow> rows;  // the touched entries as the database holds them
  Tree before, after;
  std::vector<EntryText> texts;
  std::map<std::string, std::map<std::string, std::string>> items;
  bool done = false;
  bool wrote = false;
  std::vector<std::string> instances;  // those the change feed records
  std::vector<std::string> paths;      // the OpenConfig nodes the request changes, as the journal keeps them
  size_t paths_left_off = 0;
  Permissions may;  // what the actor may change
  Outcome out;

  bool end(Outcome o) {
    out = std::move(o);
    return false;
  }
  // Whether the caller gave the commit up (out says so).
  bool given_up() {
    if (!give_up || !give_up()) return false;
    out = outcome_of(Outcome::Kind::given_up, Fault::failed, "the commit was given up: nothing written");
    return true;
  }
};

// Whether the pending commit, as a commit of actor (giving token) finds it in
// its write transaction, lets it go on: a pending commit that is due is
// reverted first (*held false then); false, with the refusal, for another
// holder's, or a token that is not the pending commit's.
bool pending_lets(Database &db, const Actor &actor, const std::string &token, Database::PendingRow *row, bool *held,
                  Outcome *refused) {
  std::string err;
  if (!db.pending_row(row, held, &err)) {
    *refused = outcome_of(Outcome::Kind::unavailable, Fault::failed, err);
    return false;
  }
  if (*held && due(*row)) {
    // Its time is up, or its holder gone: it is reverted before this commit, which then goes on without it.
    *refused = revert_pending(db, row->first_change);
    if (!refused->ok() && !lost(*refused)) return false;
    *held = false;
  }
  const Standing s = standing_of(*held ? row : nullptr, actor, token);
  if (s == Standing::other || s == Standing::bad_token) {
    *refused = refusal_of(s, *row);
    return false;
  }
  if (s == Standing::none && !token.empty()) {
    *refused = outcome_of(Outcome::Kind::refused, Fault::missing, "no confirmed commit is pending");
    return false;
  }
  return true;
}

// The write transaction, the pending commit of another holder (one that is
// due reverted first), the caller's check within it and the lock of running.
bool guard(CommitRun &c, const Router::Check &check) {
  using Kind = Outcome::Kind;
  if (!c.db.read_only().empty())
    return c.end(outcome_of(Kind::unavailable, Fault::failed, "the database takes no commits: " + c.db.read_only()));
  if (c.given_up()) return false;
  std::string err;
  if (c.own_transaction) {
    c.t = c.db.begin(true, &err, &c.give_up);
    if (!c.t && c.given_up()) return false;
    if (!c.t) return c.end(outcome_of(Kind::unavailable, Fault::failed, "the database takes no commit now: " + err));
  }
  // First, so that the caller's check reads the router as a revert that is due leaves it.
  const std::string &token = c.confirm ? c.confirm->persist_id : c.persist_id;
  Outcome refused;
  // A dry run writes nothing: another holder's pending commit does not hold it up.
  if (!pending_lets(c.db, c.actor, token, &c.pending, &c.held, &refused) &&
      !(c.dry_run && refused.kind == Kind::pending))
    return c.end(std::move(refused));
  if (check) {
    // Within the write transaction: no commit can come between the caller's read and this one's write.
    const Router::Verdict v = check(&c.request);
    if (v == Router::Verdict::stop) return c.end(outcome_of(Kind::declined, Fault::failed, "the edit was declined"));
    c.dry_run = c.dry_run || v == Router::Verdict::check_only;
  }
  if (!c.request) c.request = new_root();
  if (c.actor.lock_session) {
    LockHolder holder;
    if (!live_holder(c.db, &holder, &err)) return c.end(outcome_of(Kind::unavailable, Fault::failed, err));
    if (holder.session && holder.session != c.actor.lock_session) {
      Outcome o = outcome_of(Kind::locked, Fault::locked,
                             "the running datastore is locked by session " + std::to_string(holder.session));
      o.lock_holder = holder.session;
      return c.end(std::move(o));
    }
  }
  return true;
}

// The request against the current configuration of the instances it
// names: a replace deletes what it leaves out, and what only sets what is
// there goes, so that a read written back changes nothing.
bool expand(CommitRun &c) {
  if (!c.from) c.from = std::make_unique<StoreFrom>(&c.db);
  if (Outcome refused; !against_current(c.db, *c.plugin, c.request.get(), c.options, &c.hidden, &refused))
    return c.end(std::move(refused));
  if (!c.request->child_count) {
    c.done = true;
    c.out.kind = c.dry_run ? Outcome::Kind::dry_run : Outcome::Kind::committed;
  }
  return true;
}

// The plug-in's native request.
bool map_native(CommitRun &c) {
  if (c.done) return true;
  c.paths = changed_paths(c.request.get(), &c.paths_left_off);
  MapResult mapped = map_request(*c.plugin, c.request.get(), c.options);
  c.request.reset();  // the native request alone is applied: the memory goes to the entries
  c.out.trace = mapped.trace;
  if (mapped.status) {
    c.out.kind = Outcome::Kind::refused;
    c.out.fault = Fault::invalid;
    c.out.status = mapped.status;
    c.out.message = mapped.message;
    c.out.oc_path = mapped.failed_path;
    return false;
  }
  c.native = std::move(mapped.native);
  return true;
}

// The entries the native request touches, before and after it.
bool apply(CommitRun &c) {
  if (c.done) return true;
  std::string err;
  if (!touched_rows(c.db, c.native.get(), c.hidden, &c.rows, &err))
    return c.end(outcome_of(Outcome::Kind::bad_store, Fault::none, err));
  c.before = parse_rows(c.rows, &err);
  if (!c.before) return c.end(outcome_of(Outcome::Kind::bad_store, Fault::none, err));
  EditError failure;
  // What a replaced node's VRF holds and no read shows goes first; the request's own nodes come after it.
  Tree cleared = apply_edit(c.before.get(), nullptr, &failure);
  for (const Hidden &h : c.hidden) drop_hidden(cleared.get(), h.vrf.c_str(), h.parts);
  c.after = apply_edit(cleared.get(), c.native.get(), &failure);
  cleared.reset();
  if (!c.after) {
    c.out.kind = Outcome::Kind::failed;
    c.out.fault = failure.fault;
    c.out.message = failure.message;
    c.out.native_path = failure.path;
    return false;
  }
  c.native.reset();
  return true;
}

// The changes, and the entries after them checked against the native
// modules with the items they imply.  A dry run ends here.
bool diff(CommitRun &c) {
  if (c.done) return true;
  EditError failure;
  std::string err;
  // Loading adds the empty containers of the model, which the edit's result drops.
  Tree base = apply_edit(c.before.get(), nullptr, &failure);
  c.out.changes = changes_between(base.get(), c.after.get());
  base.reset();
  c.before.reset();
  if (!entry_texts(c.after.get(), &c.texts, &err) || !derive_entries(c.after.get(), &c.items, &err)) {
    c.out.kind = Outcome::Kind::invalid;
    c.out.fault = Fault::invalid;
    c.out.message = "the configuration after the edit does not fit the native modules: " + err;
    c.out.changes.clear();
    return false;
  }
  c.after.reset();
  c.out.kind = c.dry_run ? Outcome::Kind::dry_run : Outcome::Kind::committed;
  c.done = c.dry_run;
  return true;
}

// Every OpenConfig node the change makes, changes or removes, as the actor's rules judge it.
bool judge(CommitRun &c) {
  if (c.may.subject.unrestricted() || (c.rows.empty() && c.texts.empty())) return true;
  Outcome refused;
  if (judge_change(c.db, *c.plugin, c.may.subject, c.actor.user, c.from != nullptr, c.rows, c.texts, c.items, &refused))
    return true;
  return c.end(std::move(refused));
}

// Only the entries that differ are written; the instances of each, before and after, go to the change feed.
bool write(CommitRun &c) {
  if (c.done) return true;
  std::string err;
  if (!write_entries(c.db, c.rows, c.texts, c.items, &c.instances, &err))
    return c.end(outcome_of(Outcome::Kind::unavailable, Fault::failed, "not written: " + err));
  c.wrote = !c.instances.empty();
  return true;
}

// The change feed's number, the pending commit started, extended or
// confirmed, and the transaction committed.
bool feed(CommitRun &c) {
  using Kind = Outcome::Kind;
  if (c.dry_run) return true;
  std::string err;
  auto failed = [&] { return c.end(outcome_of(Kind::unavailable, Fault::failed, "not written: " + err)); };
  if (c.wrote) {
    // The journal records the commit under the change feed's number, with the entries as they were before it.
    if (!c.db.record_change(c.instances, &c.out.change, &err) ||
        !journal_commit(c.db, {c.out.change, &c.actor, c.kind, 0, std::move(c.paths), c.paths_left_off, &c.out.changes},
                        c.rows, c.texts, &err))
      return failed();
  }
  if (c.confirm) {
    Database::PendingRow row = c.pending;
    if (!c.held) {
      const Actor &a = c.actor;
      uint64_t latest = 0;
      if (!c.wrote && !c.db.latest_change(&latest, &err)) return failed();
      row = {a.user,
             a.front_end,
             a.session,
             a.peer,
             a.lock_session,
             process_of(a),
             c.confirm->persist,
             0,
             c.wrote ? c.out.change : latest + 1};
    } else if (!c.confirm->persist.empty()) {
      row.persist = c.confirm->persist;
    }
    row.deadline_ms = now_ms() + int64_t{std::max(c.confirm->timeout_s, 0)} * 1000;
    if (!c.db.set_pending_row(&row, &err)) return failed();
  } else if (c.confirms && c.held && !c.db.set_pending_row(nullptr, &err)) {
    return failed();
  }
  if (!c.own_transaction) return true;
  // The last moment the commit can still be given up: the transaction rolls back.
  if (c.given_up()) return false;
  if (!c.t->commit(&err)) return c.end(outcome_of(Kind::unavailable, Fault::failed, "not committed: " + err));
  return true;
}

}  // namespace

std::string pending_text(const Pending &p) {
  const std::time_t secs = static_cast<std::time_t>(p.deadline_ms / 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char until[32] = "?";
  std::strftime(until, sizeof until, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const Actor &h = p.holder;
  return "a confirmed commit of " + (h.user.empty() ? std::string("an unnamed user") : h.user) + " over " +
         (h.front_end.empty() ? std::string("an unnamed front end") : h.front_end) +
         (h.session.empty() ? std::string() : ", session " + h.session + ",") + " is pending until " + until +
         ": confirm or cancel it first";
}

bool Router::lock(const LockHolder &me, LockHolder *holder, std::string *error, Target target) {
  *holder = {};
  if (!db_ || !db_->read_only().empty()) {
    *error = db_ ? "the database takes no lock: " + db_->read_only() : "locks need a router database";
    return false;
  }
  std::unique_ptr<Database::Transaction> t = db_->begin(true, error);
  if (!t) return false;
  LockHolder now;
  if (!live_holder(*db_, &now, error, target)) return false;
  if (now.session) {
    *holder = now;
    return false;
  }
  Database::LockRow row{me.session, me.pid};
  return db_->set_lock_row(&row, error, target == Target::candidate) && t->commit(error);
}

bool Router::unlock(uint32_t session, bool *held, std::string *error, Target target) {
  *held = false;
  if (!db_ || !db_->read_only().empty()) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(true, error);
  if (!t) return false;
  LockHolder now;
  if (!live_holder(*db_, &now, error, target)) return false;
  if (now.session != session) return true;
  *held = true;
  return db_->set_lock_row(nullptr, error, target == Target::candidate) && t->commit(error);
}

bool Router::lock_holder(LockHolder *holder, std::string *error, Target target) {
  *holder = {};
  if (!db_) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  return t && live_holder(*db_, holder, error, target);
}

Outcome Router::commit(Tree request, const MapOptions &options, bool dry_run, const Actor &actor,
                       const std::function<bool()> &give_up, const Check &check, const Confirm *confirm) {
  if (!db_)
    return outcome_of(Outcome::Kind::bad_store, Fault::none,
                      "commits need a router database (ocni-map datastore init)");
  CommitRun c(*db_, plugin_, actor, give_up);
  c.request = std::move(request);
  c.options = options;
  c.dry_run = dry_run;
  c.confirm = confirm;
  if (confirm) c.kind = "confirmed";
  auto allowed = [&] {
    std::string err;
    return permissions_in(actor, &c.may, &err) || c.end(outcome_of(Outcome::Kind::unavailable, Fault::failed, err));
  };
  if (guard(c, check) && allowed() && expand(c) && map_native(c) && apply(c) && diff(c) && judge(c) && write(c))
    (void)feed(c);
  return std::move(c.out);
}

namespace {

// The write transaction of a request that is no commit of an edit.
std::unique_ptr<Database::Transaction> write_transaction(Database *db, Outcome *refused) {
  if (!db) {
    *refused =
        outcome_of(Outcome::Kind::bad_store, Fault::none, "commits need a router database (ocni-map datastore init)");
    return nullptr;
  }
  if (!db->read_only().empty()) {
    *refused =
        outcome_of(Outcome::Kind::unavailable, Fault::failed, "the database takes no commits: " + db->read_only());
    return nullptr;
  }
  std::string err;
  std::unique_ptr<Database::Transaction> t = db->begin(true, &err);
  if (!t) *refused = outcome_of(Outcome::Kind::unavailable, Fault::failed, "the database takes no commit now: " + err);
  return t;
}

// The refusal of a change of the candidate while another session holds its lock; none otherwise.
bool candidate_locked(Database &db, const Actor &actor, Outcome *refused) {
  LockHolder holder;
  std::string err;
  if (!live_holder(db, &holder, &err, Target::candidate)) {
    *refused = outcome_of(Outcome::Kind::unavailable, Fault::failed, err);
    return true;
  }
  if (!holder.session || holder.session == actor.lock_session) return false;
  *refused = outcome_of(Outcome::Kind::locked, Fault::locked,
                        "the candidate datastore is locked by session " + std::to_string(holder.session));
  refused->lock_holder = holder.session;
  return true;
}

bool same_image(bool present, const EntryRow &a, bool base_present, const EntryRow &b) {
  return present == base_present && (!present || (a.data == b.data && a.list == b.list && a.vrf == b.vrf));
}

// Within a write transaction the caller holds: the pending commit's row
// gone and the router restored as it was before its first change, as the
// system, journaled as a revert.  A confirmed change that wrote nothing
// (its first change not yet made) has nothing to restore.
Outcome revert_pending(Database &db, uint64_t first_change) {
  static const Actor kSystem = {"system", "system", "", "", 0, 0};
  std::string err;
  uint64_t latest = 0;
  if (!db.set_pending_row(nullptr, &err) || !db.latest_change(&latest, &err))
    return outcome_of(Outcome::Kind::unavailable, Fault::failed, err);
  if (first_change > latest) return outcome_of(Outcome::Kind::committed, Fault::none, "");
  return restore_before(db, first_change, kSystem, "revert");
}

// Router::revert_due on a database.
bool revert_due_in(Database &db, bool *reverted, std::string *error) {
  *reverted = false;
  if (!db.read_only().empty()) return true;
  Database::PendingRow row;
  bool held = false;
  {
    // The cheap look first: one row, read alone.
    std::unique_ptr<Database::Transaction> t = db.begin(false, error);
    if (!t || !db.pending_row(&row, &held, error)) return false;
    if (!held || !due(row)) return true;
  }
  // In the write transaction, again: another process may have reverted it, or its holder confirmed it.
  std::unique_ptr<Database::Transaction> t = db.begin(true, error);
  if (!t || !db.pending_row(&row, &held, error)) return false;
  if (!held || !due(row)) return true;
  Outcome o = revert_pending(db, row.first_change);
  if (lost(o)) {
    // Its row goes all the same: a commit that can never be reverted must not keep every other holder out.
    const std::string why = "the pending confirmed commit cannot be reverted, and stays as it is: " + o.message;
    if (t->commit(error)) *error = why;
    return false;
  }
  if (!o.ok()) {
    *error = "the confirmed commit is not reverted: " + o.message;
    return false;
  }
  if (!t->commit(error)) return false;
  *reverted = true;
  return true;
}

}  // namespace

bool revert_due_of(const std::string &db, bool *reverted, std::string *error) {
  *reverted = false;
  std::unique_ptr<Database> d = Database::open(db, Database::Open::existing, error);
  return d && revert_due_in(*d, reverted, error);
}

Outcome Router::settle_pending(const Actor &actor, const std::string &persist_id, int timeout_s, bool revert) {
  using Kind = Outcome::Kind;
  Outcome o;
  std::unique_ptr<Database::Transaction> t = write_transaction(db_.get(), &o);
  if (!t) return o;
  std::string err;
  Database::PendingRow row;
  bool held = false;
  if (!db_->pending_row(&row, &held, &err)) return outcome_of(Kind::unavailable, Fault::failed, err);
  if (held && due(row)) {
    // Too late: it is reverted now, and there is none left to settle.
    o = revert_pending(*db_, row.first_change);
    if (!o.ok() || !t->commit(&err)) return o.ok() ? outcome_of(Kind::unavailable, Fault::failed, err) : o;
    return outcome_of(Kind::refused, Fault::missing,
                      "no confirmed commit is pending: it was reverted at its deadline, or as its holder ended");
  }
  if (!held) return outcome_of(Kind::refused, Fault::missing, "no confirmed commit is pending");
  if (Standing s = standing_of(&row, actor, persist_id); s != Standing::own) return refusal_of(s, row);
  if (revert) {
    o = revert_pending(*db_, row.first_change);
    if (!o.ok()) return o;
  } else {
    o.kind = Kind::committed;
    row.deadline_ms = now_ms() + int64_t{timeout_s} * 1000;
    if (!db_->set_pending_row(timeout_s < 0 ? nullptr : &row, &err))
      return outcome_of(Kind::unavailable, Fault::failed, err);
  }
  if (!t->commit(&err)) return outcome_of(Kind::unavailable, Fault::failed, "not committed: " + err);
  return o;
}

Outcome Router::confirm_pending(const Actor &actor, const std::string &persist_id) {
  return settle_pending(actor, persist_id, -1, false);
}

Outcome Router::cancel_pending(const Actor &actor, const std::string &persist_id) {
  return settle_pending(actor, persist_id, 0, true);
}

Outcome Router::set_pending_timeout(const Actor &actor, const std::string &persist_id, int timeout_s) {
  return settle_pending(actor, persist_id, std::max(timeout_s, 0), false);
}

bool Router::pending(Pending *out, std::string *error) {
  *out = {};
  if (!db_) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  Database::PendingRow row;
  bool held = false;
  if (!t || !db_->pending_row(&row, &held, error)) return false;
  if (held) *out = pending_of(row);
  return true;
}

bool Router::revert_due(bool *reverted, std::string *error) {
  *reverted = false;
  return !db_ || revert_due_in(*db_, reverted, error);
}

bool Router::end_session(const Actor &actor, bool *reverted, std::string *error) {
  *reverted = false;
  if (!db_ || !db_->read_only().empty()) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(true, error);
  Database::PendingRow row;
  bool held = false;
  if (!t || !db_->pending_row(&row, &held, error)) return false;
  if (held && row.persist.empty() && same_session(row, actor)) {
    Outcome o = revert_pending(*db_, row.first_change);
    if (!o.ok()) {
      *error = "the confirmed commit is not reverted: " + o.message;
      return false;
    }
    *reverted = true;
  }
  // The session's locks go; the candidate it held locked goes back to running.
  for (Target target : {Target::running, Target::candidate}) {
    Database::LockRow lock;
    bool locked = false;
    if (!actor.lock_session) break;
    if (!db_->lock_row(&lock, &locked, error, target == Target::candidate)) return false;
    if (!locked || lock.session != actor.lock_session || lock.pid != process_of(actor)) continue;
    if (!db_->set_lock_row(nullptr, error, target == Target::candidate)) return false;
    if (target == Target::candidate && !db_->clear_staged(error)) return false;
  }
  return t->commit(error);
}

Outcome Router::edit_candidate(Tree request, const MapOptions &options, bool dry_run, const Actor &actor,
                               const Check &check) {
  using Kind = Outcome::Kind;
  Outcome refused;
  std::unique_ptr<Database::Transaction> t = write_transaction(db_.get(), &refused);
  if (!t) return refused;
  if (candidate_locked(*db_, actor, &refused)) return refused;
  std::string err;
  std::vector<Database::StagedRow> staged;
  if (!db_->staged_rows(&staged, &err) || !db_->savepoint(&err) || !overlay(*db_, staged, &err))
    return outcome_of(Kind::unavailable, Fault::failed, "the candidate cannot be read: " + err);
  // The edit's phases against the candidate: running with the staged images over it.
  const std::function<bool()> no_give_up;
  CommitRun c(*db_, plugin_, actor, no_give_up);
  c.request = std::move(request);
  c.options = options;
  c.dry_run = dry_run;
  c.own_transaction = false;
  if (!permissions_in(actor, &c.may, &err)) return outcome_of(Kind::unavailable, Fault::failed, err);
  if (check) {
    const Verdict v = check(&c.request);
    if (v == Verdict::stop) return outcome_of(Kind::declined, Fault::failed, "the edit was declined");
    c.dry_run = c.dry_run || v == Verdict::check_only;
  }
  if (!c.request) c.request = new_root();
  if (!expand(c) || !map_native(c) || !apply(c) || !diff(c) || !judge(c)) return std::move(c.out);
  c.from.reset();
  if (c.dry_run) return std::move(c.out);
  // The images the edit leaves of the entries it touches: each text, and none for an entry it removes.
  std::map<std::string, std::pair<bool, EntryRow>> images;
  for (const EntryRow &r : c.rows) images[r.path] = {false, {r.path, "", "", ""}};
  for (const EntryText &e : c.texts) images[e.path] = {true, {e.path, e.list, e.vrf, e.data}};
  if (!db_->rollback_to_savepoint(&err)) return outcome_of(Kind::unavailable, Fault::failed, err);
  std::map<std::string, const Database::StagedRow *> was;
  for (const Database::StagedRow &s : staged) was[s.path] = &s;
  for (const auto &[path, image] : images) {
    Database::StagedRow r;
    r.path = path;
    r.present = image.first;
    r.image = image.second;
    if (auto it = was.find(path); it != was.end()) {
      r.base_present = it->second->base_present;
      r.base = it->second->base;
    } else if (!db_->entry(path, &r.base, &r.base_present, &err)) {
      return outcome_of(Kind::unavailable, Fault::failed, err);
    }
    // An entry staged back to what running held is no change of the candidate.
    const bool ok = same_image(r.present, r.image, r.base_present, r.base) ? db_->drop_staged(path, &err)
                                                                           : db_->put_staged(r, &err);
    if (!ok) return outcome_of(Kind::unavailable, Fault::failed, "not staged: " + err);
  }
  if (!images.empty() && !db_->add_staged_paths(c.paths, &err))
    return outcome_of(Kind::unavailable, Fault::failed, "not staged: " + err);
  if (!t->commit(&err)) return outcome_of(Kind::unavailable, Fault::failed, "not staged: " + err);
  return std::move(c.out);
}

bool Router::read_candidate(const std::string &xpath, const MapOptions &options, MapResult *result, std::string *error,
                            const Actor &actor) {
  std::optional<ReadPath> path = ReadPath::parse(xpath, error);
  return path && read_candidate(*path, options, result, error, actor);
}

bool Router::read_candidate(const ReadPath &path, const MapOptions &options, MapResult *result, std::string *error,
                            const Actor &actor) {
  std::vector<Database::StagedRow> staged;
  if (db_) {
    std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
    if (!t || !db_->staged_rows(&staged, error)) return false;
  }
  if (staged.empty()) return read(path, options, result, error, actor);
  // Read under a savepoint that is rolled back: the staged images over running, never written.
  std::unique_ptr<Database::Transaction> t = db_->begin(true, error);
  if (!t || !db_->staged_rows(&staged, error) || !db_->savepoint(error) || !overlay(*db_, staged, error)) return false;
  return read(path, options, result, error, actor);
}

Outcome Router::commit_candidate(const Actor &actor, const Confirm *confirm, const std::string &persist_id,
                                 const std::function<bool()> &give_up) {
  using Kind = Outcome::Kind;
  if (!db_) return outcome_of(Kind::bad_store, Fault::none, "commits need a router database (ocni-map datastore init)");
  CommitRun c(*db_, plugin_, actor, give_up);
  c.confirm = confirm;
  c.persist_id = persist_id;
  c.confirms = !confirm;
  c.kind = "candidate";
  if (!guard(c, {}) || candidate_locked(*db_, actor, &c.out)) return std::move(c.out);
  std::string err;
  if (!permissions_in(actor, &c.may, &err)) return outcome_of(Kind::unavailable, Fault::failed, err);
  std::vector<Database::StagedRow> staged;
  if (!db_->staged_rows(&staged, &err) || !db_->staged_paths(&c.paths, &err))
    return outcome_of(Kind::unavailable, Fault::failed, err);
  if (c.paths.size() > kJournalPaths) {
    c.paths_left_off = c.paths.size() - kJournalPaths;
    c.paths.resize(kJournalPaths);
  }
  // Each staged entry as running holds it now, which must be what it was staged from.
  std::vector<EntryRow> images;
  for (const Database::StagedRow &s : staged) {
    EntryRow now;
    bool found = false;
    if (!db_->entry(s.path, &now, &found, &err)) return outcome_of(Kind::unavailable, Fault::failed, err);
    if (!same_image(found, now, s.base_present, s.base)) {
      Outcome o = outcome_of(Kind::failed, Fault::failed,
                             "the candidate is stale: the running configuration changed " + s.path +
                                 " after the candidate staged it; discard the candidate's changes and edit again");
      o.native_path = s.path;
      return o;
    }
    if (found) c.rows.push_back(std::move(now));
    if (s.present) images.push_back(s.image);
  }
  c.before = parse_rows(c.rows, &err);
  if (c.before) c.after = parse_rows(images, &err);
  if (!c.before || !c.after) return outcome_of(Kind::bad_store, Fault::none, err);
  c.done = staged.empty();
  if (c.done) c.out.kind = Kind::committed;
  // The candidate emptied in the same transaction as its entries are written.
  auto unstage = [&] { return db_->clear_staged(&err) || c.end(outcome_of(Kind::unavailable, Fault::failed, err)); };
  if (diff(c) && judge(c) && write(c) && unstage()) (void)feed(c);
  return std::move(c.out);
}

Outcome Router::discard_candidate(const Actor &actor) {
  Outcome o;
  std::unique_ptr<Database::Transaction> t = write_transaction(db_.get(), &o);
  if (!t || candidate_locked(*db_, actor, &o)) return o;
  std::string err;
  if (!db_->clear_staged(&err) || !t->commit(&err)) return outcome_of(Outcome::Kind::unavailable, Fault::failed, err);
  o.kind = Outcome::Kind::committed;
  return o;
}

bool Router::candidate_modified(bool *modified, std::string *error) {
  *modified = false;
  if (!db_) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  std::vector<Database::StagedRow> staged;
  if (!t || !db_->staged_rows(&staged, error)) return false;
  *modified = !staged.empty();
  return true;
}

Outcome Router::rollback(uint64_t number, const Actor &actor) {
  using Kind = Outcome::Kind;
  if (!db_)
    return outcome_of(Kind::bad_store, Fault::none, "rollbacks need a router database (ocni-map datastore init)");
  if (!db_->read_only().empty())
    return outcome_of(Kind::unavailable, Fault::failed, "the database takes no commits: " + db_->read_only());
  std::string err;
  std::unique_ptr<Database::Transaction> t = db_->begin(true, &err);
  if (!t) return outcome_of(Kind::unavailable, Fault::failed, "the database takes no commit now: " + err);
  if (actor.lock_session) {
    LockHolder holder;
    if (!live_holder(*db_, &holder, &err)) return outcome_of(Kind::unavailable, Fault::failed, err);
    if (holder.session && holder.session != actor.lock_session) {
      Outcome o = outcome_of(Kind::locked, Fault::locked,
                             "the running datastore is locked by session " + std::to_string(holder.session));
      o.lock_holder = holder.session;
      return o;
    }
  }
  Database::PendingRow pending;
  bool held = false;
  if (Outcome refused; !pending_lets(*db_, actor, "", &pending, &held, &refused)) return refused;
  Permissions may;
  if (!permissions_in(actor, &may, &err)) return outcome_of(Kind::unavailable, Fault::failed, err);
  WriteJudge judged;
  if (!may.subject.unrestricted())
    judged = [&](const std::vector<EntryRow> &now, const std::vector<EntryText> &after,
                 std::map<std::string, std::map<std::string, std::string>> &items, Outcome *refused) {
      return judge_change(*db_, *plugin_, may.subject, actor.user, false, now, after, items, refused);
    };
  Outcome o = restore_before(*db_, number, actor, "rollback", judged);
  if (o.ok() && !t->commit(&err)) return outcome_of(Kind::unavailable, Fault::failed, "not committed: " + err);
  return o;
}

namespace {

bool changes_in(Database &db, uint64_t after, Changes *out, std::string *error) {
  *out = {};
  std::unique_ptr<Database::Transaction> t = db.begin(false, error);
  uint64_t oldest = 0;
  std::vector<std::pair<uint64_t, std::string>> rows;
  if (!t || !db.changes_after(after, &oldest, &rows, error) || !db.latest_change(&out->latest, error)) return false;
  if (after == out->latest) return true;
  // Commits after the one asked for are gone (or the number is none of this feed's).
  out->fell_behind = after > out->latest || oldest > after + 1;
  out->everything = out->fell_behind;
  for (size_t i = 0; i < rows.size() && !out->everything; ++i) {
    out->everything = rows[i].second.empty();
    out->instances.insert(rows[i].second);
  }
  if (out->everything) out->instances.clear();
  return true;
}

}  // namespace

bool Router::latest_change(uint64_t *seq, std::string *error) {
  *seq = 0;
  return !db_ || db_->latest_change(seq, error);
}

bool Router::changes_after(uint64_t after, Changes *out, std::string *error) {
  *out = {};
  return !db_ || changes_in(*db_, after, out, error);
}

bool Router::instance_names(std::vector<std::string> *out, std::string *error) {
  out->clear();
  std::vector<std::string> vrfs;
  if (db_) {
    std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
    if (!t || !db_->vrf_names(&vrfs, error)) return false;
  }
  std::set<std::string> names{"DEFAULT"};
  for (const std::string &vrf : vrfs) names.insert(instance_of("", vrf));
  out->assign(names.begin(), names.end());
  return true;
}

namespace {

constexpr const char *kAcmModule = "ietf-netconf-acm";

// The words of an actor the rules do not let carry out op on /nacm.
std::string nacm_denied(const Actor &actor, Operation op) {
  return "access denied: user " + (actor.user.empty() ? std::string("(none)") : actor.user) + " may not " +
         operation_name(op) + " /nacm";
}

}  // namespace

Outcome Router::set_nacm(const std::string &json, const Actor &actor) {
  using Kind = Outcome::Kind;
  // A text of nothing (an empty file, a cut pipe) would lift every rule: only {} says so.
  if (json.find_first_not_of(" \t\r\n") == std::string::npos)
    return outcome_of(Kind::invalid, Fault::invalid, "the rules document is empty: {} removes every rule");
  std::string err;
  std::shared_ptr<const Access> rules = Access::parse(json, &err);
  if (!rules) return outcome_of(Kind::invalid, Fault::invalid, err);
  Outcome o;
  std::unique_ptr<Database::Transaction> t = write_transaction(db_.get(), &o);
  if (!t) return o;
  Database::PendingRow pending;
  bool held = false;
  if (Outcome refused; !pending_lets(*db_, actor, "", &pending, &held, &refused)) return refused;
  std::string before;
  uint64_t version = 0;
  bool found = false;
  if (!db_->nacm_row(&before, &version, &found, &err)) return outcome_of(Kind::unavailable, Fault::failed, err);
  Permissions may;
  if (!permissions_in(actor, &may, &err)) return outcome_of(Kind::unavailable, Fault::failed, err);
  const Operation op = found ? op_update : op_create;
  if (!may.permits(op, kAcmModule, "/nacm")) {
    o = outcome_of(Kind::refused, Fault::denied, nacm_denied(actor, op));
    o.oc_path = "/nacm";
    return o;
  }
  o.kind = Kind::committed;
  if (found && before == rules->document()) return o;  // as it is already: nothing written
  o.changes.push_back({found ? Change::Kind::changed : Change::Kind::added, "/nacm", before, rules->document()});
  if (!db_->record_change({""}, &o.change, &err) || !db_->set_nacm_row(rules->document(), o.change, &err) ||
      !journal_commit(*db_, {o.change, &actor, "nacm", 0, {"replace /nacm"}, 0, &o.changes}, {}, {}, &err) ||
      !t->commit(&err))
    return outcome_of(Kind::unavailable, Fault::failed, "not written: " + err);
  return o;
}

bool Router::nacm(std::string *json, bool *found, const Actor &actor, std::string *error) {
  json->clear();
  *found = false;
  if (!db_) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  uint64_t version = 0;
  Permissions may;
  if (!t || !db_->nacm_row(json, &version, found, error) || !permissions_in(actor, &may, error)) return false;
  if (*found && !may.permits(op_read, kAcmModule, "/nacm")) {
    json->clear();
    *found = false;
    *error = nacm_denied(actor, op_read);
    return false;
  }
  return true;
}

ChangeFeed::~ChangeFeed() = default;

std::unique_ptr<ChangeFeed> ChangeFeed::open(const std::string &db, std::string *error) {
  std::unique_ptr<ChangeFeed> f(new ChangeFeed);
  // The router of this process may have the database open: its header is read by SQLite alone.
  f->db_ = Database::open(db, Database::Open::another, error);
  return f->db_ ? std::move(f) : nullptr;
}

bool ChangeFeed::latest(uint64_t *seq, std::string *error) { return db_->latest_change(seq, error); }

bool ChangeFeed::after(uint64_t seq, Changes *out, std::string *error) { return changes_in(*db_, seq, out, error); }

bool release_lock_of(const std::string &db, long pid, std::string *error) {
  std::unique_ptr<Database> d = Database::open(db, Database::Open::existing, error);
  if (!d || !d->read_only().empty()) return d != nullptr;
  std::unique_ptr<Database::Transaction> t = d->begin(true, error);
  if (!t) return false;
  // Of running and of the candidate; the candidate's changes go with its lock, as at the end of its session.
  for (const bool candidate : {false, true}) {
    Database::LockRow row;
    bool held = false;
    if (!d->lock_row(&row, &held, error, candidate)) return false;
    if (!held || row.pid != pid) continue;
    if (!d->set_lock_row(nullptr, error, candidate) || (candidate && !d->clear_staged(error))) return false;
  }
  return t->commit(error);
}

bool init_database(const std::string &db, const std::string &from, std::string *error) {
  Tree data = new_root();
  if (!from.empty()) {
    std::string text;
    if (!standin::read_input_file(from, &text, error)) return false;
    data = parse_datastore(text, format_of(from), error);
    if (!data) {
      *error = from + ": " + *error;
      return false;
    }
  }
  std::vector<EntryText> texts;
  std::map<std::string, std::map<std::string, std::string>> items;
  if (!entry_texts(data.get(), &texts, error) || !derive_entries(data.get(), &items, error)) {
    *error = from + ": " + *error;
    return false;
  }
  std::unique_ptr<Database> d = Database::open(db, Database::Open::create, error);
  if (!d) return false;
  std::unique_ptr<Database::Transaction> t = d->begin(true, error);
  bool ok = t != nullptr;
  for (size_t i = 0; ok && i < texts.size(); ++i) {
    const EntryText &e = texts[i];
    std::vector<ItemRow> owned;
    for (const auto &[path, value] : items[e.path]) owned.push_back({path, value, e.path});
    ok = d->put_entry({e.path, e.list, e.vrf, e.data}, owned, true, error);
  }
  ok = ok && t->commit(error);
  t.reset();
  d.reset();
  if (!ok) {
    // A database half made is no database: it goes.
    for (const char *end : {"", "-wal", "-shm"}) unlink((db + end).c_str());
  }
  return ok;
}

bool export_datastore(const std::string &datastore, Format format, std::string *text, std::string *error) {
  Tree data;
  if (is_database(datastore)) {
    std::unique_ptr<Database> d = Database::open(datastore, Database::Open::existing, error);
    if (!d) return false;
    std::unique_ptr<Database::Transaction> t = d->begin(false, error);
    std::vector<EntryRow> rows;
    if (!t || !d->all_entries(&rows, error)) return false;
    data = parse_rows(rows, error);
  } else {
    std::string in;
    if (!standin::read_input_file(datastore, &in, error)) return false;
    data = parse_datastore(in, format_of(datastore), error);
    if (!data) *error = datastore + ": " + *error;
  }
  return data && datastore_text(data.get(), format, text, error);
}

}  // namespace router
