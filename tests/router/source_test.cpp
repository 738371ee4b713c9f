// The store answering from the router database: every query of the plug-in
// gets the same answer as from the store's own items, whichever index the
// database finds it by.
#include <gmock/gmock.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "database.hpp"
#include "standin/sysdb_standin.hpp"
#include "sysdb.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// An item set with names that sort around one another and ends that look alike.
const Items kItems = {
    {"/cfg/gl/rsi/vrf/red/ord_a/create", "1"},
    {"/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a", "1"},
    {"/cfg/gl/rsi/vrf/red-x/ord_a/create", "1"},
    {"/cfg/gl/rsi/vrf/red_x/ord_a/create", "1"},
    {"/cfg/if/act/Gi0_0_0_1/rsi/vrf", "red"},
    {"/cfg/if/act/Gi0_0_0_2.100/rsi/vrf", "red"},
    {"/cfg/if/act/Gi0_0_0_3/xrsi/vrf", "not a membership"},
    {"/cfg/if/act/Gi0_0_0_4/a/rsi/vrf", "deeper"},
    {"/cfg/if/act/Gi0_0_0_5/ord_a/description", "uplink"},
    {"/cfg/if/pre/Gi0_0_0_9/rsi/vrf", "another root"},
};

// What the store answers, as text: a listing, a data list or a pattern.
std::string answer(sysdb_connid_t conn, const std::string &what, const char *arg) {
  std::string out;
  uint32_t count = 0;
  if (what == "item") {
    char *value = nullptr;
    status_code st = sysdb_item_get(conn, arg, nullptr, &value, nullptr, 0);
    out = "status " + std::to_string(st) + " " + (value ? value : "");
    std::free(value);
    return out;
  }
  if (what == "list") {
    sysdb_namelist_t *l = nullptr;
    status_code st = sysdb_list(conn, arg, "", &count, &l, 0);
    out = "status " + std::to_string(st) + " count " + std::to_string(count) + ":";
    const char *name = nullptr;
    uint32_t dir = 0;
    while (l && sysdb_list_next(l, &name, &dir, 0) == 0 && name) out += std::string(" ") + name;
    sysdb_list_free(l);
    return out;
  }
  sysdb_datalist_t *l = nullptr;
  status_code st =
      what == "data" ? sysdb_datalist(conn, arg, "", &count, &l, 0) : sysdb_find_data(conn, arg, "", &count, &l, 4, 0);
  out = "status " + std::to_string(st) + " count " + std::to_string(count) + ":";
  const char *path = nullptr, *data = nullptr;
  uint32_t word = 0;
  while (l && sysdb_datalist_next(l, &path, &word, &data, nullptr, nullptr) == 0 && path)
    out += std::string(" ") + path + "=" + data;
  sysdb_datalist_free(l);
  return out;
}

// How many of the database's tables, indexes and triggers are named name.
int schema_count(const std::string &file, const char *name) {
  sqlite3 *raw = nullptr;
  sqlite3_stmt *s = nullptr;
  int n = -1;
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_schema WHERE name = ?1", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    n = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(raw);
  return n;
}

