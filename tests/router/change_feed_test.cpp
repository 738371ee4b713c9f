// The change feed: which instances each commit records, what a commit that
// writes nothing records (nothing), the pruning of old commits and the
// answer to a reader that fell behind it, databases made before it, and the
// names of the instances a reader of every instance reads.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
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
using ::testing::ElementsAre;
using Kind = router::Outcome::Kind;

class ChangeFeed : public e2e::CommitSuite {
 protected:
  void SetUp() override {
    CommitSuite::SetUp();
    write("{}");
    std::string err;
    reader_ = router::ChangeFeed::open(file_, &err);
    ASSERT_TRUE(reader_) << err;
  }
  void TearDown() override {
    reader_.reset();
    CommitSuite::TearDown();
  }

  uint64_t latest() {
    uint64_t seq = 99;
    std::string err;
    EXPECT_TRUE(reader_->latest(&seq, &err)) << err;
    return seq;
  }
  router::Changes after(uint64_t seq) {
    router::Changes c;
    std::string err;
    EXPECT_TRUE(reader_->after(seq, &c, &err)) << err;
    return c;
  }
  // The instances the next commit records; "*" for every one.
  std::set<std::string> recorded_by(const std::string &request) {
    const uint64_t before = latest();
    router::Outcome o = commit(request);
    EXPECT_EQ(o.kind, Kind::committed) << e2e::why(o);
    EXPECT_EQ(o.change, before + 1);
    router::Changes c = after(before);
    EXPECT_EQ(c.latest, before + 1);
    EXPECT_FALSE(c.fell_behind);
    return c.everything ? std::set<std::string>{"*"} : c.instances;
  }

  // The reader opened before the feed's table was made: it must still see the commits.
  std::unique_ptr<router::ChangeFeed> reader_;
};

std::string red_blue() { return edit_of(ni("red", interface("if1", "if1")) + ", " + ni("blue")); }

TEST_F(ChangeFeed, CommitsRecordTheInstancesOfTheEntriesTheyWriteBeforeAndAfter) {
  EXPECT_EQ(latest(), 0u);
  EXPECT_EQ(recorded_by(red_blue()), (std::set<std::string>{"red", "blue"}));
  EXPECT_EQ(recorded_by(edit_of(ni("red", families(R"("openconfig-types:IPV4")")))), std::set<std::string>{"red"});
  // The interface's entry leaves red for blue: both change.
  EXPECT_EQ(recorded_by(edit_of(ni("blue", interface("if1", "if1")))), (std::set<std::string>{"red", "blue"}));
  // Taken out of blue, it is in no VRF: the default instance's.
  EXPECT_EQ(recorded_by(edit_of(ni("blue", interface("if1", "if1", "delete")))),
            (std::set<std::string>{"blue", "DEFAULT"}));
  EXPECT_EQ(recorded_by(edit_of(ni("red", kDelete))), std::set<std::string>{"red"});
  // Together since the first.
  router::Changes all = after(0);
  EXPECT_EQ(all.latest, 5u);
  EXPECT_FALSE(all.everything);
  EXPECT_EQ(all.instances, (std::set<std::string>{"red", "blue", "DEFAULT"}));
  EXPECT_TRUE(after(5).instances.empty());
  // The router reads the same feed.
  std::unique_ptr<router::Router> r = open_router();
  uint64_t seq = 0;
  std::string err;
  EXPECT_TRUE(r->latest_change(&seq, &err));
  EXPECT_EQ(seq, 5u);
  router::Changes c;
  EXPECT_TRUE(r->changes_after(3, &c, &err));
  EXPECT_EQ(c.instances, (std::set<std::string>{"red", "blue", "DEFAULT"}));
}

// The instances a reader of every instance reads one at a time: the default
// one always, and each VRF that commits make or remove.
TEST_F(ChangeFeed, InstanceNamesFollowTheCommits) {
  std::unique_ptr<router::Router> r = open_router();
  auto names = [&] {
    std::vector<std::string> out;
    std::string err;
    EXPECT_TRUE(r->instance_names(&out, &err)) << err;
    return out;
  };
  EXPECT_THAT(names(), ElementsAre("DEFAULT"));
  EXPECT_EQ(commit(red_blue()).kind, Kind::committed);
  EXPECT_THAT(names(), ElementsAre("DEFAULT", "blue", "red"));
  EXPECT_EQ(commit(edit_of(ni("red", kDelete))).kind, Kind::committed);
  EXPECT_THAT(names(), ElementsAre("DEFAULT", "blue"));
}

TEST_F(ChangeFeed, ACommitOfManyInstancesRecordsEveryInstance) {
  std::string entries;
  for (int i = 0; i < 101; ++i) entries += (i ? ", " : "") + ni("v" + std::to_string(i));
  EXPECT_EQ(recorded_by(edit_of(entries)), std::set<std::string>{"*"});
}

