// The router's configuration in an SQLite database: one row per top-level
// list entry of the native configuration (a VRF, an interface
// configuration) holding the entry as RFC 7951 JSON, and the
// system-database items each entry implies, kept with the entry that owns
// them.  A commit writes the rows of the entries it changes; reads and the
// store's queries go through the indexes.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin/sysdb_standin.hpp"

namespace router {

// One top-level entry as the database holds it.
struct EntryRow {
  std::string path;  // "/vrfs/vrf[vrf-name='red']"
  std::string list;  // its list's schema path, "/vrfs/vrf"
  std::string vrf;   // the VRF it names or belongs to ("" for none)
  std::string data;  // the entry alone, as one JSON object of its list
};

// One system-database item, with the entry whose data implies it.
struct ItemRow {
  std::string path, value, owner;
};

// A prepared statement, finalised with its holder.
struct StmtFree {
  void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFree>;

class Database : public sysdb_standin::Source {
 public:
  // Milliseconds a writer waits for another's lock before it fails, by default.
  static constexpr int kLockTimeoutMs = 10000;
  // existing: a file that may be any program's, its header read first;
  // another: a further connection to a router database this process has
  // open already, touched only through SQLite (closing any descriptor of a
  // file drops every lock the process holds on it, the other connections' too).
  enum class Open { existing, another, create };
  // Why a database did not open: the file is none of ours (another
  // program's, of another layout, damaged), or it cannot be read now
  // (locked, an I/O error, no permission).
  enum class Failure { bad_file, unavailable };
  // The database at file, checked to be one of ours at a layout this
  // program reads; with Open::create a new empty one (the file must not
  // exist).  Nothing, with a message and *why, otherwise: the file is left
  // as it was.  A database whose directory takes no new files is read as
  // it is, and takes no commits.
  static std::unique_ptr<Database> open(const std::string &file, Open how, std::string *error,
                                        int lock_timeout_ms = kLockTimeoutMs, Failure *why = nullptr);
  ~Database() override;
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  // Why the database takes no commits; "" when it takes them.
  const std::string &read_only() const { return read_only_; }

  // Whether file starts as an SQLite database does (it may still be another
  // program's).  Never while this process holds a connection to the file.
  static bool looks_like_database(const std::string &file);

  // A transaction: a read sees one state of the database from its start to
  // its end; a write takes the database's one writer lock (waiting for
  // another writer at most the busy timeout, and no longer once give_up
  // holds, when given) and ends with commit() or, unless committed, rolls back.
  // A read begun within a transaction is part of that one, which it leaves open.
  class Transaction {
   public:
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool commit(std::string *error);

   private:
    friend class Database;
    Transaction(Database *db, bool write) : db_(db), write_(write) {}
    Database *db_;
    bool write_;
    bool open_ = false;
  };
  std::unique_ptr<Transaction> begin(bool write, std::string *error, const std::function<bool()> *give_up = nullptr);
  // Within a write transaction: a point to roll back to (what was written
  // after it undone, the transaction left open), and its end.
  bool savepoint(std::string *error);
  bool rollback_to_savepoint(std::string *error);

  // Entries: those of the lists whose name starts with list ("module:container/"),
  // those naming a VRF, one by path, or all.
  bool entries_of_list(const std::string &list, std::vector<EntryRow> *out, std::string *error);
  bool entries_of_vrf(const std::string &vrf, std::vector<EntryRow> *out, std::string *error);
  bool entry(const std::string &path, EntryRow *out, bool *found, std::string *error);
  bool all_entries(std::vector<EntryRow> *out, std::string *error);
  // The VRFs that entries name or belong to, each once, in order (through the VRF index alone).
  bool vrf_names(std::vector<std::string> *out, std::string *error);
  // An entry written (with its items, in place of those it had) or removed (with its items).
  // fresh: the database holds no such entry yet, so it has no items to replace.
  bool put_entry(const EntryRow &row, const std::vector<ItemRow> &items, bool fresh, std::string *error);
  bool remove_entry(const std::string &path, std::string *error);

