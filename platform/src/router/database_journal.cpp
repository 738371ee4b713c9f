// The journal's tables in the router database and every statement on them,
// and the database's settings.
#include <cstdio>

#include "database.hpp"
#include "sql.hpp"

namespace router {

namespace {

// One row per commit; one per entry it wrote or removed, with the entry as
// it was (data NULL: it was not there).  Both found, and pruned, by number.
const char *const kJournalTables = R"(
  CREATE TABLE IF NOT EXISTS journal (
    seq INTEGER PRIMARY KEY,          -- the change feed's number of the commit
    time_ms INTEGER NOT NULL,         -- when, in milliseconds since the epoch
    user TEXT NOT NULL, front_end TEXT NOT NULL, session TEXT NOT NULL, peer TEXT NOT NULL,
    kind TEXT NOT NULL,               -- commit, rollback, revert ...
    undoes INTEGER NOT NULL,          -- a rollback's commit (0: none)
    paths TEXT NOT NULL, paths_left_off INTEGER NOT NULL,
    change_count INTEGER NOT NULL, changes TEXT NOT NULL
  );
  CREATE TABLE IF NOT EXISTS journal_before (
    seq INTEGER NOT NULL, path TEXT NOT NULL, list TEXT NOT NULL, vrf TEXT NOT NULL, data TEXT,
    PRIMARY KEY (seq, path)
  ) WITHOUT ROWID;
  CREATE INDEX IF NOT EXISTS journal_before_by_path ON journal_before(path, seq);
)";

// Slot numbers that go to prepared() with journal_statements_. Each stands for one SQL text below,
// the settings and access-control ones included, so a new statement needs a number of its own.
enum {
  kPutJournal,
  kPutImage,
  kPruneJournal,
  kPruneImages,
  kJournalRows,
  kJournalRow,
  kJournalImages,
  kEarliestImages,
  kJournalSpan,
  kSetting,
  kSetSetting,
  kNacmVersion,
  kNacmRow,
  kSetNacm,
};

// SQLite integers are signed, so a number from 2^63 up is stored as a negative one. Casting back
// on the way out restores it, but SQL comparisons and ORDER BY would put such a row before number
// 1.
int64_t as_int(uint64_t v) { return static_cast<sqlite3_int64>(v); }

// The return value tells whether the question could be answered, and *there holds the answer. A
// missing table is therefore true with *there false, and after a failure *there is unchanged.
bool table_there(sqlite3 *db, const char *name, bool *there) {
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1", -1, &raw,
                         nullptr) != SQLITE_OK)
    return false;
  Stmt s(raw);
  // count(*) gives one row even when nothing matches, so a step without a row is an error and not
  // a "no". SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, which works
  // as name outlives this one step.
  if (sqlite3_bind_text(raw, 1, name, -1, SQLITE_STATIC) != SQLITE_OK || sqlite3_step(raw) != SQLITE_ROW) return false;
  *there = sqlite3_column_int(raw, 0) == 1;
  return true;
}

// Reads columns by position, so both SELECTs that feed it must list the first eleven in this
// order. The twelfth, changes, is read with whole set: journal_row selects it, while journal_rows
// stops at change_count and passes false.
Database::JournalRow journal_of(sqlite3_stmt *s, bool whole) {
  Database::JournalRow r;
  r.seq = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  r.time_ms = sqlite3_column_int64(s, 1);
  r.user = column(s, 2);
  r.front_end = column(s, 3);
  r.session = column(s, 4);
  r.peer = column(s, 5);
  r.kind = column(s, 6);
  r.undoes = static_cast<uint64_t>(sqlite3_column_int64(s, 7));
  r.paths = column(s, 8);
  r.paths_left_off = static_cast<uint64_t>(sqlite3_column_int64(s, 9));
  r.change_count = static_cast<uint64_t>(sqlite3_column_int64(s, 10));
  if (whole) r.changes = column(s, 11);
  return r;
}