TEST_F(ChangeFeed, CommitsThatWriteNothingRecordNothing) {
  const std::string blue = e2e::slurp(OCNI_SAMPLES "/requests/create-blue.json");
  ASSERT_EQ(commit(blue).kind, Kind::committed);
  const struct {
    int line;
    std::string request;
    bool dry_run;
    Kind kind;
  } cases[] = {
      {__LINE__, blue, false, Kind::committed},  // no change
      {__LINE__, edit_of(ni("green")), true, Kind::dry_run},
      {__LINE__, edit_of(ni("DEFAULT", kDelete)), false, Kind::refused},
      {__LINE__, e2e::slurp(OCNI_SAMPLES "/requests/create-blue-again.json"), false, Kind::failed},  // data-exists
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    router::Outcome o = commit(c.request, false, c.dry_run);
    EXPECT_EQ(o.kind, c.kind) << e2e::why(o);
    EXPECT_EQ(o.change, 0u);
    EXPECT_EQ(latest(), 1u);
  }
}

TEST_F(ChangeFeed, OldCommitsArePrunedAndAReaderBehindThemIsTold) {
  // Commits recorded straight into the database, past what it keeps.
  const uint64_t kept = router::Database::kChangesKept, made = kept + 5;
  {
    std::string err;
    std::unique_ptr<router::Database> db = router::Database::open(file_, router::Database::Open::existing, &err);
    ASSERT_TRUE(db) << err;
    for (uint64_t i = 1; i <= made; ++i) {
      std::unique_ptr<router::Database::Transaction> t = db->begin(true, &err);
      uint64_t seq = 0;
      ASSERT_TRUE(t && db->record_change({"v" + std::to_string(i)}, &seq, &err) && t->commit(&err)) << err;
      ASSERT_EQ(seq, i);
    }
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt *count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*), min(seq) FROM change", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(static_cast<uint64_t>(sqlite3_column_int64(count, 0)), kept);
    EXPECT_EQ(static_cast<uint64_t>(sqlite3_column_int64(count, 1)), made - kept + 1);
    sqlite3_finalize(count);
    sqlite3_close(raw);
  }
  EXPECT_EQ(latest(), made);
  // The first kept commit follows the one asked after: all is there.
  router::Changes c = after(made - kept);
  EXPECT_FALSE(c.fell_behind);
  EXPECT_EQ(c.instances.size(), kept);
  EXPECT_EQ(after(made - 2).instances,
            (std::set<std::string>{"v" + std::to_string(made - 1), "v" + std::to_string(made)}));
  // One commit more than is kept, or a number this feed never gave: read everything again.
  for (uint64_t seq : {made - kept - 1, uint64_t{0}, made + 1}) {
    SCOPED_TRACE(seq);
    c = after(seq);
    EXPECT_TRUE(c.fell_behind);
    EXPECT_TRUE(c.everything);
    EXPECT_TRUE(c.instances.empty());
    EXPECT_EQ(c.latest, made);
  }
}

// A feed opened while a router of the process has the database open: the
// router keeps its locks, so another process's commit and close leave the
// write-ahead log that both read.
TEST_F(ChangeFeed, AFeedBesideARouterSeesEveryCommitOfAnotherProcess) {
  reader_.reset();
  ASSERT_EQ(commit(red_blue()).kind, Kind::committed);
  // Nothing else of this process opens the database from here on: the harness's opens close descriptors too.
  std::unique_ptr<router::Router> r = open_router();
  std::string err;
  yfw_standin::MapOptions o;
  o.kind = yfw_standin::RequestKind::get_config;
  yfw_standin::MapResult read;
  ASSERT_TRUE(r->read("/network-instances/network-instance[name='red']", o, &read, &err)) << err;
  std::unique_ptr<router::ChangeFeed> feed = router::ChangeFeed::open(file_, &err);
  ASSERT_TRUE(feed) << err;
  uint64_t seq = 0;
  for (uint64_t n : {2, 3}) {
    const std::string sql = "INSERT INTO change VALUES (" + std::to_string(n) + ", 'red')";
    ASSERT_EQ(std::system(("sqlite3 '" + file_ + "' \"" + sql + "\"").c_str()), 0);
    EXPECT_TRUE(feed->latest(&seq, &err)) << err;
    EXPECT_EQ(seq, n);
  }
}

