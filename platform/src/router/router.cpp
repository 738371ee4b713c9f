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
#include "standin/datastore.hpp"
#include "standin/formats.hpp"
#include "standin/input_file.hpp"
#include "standin/oper_reply.hpp"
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

// Entries as one datastore text: each list's entries in its container.
std::string datastore_json(const std::vector<EntryRow> &rows) {
  // "module:container" -> list -> entries
  std::map<std::string, std::map<std::string, std::vector<const std::string *>>> tops;
  for (const EntryRow &r : rows) {
    size_t slash = r.list.find('/');
    tops[r.list.substr(0, slash)][r.list.substr(slash + 1)].push_back(&r.data);
  }
  std::string out = "{";
  for (const auto &[top, lists] : tops) {
    if (out.size() > 1) out += ",";
    out += "\"" + top + "\":{";
    bool first_list = true;
    for (const auto &[list, entries] : lists) {
      if (!first_list) out += ",";
      first_list = false;
      out += "\"" + list + "\":[";
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ",";
        out += *entries[i];
      }
      out += "]";
    }
    out += "}";
  }
  return out + "}";
}

Tree parse_rows(const std::vector<EntryRow> &rows, std::string *error) {
  if (rows.empty()) return new_root();
  Tree t = parse_datastore(datastore_json(rows), Format::json, error);
  if (!t) *error = "the database holds configuration that does not fit the native modules: " + *error;
  return t;
}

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

// The entries a read of the VRF needs (the VRF and its interfaces), or all of them.
bool rows_for(Database &db, const std::string &vrf, std::vector<EntryRow> *rows, std::string *error) {
  return vrf.empty() ? db.all_entries(rows, error) : db.entries_of_vrf(vrf, rows, error);
}

// The entries a native request can touch: each entry it names by its keys,
// and every entry of a list whose container it replaces, creates, deletes
// or removes as a whole.  A merge of the container touches only the entries
// it names.
bool touched_rows(Database &db, const yfw_datatree *native, std::vector<EntryRow> *rows, std::string *error) {
  std::set<std::string> seen;
  auto add = [&](std::vector<EntryRow> &got) {
    for (EntryRow &r : got)
      if (seen.insert(r.path).second) rows->push_back(std::move(r));
  };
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

// The OpenConfig instance whose configuration or state an entry of list,
// naming or in vrf, is part of: the VRF's ("default" is "DEFAULT"), the
// default instance for an interface in no VRF; "" (every instance) for an
// entry of another list that names none.
std::string instance_of(const std::string &list, const std::string &vrf) {
  static const std::string kInterfaces = ":interface-configurations/interface-configuration";
  if (vrf.empty())
    return list.size() > kInterfaces.size() &&
                   list.compare(list.size() - kInterfaces.size(), kInterfaces.size(), kInterfaces) == 0
               ? "DEFAULT"
               : "";
  return vrf == "default" ? "DEFAULT" : vrf;
}

// More instances than this in one commit are recorded as every instance:
// the feed's rows stay bounded, and a reader reads everything once.
constexpr size_t kInstancesPerChange = 100;

Outcome outcome_of(Outcome::Kind kind, const std::string &tag, const std::string &message) {
  Outcome o;
  o.kind = kind;
  o.tag = tag;
  o.message = message;
  return o;
}

}  // namespace

Router::~Router() = default;

bool is_database(const std::string &file) { return Database::looks_like_database(file); }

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

