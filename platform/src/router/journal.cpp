// The journal of commits: what each commit records, the history and one
// commit read back, and the restore of the entries as they were before a
// commit.
#include "journal.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include "router/commit.hpp"
#include "router/datastore.hpp"
#include "rows.hpp"
#include "standin/yfw_standin.hpp"

using namespace yfw_standin;

namespace router {

namespace {

// The name under which the setting is stored, shared by keep_of and set_journal_keep. Under
// another name a value already stored would no longer be found, and the default would apply.
constexpr const char *kKeepSetting = "journal-keep";

// Lists kept as one text: each item on a line of its own, each field of an
// item after a tab, with backslash, newline and tab escaped.
std::string escaped(const std::string &s) {
  // Leaves no raw tab or newline in a field, so the separators of the stored text stay unambiguous
  // whatever a path or value contains.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The items of a text, each as its fields.
std::vector<std::vector<std::string>> unescaped(const std::string &text) {
  // The text a, tab, b, newline, c gives the items {a, b} and {c}. An empty text has no items, and
  // any other gives each item at least one field, perhaps an empty one, which is why callers can
  // read f[0] unchecked.
  std::vector<std::vector<std::string>> items;
  if (text.empty()) return items;
  items.emplace_back(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      items.emplace_back(1);
    } else if (c == '\t') {
      items.back().emplace_back();
    } else if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      // Undoes escaped(): n and t become newline and tab, and another character stands for itself,
      // which covers the doubled backslash. A lone backslash at the end of the text falls through
      // to the last branch and is kept.
      items.back().back() += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    } else {
      items.back().back() += c;
    }
  }
  return items;
}

std::string paths_text(const std::vector<std::string> &paths) {
  std::string out;
  for (const std::string &p : paths) {
    if (!out.empty()) out += '\n';
    out += escaped(p);
  }
  return out;
}

// These words are stored in the journal. Renaming one would make rows already written read back as
// "changed", the fallback in changes_of.
struct ChangeWord {
  Change::Kind kind;
  const char *word;
};
constexpr ChangeWord kChangeWords[] = {
    {Change::Kind::added, "added"}, {Change::Kind::changed, "changed"}, {Change::Kind::removed, "removed"}};

// One line per change with four fields: the word, the path, the value before and the value after.
// changes_of relies on this order.
std::string changes_text(const std::vector<Change> &changes) {
  std::string out;
  for (const Change &c : changes) {
    if (!out.empty()) out += '\n';
    for (const ChangeWord &w : kChangeWords)
      if (w.kind == c.kind) out += w.word;
    out += '\t' + escaped(c.path) + '\t' + escaped(c.before) + '\t' + escaped(c.after);
  }
  return out;
}

std::vector<Change> changes_of(const std::string &text) {
  std::vector<Change> out;
  for (std::vector<std::string> &f : unescaped(text)) {
    // Makes the four indexes below valid even for a shorter item; the missing fields become empty.
    f.resize(4);
    Change c{Change::Kind::changed, std::move(f[1]), std::move(f[2]), std::move(f[3])};
    for (const ChangeWord &w : kChangeWords)
      if (f[0] == w.word) c.kind = w.kind;
    out.push_back(std::move(c));
  }
  return out;
}

// Takes the row apart by moving its texts. Rows from journal_rows carry no changes text, and no
// paths unless asked for, so those lists come out empty while change_count and paths_left_off
// still give the numbers.
JournalEntry entry_of(Database::JournalRow &&row) {
  JournalEntry e;
  e.number = row.seq;
  e.time_ms = row.time_ms;
  e.actor.user = std::move(row.user);
  e.actor.front_end = std::move(row.front_end);
  e.actor.session = std::move(row.session);
  e.actor.peer = std::move(row.peer);
  e.kind = std::move(row.kind);
  e.undoes = row.undoes;
  for (std::vector<std::string> &f : unescaped(row.paths)) e.oc_paths.push_back(std::move(f[0]));
  e.paths_left_off = row.paths_left_off;
  e.change_count = row.change_count;
  e.changes = changes_of(row.changes);
  return e;
}

// op is used as the index, so the words must stay in the order of the operation numbers. A number
// past the end reads as "merge".
const char *operation_word(uint32_t op) {
  static constexpr const char *kWords[] = {"merge", "replace", "create", "delete", "remove"};
  return op < sizeof kWords / sizeof kWords[0] ? kWords[op] : "merge";
}

// A stored value that is not a number parses as 0 and, like one out of range, gives way to the
// default. *keep is therefore at least 1 on success, and the pruning never drops the commit just
// written.
bool keep_of(Database &db, uint64_t *keep, std::string *error) {
  std::string value;
  bool found = false;
  *keep = kJournalKeep;
  if (!db.setting(kKeepSetting, &value, &found, error)) return false;
  if (found) *keep = std::strtoull(value.c_str(), nullptr, 10);
  if (*keep < 1 || *keep > kJournalKeepMax) *keep = kJournalKeep;
  return true;
}

// Wall-clock time, which can jump back when the clock is set. The order of commits comes from
// their numbers, not from this.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Outcome refusal(Outcome::Kind kind, Fault fault, const std::string &message) {
  Outcome o;
  o.kind = kind;
  o.fault = fault;
  o.message = message;
  return o;
}

}  // namespace