// Expects seq, path, list, vrf and data in that order and appends to out. False means that the
// stepping ended in an error, and rows read before it then stay in out.
bool images_of(sqlite3_stmt *s, std::vector<Database::ImageRow> *out) {
  int r;
  while ((r = sqlite3_step(s)) == SQLITE_ROW) {
    Database::ImageRow i;
    i.seq = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    i.row = {column(s, 1), column(s, 2), column(s, 3), column(s, 4)};
    // Taken from the column's type and not from its text: an entry that was there with empty data
    // must stay distinct from one that was not there, since a restore writes back the first and
    // removes the second.
    i.existed = sqlite3_column_type(s, 4) != SQLITE_NULL;
    out->push_back(std::move(i));
  }
  return r == SQLITE_DONE;
}

}  // namespace

// False means an error. With make false, a database without the journal gives true and leaves
// journal_tables_ false, so the readers test that flag after the call. Just a "yes" is remembered:
// after a "no" the next call looks again, and so finds tables that another connection has made
// meanwhile.
bool Database::has_journal_tables(bool make, std::string *error) {
  if (journal_tables_) return true;
  if (!table_there(db_, "journal", &journal_tables_)) {
    *error = message("cannot read the journal");
    return false;
  }
  if (journal_tables_ || !make) return true;
  if (!exec(kJournalTables, error)) return false;
  journal_tables_ = true;
  return true;
}

