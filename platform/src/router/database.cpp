// The router's configuration database: its layout, its checks on open, and
// every statement the router runs on it.
#include "database.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "sql.hpp"

namespace router {

namespace {

// What tells our databases from other programs' SQLite files ("OCNI"), and
// the layout this program reads and writes.
constexpr int kApplicationId = 0x4f434e49;
// is_ours() accepts this number alone, so raising it turns away every database made with the
// present one. The tables made on first use (locks, pending commit, candidate, change feed) and
// tail_count are added without touching it.
constexpr int kLayoutVersion = 1;

// item.owner holds an entry's id with no foreign key behind it, so SQLite removes no items by
// itself: remove_entry() and put_entry() do that. The UNIQUE paths are what ON CONFLICT (path) and
// INSERT OR IGNORE in put_entry() work against.
const char *const kLayout = R"(
  CREATE TABLE entry (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,  -- the entry's instance path
    list TEXT NOT NULL,         -- its list: "module:container/list"
    vrf TEXT,                   -- the VRF it names or belongs to
    data TEXT NOT NULL          -- the entry as one RFC 7951 JSON object of its list
  );
  CREATE INDEX entry_by_list ON entry(list);
  CREATE INDEX entry_by_vrf ON entry(vrf) WHERE vrf IS NOT NULL;
  CREATE TABLE item (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,  -- the system-database item's absolute path
    value TEXT NOT NULL,
    owner INTEGER NOT NULL,     -- the entry whose data implies it
    tail TEXT NOT NULL          -- the path's last two components, for patterns that end in a text
  );
  CREATE INDEX item_by_owner ON item(owner);
  CREATE INDEX item_by_tail ON item(tail, path, value);  -- a pattern's items, read from the index alone
)";

// The items of each tail counted, so that a count of a pattern's items costs
// what it reads: every writer's transaction keeps it, the writes of items
// counted by tail and written once per tail.  A database made before it
// gains it when opened for writing.
const char *const kTailCounts = R"(
  CREATE TABLE tail_count (tail TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID;
  INSERT INTO tail_count SELECT tail, count(*) FROM item GROUP BY tail;
)";

// Triggers that kept the counts in databases made before: a trigger per item
// written made each write a statement of many rows, journalled on its own.
const char *const kTailTriggers = "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'item'";
// IF EXISTS lets the same text run on a database that holds only some of the triggers, or none.
const char *const kDropTailTriggers = R"(
  DROP TRIGGER IF EXISTS tail_count_add;
  DROP TRIGGER IF EXISTS tail_count_drop;
  DROP TRIGGER IF EXISTS tail_count_move;
)";

// Statements by number, prepared once.
enum {
  // Each value is a slot in statements_, and a slot keeps the first SQL text prepared into it. Two
  // different texts under one number would run the first of them for both callers, which is why
  // first() and count() have two numbers each.
  kGet,
  kFirstFrom,
  kFirstAfter,
  kEach,
  kEachEnding,
  kEntriesOfList,
  kEntriesOfVrf,
  kEntry,
  kAllEntries,
  kVrfNames,
  kPutEntry,
  kDropItems,
  kPutItem,
  kDropEntry,
  kDropEntryItems,
  kCountEnding,
  kCountEndingKept,
  kInsertItem,
  kUpdateItem,
  kAddTailCount,
  kLatestChange,
  kOldestChange,
  kChangesAfter,
  kPutChange,
  kPruneChanges,
  // Must stay last: open() sizes statements_ by it.
  kStatements
};

// Every text that starts with prefix sorts before this one: paths are UTF-8,
// which never holds the byte 0xff.
std::string upper_bound_of(const std::string &prefix) { return prefix + "\xff"; }

// The last two components of a path ("rsi/vrf"): what an index finds the
// items ending in a text by.
std::string tail_of(const std::string &path) {
  // "/a/b/c" has its last slash at 4 and the one before at 2, which gives "b/c". "/a" and "a/b"
  // have no second slash and come back whole. The test for last == 0 keeps last - 1 from wrapping
  // round to npos, which would search from the end and find the same slash again.
  size_t last = path.rfind('/');
  size_t before = last == std::string::npos || last == 0 ? std::string::npos : path.rfind('/', last - 1);
  return before == std::string::npos ? path : path.substr(before + 1);
}

// How an end of paths is found: by the tail index when it holds a whole
// tail (two slashes or more), and then alone when it is exactly "/" and a
// tail; otherwise by the range and a test of each path.
enum class EndBy { range, tail, exact_tail };
// "/rsi/vrf" is exact_tail: two slashes, the first in front. "x/rsi/vrf" is tail: its index key is
// "rsi/vrf", but the x may be the end of a longer component, so the paths found still need a test.
// "/vrf" and "i/vrf" are range, as neither holds two whole components to look up.
EndBy end_by(const std::string &suffix) {
  const size_t slashes = static_cast<size_t>(std::count(suffix.begin(), suffix.end(), '/'));
  if (slashes < 2) return EndBy::range;
  // Two slashes mean that suffix is not empty, so suffix[0] is there to read.
  return slashes == 2 && suffix[0] == '/' ? EndBy::exact_tail : EndBy::tail;
}

// The sizes are compared first because the subtraction is unsigned and would wrap for an end
// longer than s.
bool ends_with(const std::string &s, const std::string &end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

int pragma_int(sqlite3 *db, const char *pragma, bool *ok) {
  sqlite3_stmt *raw = nullptr;
  *ok = sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr) == SQLITE_OK;
  Stmt s(raw);
  if (!*ok) return 0;
  int r = sqlite3_step(s.get());
  *ok = r == SQLITE_ROW;
  return *ok ? sqlite3_column_int(s.get(), 0) : 0;
}

// An SQLite connection, closed with its holder.
struct CloseConnection {
  // sqlite3_close refuses while prepared statements remain on the connection, so they have to be
  // gone before the holder is.
  void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// SQLite's text for the connection's last error, with what it leaves out:
// the system's reason for an I/O failure, and who holds a lock.
std::string error_text(sqlite3 *db, int lock_timeout_ms) {
  // Reads the error state of the connection, which the next SQLite call on it may replace: call
  // this straight after the call that failed, before any clean-up.
  std::string m = sqlite3_errmsg(db);
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, that is 3 *
  // 256 + 10, and 778 & 0xff is 10, SQLITE_IOERR.
  const int extended = sqlite3_extended_errcode(db), code = extended & 0xff;
  // The system's own reason is preferred. The remark about a full disk is only for a failed write,
  // truncate or sync that left no system error number.
  if ((code == SQLITE_IOERR || code == SQLITE_CANTOPEN) && sqlite3_system_errno(db) != 0)
    m += std::string(" (") + std::strerror(sqlite3_system_errno(db)) + ")";
  else if (extended == SQLITE_IOERR_WRITE || extended == SQLITE_IOERR_TRUNCATE || extended == SQLITE_IOERR_FSYNC)
    m += " (a write to the disk failed: is it full?)";
  if (code == SQLITE_BUSY)
    m += " (by another process, for longer than the lock timeout of " + std::to_string(lock_timeout_ms) + " ms)";
  return m;
}

// Errors of a database that may well be ours but cannot be read now, as
// against a file that is none of ours.
bool transient(int code) {
  // Takes plain and extended codes alike, through the mask. What is not listed, such as
  // SQLITE_NOTADB or SQLITE_CORRUPT, is taken as a verdict on the file itself, and is_ours() then
  // leaves *why as its caller set it.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_FULL:
    case SQLITE_NOMEM:
      return true;
    default:
      return false;
  }
}