  // sysdb_standin::Source: the items, through the path and tail indexes.
  bool get(const std::string &path, std::string *value) override;
  bool first(const std::string &from, bool after, const std::string &prefix, std::string *path,
             std::string *value) override;
  bool each(const std::string &prefix, const std::string &suffix,
            const std::function<void(const std::string &, const std::string &)> &f) override;
  bool count(const std::string &prefix, const std::string &suffix, size_t *n) override;

  // The NETCONF lock of the running configuration: its row (session and
  // process), in a table made when a lock is first taken.  Within a
  // transaction, so that a commit's check of it and a lock taken are one step.
  struct LockRow {
    uint32_t session = 0;
    long pid = 0;
  };
  // The lock of the candidate is a row of its own, kept alike (candidate true).
  bool lock_row(LockRow *out, bool *held, std::string *error, bool candidate = false);
  // The lock given to row, or freed (nullptr).
  bool set_lock_row(const LockRow *row, std::string *error, bool candidate = false);

  // The pending confirmed commit: one row at most, in a table made when the
  // first is started.  Its holder (the session's actor and process), the
  // token that lets another session confirm it ("" none), the wall-clock
  // deadline and the change number its revert restores before.
  struct PendingRow {
    std::string user, front_end, session, peer;
    uint32_t lock_session = 0;
    long pid = 0;  // the holder's process; -1 for none (the commit lasts until its deadline)
    std::string persist;
    int64_t deadline_ms = 0;
    uint64_t first_change = 0;
  };
  bool pending_row(PendingRow *out, bool *held, std::string *error);
  // The row written, or removed (nullptr).
  bool set_pending_row(const PendingRow *row, std::string *error);

  // The candidate: the entries it changes over running, each with its
  // staged image (absent: the candidate removes it) and the running image it
  // was staged from (absent: running had none), in a table made by the first edit.
  struct StagedRow {
    std::string path;
    bool present = false;
    EntryRow image;
    bool base_present = false;
    EntryRow base;
  };
  bool staged_rows(std::vector<StagedRow> *out, std::string *error);
  // A staged entry written, or dropped (present and base alike gone: nullptr with its path).
  bool put_staged(const StagedRow &row, std::string *error);
  bool drop_staged(const std::string &path, std::string *error);
  bool clear_staged(std::string *error);
  // The OpenConfig nodes the candidate's edits changed, as the journal keeps a request's, in order, each once.
  bool staged_paths(std::vector<std::string> *out, std::string *error);
  bool add_staged_paths(const std::vector<std::string> &paths, std::string *error);

  // The change feed: each commit that writes records, in its own
  // transaction, the next number and the OpenConfig instances it may change
  // ("" for every one), in a table made by the first such commit.  A
  // commit drops the rows of all but the last kChangesKept commits.
  static constexpr uint64_t kChangesKept = 1000;
  bool record_change(const std::vector<std::string> &instances, uint64_t *seq, std::string *error);
  // The number of the last commit recorded; 0 before the first.
  bool latest_change(uint64_t *seq, std::string *error);
  // Within a transaction: the number of the first commit still recorded
  // (0 for none), and each (number, instance) recorded after the given one.
  bool changes_after(uint64_t after, uint64_t *oldest, std::vector<std::pair<uint64_t, std::string>> *out,
                     std::string *error);