bool Router::read(const std::string &xpath, const MapOptions &options, MapResult *result, std::string *error) {
  const bool state = options.kind == RequestKind::get;
  auto run = [&](const yfw_datatree *data) {
    return (state ? read_state : read_config)(*plugin_, data, xpath, options, result, error);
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

Outcome Router::commit(Tree request, const MapOptions &options, bool dry_run, uint32_t session,
                       std::optional<uint64_t> if_latest) {
  using Kind = Outcome::Kind;
  if (!db_) return outcome_of(Kind::bad_store, "", "commits need a router database (ocni-map datastore init)");
  if (!db_->read_only().empty())
    return outcome_of(Kind::unavailable, "operation-failed", "the database takes no commits: " + db_->read_only());
  std::string err;
  std::unique_ptr<Database::Transaction> t = db_->begin(true, &err);
  if (!t) return outcome_of(Kind::unavailable, "operation-failed", "the database takes no commit now: " + err);
  if (if_latest) {
    // Within the write transaction: no commit can come between this read and the commit's own.
    uint64_t latest = 0;
    if (!db_->latest_change(&latest, &err)) return outcome_of(Kind::unavailable, "operation-failed", err);
    if (latest != *if_latest)
      return outcome_of(Kind::stale, "operation-failed",
                        "the configuration changed after it was read (commit " + std::to_string(latest) + ", read at " +
                            std::to_string(*if_latest) + "): nothing written");
  }
  if (session) {
    LockHolder holder;
    if (!live_holder(*db_, &holder, &err)) return outcome_of(Kind::unavailable, "operation-failed", err);
    if (holder.session && holder.session != session) {
      Outcome o = outcome_of(Kind::locked, "lock-denied",
                             "the running datastore is locked by session " + std::to_string(holder.session));
      o.lock_holder = holder.session;
      return o;
    }
  }
  StoreFrom from(db_.get());

  // A replace deletes what the current configuration holds below the
  // replaced node: read for the instances it names, or whole.
  std::vector<yfw_datatree *> replaced = replaced_nodes(request.get(), options.replace);
  if (!replaced.empty()) {
    std::set<std::string> vrfs;
    bool whole = false;
    for (yfw_datatree *n : replaced) {
      std::string vrf = vrf_of_xpath(data_path(n));
      whole = whole || vrf.empty();
      vrfs.insert(vrf);
    }
    std::vector<EntryRow> rows;
    for (const std::string &vrf : whole ? std::set<std::string>{""} : vrfs)
      if (!rows_for(*db_, vrf, &rows, &err)) return outcome_of(Kind::bad_store, "", err);
    Tree data = parse_rows(rows, &err);
    MapOptions read;
    read.kind = RequestKind::get_config;
    MapResult now;
    if (!data || !read_config(*plugin_, data.get(), "", read, &now, &err) || now.status)
      return outcome_of(Kind::invalid, "invalid-value",
                        "the configuration to replace cannot be read: " + (err.empty() ? now.failed_path : err));
    for (yfw_datatree *n : replaced) expand_replace(n, now.reply.get());
  }

  MapResult mapped = map_request(*plugin_, request.get(), options);
  request.reset();  // the native request alone is applied: the memory goes to the entries
  Outcome o;
  o.trace = mapped.trace;
  if (mapped.status) {
    o.kind = Kind::refused;
    o.tag = "invalid-value";
    o.status = mapped.status;
    o.message = mapped.message;
    o.oc_path = mapped.failed_path;
    return o;
  }

  // The entries the native request touches, before and after it.
  std::vector<EntryRow> rows;
  if (!touched_rows(*db_, mapped.native.get(), &rows, &err)) return outcome_of(Kind::bad_store, "", err);
  Tree before = parse_rows(rows, &err);
  if (!before) return outcome_of(Kind::bad_store, "", err);
  EditError failure;
  Tree after = apply_edit(before.get(), mapped.native.get(), &failure);
  if (!after) {
    o.kind = Kind::failed;
    o.tag = failure.tag;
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
    o.tag = "invalid-value";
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
      return outcome_of(Kind::unavailable, "operation-failed", "not written: " + err);
    wrote = true;
    touched.insert(instance_of(e.list, e.vrf));
    if (old) touched.insert(instance_of(old->list, old->vrf));
  }
  for (const auto &[path, row] : had) {
    if (!db_->remove_entry(path, &err)) return outcome_of(Kind::unavailable, "operation-failed", "not written: " + err);
    wrote = true;
    touched.insert(instance_of(row->list, row->vrf));
  }
  if (!wrote) return o;
  std::vector<std::string> instances(touched.begin(), touched.end());
  if (touched.count("") || touched.size() > kInstancesPerChange) instances = {""};
  if (!db_->record_change(instances, &o.change, &err))
    return outcome_of(Kind::unavailable, "operation-failed", "not written: " + err);
  if (!t->commit(&err)) return outcome_of(Kind::unavailable, "operation-failed", "not committed: " + err);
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