// Whether a new file can be made beside file: a reader of a database in WAL
// mode makes its -wal and -shm files when they are not there.
bool directory_takes_files(const std::string &file) {
  // "r.db" gives ".", "/r.db" gives "/" and "/var/r.db" gives "/var". Making a file needs both
  // write and search permission on the directory, hence the two flags together.
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  return access(dir.c_str(), W_OK | X_OK) == 0;
}

// The URI of a file read as it is, without the -wal and -shm files.
std::string immutable_uri(const std::string &file) {
  std::string u = file[0] == '/' ? "file://" : "file:";
  for (unsigned char c : file) {
    // c is an unsigned char because std::isalnum is undefined for negative values, which the bytes
    // of a UTF-8 name would be in a signed char.
    if (std::isalnum(c) || std::string_view("/._-~").find(static_cast<char>(c)) != std::string_view::npos) {
      u += static_cast<char>(c);
    } else {
      // Room for '%', two hexadecimal digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      u += hex;
    }
  }
  // immutable=1 makes SQLite skip locking and the check for changes, and ignore a -wal file. It
  // gives the right content only while nobody writes the file, so open() uses it just where no
  // -wal file exists and none can be made.
  return u + "?immutable=1";
}

// Whether the connection's file is one of our databases at the layout this
// program reads.  Nothing is written: another program's file stays as it was.
bool is_ours(sqlite3 *db, const std::string &file, int lock_timeout_ms, std::string *error, Database::Failure *why) {
  // Tells a passing trouble from a wrong file. Only the first sets *why, so the caller must have
  // put its default there before calling is_ours().
  auto failed = [&](const char *what) {
    if (transient(sqlite3_errcode(db))) {
      *why = Database::Failure::unavailable;
      *error = "cannot read " + file + " now: " + error_text(db, lock_timeout_ms);
    } else {
      *error = file + " " + what + ": " + error_text(db, lock_timeout_ms);
    }
    return false;
  };
  bool ok = false;
  // The first read of the file, so something that is not a database, or is locked, fails here. A
  // database whose program set no application id answers 0 and is refused as another program's.
  int id = pragma_int(db, "PRAGMA application_id", &ok);
  if (!ok) return failed("is not a router database");
  if (id != kApplicationId) {
    *error = file + " is an SQLite database of another program";
    return false;
  }
  int version = pragma_int(db, "PRAGMA user_version", &ok);
  if (!ok) return failed("is not a router database");
  if (version != kLayoutVersion) {
    *error = file + " has layout version " + std::to_string(version) + "; this program reads version " +
             std::to_string(kLayoutVersion);
    return false;
  }
  // A truncated or damaged file fails here, not in the middle of a commit.
  int count = pragma_int(db, "SELECT count(*) FROM sqlite_schema WHERE name IN ('entry', 'item')", &ok);
  if (!ok) return failed("is not a whole router database");
  // Here the schema was readable but lacks one table or both. There is no SQLite error to quote,
  // unlike in the case before.
  if (count != 2) {
    *error = file + " is not a whole router database";
    return false;
  }
  return true;
}

}  // namespace

// A cheap look at the first 16 bytes, without SQLite. An empty or shorter file is not a database
// by this test, and neither is one that cannot be opened.
bool Database::looks_like_database(const std::string &file) {
  // O_NONBLOCK keeps the open from hanging when the name is a FIFO that nobody writes to.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char header[16] = {};
  ssize_t n = ::read(fd, header, sizeof header);
  ::close(fd);
  // The magic text has 15 characters, and the sixteenth byte compared is the zero that ends it, in
  // the file as in the literal.
  return n == static_cast<ssize_t>(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
}

// A new file is made first and then given its layout. A file that is there is checked on a
// read-only connection, and opened for writing only after it passed; the check's connection is
// closed by then, or becomes the result itself when the directory takes no new files. On failure
// the result is nullptr with *error filled. *why starts as bad_file and is changed where the
// trouble may pass; a caller that does not care may pass null for it.
std::unique_ptr<Database> Database::open(const std::string &file, Open how, std::string *error, int lock_timeout_ms,
                                         Failure *why) {
  Failure unused;
  if (!why) why = &unused;
  *why = Failure::bad_file;
  if (how == Open::create) {
    // Made here, owner-only, and never over a file that is there already.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      *error = "cannot create " + file + ": " + std::strerror(errno);
      return nullptr;
    }
    ::close(fd);
  } else if (how == Open::existing && !looks_like_database(file)) {
    *error = file + " is not a router database";
    return nullptr;
  } else {
    // Checked on a connection that cannot write.  In a directory that takes
    // no new files, and with no -wal file that could hold commits the file
    // does not, the file is the whole database: it is read as it is.
    const bool as_is = !directory_takes_files(file) && access((file + "-wal").c_str(), F_OK) != 0;
    // The temporary string from immutable_uri() lives until the end of the whole statement, so its
    // c_str() is valid throughout the call.
    sqlite3 *raw = nullptr;
    int r = sqlite3_open_v2(as_is ? immutable_uri(file).c_str() : file.c_str(), &raw,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (as_is ? SQLITE_OPEN_URI : 0), nullptr);
    // Takes the handle before r is looked at, because sqlite3_open_v2 usually returns one even
    // when it fails, and that one has to be closed too.
    Connection check(raw);
    // raw is null when SQLite could not even allocate the connection. The message then comes from
    // the code alone, as there is no connection to ask.
    if (r != SQLITE_OK) {
      *why = Failure::unavailable;
      *error = "cannot open " + file + ": " + (raw ? error_text(raw, lock_timeout_ms) : sqlite3_errstr(r));
      return nullptr;
    }
    // From here on a result may carry detail above its low byte, so a test for one kind of error
    // must mask it, as transient() does. SQLITE_OK, SQLITE_ROW and SQLITE_DONE compare as before.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, lock_timeout_ms);
    if (!is_ours(raw, file, lock_timeout_ms, error, why)) return nullptr;
    // The connection that passed the check is handed over: release() gives up its ownership and
    // ~Database closes it. A second one would fare no better, as WAL mode needs files that this
    // directory does not take.
    if (as_is) {
      std::unique_ptr<Database> db(new Database(check.release()));
      db->lock_timeout_ms_ = lock_timeout_ms;
      db->statements_.resize(kStatements);
      db->read_only_ = file + " is in a directory that takes no new files, and a commit makes " + file + "-wal";
      // With read_only_ set this only finds out whether the counts are there, and writes nothing.
      db->add_tail_counts();
      return db;
    }
  }
  sqlite3 *raw = nullptr;
  // There is no SQLITE_OPEN_CREATE: by now the file must exist. The empty file made above counts
  // as an empty database, while a file deleted since its check gives an error and not a fresh,
  // empty configuration.
  int r = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The Database owns the handle before r is tested, so the early returns below close it.
  std::unique_ptr<Database> db(new Database(raw));
  db->lock_timeout_ms_ = lock_timeout_ms;
  if (r != SQLITE_OK) {
    *why = Failure::unavailable;
    *error = "cannot open " + file + ": " + (raw ? error_text(raw, lock_timeout_ms) : sqlite3_errstr(r));
    // Removes only what this call made: O_EXCL above failed for any file that was there before.
    if (how == Open::create) unlink(file.c_str());
    return nullptr;
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, lock_timeout_ms);
  db->statements_.resize(kStatements);
  if (how == Open::create) {
    // The journal mode stands before BEGIN because SQLite cannot switch to WAL inside a
    // transaction. The tables, their indexes and the empty tail counts are then committed
    // together.
    std::string layout = std::string("PRAGMA journal_mode = WAL; PRAGMA application_id = ") +
                         std::to_string(kApplicationId) + "; PRAGMA user_version = " + std::to_string(kLayoutVersion) +
                         "; BEGIN;" + kLayout + kTailCounts + "COMMIT;";
    if (!db->exec(layout.c_str(), error)) {
      *error = "cannot create " + file + ": " + *error;
      // The connection is closed before its files are removed, so that closing does not work on
      // files already unlinked.
      db.reset();
      for (const char *end : {"", "-wal", "-shm"}) unlink((file + end).c_str());
      return nullptr;
    }
  } else if (sqlite3_db_readonly(raw, "main") == 1) {
    // Opened for reading alone: the file's permissions forbid writing.
    db->read_only_ = file + " is read-only";
  }
  // An acknowledged commit is on disk before the acknowledgement; a commit's
  // writes stay in the page cache until it ends.
  if (!db->exec("PRAGMA synchronous = FULL; PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY", error)) {
    *why = Failure::unavailable;
    return nullptr;
  }
  // A connection opened as Open::another does not try for the write lock here. Whether the counts
  // exist is then read at the start of its write transactions, by settle_tail_counts().
  if (how != Open::another) db->add_tail_counts();
  return db;
}