  // The journal (database_journal.cpp): a row per commit that writes, and
  // the before-image of each entry it wrote or removed, in tables made by
  // the first such commit; and the settings of the database, in a table
  // made by the first one set.
  struct JournalRow {
    uint64_t seq = 0;
    int64_t time_ms = 0;
    std::string user, front_end, session, peer, kind;
    uint64_t undoes = 0;
    std::string paths;  // encoded: see journal.cpp
    uint64_t paths_left_off = 0, change_count = 0;
    std::string changes;  // encoded; "" when read for the history
  };
  struct ImageRow {
    uint64_t seq = 0;
    EntryRow row;  // row.data "" with existed false: the commit made the entry
    bool existed = false;
  };
  // The row and its images written; the rows of the commits numbered up to through dropped.
  bool put_journal(const JournalRow &row, const std::vector<ImageRow> &images, std::string *error);
  bool prune_journal(uint64_t through, std::string *error);
  // The journal's rows numbered from on, oldest first, without their changes (and their paths unless
  // paths); one row whole, and its images.
  bool journal_rows(uint64_t from, bool paths, std::vector<JournalRow> *out, std::string *error);
  bool journal_row(uint64_t seq, JournalRow *out, bool *found, std::string *error);
  bool journal_images(uint64_t seq, std::vector<ImageRow> *out, std::string *error);
  // Of every entry with an image in a commit numbered from or later, the image of the earliest such commit.
  bool earliest_images(uint64_t from, std::vector<ImageRow> *out, std::string *error);
  // The numbers of the first and last commits the journal keeps (0 and 0 for none), and how many from from on.
  bool journal_span(uint64_t from, uint64_t *oldest, uint64_t *latest, uint64_t *count, std::string *error);
  // A setting's value (*found false when never set), and a value set.
  bool setting(const std::string &name, std::string *value, bool *found, std::string *error);
  bool set_setting(const std::string &name, const std::string &value, std::string *error);
  // The access-control rules: one row, the document (RFC 7951 JSON) and the
  // change number of the commit that set it, in a table made when first set.
  // *found false when never set; the version alone is one indexed read.
  bool nacm_version(uint64_t *version, bool *found, std::string *error);
  bool nacm_row(std::string *document, uint64_t *version, bool *found, std::string *error);
  bool set_nacm_row(const std::string &document, uint64_t version, std::string *error);

 private:
  explicit Database(sqlite3 *db) : db_(db) {}
  // SQLite's busy handler while a write transaction that may be given up waits for another writer.
  static int wait_for_writer(void *self, int count);
  bool exec(const char *sql, std::string *error);
  sqlite3_stmt *statement(int which, const char *sql, std::string *error);
  std::string message(const char *what) const;
  bool rows(sqlite3_stmt *s, std::vector<EntryRow> *out, std::string *error);
  // Whether the change feed's table is there (once it is, it stays).
  bool has_change_table(std::string *error);
  // Whether the journal's tables are there; made when make holds.
  bool has_journal_tables(bool make, std::string *error);
  sqlite3_stmt *prepared(std::vector<Stmt> &set, size_t which, const char *sql, std::string *error);
  // The count of items by tail, and the triggers that keep it, made in a
  // database made before them when it can take a write now.
  void add_tail_counts();
  // The items added and taken away by tail since the counts were last
  // written: written once per tail before a count is read and at the
  // transaction's end, not once per item.
  void count_tail(const std::string &tail, int64_t delta);
  // At a write transaction's start: whether the database keeps the counts,
  // the triggers of a database made before dropped.
  bool settle_tail_counts(std::string *error);
  bool write_tail_counts(std::string *error);
  // Steps an item delete that returns each item's tail, counting them.
  bool drop_items(sqlite3_stmt *drop);

  sqlite3 *db_ = nullptr;
  int lock_timeout_ms_ = kLockTimeoutMs;
  std::string read_only_;
  std::vector<Stmt> statements_;
  bool change_table_ = false;
  bool journal_tables_ = false;
  bool nacm_table_ = false;  // once there, it stays
  std::vector<Stmt> journal_statements_;
  bool tail_counts_ = false;                                        // the database keeps the count of items by tail
  std::map<std::string, int64_t> tail_deltas_, saved_tail_deltas_;  // now, and at the savepoint
  // The give-up check of a write transaction waiting for another writer, and when its wait began.
  const std::function<bool()> *give_up_ = nullptr;
  std::chrono::steady_clock::time_point wait_start_;
};

}  // namespace router