// Writes the commit's row and then its images, stopping at the first failure. It opens no
// transaction, so what went in before a failure stays until the caller rolls back. The INSERTs are
// plain ones: a seq already in the journal, or a path given twice, breaks a primary key and fails
// the call.
bool Database::put_journal(const JournalRow &row, const std::vector<ImageRow> &images, std::string *error) {
  if (!has_journal_tables(true, error)) return false;
  auto st = [&](int which, const char *sql) {
    return prepared(journal_statements_, static_cast<size_t>(which), sql, error);
  };
  // Prepared after the tables are sure to exist, since SQLite resolves table names when it
  // compiles a statement.
  sqlite3_stmt *put = st(kPutJournal,
                         "INSERT INTO journal (seq, time_ms, user, front_end, session, peer, kind, undoes, paths,"
                         " paths_left_off, change_count, changes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10,"
                         " ?11, ?12)");
  sqlite3_stmt *image =
      st(kPutImage, "INSERT INTO journal_before (seq, path, list, vrf, data) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!put || !image) return false;
  bool ok = false;
  {
    // SQLite refuses to bind a statement that was stepped and not reset, hence a Reset around each
    // use. It matters most for the image statement, which runs once per loop pass.
    Reset reset{put};
    ok = sqlite3_bind_int64(put, 1, as_int(row.seq)) == SQLITE_OK &&
         sqlite3_bind_int64(put, 2, row.time_ms) == SQLITE_OK && bind_text(put, 3, row.user) &&
         bind_text(put, 4, row.front_end) && bind_text(put, 5, row.session) && bind_text(put, 6, row.peer) &&
         bind_text(put, 7, row.kind) && sqlite3_bind_int64(put, 8, as_int(row.undoes)) == SQLITE_OK &&
         bind_text(put, 9, row.paths) && sqlite3_bind_int64(put, 10, as_int(row.paths_left_off)) == SQLITE_OK &&
         sqlite3_bind_int64(put, 11, as_int(row.change_count)) == SQLITE_OK && bind_text(put, 12, row.changes) &&
         sqlite3_step(put) == SQLITE_DONE;
  }
  for (size_t i = 0; ok && i < images.size(); ++i) {
    const ImageRow &m = images[i];
    Reset reset{image};
    // The number comes from the commit's row and not from the image's own seq, so the images
    // cannot land under another commit. An entry that was not there gets NULL as its data, which
    // images_of turns back into existed = false.
    ok = sqlite3_bind_int64(image, 1, as_int(row.seq)) == SQLITE_OK && bind_text(image, 2, m.row.path) &&
         bind_text(image, 3, m.row.list) && bind_text(image, 4, m.row.vrf) &&
         (m.existed ? bind_text(image, 5, m.row.data) : sqlite3_bind_null(image, 5) == SQLITE_OK) &&
         sqlite3_step(image) == SQLITE_DONE;
  }
  if (!ok) *error = message("cannot write the journal");
  return ok;
}

// Removes the commits up to and including through, together with their images. Both tables are cut
// at the same number, so that a kept commit still has its images and a dropped one leaves none
// behind.
bool Database::prune_journal(uint64_t through, std::string *error) {
  if (!has_journal_tables(false, error)) return false;
  // Nothing to prune counts as success. The tables are not created for it, and the DELETEs could
  // not be compiled without them.
  if (!journal_tables_ || through == 0) return true;
  sqlite3_stmt *prune = prepared(journal_statements_, kPruneJournal, "DELETE FROM journal WHERE seq <= ?1", error);
  sqlite3_stmt *images =
      prepared(journal_statements_, kPruneImages, "DELETE FROM journal_before WHERE seq <= ?1", error);
  if (!prune || !images) return false;
  // Two separate statements without a transaction here: if the second fails, the first deletion
  // stands until the caller rolls back.
  for (sqlite3_stmt *s : {prune, images}) {
    Reset reset{s};
    if (sqlite3_bind_int64(s, 1, as_int(through)) != SQLITE_OK || sqlite3_step(s) != SQLITE_DONE) {
      *error = message("cannot prune the journal");
      return false;
    }
  }
  return true;
}

// Gives the commits numbered from and up, oldest first; from 0 reads the whole journal. No journal
// gives an empty list and true. After a failed step, out can hold the rows read so far, so it
// counts only when the call returns true.
bool Database::journal_rows(uint64_t from, bool paths, std::vector<JournalRow> *out, std::string *error) {
  out->clear();
  if (!has_journal_tables(false, error)) return false;
  if (!journal_tables_) return true;
  // With ?2 zero the paths column comes back as empty text, which spares a listing the long texts
  // while the columns keep their positions for journal_of. The changes text is never selected
  // here.
  sqlite3_stmt *s = prepared(journal_statements_, kJournalRows,
                             "SELECT seq, time_ms, user, front_end, session, peer, kind, undoes,"
                             " CASE WHEN ?2 THEN paths ELSE '' END, paths_left_off, change_count FROM journal"
                             " WHERE seq >= ?1 ORDER BY seq",
                             error);
  if (!s) return false;
  Reset reset{s};
  if (sqlite3_bind_int64(s, 1, as_int(from)) != SQLITE_OK || sqlite3_bind_int(s, 2, paths) != SQLITE_OK) {
    *error = message("cannot read the journal");
    return false;
  }
  int r;
  while ((r = sqlite3_step(s)) == SQLITE_ROW) out->push_back(journal_of(s, false));
  if (r != SQLITE_DONE) {
    *error = message("cannot read the journal");
    return false;
  }
  return true;
}

// A commit that is not in the journal is no error: the call returns true with *found false and
// leaves *out as it was.
bool Database::journal_row(uint64_t seq, JournalRow *out, bool *found, std::string *error) {
  *found = false;
  if (!has_journal_tables(false, error)) return false;
  if (!journal_tables_) return true;
  sqlite3_stmt *s = prepared(journal_statements_, kJournalRow,
                             "SELECT seq, time_ms, user, front_end, session, peer, kind, undoes, paths,"
                             " paths_left_off, change_count, changes FROM journal WHERE seq = ?1",
                             error);
  if (!s) return false;
  Reset reset{s};
  if (sqlite3_bind_int64(s, 1, as_int(seq)) != SQLITE_OK) {
    *error = message("cannot read the journal");
    return false;
  }
  // seq is the primary key, so one step settles it: either the row, or SQLITE_DONE for none.
  const int r = sqlite3_step(s);
  if (r == SQLITE_ROW) {
    *out = journal_of(s, true);
    *found = true;
  } else if (r != SQLITE_DONE) {
    *error = message("cannot read the journal");
    return false;
  }
  return true;
}

// An empty list has several meanings: no journal, no such commit, or a commit without images.
// journal_row tells the first two from the last.
bool Database::journal_images(uint64_t seq, std::vector<ImageRow> *out, std::string *error) {
  out->clear();
  if (!has_journal_tables(false, error)) return false;
  if (!journal_tables_) return true;
  sqlite3_stmt *s =
      prepared(journal_statements_, kJournalImages,
               "SELECT seq, path, list, vrf, data FROM journal_before WHERE seq = ?1 ORDER BY path", error);
  if (!s) return false;
  Reset reset{s};
  if (sqlite3_bind_int64(s, 1, as_int(seq)) != SQLITE_OK || !images_of(s, out)) {
    *error = message("cannot read the journal");
    return false;
  }
  return true;
}

// Finds how each entry stood just before commit from, by taking the image of the first commit at
// or after it that touched the entry. If a path has images at 5 and 8, from 4 yields that of 5, as
// nothing changed the entry in between, and from 6 yields that of 8. A path without an image from
// there on is left out: it has not changed since.
bool Database::earliest_images(uint64_t from, std::vector<ImageRow> *out, std::string *error) {
  out->clear();
  if (!has_journal_tables(false, error)) return false;
  if (!journal_tables_) return true;
  // SQLite takes the bare columns of the row where min() found its value.
  sqlite3_stmt *s = prepared(journal_statements_, kEarliestImages,
                             "SELECT min(seq), path, list, vrf, data FROM journal_before WHERE seq >= ?1"
                             " GROUP BY path ORDER BY path",
                             error);
  if (!s) return false;
  Reset reset{s};
  if (sqlite3_bind_int64(s, 1, as_int(from)) != SQLITE_OK || !images_of(s, out)) {
    *error = message("cannot read the journal");
    return false;
  }
  return true;
}

// oldest and latest describe the whole journal, while count covers just the commits numbered from
// and up. With rows 3 to 9 and from 6 the result is 3, 9 and 4. The caller finds gaps by comparing
// count with the number of commits it expects.
bool Database::journal_span(uint64_t from, uint64_t *oldest, uint64_t *latest, uint64_t *count, std::string *error) {
  *oldest = *latest = *count = 0;
  if (!has_journal_tables(false, error)) return false;
  if (!journal_tables_) return true;
  sqlite3_stmt *s = prepared(journal_statements_, kJournalSpan,
                             "SELECT coalesce(min(seq), 0), coalesce(max(seq), 0),"
                             " (SELECT count(*) FROM journal WHERE seq >= ?1) FROM journal",
                             error);
  if (!s) return false;
  Reset reset{s};
  // An aggregate without GROUP BY gives a row even for an empty table, so a step without one is an
  // error. coalesce turns the NULLs of an empty table into 0.
  if (sqlite3_bind_int64(s, 1, as_int(from)) != SQLITE_OK || sqlite3_step(s) != SQLITE_ROW) {
    *error = message("cannot read the journal");
    return false;
  }
  *oldest = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  *latest = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
  *count = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
  return true;
}

// A setting never stored gives true with *found false and leaves *value alone, so the caller
// supplies the default. Unlike the journal's tables, this one is looked up on each call.
bool Database::setting(const std::string &name, std::string *value, bool *found, std::string *error) {
  *found = false;
  bool there = false;
  if (!table_there(db_, "setting", &there)) {
    *error = message("cannot read the settings");
    return false;
  }
  // The SELECT cannot be compiled while its table is missing, so this must come before prepared().
  if (!there) return true;
  sqlite3_stmt *s = prepared(journal_statements_, kSetting, "SELECT value FROM setting WHERE name = ?1", error);
  if (!s) return false;
  Reset reset{s};
  if (!bind_text(s, 1, name)) {
    *error = message("cannot read the settings");
    return false;
  }
  const int r = sqlite3_step(s);
  if (r == SQLITE_ROW) {
    *value = column(s, 0);
    *found = true;
  } else if (r != SQLITE_DONE) {
    *error = message("cannot read the settings");
    return false;
  }
  return true;
}

// Stores or replaces one setting. The table is made on the first write, before the statement that
// names it is prepared. No transaction is opened here, which lets set_journal_keep commit a
// setting together with the pruning it causes.
bool Database::set_setting(const std::string &name, const std::string &value, std::string *error) {
  if (!exec("CREATE TABLE IF NOT EXISTS setting (name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID", error))
    return false;
  sqlite3_stmt *s = prepared(journal_statements_, kSetSetting,
                             "INSERT INTO setting (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET "
                             "value = excluded.value",
                             error);
  if (!s) return false;
  Reset reset{s};
  if (!bind_text(s, 1, name) || !bind_text(s, 2, value) || sqlite3_step(s) != SQLITE_DONE) {
    *error = message("cannot write the settings");
    return false;
  }
  return true;
}

// Reads the version without loading the document. A missing table and a missing row both give
// true, *found false and version 0; since a stored version may be 0 as well, *found is what tells
// them apart.
bool Database::nacm_version(uint64_t *version, bool *found, std::string *error) {
  *found = false;
  *version = 0;
  // Once seen, the table is not looked for again. While it is missing, each call asks anew, so
  // rules stored later are noticed.
  if (!nacm_table_ && !table_there(db_, "nacm", &nacm_table_)) {
    *error = message("cannot read the access-control rules");
    return false;
  }
  if (!nacm_table_) return true;
  sqlite3_stmt *s = prepared(journal_statements_, kNacmVersion, "SELECT version FROM nacm WHERE id = 1", error);
  if (!s) return false;
  Reset reset{s};
  const int r = sqlite3_step(s);
  if (r == SQLITE_ROW) {
    *version = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    *found = true;
  } else if (r != SQLITE_DONE) {
    *error = message("cannot read the access-control rules");
    return false;
  }
  return true;
}

// Document and version come from the same row in one SELECT, so they belong together; reading them
// by two calls could pair an old document with a newer version. With no rules stored, the document
// is empty and *found is false.
bool Database::nacm_row(std::string *document, uint64_t *version, bool *found, std::string *error) {
  *found = false;
  *version = 0;
  document->clear();
  if (!nacm_table_ && !table_there(db_, "nacm", &nacm_table_)) {
    *error = message("cannot read the access-control rules");
    return false;
  }
  if (!nacm_table_) return true;
  sqlite3_stmt *s = prepared(journal_statements_, kNacmRow, "SELECT document, version FROM nacm WHERE id = 1", error);
  if (!s) return false;
  Reset reset{s};
  const int r = sqlite3_step(s);
  if (r == SQLITE_ROW) {
    *document = column(s, 0);
    *version = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
    *found = true;
  } else if (r != SQLITE_DONE) {
    *error = message("cannot read the access-control rules");
    return false;
  }
  return true;
}

// The table holds at most one row: the CHECK allows no id but 1, and a second write updates that
// row. The version is stored as the caller gives it, neither counted up nor compared with the old
// one, so keeping it moving is up to the caller.
bool Database::set_nacm_row(const std::string &document, uint64_t version, std::string *error) {
  if (!exec("CREATE TABLE IF NOT EXISTS nacm (id INTEGER PRIMARY KEY CHECK (id = 1), document TEXT NOT NULL, "
            "version INTEGER NOT NULL)",
            error))
    return false;
  sqlite3_stmt *s = prepared(journal_statements_, kSetNacm,
                             "INSERT INTO nacm (id, document, version) VALUES (1, ?1, ?2) ON CONFLICT (id) DO UPDATE "
                             "SET document = excluded.document, version = excluded.version",
                             error);
  if (!s) return false;
  Reset reset{s};
  if (!bind_text(s, 1, document) || sqlite3_bind_int64(s, 2, as_int(version)) != SQLITE_OK ||
      sqlite3_step(s) != SQLITE_DONE) {
    *error = message("cannot write the access-control rules");
    return false;
  }
  return true;
}

}  // namespace router