// The tails whose count differs from the items the database holds (-1 when it cannot be read).
int wrong_counts(const std::string &file) {
  sqlite3 *raw = nullptr;
  sqlite3_stmt *s = nullptr;
  int n = -1;
  const char *sql =
      "SELECT count(*) FROM (SELECT tail, count(*) AS held FROM item GROUP BY tail) FULL JOIN tail_count USING (tail)"
      " WHERE coalesce(held, 0) IS NOT coalesce(n, 0)";
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(raw, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    n = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(raw);
  return n;
}

// A database made now, made before the count of items by tail, or made when
// triggers kept the count: opened as the feed opens it (which adds nothing),
// or to write (which adds the count).  The writes before the queries add,
// replace and remove items, some of them undone to a savepoint; the counts
// stay exact, and a writer drops the triggers.
TEST(DatabaseSource, AnswersAsTheStoreItselfDoes) {
  enum class Before { nothing, no_counts, triggers };
  struct Made {
    const char *name;
    Before before;
    router::Database::Open open;
    int counts_after;
  } const kinds[] = {
      {"made now", Before::nothing, router::Database::Open::existing, 1},
      {"made before, read as it is", Before::no_counts, router::Database::Open::another, 0},
      {"made before, opened to write", Before::no_counts, router::Database::Open::existing, 1},
      {"counted by triggers, read as it is", Before::triggers, router::Database::Open::another, 1},
      {"counted by triggers, opened to write", Before::triggers, router::Database::Open::existing, 1},
  };
  const std::string file = testing::TempDir() + "ocni-source-" + std::to_string(getpid()) + ".db";
  for (const Made &kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::string err;
    ASSERT_TRUE(router::Database::open(file, router::Database::Open::create, &err)) << err;
    ASSERT_EQ(schema_count(file, "tail_count"), 1);
    if (kind.before == Before::no_counts) {
      ASSERT_EQ(std::system(("sqlite3 '" + file + "' 'DROP TABLE tail_count'").c_str()), 0);
    } else if (kind.before == Before::triggers) {
      const std::string made =
          "sqlite3 '" + file +
          "' 'CREATE TRIGGER tail_count_add AFTER INSERT ON item BEGIN"
          " INSERT INTO tail_count (tail, n) VALUES (new.tail, 1) ON CONFLICT (tail) DO UPDATE SET n = n + 1; END;"
          " CREATE TRIGGER tail_count_drop AFTER DELETE ON item BEGIN"
          " UPDATE tail_count SET n = n - 1 WHERE tail = old.tail; END'";
      ASSERT_EQ(std::system(made.c_str()), 0);
    }
    std::unique_ptr<router::Database> db = router::Database::open(file, kind.open, &err);
    ASSERT_TRUE(db) << err;
    EXPECT_EQ(schema_count(file, "tail_count"), kind.counts_after);
    {
      std::unique_ptr<router::Database::Transaction> t = db->begin(true, &err);
      ASSERT_TRUE(t) << err;
      const std::string red = "/vrfs/vrf[vrf-name='red']", blue = "/vrfs/vrf[vrf-name='blue']";
      std::vector<router::ItemRow> rows;
      for (const auto &[path, value] : kItems) rows.push_back({path, value, red});
      const std::vector<router::ItemRow> blues = {{"/cfg/if/act/Gi0_0_0_7/rsi/vrf", "blue", blue},
                                                  {"/cfg/if/pre/Gi0_0_0_8/rsi/vrf", "blue", blue}};
      ASSERT_TRUE(db->put_entry({red, "m:vrfs/vrf", "red", "{}"}, rows, true, &err)) << err;
      ASSERT_TRUE(db->put_entry({blue, "m:vrfs/vrf", "blue", "{}"}, blues, true, &err)) << err;
      ASSERT_TRUE(db->put_entry({red, "m:vrfs/vrf", "red", "{}"}, rows, false, &err)) << err;
      ASSERT_TRUE(db->savepoint(&err)) << err;
      ASSERT_TRUE(db->put_entry({"/vrfs/vrf[vrf-name='gone']", "m:vrfs/vrf", "gone", "{}"},
                                {{"/cfg/if/act/Gi0_0_0_9/rsi/vrf", "gone", "/vrfs/vrf[vrf-name='gone']"}}, true, &err))
          << err;
      ASSERT_TRUE(db->rollback_to_savepoint(&err)) << err;
      ASSERT_TRUE(db->remove_entry(blue, &err)) << err;
      ASSERT_TRUE(t->commit(&err)) << err;
    }
    EXPECT_EQ(schema_count(file, "tail_count_add"), 0);
    if (kind.counts_after) {
      EXPECT_EQ(wrong_counts(file), 0);
    }
    sysdb_connid_t gl = 0, act = 0;
    ASSERT_EQ(_sysdb_bind(&gl, "/cfg/gl/rsi/", 4), 0u);
    ASSERT_EQ(_sysdb_bind(&act, "/cfg/if/act/", 4), 0u);
    struct Query {
      int line;
      sysdb_connid_t conn;
      const char *what, *arg;
    } const queries[] = {
        {__LINE__, gl, "list", "vrf/"},
        {__LINE__, gl, "list", "vrf/red/"},
        {__LINE__, gl, "list", "vrf/none/"},
        {__LINE__, gl, "data", "vrf/red/"},
        {__LINE__, gl, "item", "vrf/red_x/ord_a/create"},
        {__LINE__, gl, "item", "vrf/red"},
        {__LINE__, act, "pattern", ".*/rsi/vrf"},      // a whole tail: counted by the tail's count or its index
        {__LINE__, act, "pattern", ".*/a/rsi/vrf"},    // a longer end: the tail, then each path
        {__LINE__, act, "pattern", ".*rsi/vrf"},       // half a component: the range
        {__LINE__, act, "pattern", ".*/description"},  // one component: the range
        {__LINE__, act, "pattern", "Gi0_0_0_[12].*"},  // no end at all
        {__LINE__, act, "pattern", ".*/nothing/here"},
        {__LINE__, gl, "pattern", ".*/rsi/vrf"},  // a tail whose every item is outside the root
    };
    std::vector<std::string> from_store, from_database;
    sysdb_standin::clear();
    for (const auto &[path, value] : kItems) sysdb_standin::set(path, value);
    for (const Query &q : queries) from_store.push_back(answer(q.conn, q.what, q.arg));
    sysdb_standin::clear();
    {
      std::unique_ptr<router::Database::Transaction> t = db->begin(false, &err);
      ASSERT_TRUE(t) << err;
      sysdb_standin::use_source(db.get());
      for (const Query &q : queries) from_database.push_back(answer(q.conn, q.what, q.arg));
      sysdb_standin::use_source(nullptr);
    }
    for (size_t i = 0; i < std::size(queries); ++i) {
      SCOPED_TRACE(queries[i].line);
      EXPECT_EQ(from_database[i], from_store[i]);
    }
    EXPECT_THAT(from_store[6], testing::HasSubstr("count 3:"));  // the three memberships below act
    EXPECT_EQ(sysdb_standin::live_lists(), 0u);
    db.reset();
    for (const char *end : {"", "-wal", "-shm"}) std::remove((file + end).c_str());
  }
}

}  // namespace