// Lists what a request asks for as "operation path" texts, each once and in document order. At
// most kJournalPaths are returned; further ones are counted in *left_off. A null request gives an
// empty list.
std::vector<std::string> changed_paths(const yfw_datatree *request, size_t *left_off) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  *left_off = 0;
  auto add = [&](const char *op, const yfw_datatree *n) {
    std::string p = std::string(op) + " " + data_path(n);
    // Comes before the limit, so a repeat of a listed path is not counted as left off.
    if (seen.count(p)) return;
    if (out.size() >= kJournalPaths) {
      ++*left_off;
      return;
    }
    seen.insert(p);
    out.push_back(std::move(p));
  };
  std::vector<const yfw_datatree *> todo;
  // An explicit stack in place of recursion. Children go on it last to first, here and below, so
  // that they come off in document order.
  for (uint32_t i = request ? request->child_count : 0; i-- > 0;) todo.push_back(request->children[i]);
  while (!todo.empty()) {
    const yfw_datatree *n = todo.back();
    todo.pop_back();
    // An operation other than merge stands for the whole subtree, so the node is listed and
    // nothing below it is looked at.
    if ((n->flags & YFW_DT_OP_SET) && n->operation != YFW_OP_MERGE) {
      add(operation_word(n->operation), n);
      continue;
    }
    size_t below = 0;
    // Keys only name the entry. A list entry with nothing but keys is thus itself the change and
    // is listed as a merge, just like a leaf; otherwise the walk goes down to what is below.
    for (uint32_t i = 0; i < n->child_count; ++i) below += !is_list_key(n->children[i]);
    if (below == 0) {
      add("merge", n);
      continue;
    }
    for (uint32_t i = n->child_count; i-- > 0;)
      if (!is_list_key(n->children[i])) todo.push_back(n->children[i]);
  }
  return out;
}

// Writes the commit's row, then its images, then prunes. It has no transaction of its own: the
// caller must run it in the one that writes the entries, so that a commit and its journal stand or
// fall together.
bool journal_commit(Database &db, const JournalWrite &what, const std::vector<EntryRow> &before,
                    const std::vector<EntryText> &after, std::string *error) {
  // Each entry written or removed, as the database held it: the comparison write_entries makes.
  std::map<std::string, const EntryRow *> had;
  for (const EntryRow &r : before) had[r.path] = &r;
  std::vector<Database::ImageRow> images;
  // With A and B before, and a changed A and a new C after, the images are the old A, C as not
  // there, and the old B. An entry that is the same in data, vrf and list gets no image.
  for (const EntryText &e : after) {
    auto it = had.find(e.path);
    if (it == had.end()) {
      images.push_back({what.number, {e.path, e.list, e.vrf, ""}, false});
      continue;
    }
    const EntryRow &old = *it->second;
    if (old.data != e.data || old.vrf != e.vrf || old.list != e.list) images.push_back({what.number, old, true});
    // Taking out each entry that is still there, changed or not, leaves in had just the removed
    // ones for the loop below.
    had.erase(it);
  }
  for (const auto &[path, row] : had) images.push_back({what.number, *row, true});

  Database::JournalRow row;
  row.seq = what.number;
  row.time_ms = now_ms();
  const Actor none;
  const Actor &a = what.actor ? *what.actor : none;
  row.user = a.user;
  row.front_end = a.front_end;
  row.session = a.session;
  row.peer = a.peer;
  row.kind = what.kind;
  row.undoes = what.undoes;
  row.paths = paths_text(what.paths);
  row.paths_left_off = what.paths_left_off;
  row.change_count = what.changes ? what.changes->size() : 0;
  if (what.changes) row.changes = changes_text(*what.changes);
  uint64_t keep = 0;
  // With a keep of 100, commit 120 prunes through 20 and leaves 21 to 120. The comparison guards
  // the unsigned subtraction, which would wrap for the first commits and delete everything.
  return keep_of(db, &keep, error) && db.put_journal(row, images, error) &&
         (what.number <= keep || db.prune_journal(what.number - keep, error));
}