// There is work in two cases: the table is missing, or old triggers are left. An attempt that
// fails is not reported, since the open is still good without it. tail_counts_ tells count() and
// count_tail() afterwards whether the table can be used.
void Database::add_tail_counts() {
  bool ok = false;
  tail_counts_ = pragma_int(db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'tail_count'", &ok) == 1;
  // The second question is asked only if the first was answered, so that ok stands for both below.
  const int triggers = ok ? pragma_int(db_, kTailTriggers, &ok) : 0;
  if ((tail_counts_ && triggers == 0) || !ok || !read_only_.empty()) return;
  // Only when no other writer holds the database: an open never waits for one.
  // Without the counts, a count reads the index.
  sqlite3_busy_timeout(db_, 0);
  std::string ignored;
  // IMMEDIATE takes the write lock at once. With the timeout at zero, a writer elsewhere makes
  // this fail directly, and tail_counts_ keeps what was read above.
  if (exec("BEGIN IMMEDIATE", &ignored)) {
    // Asked again under the lock: another process may have made the table since the first look,
    // and making it twice would fail.
    tail_counts_ = pragma_int(db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'tail_count'", &ok) == 1;
    const bool made = tail_counts_ || (ok && exec(kTailCounts, &ignored));
    // The first step that fails ends the chain with tail_counts_ false. The ROLLBACK then takes
    // back the whole attempt, also after a failed COMMIT, which can leave the transaction open.
    tail_counts_ = made && exec(kDropTailTriggers, &ignored) && exec("COMMIT", &ignored);
    if (!tail_counts_) (void)exec("ROLLBACK", &ignored);
  }
  // Later statements wait for locks again, whichever way the attempt went.
  sqlite3_busy_timeout(db_, lock_timeout_ms_);
}

// Called by begin() right after BEGIN IMMEDIATE. Triggers that stayed would count each item
// written a second time, on top of tail_deltas_. When this fails, begin() drops its Transaction,
// whose destructor rolls back.
bool Database::settle_tail_counts(std::string *error) {
  // Within the write transaction: what another process made or dropped since
  // the open is seen, and a database's triggers go before this writer counts.
  bool ok = false, ok_triggers = false;
  tail_counts_ = pragma_int(db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'tail_count'", &ok) == 1;
  const int triggers = pragma_int(db_, kTailTriggers, &ok_triggers);
  // exec() fills *error itself when the triggers cannot be dropped; the two reads do not, so their
  // message is made here.
  if (!ok || !ok_triggers || (triggers != 0 && !exec(kDropTailTriggers, error))) {
    if (!ok || !ok_triggers) *error = message("cannot read the configuration");
    tail_counts_ = false;
    return false;
  }
  // The deltas describe one transaction, so this one starts from nothing.
  tail_deltas_.clear();
  return true;
}

// Only sums in memory; write_tail_counts() brings the sums to the table. An entry that loses three
// items of a tail and gains three of the same comes to 0, and costs no write.
void Database::count_tail(const std::string &tail, int64_t delta) {
  if (tail_counts_) tail_deltas_[tail] += delta;
}

// Adds the deltas to the stored counts, so running it again after success changes nothing: the map
// is empty by then. commit() calls it, count() does before it reads the table, and put_entry() and
// remove_entry() do when no transaction is open.
bool Database::write_tail_counts(std::string *error) {
  if (tail_deltas_.empty()) return true;
  // A tail not yet in the table starts with its delta; another has the delta added. With n = 5 and
  // a delta of -2 the row becomes 3. A row that falls to 0 stays, and count() reads it like a
  // missing one.
  sqlite3_stmt *add = statement(kAddTailCount,
                                "INSERT INTO tail_count (tail, n) VALUES (?1, ?2) ON CONFLICT (tail) "
                                "DO UPDATE SET n = n + excluded.n",
                                error);
  if (!add) return false;
  for (const auto &[tail, delta] : tail_deltas_) {
    if (delta == 0) continue;
    Reset reset{add};
    if (!bind_text(add, 1, tail) || sqlite3_bind_int64(add, 2, delta) != SQLITE_OK ||
        sqlite3_step(add) != SQLITE_DONE) {
      *error = message("cannot write the configuration");
      return false;
    }
  }
  tail_deltas_.clear();
  return true;
}

// The deltas are kept beside the savepoint because they belong to the database's state at that
// moment. There is one copy, so a second savepoint replaces the first one's deltas.
bool Database::savepoint(std::string *error) {
  if (!exec("SAVEPOINT staged", error)) return false;
  saved_tail_deltas_ = tail_deltas_;
  return true;
}

// Table and deltas go back together. Say a tail had +2 pending at the savepoint and count() then
// wrote it to the table: the rollback undoes that write, and the saved copy makes the +2 pending
// again.
bool Database::rollback_to_savepoint(std::string *error) {
  // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE takes it away.
  if (!exec("ROLLBACK TO staged; RELEASE staged", error)) return false;
  tail_deltas_ = saved_tail_deltas_;
  return true;
}

namespace {

// Whether the connection's database holds a table made on first use.
bool has_table(sqlite3 *db, const char *name, bool *ok) {
  // There are three outcomes: true; false with *ok set, when there is no such table; false without
  // *ok, when the question failed. Callers take the second as "nothing stored" and return success.
  sqlite3_stmt *raw = nullptr;
  *ok = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE name = ?1", -1, &raw, nullptr) == SQLITE_OK;
  Stmt s(raw);
  *ok = *ok && bind_text(raw, 1, name) && sqlite3_step(raw) == SQLITE_ROW;
  return *ok && sqlite3_column_int(raw, 0) == 1;
}

// A statement prepared for one use; nullptr when it does not prepare.
Stmt once(sqlite3 *db, const char *sql) {
  sqlite3_stmt *raw = nullptr;
  // The error stays on the connection, where the caller's message() picks it up.
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return nullptr;
  return Stmt(raw);
}

}  // namespace

// The result says whether the lock could be read, and *held whether there is one. *out is written
// only when *held is true.
bool Database::lock_row(LockRow *out, bool *held, std::string *error, bool candidate) {
  *held = false;
  bool ok = false;
  const char *table = candidate ? "candidate_lock" : "netconf_lock";
  if (!has_table(db_, table, &ok)) {
    if (!ok) *error = message("cannot read the lock");
    // With no table yet, no lock was ever set: success, with *held false.
    return ok;
  }
  Stmt s = once(db_, candidate ? "SELECT session, pid FROM candidate_lock" : "SELECT session, pid FROM netconf_lock");
  if (!s) {
    *error = message("cannot read the lock");
    return false;
  }
  sqlite3_stmt *raw = s.get();
  int r = sqlite3_step(raw);
  if (r == SQLITE_ROW) {
    *held = true;
    out->session = static_cast<uint32_t>(sqlite3_column_int64(raw, 0));
    out->pid = static_cast<long>(sqlite3_column_int64(raw, 1));
  } else if (r != SQLITE_DONE) {
    *error = message("cannot read the lock");
    return false;
  }
  return true;
}

// A null row clears the lock, another replaces it. The delete and the insert are separate
// statements, so only a transaction around the call keeps other connections from seeing the moment
// between them. The key "one", checked to be 1, makes SQLite refuse a second row.
bool Database::set_lock_row(const LockRow *row, std::string *error, bool candidate) {
  // One row at most: the lock of running, or of the candidate.
  if (!exec(candidate ? "CREATE TABLE IF NOT EXISTS candidate_lock (one INTEGER PRIMARY KEY CHECK (one = 1),"
                        " session INTEGER NOT NULL, pid INTEGER NOT NULL); DELETE FROM candidate_lock"
                      : "CREATE TABLE IF NOT EXISTS netconf_lock (one INTEGER PRIMARY KEY CHECK (one = 1),"
                        " session INTEGER NOT NULL, pid INTEGER NOT NULL); DELETE FROM netconf_lock",
            error))
    return false;
  // The DELETE above has already cleared the lock.
  if (!row) return true;
  Stmt s = once(db_, candidate ? "INSERT INTO candidate_lock (one, session, pid) VALUES (1, ?, ?)"
                               : "INSERT INTO netconf_lock (one, session, pid) VALUES (1, ?, ?)");
  if (!s) {
    *error = message("cannot write the lock");
    return false;
  }
  sqlite3_stmt *raw = s.get();
  sqlite3_bind_int64(raw, 1, row->session);
  sqlite3_bind_int64(raw, 2, row->pid);
  if (sqlite3_step(raw) != SQLITE_DONE) {
    *error = message("cannot write the lock");
    return false;
  }
  return true;
}

// Same contract as lock_row(): no table or no row is success with *held false, and *out is then
// left alone.
bool Database::pending_row(PendingRow *out, bool *held, std::string *error) {
  *held = false;
  bool ok = false;
  if (!has_table(db_, "pending_commit", &ok)) {
    if (!ok) *error = message("cannot read the pending commit");
    return ok;
  }
  // The columns are read by position into PendingRow's members in their order, so the SELECT, the
  // initializer below and the struct must change together.
  Stmt s = once(db_,
                "SELECT user, front_end, session, peer, lock_session, pid, persist, deadline_ms, first_change"
                " FROM pending_commit");
  if (!s) {
    *error = message("cannot read the pending commit");
    return false;
  }
  sqlite3_stmt *raw = s.get();
  int r = sqlite3_step(raw);
  if (r == SQLITE_ROW) {
    *held = true;
    *out = {column(raw, 0),
            column(raw, 1),
            column(raw, 2),
            column(raw, 3),
            static_cast<uint32_t>(sqlite3_column_int64(raw, 4)),
            static_cast<long>(sqlite3_column_int64(raw, 5)),
            column(raw, 6),
            sqlite3_column_int64(raw, 7),
            static_cast<uint64_t>(sqlite3_column_int64(raw, 8))};
  } else if (r != SQLITE_DONE) {
    *error = message("cannot read the pending commit");
    return false;
  }
  return true;
}

// Works like set_lock_row(): null clears, a row replaces the one before, and a transaction around
// the call joins the two steps.
bool Database::set_pending_row(const PendingRow *row, std::string *error) {
  if (!exec("CREATE TABLE IF NOT EXISTS pending_commit (one INTEGER PRIMARY KEY CHECK (one = 1),"
            " user TEXT NOT NULL, front_end TEXT NOT NULL, session TEXT NOT NULL, peer TEXT NOT NULL,"
            " lock_session INTEGER NOT NULL, pid INTEGER NOT NULL, persist TEXT NOT NULL,"
            " deadline_ms INTEGER NOT NULL, first_change INTEGER NOT NULL); DELETE FROM pending_commit",
            error))
    return false;
  if (!row) return true;
  Stmt s = once(db_,
                "INSERT INTO pending_commit (one, user, front_end, session, peer, lock_session, pid, persist,"
                " deadline_ms, first_change) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  sqlite3_stmt *raw = s.get();
  // The chain stops at the first failure, a statement that did not prepare included, so that the
  // message made below is about that failure and not a later one.
  const bool ok = raw && bind_text(raw, 1, row->user) && bind_text(raw, 2, row->front_end) &&
                  bind_text(raw, 3, row->session) && bind_text(raw, 4, row->peer) &&
                  sqlite3_bind_int64(raw, 5, row->lock_session) == SQLITE_OK &&
                  sqlite3_bind_int64(raw, 6, row->pid) == SQLITE_OK && bind_text(raw, 7, row->persist) &&
                  sqlite3_bind_int64(raw, 8, row->deadline_ms) == SQLITE_OK &&
                  sqlite3_bind_int64(raw, 9, static_cast<sqlite3_int64>(row->first_change)) == SQLITE_OK &&
                  sqlite3_step(raw) == SQLITE_DONE;
  if (!ok) *error = message("cannot write the pending commit");
  return ok;
}

namespace {

// Run before each write to the candidate, so both tables come into being together and the presence
// of one speaks for the other. candidate_path keeps its rowid, unlike candidate, because
// staged_paths() sorts by it.
const char *const kStagedTable =
    "CREATE TABLE IF NOT EXISTS candidate (path TEXT PRIMARY KEY, present INTEGER NOT NULL, list TEXT, vrf TEXT,"
    " data TEXT, base_present INTEGER NOT NULL, base_list TEXT, base_vrf TEXT, base_data TEXT) WITHOUT ROWID;"
    " CREATE TABLE IF NOT EXISTS candidate_path (path TEXT UNIQUE NOT NULL)";

}  // namespace

// The rows come sorted by list and then path, not in the order they were staged. After a failure
// *out may hold the rows read before it.
bool Database::staged_rows(std::vector<StagedRow> *out, std::string *error) {
  out->clear();
  bool ok = false;
  if (!has_table(db_, "candidate", &ok)) {
    if (!ok) *error = message("cannot read the candidate");
    return ok;
  }
  Stmt s = once(db_,
                "SELECT path, present, list, vrf, data, base_present, base_list, base_vrf, base_data"
                " FROM candidate ORDER BY list, path");
  if (!s) {
    *error = message("cannot read the candidate");
    return false;
  }
  sqlite3_stmt *raw = s.get();
  int r;
  while ((r = sqlite3_step(raw)) == SQLITE_ROW) {
    StagedRow row;
    row.path = column(raw, 0);
    row.present = sqlite3_column_int(raw, 1) != 0;
    // The path is stored once and serves both the staged image and the base it is kept beside.
    row.image = {row.path, column(raw, 2), column(raw, 3), column(raw, 4)};
    row.base_present = sqlite3_column_int(raw, 5) != 0;
    row.base = {row.path, column(raw, 6), column(raw, 7), column(raw, 8)};
    out->push_back(std::move(row));
  }
  if (r != SQLITE_DONE) {
    *error = message("cannot read the candidate");
    return false;
  }
  return true;
}

// A row already staged for the path is replaced whole, its base columns too, so a caller that
// changes only the image must pass the old base along.
bool Database::put_staged(const StagedRow &row, std::string *error) {
  if (!exec(kStagedTable, error)) return false;
  Stmt s = once(db_,
                "INSERT OR REPLACE INTO candidate (path, present, list, vrf, data, base_present, base_list,"
                " base_vrf, base_data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  sqlite3_stmt *raw = s.get();
  const bool ok = raw && bind_text(raw, 1, row.path) && sqlite3_bind_int(raw, 2, row.present) == SQLITE_OK &&
                  bind_text(raw, 3, row.image.list) && bind_text(raw, 4, row.image.vrf) &&
                  bind_text(raw, 5, row.image.data) && sqlite3_bind_int(raw, 6, row.base_present) == SQLITE_OK &&
                  bind_text(raw, 7, row.base.list) && bind_text(raw, 8, row.base.vrf) &&
                  bind_text(raw, 9, row.base.data) && sqlite3_step(raw) == SQLITE_DONE;
  if (!ok) *error = message("cannot write the candidate");
  return ok;
}

// The tables are made if missing, so that the DELETE can be prepared. A path that is not staged is
// no error.
bool Database::drop_staged(const std::string &path, std::string *error) {
  if (!exec(kStagedTable, error)) return false;
  Stmt s = once(db_, "DELETE FROM candidate WHERE path = ?1");
  const bool ok = s && bind_text(s.get(), 1, path) && sqlite3_step(s.get()) == SQLITE_DONE;
  if (!ok) *error = message("cannot write the candidate");
  return ok;
}

// Without the table there is nothing to clear, and none is made for it.
bool Database::clear_staged(std::string *error) {
  bool ok = false;
  if (!has_table(db_, "candidate", &ok)) {
    if (!ok) *error = message("cannot write the candidate");
    return ok;
  }
  return exec("DELETE FROM candidate; DELETE FROM candidate_path", error);
}

// Returns the paths in the order they were first added.
bool Database::staged_paths(std::vector<std::string> *out, std::string *error) {
  out->clear();
  bool ok = false;
  if (!has_table(db_, "candidate_path", &ok)) {
    if (!ok) *error = message("cannot read the candidate");
    return ok;
  }
  Stmt s = once(db_, "SELECT path FROM candidate_path ORDER BY rowid");
  // Starts as an error, so that a statement that did not prepare skips the loop and is reported
  // like a failed read.
  int r = SQLITE_ERROR;
  while (s && (r = sqlite3_step(s.get())) == SQLITE_ROW) out->push_back(column(s.get(), 0));
  if (r != SQLITE_DONE) *error = message("cannot read the candidate");
  return r == SQLITE_DONE;
}

// A path already listed is ignored and keeps its place: adding a, b and later b, c leaves a, b, c.
bool Database::add_staged_paths(const std::vector<std::string> &paths, std::string *error) {
  if (!exec(kStagedTable, error)) return false;
  Stmt s = once(db_, "INSERT OR IGNORE INTO candidate_path (path) VALUES (?1)");
  bool ok = s != nullptr;
  for (size_t i = 0; ok && i < paths.size(); ++i) {
    ok = bind_text(s.get(), 1, paths[i]) && sqlite3_step(s.get()) == SQLITE_DONE;
    // A statement that has been stepped takes no new values until it is reset, so the next path's
    // bind needs this.
    sqlite3_reset(s.get());
  }
  if (!ok) *error = message("cannot write the candidate");
  return ok;
}

// The result says whether the question was answered; the answer is in change_table_. A yes is
// remembered, while a no is asked again next time, as another process may make the table
// meanwhile.
bool Database::has_change_table(std::string *error) {
  if (change_table_) return true;
  bool ok = false;
  change_table_ = pragma_int(db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'change'", &ok) == 1;
  if (!ok) *error = message("cannot read the change feed");
  return ok;
}

// Gives the commit the number after the latest one, so the first gets 1, and returns it in *seq.
// It belongs inside a write transaction: the lock keeps another writer from reading the same
// latest number before these rows are in. An instance named twice is stored once.
bool Database::record_change(const std::vector<std::string> &instances, uint64_t *seq, std::string *error) {
  // One row per instance; a commit's rows are found, and pruned, by their number.
  if (!has_change_table(error)) return false;
  if (!change_table_ && !exec("CREATE TABLE IF NOT EXISTS change (seq INTEGER NOT NULL, instance TEXT NOT NULL,"
                              " PRIMARY KEY (seq, instance)) WITHOUT ROWID",
                              error))
    return false;
  change_table_ = true;
  if (!latest_change(seq, error)) return false;
  ++*seq;
  sqlite3_stmt *put = statement(kPutChange, "INSERT OR IGNORE INTO change (seq, instance) VALUES (?1, ?2)", error);
  sqlite3_stmt *prune = statement(kPruneChanges, "DELETE FROM change WHERE seq <= ?1", error);
  if (!put || !prune) return false;
  bool ok = true;
  for (size_t i = 0; ok && i < instances.size(); ++i) {
    Reset reset{put};
    ok = sqlite3_bind_int64(put, 1, static_cast<sqlite3_int64>(*seq)) == SQLITE_OK && bind_text(put, 2, instances[i]) &&
         sqlite3_step(put) == SQLITE_DONE;
  }
  // If K numbers are kept and this is number K + 1, rows up to 1 go and 2 to K + 1 remain, which
  // is K again. The test also keeps the unsigned subtraction from wrapping while there are fewer.
  if (ok && *seq > kChangesKept) {
    Reset reset{prune};
    ok = sqlite3_bind_int64(prune, 1, static_cast<sqlite3_int64>(*seq - kChangesKept)) == SQLITE_OK &&
         sqlite3_step(prune) == SQLITE_DONE;
  }
  if (!ok) *error = message("cannot write the change feed");
  return ok;
}

// *seq is 0 when no change is recorded, whether the table is missing or empty: max() over no rows
// still returns one row, holding NULL, which reads as 0.
bool Database::latest_change(uint64_t *seq, std::string *error) {
  *seq = 0;
  if (!has_change_table(error)) return false;
  if (!change_table_) return true;
  sqlite3_stmt *s = statement(kLatestChange, "SELECT max(seq) FROM change", error);
  if (!s) return false;
  Reset reset{s};
  if (sqlite3_step(s) != SQLITE_ROW) {
    *error = message("cannot read the change feed");
    return false;
  }
  *seq = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  return true;
}

// *oldest lets a caller see what pruning took: with after = 37 and *oldest = 41, the changes 38 to
// 40 are no longer here. It is 0 when nothing is recorded. The two reads agree with each other
// only within one transaction.
bool Database::changes_after(uint64_t after, uint64_t *oldest, std::vector<std::pair<uint64_t, std::string>> *out,
                             std::string *error) {
  *oldest = 0;
  out->clear();
  if (!has_change_table(error)) return false;
  if (!change_table_) return true;
  sqlite3_stmt *first = statement(kOldestChange, "SELECT min(seq) FROM change", error);
  sqlite3_stmt *s = statement(kChangesAfter, "SELECT seq, instance FROM change WHERE seq > ?1 ORDER BY seq", error);
  if (!first || !s) return false;
  {
    // The inner block ends this read before the next statement runs.
    Reset reset{first};
    if (sqlite3_step(first) != SQLITE_ROW) {
      *error = message("cannot read the change feed");
      return false;
    }
    *oldest = static_cast<uint64_t>(sqlite3_column_int64(first, 0));
  }
  Reset reset{s};
  if (sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(after)) != SQLITE_OK) {
    *error = message("cannot read the change feed");
    return false;
  }
  int r;
  while ((r = sqlite3_step(s)) == SQLITE_ROW)
    out->emplace_back(static_cast<uint64_t>(sqlite3_column_int64(s, 0)), column(s, 1));
  if (r != SQLITE_DONE) {
    *error = message("cannot read the change feed");
    return false;
  }
  return true;
}

// Statements go first because sqlite3_close refuses a connection that still has some, and the
// members' own destructors would run only after this body.
Database::~Database() {
  statements_.clear();
  journal_statements_.clear();
  if (db_) sqlite3_close(db_);
}

// For use right after the failing call, as it reads the connection's last error.
std::string Database::message(const char *what) const {
  return std::string(what) + ": " + error_text(db_, lock_timeout_ms_);
}

// sql may hold several statements. They run in order and stop at the first that fails, with the
// earlier ones done unless a transaction is rolled back. error must not be null, which is why
// callers that do not care pass a string they ignore.
bool Database::exec(const char *sql, std::string *error) {
  char *err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  // SQLite's copy of the message must be freed by the caller; error_text() says more and is used
  // in its place.
  sqlite3_free(err);
  *error = error_text(db_, lock_timeout_ms_);
  return false;
}

sqlite3_stmt *Database::statement(int which, const char *sql, std::string *error) {
  return prepared(statements_, static_cast<size_t>(which), sql, error);
}

// Prepares on first use and then returns the same statement, whatever sql says. A failure leaves
// the slot empty, so the next call tries again. error may be null here, unlike in exec(). The
// vector keeps ownership: callers reset the statement after use but do not finalize it.
sqlite3_stmt *Database::prepared(std::vector<Stmt> &set, size_t which, const char *sql, std::string *error) {
  if (set.size() <= which) set.resize(which + 1);
  Stmt &s = set[which];
  if (!s) {
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      if (error) *error = message("cannot prepare a statement");
      return nullptr;
    }
    s.reset(raw);
  }
  return s.get();
}

Database::Transaction::~Transaction() {
  // open_ is true only for a transaction that this object began and has not committed. A read
  // nested in another transaction has it false, so its end leaves the outer one running.
  if (open_) {
    std::string ignored;
    (void)db_->exec("ROLLBACK", &ignored);
    db_->tail_deltas_.clear();
    // The change feed's and the journal's tables may have been made in this transaction.
    if (write_) db_->change_table_ = db_->journal_tables_ = false;
  }
}

// The counts are written before COMMIT, so that items and counts reach the disk in one
// transaction. On failure open_ stays true and the destructor rolls back. For a nested read there
// is nothing to do, and that is success.
bool Database::Transaction::commit(std::string *error) {
  if (!open_) return true;
  if (!db_->write_tail_counts(error) || !db_->exec("COMMIT", error)) return false;
  open_ = false;
  return true;
}

// SQLite calls this when a lock is taken, with count the number of calls so far for the same wait.
// Returning 0 gives up, and the statement fails with SQLITE_BUSY; 1 tries again. It needs give_up_
// to be set, which begin() sees to around its BEGIN.
int Database::wait_for_writer(void *self, int count) {
  Database *d = static_cast<Database *>(self);
  const auto now = std::chrono::steady_clock::now();
  // The first call of a wait starts its clock; the steady clock does not jump when the system's
  // time is set.
  if (count == 0) d->wait_start_ = now;
  if ((*d->give_up_)() || now - d->wait_start_ >= std::chrono::milliseconds(d->lock_timeout_ms_)) return 0;
  // Short steps, so that a wait given up ends within a few milliseconds.
  sqlite3_sleep(count < 4 ? 1 : 5);
  return 1;
}

// The Transaction returned must not outlive this Database, to which it keeps a pointer. A write
// takes its lock here, so it is here that it waits for another writer and not at some later
// statement.
std::unique_ptr<Database::Transaction> Database::begin(bool write, std::string *error,
                                                       const std::function<bool()> *give_up) {
  std::unique_ptr<Transaction> t(new Transaction(this, write));
  // Autocommit is off exactly while a transaction is open on the connection.
  if (sqlite3_get_autocommit(db_) == 0) {
    // Within a transaction of this connection: a read is part of it (and leaves its end to it); a write is not.
    if (!write) return t;
    *error = "a write transaction within another transaction";
    return nullptr;
  }
  // Without a function to ask, the plain lock timeout does the waiting.
  if (write && give_up && *give_up) {
    give_up_ = give_up;
    // A connection has one busy handler, and the timeout is one too: this call replaces the
    // timeout, and setting the timeout again below removes wait_for_writer before give_up_ is
    // cleared.
    sqlite3_busy_handler(db_, wait_for_writer, this);
    const bool begun = exec("BEGIN IMMEDIATE", error);
    sqlite3_busy_timeout(db_, lock_timeout_ms_);
    give_up_ = nullptr;
    if (!begun) return nullptr;
  } else if (!exec(write ? "BEGIN IMMEDIATE" : "BEGIN", error)) {
    return nullptr;
  }
  // Set only once BEGIN has worked, so that a failed one is not followed by a ROLLBACK. From here
  // on, returning nullptr destroys t and thereby rolls back.
  t->open_ = true;
  if (write && !settle_tail_counts(error)) return nullptr;
  // A read transaction takes its snapshot at its first read: taken now.
  if (!write) {
    bool ok = false;
    (void)pragma_int(db_, "SELECT count(*) FROM sqlite_schema", &ok);
    if (!ok) {
      *error = error_text(db_, lock_timeout_ms_);
      return nullptr;
    }
  }
  return t;
}

// The statement must select path, list, vrf and data in this order and have its values bound. Rows
// are added to *out, which is not cleared first; resetting the statement is the caller's part.
bool Database::rows(sqlite3_stmt *s, std::vector<EntryRow> *out, std::string *error) {
  int r;
  while ((r = sqlite3_step(s)) == SQLITE_ROW) out->push_back({column(s, 0), column(s, 1), column(s, 2), column(s, 3)});
  if (r != SQLITE_DONE) {
    *error = message("cannot read the configuration");
    return false;
  }
  return true;
}

// list is matched as a prefix: "m:c/" brings the entries of "m:c/x" and of "m:c/y". A full name
// brings its own entries, and those of longer names that start with it.
bool Database::entries_of_list(const std::string &list, std::vector<EntryRow> *out, std::string *error) {
  sqlite3_stmt *s =
      statement(kEntriesOfList,
                "SELECT path, list, vrf, data FROM entry WHERE list >= ?1 AND list < ?2 ORDER BY list, path", error);
  if (!s) return false;
  Reset reset{s};
  return bind_text(s, 1, list) && bind_text(s, 2, upper_bound_of(list)) && rows(s, out, error);
}

// Entries without a VRF are stored with NULL, which equals nothing in SQL, so an empty name finds
// none of them.
bool Database::entries_of_vrf(const std::string &vrf, std::vector<EntryRow> *out, std::string *error) {
  sqlite3_stmt *s =
      statement(kEntriesOfVrf, "SELECT path, list, vrf, data FROM entry WHERE vrf = ?1 ORDER BY path", error);
  if (!s) return false;
  Reset reset{s};
  return bind_text(s, 1, vrf) && rows(s, out, error);
}

// A missing entry is success with *found false and *out untouched. The path is unique, so there is
// at most one row.
bool Database::entry(const std::string &path, EntryRow *out, bool *found, std::string *error) {
  sqlite3_stmt *s = statement(kEntry, "SELECT path, list, vrf, data FROM entry WHERE path = ?1", error);
  if (!s) return false;
  Reset reset{s};
  std::vector<EntryRow> got;
  if (!bind_text(s, 1, path) || !rows(s, &got, error)) return false;
  *found = !got.empty();
  if (*found) *out = std::move(got[0]);
  return true;
}

bool Database::all_entries(std::vector<EntryRow> *out, std::string *error) {
  sqlite3_stmt *s = statement(kAllEntries, "SELECT path, list, vrf, data FROM entry ORDER BY list, path", error);
  if (!s) return false;
  Reset reset{s};
  return rows(s, out, error);
}

bool Database::vrf_names(std::vector<std::string> *out, std::string *error) {
  sqlite3_stmt *s = statement(kVrfNames, "SELECT DISTINCT vrf FROM entry WHERE vrf IS NOT NULL ORDER BY vrf", error);
  if (!s) return false;
  Reset reset{s};
  int r;
  while ((r = sqlite3_step(s)) == SQLITE_ROW) out->push_back(column(s, 0));
  if (r != SQLITE_DONE) {
    *error = message("cannot read the VRFs");
    return false;
  }
  return true;
}

// Writes the entry, drops the items it had and puts in the new ones; call it in a transaction to
// have that happen as one. fresh is the caller's word that the entry has no items yet: it saves
// the DELETE, and old items would stay if it were wrong. If A and B both imply an item and B is
// put last, B owns it, and removing A leaves it in place.
bool Database::put_entry(const EntryRow &row, const std::vector<ItemRow> &items, bool fresh, std::string *error) {
  // DO UPDATE keeps the id of an entry that is already there, where a replacing insert could give
  // it a new one and leave its items with an owner that no longer exists.
  sqlite3_stmt *put = statement(kPutEntry,
                                "INSERT INTO entry (path, list, vrf, data) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (path) "
                                "DO UPDATE SET list = excluded.list, vrf = excluded.vrf, data = excluded.data "
                                "RETURNING id",
                                error);
  sqlite3_stmt *drop = statement(kDropItems, "DELETE FROM item WHERE owner = ?1 RETURNING tail", error);
  // An item another entry implies too is taken over: made where it is new, else updated.
  sqlite3_stmt *item =
      statement(kInsertItem, "INSERT OR IGNORE INTO item (path, value, owner, tail) VALUES (?1, ?2, ?3, ?4)", error);
  sqlite3_stmt *update = statement(kUpdateItem, "UPDATE item SET value = ?2, owner = ?3 WHERE path = ?1", error);
  if (!put || !drop || !item || !update) return false;
  sqlite3_int64 id = 0;
  {
    Reset reset{put};
    // An empty VRF is stored as NULL, which keeps the entry out of entry_by_vrf and out of
    // vrf_names().
    bool ok = bind_text(put, 1, row.path) && bind_text(put, 2, row.list) && bind_text(put, 4, row.data) &&
              (row.vrf.empty() ? sqlite3_bind_null(put, 3) == SQLITE_OK : bind_text(put, 3, row.vrf)) &&
              sqlite3_step(put) == SQLITE_ROW;
    if (!ok) {
      *error = message("cannot write the configuration");
      return false;
    }
    id = sqlite3_column_int64(put, 0);
    // Steps the statement to its end, so that it completes and is not cut short by the reset.
    while (sqlite3_step(put) == SQLITE_ROW) {
    }
  }
  auto step = [&](sqlite3_stmt *s) {
    Reset reset{s};
    return sqlite3_step(s) == SQLITE_DONE;
  };
  bool ok = fresh || (sqlite3_bind_int64(drop, 1, id) == SQLITE_OK && drop_items(drop));
  for (size_t i = 0; ok && i < items.size(); ++i) {
    const ItemRow &it = items[i];
    const std::string tail = tail_of(it.path);
    ok = bind_text(item, 1, it.path) && bind_text(item, 2, it.value) && sqlite3_bind_int64(item, 3, id) == SQLITE_OK &&
         bind_text(item, 4, tail) && step(item);
    // The INSERT changed one row if the path was new and none if it was ignored. This has to be
    // asked before another write replaces the number. Only a new item adds to its tail's count;
    // the update below keeps the path, and so the tail.
    if (ok && sqlite3_changes(db_) == 1) {
      count_tail(tail, 1);
      continue;
    }
    // A failed INSERT also arrives here: ok is false then, so the update is skipped and the loop
    // ends.
    ok = ok && bind_text(update, 1, it.path) && bind_text(update, 2, it.value) &&
         sqlite3_bind_int64(update, 3, id) == SQLITE_OK && step(update);
  }
  // With no transaction around the call, no commit() will follow to write the deltas, so they are
  // written now.
  if (ok && sqlite3_get_autocommit(db_)) ok = write_tail_counts(error);
  if (!ok) *error = message("cannot write the configuration");
  return ok;
}

// Takes a bound DELETE that returns the tail of each item it removes, and takes one off that
// tail's count per row. It has to run to the end: stopping early would miss counts.
bool Database::drop_items(sqlite3_stmt *drop) {
  Reset reset{drop};
  int r;
  while ((r = sqlite3_step(drop)) == SQLITE_ROW) count_tail(column(drop, 0), -1);
  return r == SQLITE_DONE;
}

bool Database::remove_entry(const std::string &path, std::string *error) {
  // The items go before the entry, because the subquery finds their owner through the entry's row;
  // with that gone it would match nothing and the items would stay. For a path with no entry both
  // statements delete nothing, and the call succeeds.
  sqlite3_stmt *drop = statement(
      kDropEntryItems, "DELETE FROM item WHERE owner = (SELECT id FROM entry WHERE path = ?1) RETURNING tail", error);
  sqlite3_stmt *entry = statement(kDropEntry, "DELETE FROM entry WHERE path = ?1", error);
  if (!drop || !entry) return false;
  bool ok = bind_text(drop, 1, path) && drop_items(drop);
  {
    Reset reset{entry};
    ok = ok && bind_text(entry, 1, path) && sqlite3_step(entry) == SQLITE_DONE;
  }
  if (ok && sqlite3_get_autocommit(db_)) ok = write_tail_counts(error);
  if (!ok) *error = message("cannot write the configuration");
  return ok;
}

// False stands both for a missing item and for a failed read; no error text is given, and *value
// is left as it was.
bool Database::get(const std::string &path, std::string *value) {
  sqlite3_stmt *s = statement(kGet, "SELECT value FROM item WHERE path = ?1", nullptr);
  if (!s) return false;
  Reset reset{s};
  if (!bind_text(s, 1, path) || sqlite3_step(s) != SQLITE_ROW) return false;
  *value = column(s, 0);
  return true;
}

// Finds the next item in path order within the prefix, at from or, with after set, beyond it.
// Passing the last path found with after set walks the items one by one. False means that none is
// left, or that the read failed.
bool Database::first(const std::string &from, bool after, const std::string &prefix, std::string *path,
                     std::string *value) {
  sqlite3_stmt *s =
      after ? statement(kFirstAfter, "SELECT path, value FROM item WHERE path > ?1 AND path < ?2 ORDER BY path LIMIT 1",
                        nullptr)
            : statement(kFirstFrom, "SELECT path, value FROM item WHERE path >= ?1 AND path < ?2 ORDER BY path LIMIT 1",
                        nullptr);
  if (!s) return false;
  Reset reset{s};
  // A from that sorts before the prefix is raised to the prefix, so the search does not start
  // among other paths. std::string and SQLite both compare by unsigned bytes here, so they agree
  // on the order.
  if (!bind_text(s, 1, std::max(from, prefix)) || !bind_text(s, 2, upper_bound_of(prefix)) ||
      sqlite3_step(s) != SQLITE_ROW)
    return false;
  *path = column(s, 0);
  *value = column(s, 1);
  return true;
}

// f runs while the shared statement is still being read, so it must not call each() on this
// Database for the same kind of suffix: that would reset the read under way. When the result is
// false, f may already have been given some of the items.
bool Database::each(const std::string &prefix, const std::string &suffix,
                    const std::function<void(const std::string &, const std::string &)> &f) {
  const bool by_tail = !suffix.empty() && end_by(suffix) != EndBy::range;
  sqlite3_stmt *s = nullptr;
  bool bound = false;
  if (!by_tail) {
    s = statement(kEach, "SELECT path, value FROM item WHERE path >= ?1 AND path < ?2 ORDER BY path", nullptr);
    bound = s && bind_text(s, 1, prefix) && bind_text(s, 2, upper_bound_of(prefix));
  } else {
    // The tail is an equality, so the index goes straight to its items, already in path order, and
    // the prefix narrows them further.
    s = statement(kEachEnding,
                  "SELECT path, value FROM item WHERE tail = ?1 AND path >= ?2 AND path < ?3 ORDER BY path", nullptr);
    bound = s && bind_text(s, 1, tail_of(suffix)) && bind_text(s, 2, prefix) && bind_text(s, 3, upper_bound_of(prefix));
  }
  if (!s) return false;
  Reset reset{s};
  if (!bound) return false;
  int r;
  while ((r = sqlite3_step(s)) == SQLITE_ROW) {
    std::string path = column(s, 0);
    // Needed after the tail index too: for the suffix "x/rsi/vrf" the tail "rsi/vrf" also brings
    // "/y/rsi/vrf", which does not end in it.
    if (suffix.empty() || ends_with(path, suffix)) f(path, column(s, 1));
  }
  return r == SQLITE_DONE;
}

bool Database::count(const std::string &prefix, const std::string &suffix, size_t *n) {
  // An empty suffix puts no condition on the end, so the items of the prefix are counted by
  // walking them.
  const EndBy by = suffix.empty() ? EndBy::range : end_by(suffix);
  if (by != EndBy::exact_tail) {
    *n = 0;
    return each(prefix, suffix, [&](const std::string &, const std::string &) { ++*n; });
  }
  // Every path of the tail ends with the suffix: the tail's count, less its
  // items outside the prefix, read from the index (none, for a prefix that
  // holds every item of the tail); else counted in the index alone.  The
  // transaction's own writes are counted first.
  std::string ignored;
  // Pending deltas are not in the table yet, and a count read without them would miss this
  // transaction's own writes. With none pending, as in a read transaction, this returns at once
  // and writes nothing.
  if (!write_tail_counts(&ignored)) return false;
  // With 10 items kept for the tail, 3 of them sorting before the prefix and 2 at or past its
  // upper bound, the answer is 10 - 3 - 2 = 5. A tail with no row counts as 0. The two texts have
  // a number each because tail_counts_ can change while the connection is open.
  sqlite3_stmt *s =
      tail_counts_
          ? statement(kCountEndingKept,
                      "SELECT coalesce((SELECT n FROM tail_count WHERE tail = ?1), 0)"
                      " - (SELECT count(*) FROM item WHERE tail = ?1 AND path < ?2)"
                      " - (SELECT count(*) FROM item WHERE tail = ?1 AND path >= ?3)",
                      nullptr)
          : statement(kCountEnding, "SELECT count(*) FROM item WHERE tail = ?1 AND path >= ?2 AND path < ?3", nullptr);
  if (!s) return false;
  Reset reset{s};
  bool bound = bind_text(s, 1, tail_of(suffix)) && bind_text(s, 2, prefix) && bind_text(s, 3, upper_bound_of(prefix));
  if (!bound || sqlite3_step(s) != SQLITE_ROW) return false;
  *n = static_cast<size_t>(sqlite3_column_int64(s, 0));
  return true;
}

}  // namespace router
