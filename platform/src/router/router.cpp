// The emulated router: reads and commits on its configuration database.
#include "router/router.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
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

// The native VRF an OpenConfig XPATH stays within, or "" when it reads
// across instances.
std::string vrf_of_xpath(const std::string &xpath) {
  std::string err;
  Tree req = read_request(xpath, &err, RequestKind::get);
  const yfw_datatree *ni = child(child(req.get(), "network-instances"), "network-instance");
  const yfw_datatree *name = child(ni, "name");
  if (!name || !(name->flags & YFW_DT_VALUE_SET) || !name->value) return "";
  // The default instance's native VRF is "default".
  return std::string(name->value) == "DEFAULT" ? "default" : name->value;
}

// An XPATH naming the default instance "default" as one naming it
// "DEFAULT", the name its reply carries; *lower says whether it did.
std::string default_read_as_DEFAULT(const std::string &xpath, bool *lower) {
  static const std::string kInstances = "/network-instances/network-instance";
  *lower = false;
  if (xpath.compare(0, kInstances.size(), kInstances) != 0) return xpath;
  for (const char *step : {"[name='default']", "[name=\"default\"]"}) {
    const std::string key(step);
    if (xpath.compare(kInstances.size(), key.size(), key) != 0) continue;
    *lower = true;
    return kInstances + "[name='DEFAULT']" + xpath.substr(kInstances.size() + key.size());
  }
  return xpath;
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
  if (!data || !read_config(plugin, data.get(), "", read, &now, &err) || now.status) {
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

bool Router::read(const std::string &given, const MapOptions &options, MapResult *result, std::string *error) {
  const bool state = options.kind == RequestKind::get;
  // A read of the default instance by its lower-case name answers under that name.
  bool lower = false;
  const std::string xpath = default_read_as_DEFAULT(given, &lower);
  auto run = [&](const yfw_datatree *data) {
    if (!(state ? read_state : read_config)(*plugin_, data, xpath, options, result, error)) return false;
    if (lower && result->reply) (void)alias_instance(result->reply.get(), "DEFAULT", "default");
    return true;
  };
  if (!db_) return run(file_data_.get());
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  if (!t) return false;
  StoreFrom from(db_.get());
  std::vector<EntryRow> rows;
  if (!rows_for(*db_, vrf_of_xpath(xpath), &rows, error)) return false;
  Tree data = parse_rows(rows, error);
  std::vector<EntryRow>().swap(rows);
  return data && run(data.get());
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
bool live_holder(Database &db, LockHolder *holder, std::string *error) {
  Database::LockRow row;
  bool held = false;
  *holder = {};
  if (!db.lock_row(&row, &held, error)) return false;
  if (held && process_runs(row.pid)) *holder = {row.session, row.pid};
  return true;
}

}  // namespace

bool Router::lock(const LockHolder &me, LockHolder *holder, std::string *error) {
  *holder = {};
  if (!db_ || !db_->read_only().empty()) {
    *error = db_ ? "the database takes no lock: " + db_->read_only() : "locks need a router database";
    return false;
  }
  std::unique_ptr<Database::Transaction> t = db_->begin(true, error);
  if (!t) return false;
  LockHolder now;
  if (!live_holder(*db_, &now, error)) return false;
  if (now.session) {
    *holder = now;
    return false;
  }
  Database::LockRow row{me.session, me.pid};
  return db_->set_lock_row(&row, error) && t->commit(error);
}

bool Router::unlock(uint32_t session, bool *held, std::string *error) {
  *held = false;
  if (!db_ || !db_->read_only().empty()) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(true, error);
  if (!t) return false;
  LockHolder now;
  if (!live_holder(*db_, &now, error)) return false;
  if (now.session != session) return true;
  *held = true;
  return db_->set_lock_row(nullptr, error) && t->commit(error);
}

bool Router::lock_holder(LockHolder *holder, std::string *error) {
  *holder = {};
  if (!db_) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  return t && live_holder(*db_, holder, error);
}

Outcome Router::commit(Tree request, const MapOptions &options, bool dry_run, const Actor &actor,
                       const std::function<bool()> &give_up, const Check &check) {
  using Kind = Outcome::Kind;
  if (!db_) return outcome_of(Kind::bad_store, Fault::none, "commits need a router database (ocni-map datastore init)");
  if (!db_->read_only().empty())
    return outcome_of(Kind::unavailable, Fault::failed, "the database takes no commits: " + db_->read_only());
  auto given_up = [&] { return give_up && give_up(); };
  const Outcome gave_up = outcome_of(Kind::given_up, Fault::failed, "the commit was given up: nothing written");
  if (given_up()) return gave_up;
  std::string err;
  std::unique_ptr<Database::Transaction> t = db_->begin(true, &err, &give_up);
  if (!t && given_up()) return gave_up;
  if (!t) return outcome_of(Kind::unavailable, Fault::failed, "the database takes no commit now: " + err);
  if (check) {
    // Within the write transaction: no commit can come between the caller's read and this one's write.
    const Verdict v = check(&request);
    if (v == Verdict::stop) return outcome_of(Kind::declined, Fault::failed, "the edit was declined");
    dry_run = dry_run || v == Verdict::check_only;
  }
  if (!request) request = new_root();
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
  StoreFrom from(db_.get());

  // The request against the current configuration of the instances it
  // names: a replace deletes what it leaves out, and what only sets what is
  // there goes, so that a read written back changes nothing.
  std::vector<Hidden> hidden;
  if (Outcome refused; !against_current(*db_, *plugin_, request.get(), options, &hidden, &refused)) return refused;
  if (!request->child_count) {
    Outcome same;
    same.kind = dry_run ? Kind::dry_run : Kind::committed;
    return same;
  }

  size_t paths_left_off = 0;
  std::vector<std::string> paths = changed_paths(request.get(), &paths_left_off);
  MapResult mapped = map_request(*plugin_, request.get(), options);
  request.reset();  // the native request alone is applied: the memory goes to the entries
  Outcome o;
  o.trace = mapped.trace;
  if (mapped.status) {
    o.kind = Kind::refused;
    o.fault = Fault::invalid;
    o.status = mapped.status;
    o.message = mapped.message;
    o.oc_path = mapped.failed_path;
    return o;
  }

  // The entries the native request touches, before and after it.
  std::vector<EntryRow> rows;
  if (!touched_rows(*db_, mapped.native.get(), hidden, &rows, &err))
    return outcome_of(Kind::bad_store, Fault::none, err);
  Tree before = parse_rows(rows, &err);
  if (!before) return outcome_of(Kind::bad_store, Fault::none, err);
  EditError failure;
  // What a replaced node's VRF holds and no read shows goes first; the request's own nodes come after it.
  Tree cleared = apply_edit(before.get(), nullptr, &failure);
  for (const Hidden &h : hidden) drop_hidden(cleared.get(), h.vrf.c_str(), h.parts);
  Tree after = apply_edit(cleared.get(), mapped.native.get(), &failure);
  cleared.reset();
  if (!after) {
    o.kind = Kind::failed;
    o.fault = failure.fault;
    o.message = failure.message;
    o.native_path = failure.path;
    return o;
  }
  mapped.native.reset();
  // Loading adds the empty containers of the model, which the edit's result drops.
  Tree base = apply_edit(before.get(), nullptr, &failure);
  o.changes = changes_between(base.get(), after.get());
  base.reset();
  before.reset();
  std::vector<EntryText> texts;
  std::map<std::string, std::map<std::string, std::string>> items;
  if (!entry_texts(after.get(), &texts, &err) || !derive_entries(after.get(), &items, &err)) {
    o.kind = Kind::invalid;
    o.fault = Fault::invalid;
    o.message = "the configuration after the edit does not fit the native modules: " + err;
    o.changes.clear();
    return o;
  }
  after.reset();
  o.kind = dry_run ? Kind::dry_run : Kind::committed;
  if (dry_run) return o;

  // Only the entries that differ are written; the instances of each, before and after, go to the change feed.
  std::map<std::string, const EntryRow *> had;
  for (const EntryRow &r : rows) had[r.path] = &r;
  bool wrote = false;
  std::set<std::string> touched;
  for (const EntryText &e : texts) {
    auto it = had.find(e.path);
    const bool fresh = it == had.end();
    const EntryRow *old = fresh ? nullptr : it->second;
    const bool same = old && old->data == e.data && old->vrf == e.vrf && old->list == e.list;
    if (old) had.erase(it);
    if (same) continue;
    std::vector<ItemRow> owned;
    for (const auto &[path, value] : items[e.path]) owned.push_back({path, value, e.path});
    if (!db_->put_entry({e.path, e.list, e.vrf, e.data}, owned, fresh, &err))
      return outcome_of(Kind::unavailable, Fault::failed, "not written: " + err);
    wrote = true;
    touched.insert(instance_of(e.list, e.vrf));
    if (old) touched.insert(instance_of(old->list, old->vrf));
  }
  for (const auto &[path, row] : had) {
    if (!db_->remove_entry(path, &err)) return outcome_of(Kind::unavailable, Fault::failed, "not written: " + err);
    wrote = true;
    touched.insert(instance_of(row->list, row->vrf));
  }
  if (!wrote) return o;
  std::vector<std::string> instances(touched.begin(), touched.end());
  if (touched.count("") || touched.size() > kInstancesPerChange) instances = {""};
  if (!db_->record_change(instances, &o.change, &err) ||
      !journal_commit(*db_, {o.change, &actor, "commit", 0, std::move(paths), paths_left_off, &o.changes}, rows, texts,
                      &err))
    return outcome_of(Kind::unavailable, Fault::failed, "not written: " + err);
  // The last moment the commit can still be given up: the transaction rolls back.
  if (given_up()) return gave_up;
  if (!t->commit(&err)) return outcome_of(Kind::unavailable, Fault::failed, "not committed: " + err);
  return o;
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
  Outcome o = restore_before(*db_, number, actor, "rollback");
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
  Database::LockRow row;
  bool held = false;
  if (!d->lock_row(&row, &held, error)) return false;
  if (!held || row.pid != pid) return true;
  return d->set_lock_row(nullptr, error) && t->commit(error);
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