// Puts the entries touched from commit n on back to their state before n, and records that as a
// new commit; the history is not rewritten. It neither begins nor commits a transaction: the
// caller must hold one for writing and commit it only on success, as a failure after write_entries
// leaves rows changed.
Outcome restore_before(Database &db, uint64_t n, const Actor &actor, const std::string &kind, const WriteJudge &judge) {
  using Kind = Outcome::Kind;
  std::string err;
  auto failed = [&] { return refusal(Kind::unavailable, Fault::failed, "not written: " + err); };
  uint64_t latest = 0, oldest = 0, last = 0, count = 0;
  if (!db.latest_change(&latest, &err) || !db.journal_span(n, &oldest, &last, &count, &err)) return failed();
  const std::string which = "commit " + std::to_string(n);
  if (n == 0 || n > latest)
    return refusal(Kind::invalid, Fault::missing,
                   which + " has not been made: " +
                       (latest ? "the last commit is " + std::to_string(latest) : "no commit has been made yet"));
  if (oldest == 0 || n < oldest)
    return refusal(Kind::invalid, Fault::missing,
                   which + " is no longer kept: " +
                       (oldest ? "the journal keeps commits " + std::to_string(oldest) + " to " + std::to_string(last)
                               : "the journal keeps no commit"));
  // The images are enough only if no commit from n on is missing. With n 5 and latest 9 there must
  // be 5 rows. The checks above have made sure that n is not past latest, so the subtraction
  // cannot wrap.
  if (count != latest - n + 1)
    return refusal(Kind::invalid, Fault::missing,
                   "the journal misses commits from " + std::to_string(n) + " to " + std::to_string(latest) +
                       " (made by a program that keeps no journal): nothing restored");

  // Every entry touched from n on, as the earliest of those commits found it, and as it is now.
  std::vector<Database::ImageRow> images;
  if (!db.earliest_images(n, &images, &err)) return failed();
  std::vector<EntryRow> now, want;
  // now is the old side of the write and want the new one. An entry made since n is just in now
  // and gets removed; one deleted since n is just in want and comes back; one in both is compared.
  for (const Database::ImageRow &i : images) {
    EntryRow row;
    bool found = false;
    if (!db.entry(i.row.path, &row, &found, &err)) return failed();
    if (found) now.push_back(std::move(row));
    if (i.existed) want.push_back(i.row);
  }
  Tree current = parse_rows(now, &err);
  if (!current) return refusal(Kind::bad_store, Fault::none, err);
  Tree restored = parse_rows(want, &err);
  std::vector<EntryText> texts;
  std::map<std::string, std::map<std::string, std::string>> items;
  if (!restored || !entry_texts(restored.get(), &texts, &err) || !derive_entries(restored.get(), &items, &err))
    return refusal(Kind::invalid, Fault::invalid,
                   "the configuration before " + which + " does not fit the native modules: " + err);
  // Loading adds the empty containers of the model, which neither side shows.
  EditError failure;
  Tree from = apply_edit(current.get(), nullptr, &failure), to = apply_edit(restored.get(), nullptr, &failure);
  Outcome o;
  o.kind = Kind::committed;
  // These changes serve the outcome and the journal. The write itself works from texts and items,
  // so the trees can be released before it.
  if (from && to) o.changes = changes_between(from.get(), to.get());
  from.reset();
  to.reset();
  current.reset();
  restored.reset();

  std::vector<std::string> instances;
  // The judge, if there is one, sees exactly the rows, texts and items that would be written. It
  // must come before write_entries, so that a refusal leaves the database unchanged.
  if (Outcome refused; judge && !judge(now, texts, items, &refused)) return refused;
  if (!write_entries(db, now, texts, items, &instances, &err)) return failed();
  if (instances.empty()) return o;  // as it was already: nothing written, nothing journaled

  // The OpenConfig nodes of the commits undone, restored.
  std::vector<Database::JournalRow> rows;
  // Read before this restore is journaled: its own row has a number above n and would otherwise be
  // among the commits undone.
  if (!db.journal_rows(n, true, &rows, &err)) return failed();
  JournalWrite what;
  what.actor = &actor;
  what.kind = kind;
  what.undoes = n;
  what.changes = &o.changes;
  std::set<std::string> seen;
  for (Database::JournalRow &r : rows) {
    for (std::vector<std::string> &f : unescaped(r.paths)) {
      // A stored path starts with its operation, which holds no space, so "delete /a/b" becomes
      // "restore /a/b". Dropping the operation also makes paths equal that were, say, merged in
      // one commit and deleted in a later one; seen then keeps one of them.
      const size_t space = f[0].find(' ');
      std::string p = "restore " + (space == std::string::npos ? f[0] : f[0].substr(space + 1));
      if (!seen.insert(p).second) continue;
      if (what.paths.size() < kJournalPaths)
        what.paths.push_back(std::move(p));
      else
        ++what.paths_left_off;
    }
    // The commits do not say which paths they left off, so their counts are simply added, and a
    // path that several of them left off counts more than once.
    what.paths_left_off += r.paths_left_off;
  }
  // The new commit gets its number here, which the journal row must carry as well. Since now and
  // texts are journaled as before and after, a restore can itself be undone like any other commit.
  if (!db.record_change(instances, &o.change, &err)) return failed();
  what.number = o.change;
  if (!journal_commit(db, what, now, texts, &err)) return failed();
  return o;
}