// A caller's check runs in the commit's own write transaction: no other
// writer can commit while it looks, its reads of the router see the
// configuration the commit changes, and what it answers is what the commit
// does (the request it makes or changes is the one committed).
TEST_F(ChangeFeed, ACallersCheckRunsInTheCommitsWriteTransaction) {
  std::unique_ptr<router::Router> r = open_router();
  ASSERT_EQ(commit(edit_of(ni("green"))).kind, Kind::committed);  // another writer's commit: 1
  const std::string held = contents();
  using Verdict = router::Router::Verdict;
  struct Case {
    int line;
    Verdict verdict;
    Kind kind;
    uint64_t change;  // the commit's number; 0 when it writes nothing
  };
  const Case cases[] = {
      {__LINE__, Verdict::stop, Kind::declined, 0},
      {__LINE__, Verdict::check_only, Kind::dry_run, 0},
      {__LINE__, Verdict::commit, Kind::committed, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    bool writer_waits = false, saw_green = false;
    auto check = [&](yfw_standin::Tree *request) {
      sqlite3 *other = nullptr;
      EXPECT_EQ(sqlite3_open_v2(file_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      writer_waits = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
      sqlite3_close(other);
      yfw_standin::MapOptions mo;
      mo.kind = yfw_standin::RequestKind::get_config;
      yfw_standin::MapResult read;
      std::string err;
      EXPECT_TRUE(r->read("", mo, &read, &err)) << err;
      std::string text;
      EXPECT_TRUE(yfw_standin::print_reply(read.reply.get(), yfw_standin::Format::json, &text, &err)) << err;
      saw_green = text.find("\"green\"") != std::string::npos;
      EXPECT_FALSE(*request);  // the commit's request is the check's to make
      *request = yfw_standin::parse_request(red_blue(), yfw_standin::Format::json, &err);
      EXPECT_TRUE(*request) << err;
      return c.verdict;
    };
    const router::Outcome o = r->commit(nullptr, {}, false, {}, {}, check);
    EXPECT_EQ(o.kind, c.kind) << e2e::why(o);
    EXPECT_TRUE(writer_waits);
    EXPECT_TRUE(saw_green);
    EXPECT_EQ(o.change, c.change);
    EXPECT_EQ(latest(), c.change ? c.change : 1u);
    EXPECT_EQ(contents() == held, c.change == 0);
  }
}

// A commit its caller gives up writes nothing, whether it is given up from
// the start, while it waits for another writer's lock (it stops waiting
// then), or only at the last check before it commits.
TEST_F(ChangeFeed, ACommitGivenUpWritesNothing) {
  std::unique_ptr<router::Router> r = open_router();
  const std::string change = red_blue();
  const std::string held = contents();
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  struct Case {
    int line;
    bool lock_held;  // another connection holds the write lock meanwhile
    // Whether the caller gives up, at its asked-th question, so long after the commit began.
    std::function<bool(int asked, Clock::duration since)> now;
    milliseconds least;  // how long the commit takes at least
  };
  const Case cases[] = {
      {__LINE__, false, [](int, Clock::duration) { return true; }, milliseconds(0)},
      {__LINE__, true, [](int, Clock::duration since) { return since > milliseconds(300); }, milliseconds(300)},
      {__LINE__, false, [](int asked, Clock::duration) { return asked > 1; }, milliseconds(0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    sqlite3 *other = nullptr;
    if (c.lock_held) {
      ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    int asked = 0;
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(change, yfw_standin::Format::json, &err);
    ASSERT_TRUE(t) << err;
    const Clock::time_point begun = Clock::now();
    router::Outcome o = r->commit(std::move(t), {}, false, {}, [&] { return c.now(++asked, Clock::now() - begun); });
    // Well within the lock's timeout of 10 s.
    EXPECT_GE(Clock::now() - begun, c.least);
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(2));
    if (other) {
      sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(other);
    }
    EXPECT_EQ(o.kind, Kind::given_up) << e2e::why(o);
    EXPECT_EQ(o.change, 0u);
    EXPECT_EQ(contents(), held);
    EXPECT_EQ(latest(), 0u);
  }
  // Not given up, the same commit is written.
  std::string err;
  yfw_standin::Tree t = yfw_standin::parse_request(change, yfw_standin::Format::json, &err);
  EXPECT_EQ(r->commit(std::move(t), {}, false, {}, [] { return false; }).kind, Kind::committed);
  EXPECT_NE(contents(), held);
}

TEST_F(ChangeFeed, ADatabaseWithoutTheFeedReadsAsNoChanges) {
  // Made before the feed, and read by a reader that opened it then.
  EXPECT_EQ(latest(), 0u);
  router::Changes c = after(0);
  EXPECT_EQ(c.latest, 0u);
  EXPECT_FALSE(c.everything);
  EXPECT_TRUE(c.instances.empty());
  // Reading it made nothing.
  sqlite3 *raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_schema WHERE name = 'change'", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);
  sqlite3_finalize(s);
  sqlite3_close(raw);
  // A datastore file has no feed either.
  const std::string json = name("json");
  std::ofstream(json) << "{}";
  std::string err;
  std::unique_ptr<router::Router> file = router::Router::open(*plugin_, json, &err);
  ASSERT_TRUE(file) << err;
  uint64_t seq = 7;
  EXPECT_TRUE(file->latest_change(&seq, &err));
  EXPECT_EQ(seq, 0u);
  EXPECT_EQ(router::ChangeFeed::open(json, &err), nullptr);
  std::remove(json.c_str());
}

}  // namespace
