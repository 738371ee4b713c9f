// The journal of commits: what each commit records (number, actor, kind,
// OpenConfig paths, native changes, before-images), its pruning at the
// database's setting, databases made before it, and the rollback to before
// a commit: exact, journaled, undoable, refused for commits not kept.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "commit_harness.hpp"
#include "database.hpp"

namespace {

using e2e::edit_of;
using e2e::families;
using e2e::interface;
using e2e::kDelete;
using e2e::ni;
using e2e::targets;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = router::Outcome::Kind;

const router::Actor kAlice{"alice", "netconf", "7", "192.0.2.1", 7, 0};
const router::Actor kBob{"bob", "gnmi", "", "ipv6:[2001:db8::1]:5000", 0, 0};

class Journal : public e2e::CommitSuite {
 protected:
  void SetUp() override {
    CommitSuite::SetUp();
    write(R"({"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {"vrf": [{"vrf-name": "red", "create": [null], "afs": {"af": [)"
          R"({"af-name": "ipv4", "saf-name": "unicast", "topology-name": "default", "create": [null]}]}}]}})");
  }

  router::Outcome commit_as(const router::Actor &actor, const std::string &request) {
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(request, yfw_standin::Format::json, &err);
    EXPECT_TRUE(t) << err;
    std::unique_ptr<router::Router> r = open_router();
    if (!t || !r) return {};
    router::Outcome o = r->commit(std::move(t), {}, false, actor);
    EXPECT_EQ(o.kind, Kind::committed) << e2e::why(o);
    return o;
  }
  router::JournalEntry entry(uint64_t n) {
    router::JournalEntry e;
    bool found = false;
    std::string err;
    std::unique_ptr<router::Router> r = open_router();
    EXPECT_TRUE(r && r->journal_entry(n, &e, &found, &err)) << err;
    EXPECT_TRUE(found) << "commit " << n;
    return e;
  }
  std::vector<uint64_t> numbers() {
    std::vector<router::JournalEntry> h;
    std::string err;
    std::unique_ptr<router::Router> r = open_router();
    EXPECT_TRUE(r && r->history(&h, &err)) << err;
    std::vector<uint64_t> out;
    for (const router::JournalEntry &e : h) out.push_back(e.number);
    return out;
  }
  router::Outcome rollback(uint64_t n, const router::Actor &actor = kBob) {
    std::unique_ptr<router::Router> r = open_router();
    return r ? r->rollback(n, actor) : router::Outcome{};
  }
  // The entry of red as the database holds it now.
  std::string red_row() {
    std::string err;
    std::unique_ptr<router::Database> db = router::Database::open(file_, router::Database::Open::existing, &err);
    router::EntryRow row;
    bool found = false;
    EXPECT_TRUE(db && db->entry("/vrfs/vrf[vrf-name='red']", &row, &found, &err)) << err;
    return found ? row.data : "absent";
  }
};

// Each commit's row: its number is the change feed's, its actor the
// caller's, its paths the request's changed nodes, its changes the
// commit's, and one before-image per entry it wrote or removed (absent
// for an entry it made), never one for an entry it left as it was.
TEST_F(Journal, EachCommitRecordsItsActorChangesAndBeforeImages) {
  const std::string red_before = red_row();
  struct Case {
    int line;
    router::Actor actor;
    std::string request;
    std::vector<std::string> paths;
    // The before-images: path and whether the entry was there.
    std::vector<std::pair<std::string, bool>> before;
  } cases[] = {
      {__LINE__,
       kAlice,
       edit_of(ni("blue", interface("if1", "if1"))),
       {"merge /network-instances/network-instance[name='blue']/interfaces/interface[id='if1']/config/id",
        "merge /network-instances/network-instance[name='blue']/interfaces/interface[id='if1']/config/interface"},
       {{"/interface-configurations/interface-configuration[active='act'][interface-name='if1']", false},
        {"/vrfs/vrf[vrf-name='blue']", false}}},
      {__LINE__,
       kBob,
       edit_of(ni("red", targets(R"("import-route-target": ["65000:1"])"))),
       {"merge "
        "/network-instances/network-instance[name='red']/inter-instance-policies/import-export-policy/config/"
        "import-route-target[.='65000:1']"},
       {{"/vrfs/vrf[vrf-name='red']", true}}},
      // blue's interface goes with it: both entries, as they were.
      {__LINE__,
       kAlice,
       edit_of(ni("blue", kDelete)),
       {"delete /network-instances/network-instance[name='blue']"},
       {{"/interface-configurations/interface-configuration[active='act'][interface-name='if1']", true},
        {"/vrfs/vrf[vrf-name='blue']", true}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const router::Outcome o = commit_as(c.actor, c.request);
    ASSERT_NE(o.change, 0u);
    const router::JournalEntry e = entry(o.change);
    EXPECT_EQ(e.number, o.change);
    EXPECT_EQ(e.kind, "commit");
    EXPECT_EQ(e.undoes, 0u);
    EXPECT_EQ(e.actor.user, c.actor.user);
    EXPECT_EQ(e.actor.front_end, c.actor.front_end);
    EXPECT_EQ(e.actor.session, c.actor.session);
    EXPECT_EQ(e.actor.peer, c.actor.peer);
    EXPECT_NEAR(static_cast<double>(e.time_ms), static_cast<double>(time(nullptr)) * 1000, 60000);
    EXPECT_EQ(e.oc_paths, c.paths);
    EXPECT_EQ(yfw_standin::format_changes(e.changes), yfw_standin::format_changes(o.changes));
    EXPECT_EQ(e.change_count, o.changes.size());
    std::vector<std::pair<std::string, bool>> before;
    for (const router::JournalEntry::Image &i : e.before) {
      before.emplace_back(i.path, i.existed);
      EXPECT_EQ(i.data.empty(), !i.existed);
    }
    EXPECT_EQ(before, c.before);
  }
  // The image of red is the entry as the database held it before the route target.
  EXPECT_EQ(entry(2).before.at(0).data, red_before);
  EXPECT_NE(red_row(), red_before);
  // A commit that changes nothing writes nothing, and records nothing.
  std::string err;
  yfw_standin::Tree same = yfw_standin::parse_request(edit_of(ni("red")), yfw_standin::Format::json, &err);
  EXPECT_EQ(open_router()->commit(std::move(same), {}, false, kAlice).change, 0u);
  EXPECT_THAT(numbers(), ElementsAre(1, 2, 3));
}

// A rollback makes the database export exactly as it did before commit N,
// across every later commit; it is one commit, journaled as a rollback of N
// with the before-images it overwrote and sent to the change feed, and a
// rollback of it brings back what it undid.
TEST_F(Journal, RollbackRestoresTheDatabaseAsItWasBeforeACommit) {
  std::map<uint64_t, std::string> before;  // the export before each commit, by its number
  const std::string edits[] = {
      edit_of(ni("blue", interface("if1", "if1"))),
      edit_of(ni("red", targets(R"("import-route-target": ["65000:1"])"))),
      edit_of(ni("blue", families(R"("openconfig-types:IPV6")"))),
      edit_of(ni("red", interface("if1", "if1"))),  // if1 moves from blue to red
      edit_of(ni("blue", kDelete)),
  };
  for (const std::string &e : edits) {
    const std::string now = contents();
    before[commit_as(kAlice, e).change] = now;
  }
  ASSERT_EQ(before.size(), 5u);
  struct Case {
    int line;
    uint64_t to;  // the rollback undoes the commits from this one on
  } cases[] = {{__LINE__, 4}, {__LINE__, 2}, {__LINE__, 1}, {__LINE__, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const std::string now = contents();
    uint64_t latest = 0;
    std::string err;
    ASSERT_TRUE(open_router()->latest_change(&latest, &err)) << err;
    const router::Outcome o = rollback(c.to);
    ASSERT_EQ(o.kind, Kind::committed) << e2e::why(o);
    EXPECT_EQ(o.change, latest + 1);
    before[o.change] = now;
    EXPECT_EQ(contents(), before[c.to]);
    EXPECT_FALSE(o.changes.empty());
    const router::JournalEntry e = entry(o.change);
    EXPECT_EQ(e.kind, "rollback");
    EXPECT_EQ(e.undoes, c.to);
    EXPECT_EQ(e.actor.user, kBob.user);
    EXPECT_EQ(yfw_standin::format_changes(e.changes), yfw_standin::format_changes(o.changes));
    EXPECT_FALSE(e.before.empty());
    EXPECT_FALSE(e.oc_paths.empty());
    for (const std::string &p : e.oc_paths) EXPECT_THAT(p, testing::StartsWith("restore /network-instances/"));
    // The change feed has it, as any commit.
    router::Changes feed;
    ASSERT_TRUE(open_router()->changes_after(latest, &feed, &err)) << err;
    EXPECT_EQ(feed.latest, o.change);
    EXPECT_FALSE(feed.instances.empty() && !feed.everything);
    // Undone, the state it replaced comes back.
    const router::Outcome back = rollback(o.change);
    ASSERT_EQ(back.kind, Kind::committed) << e2e::why(back);
    before[back.change] = contents();
    EXPECT_EQ(contents(), now);
    EXPECT_EQ(entry(back.change).undoes, o.change);
  }
}

// What the journal does not keep is refused, naming why, and nothing is written.
TEST_F(Journal, RollbackRefusesCommitsTheJournalDoesNotKeep) {
  for (int i = 0; i < 5; ++i) commit_as(kAlice, edit_of(ni("v" + std::to_string(i))));
  std::string err;
  ASSERT_TRUE(router::set_journal_keep(file_, 3, &err)) << err;
  uint64_t keep = 0;
  ASSERT_TRUE(router::journal_keep(file_, &keep, &err)) << err;
  EXPECT_EQ(keep, 3u);
  EXPECT_THAT(numbers(), ElementsAre(3, 4, 5));  // pruned at once
  commit_as(kAlice, edit_of(ni("v5")));
  EXPECT_THAT(numbers(), ElementsAre(4, 5, 6));  // and by each commit
  EXPECT_FALSE(router::set_journal_keep(file_, 0, &err));
  EXPECT_THAT(err, HasSubstr("from 1 to 1000000"));

  // A commit that no journal recorded (another program's) comes between.
  {
    std::unique_ptr<router::Database> db = router::Database::open(file_, router::Database::Open::existing, &err);
    ASSERT_TRUE(db) << err;
    std::unique_ptr<router::Database::Transaction> t = db->begin(true, &err);
    uint64_t seq = 0;
    ASSERT_TRUE(t && db->record_change({""}, &seq, &err) && t->commit(&err)) << err;
    EXPECT_EQ(seq, 7u);
  }
  const std::string held = contents();
  struct Case {
    int line;
    uint64_t n;
    const char *message;
  } cases[] = {
      {__LINE__, 0, "commit 0 has not been made: the last commit is 7"},
      {__LINE__, 8, "commit 8 has not been made: the last commit is 7"},
      {__LINE__, 3, "commit 3 is no longer kept: the journal keeps commits 4 to 6"},
      {__LINE__, 5, "the journal misses commits from 5 to 7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const router::Outcome o = rollback(c.n);
    EXPECT_EQ(o.kind, Kind::invalid);
    EXPECT_EQ(o.fault, router::Fault::missing);
    EXPECT_THAT(o.message, HasSubstr(c.message));
    EXPECT_EQ(o.change, 0u);
  }
  EXPECT_EQ(contents(), held);
  EXPECT_THAT(numbers(), ElementsAre(4, 5, 6));
}

// A session's rollback waits for the lock of running as its commits do.
TEST_F(Journal, RollbackOfASessionHonoursTheLockOfRunning) {
  commit_as(kAlice, edit_of(ni("blue")));
  std::unique_ptr<router::Router> r = open_router();
  router::LockHolder holder;
  std::string err;
  ASSERT_TRUE(r->lock({9, static_cast<long>(getpid())}, &holder, &err)) << err;
  const std::string held = contents();
  const router::Outcome o = r->rollback(1, kAlice);
  EXPECT_EQ(o.kind, Kind::locked);
  EXPECT_EQ(o.lock_holder, 9u);
  EXPECT_EQ(contents(), held);
  EXPECT_EQ(r->rollback(1, kBob).kind, Kind::committed);  // no session: as ocni-map's commits
}

// A database made before the journal: its tables come with the first commit
// that writes, and until then the history is empty and a rollback refused.
TEST_F(Journal, ADatabaseWithoutTheJournalGainsItAtItsFirstCommit) {
  auto tables = [&] {
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'journal%'", -1, &s, nullptr);
    const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  };
  EXPECT_EQ(tables(), 0);
  EXPECT_TRUE(numbers().empty());
  EXPECT_THAT(rollback(1).message, HasSubstr("commit 1 has not been made: no commit has been made yet"));
  std::string err;
  uint64_t keep = 0;
  ASSERT_TRUE(router::journal_keep(file_, &keep, &err)) << err;
  EXPECT_EQ(keep, router::kJournalKeep);
  EXPECT_EQ(tables(), 0);  // reads make nothing
  commit_as(kAlice, edit_of(ni("blue")));
  EXPECT_EQ(tables(), 3);  // the two tables and the index of images by path
  EXPECT_THAT(numbers(), ElementsAre(1));
}

}  // namespace