// Lists the commits kept, oldest first, with actor, kind and counts but without paths or changes;
// journal_entry gives those for one commit. A router without a database has an empty history,
// which is no error.
bool Router::history(std::vector<JournalEntry> *out, std::string *error) {
  out->clear();
  if (!db_) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  std::vector<Database::JournalRow> rows;
  if (!t || !db_->journal_rows(0, false, &rows, error)) return false;
  for (Database::JournalRow &r : rows) out->push_back(entry_of(std::move(r)));
  return true;
}

// Reads the row and its images in one transaction, so that a commit pruned in between cannot come
// back without its images. A number not in the journal gives true with *found false and an empty
// entry.
bool Router::journal_entry(uint64_t number, JournalEntry *out, bool *found, std::string *error) {
  *out = {};
  *found = false;
  if (!db_) return true;
  std::unique_ptr<Database::Transaction> t = db_->begin(false, error);
  Database::JournalRow row;
  std::vector<Database::ImageRow> images;
  if (!t || !db_->journal_row(number, &row, found, error)) return false;
  if (!*found) return true;
  if (!db_->journal_images(number, &images, error)) return false;
  *out = entry_of(std::move(row));
  for (Database::ImageRow &i : images)
    out->before.push_back(
        {std::move(i.row.path), std::move(i.row.list), std::move(i.row.vrf), std::move(i.row.data), i.existed});
  return true;
}

// *n holds the default even when the call fails, so the return value alone tells whether the
// database was read.
bool journal_keep(const std::string &file, uint64_t *n, std::string *error) {
  *n = kJournalKeep;
  std::unique_ptr<Database> db = Database::open(file, Database::Open::existing, error);
  std::unique_ptr<Database::Transaction> t = db ? db->begin(false, error) : nullptr;
  return t && keep_of(*db, n, error);
}

// The range is checked before the database is opened. keep_of would ignore a value outside it, so
// storing one would silently bring back the default.
bool set_journal_keep(const std::string &file, uint64_t n, std::string *error) {
  if (n < 1 || n > kJournalKeepMax) {
    *error = "the journal keeps from 1 to " + std::to_string(kJournalKeepMax) + " commits, not " + std::to_string(n);
    return false;
  }
  std::unique_ptr<Database> db = Database::open(file, Database::Open::existing, error);
  if (!db) return false;
  if (!db->read_only().empty()) {
    *error = "the database takes no setting: " + db->read_only();
    return false;
  }
  // The setting and the pruning share this transaction, and the commit comes last in the chain, so
  // a failure on the way returns without committing either. With latest 250 and n 100, commits
  // through 150 are removed; with latest at or below n there is nothing to drop, and the
  // subtraction would wrap.
  std::unique_ptr<Database::Transaction> t = db->begin(true, error);
  uint64_t latest = 0;
  // Pruned at once: the history shows what the setting keeps.
  return t && db->set_setting(kKeepSetting, std::to_string(n), error) && db->latest_change(&latest, error) &&
         (latest <= n || db->prune_journal(latest - n, error)) && t->commit(error);
}

}  // namespace router
