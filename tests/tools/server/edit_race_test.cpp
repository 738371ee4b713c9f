// An edit whose checks read what exists, while another process holds the
// database's write lock and commits first: the edit waits for it, and its
// checks read what the other commit left, in the edit's own transaction.
// And the actor each edit names, as the journal records its commit.
#include <gmock/gmock.h>
#include <libyang/libyang.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend.hpp"
#include "commit_harness.hpp"

namespace {

using e2e::edit_of;
using e2e::families;
using e2e::kDelete;
using e2e::ni;
using e2e::targets;
using ocni_server::DefaultOperation;
using ocni_server::EditOutcome;
using ::testing::HasSubstr;

struct ContextFree {
  void operator()(ly_ctx *c) const { ly_ctx_destroy(c); }
};

const std::string kCreate = R"("@": {"ietf-netconf:operation": "create"})";

// An instance's config, with its families.
std::string config(const std::string &name, const std::string &family) {
  return R"("config": {"name": ")" + name +
         R"(", "type": "openconfig-network-instance-types:L3VRF", "enabled": true, "enabled-address-families": [")" +
         "openconfig-types:" + family + "\"]}";
}

class EditRace : public e2e::CommitSuite {
 protected:
  void SetUp() override {
    CommitSuite::SetUp();
    write("{}");
    ASSERT_EQ(commit(edit_of(ni("red", config("red", "IPV4")))).kind, router::Outcome::Kind::committed);
    ly_ctx *raw = nullptr;
    ASSERT_EQ(ly_ctx_new(OCNI_YANG_DIR, 0, &raw), LY_SUCCESS);
    ctx_.reset(raw);
    ly_ctx_set_searchdir(raw, OCNI_IETF_DIR);
    for (const char *m : {"ietf-netconf", "openconfig-network-instance", "openconfig-network-instance-types",
                          "openconfig-types", "openconfig-policy-types"})
      ASSERT_TRUE(ly_ctx_load_module(raw, m, nullptr, nullptr)) << m;
    std::string err;
    server_ = ocni_server::Backend::open({file_, OCNI_PLUGIN, OCNI_BINDINGS}, raw, &err);
    ASSERT_TRUE(server_) << err;
  }
  void TearDown() override {
    server_.reset();
    ctx_.reset();
    CommitSuite::TearDown();
  }

  // The edit (RFC 7951 JSON with operation metadata) through the server's
  // router, while another process holds the write lock and then commits
  // other (an OpenConfig edit) first.
  EditOutcome edit(const std::string &json, DefaultOperation op, const std::string &other) {
    lyd_node *tree = nullptr;
    EXPECT_EQ(lyd_parse_data_mem(ctx_.get(), json.c_str(), LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &tree),
              LY_SUCCESS)
        << ly_errmsg(ctx_.get());
    ocni_server::Lyd config(tree);
    // The other commit, made on a copy of the database that the holder's transaction then takes in.
    std::string copy = name("db");
    sqlite3 *holder = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file_.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3 *to = nullptr;
    EXPECT_EQ(sqlite3_open_v2(copy.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    sqlite3_backup *b = sqlite3_backup_init(to, "main", holder, "main");
    EXPECT_TRUE(b);
    EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
    sqlite3_backup_finish(b);
    sqlite3_close(to);
    std::swap(file_, copy);
    const router::Outcome first = commit(other);
    std::swap(file_, copy);
    EXPECT_EQ(first.kind, router::Outcome::Kind::committed) << e2e::why(first);
    exec(holder, "ATTACH '" + copy + "' AS other");
    exec(holder, "BEGIN IMMEDIATE");

    EditOutcome done;
    std::atomic<bool> finished = false;
    std::thread editor([&] {
      done = server_->edit(config.get(), op, false, {"tester", "netconf", "1", "", 1, 0});
      finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(finished);  // the edit waits for the holder's commit
    // Every table as the copy holds it; the counts its triggers keep last.
    std::vector<std::string> tables;
    sqlite3_stmt *s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(holder,
                                 "SELECT name FROM main.sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                                 "'sqlite_%' ORDER BY name = 'tail_count'",
                                 -1, &s, nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    for (const std::string &t : tables)
      exec(holder, "DELETE FROM main.\"" + t + "\"; INSERT INTO main.\"" + t + "\" SELECT * FROM other.\"" + t + "\"");
    exec(holder, "COMMIT");
    editor.join();
    sqlite3_close(holder);
    for (const char *end : {"", "-wal", "-shm", "-journal"}) std::remove((copy + end).c_str());
    return done;
  }
  static void exec(sqlite3 *db, const std::string &sql) {
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
    sqlite3_free(message);
  }
  e2e::OcModel model() {
    e2e::OcModel m;
    std::string why;
    EXPECT_TRUE(read_back(&m, &why)) << why;
    return m;
  }

  std::unique_ptr<ly_ctx, ContextFree> ctx_;
  std::unique_ptr<ocni_server::Backend> server_;
};

TEST_F(EditRace, NoneBelowAnInstanceDeletedMeanwhileIsDataMissing) {
  const EditOutcome done = edit(edit_of(ni("red", families(R"("openconfig-types:IPV6")", "merge"))),
                                DefaultOperation::none, edit_of(ni("red", kDelete)));
  EXPECT_EQ(done.fault, router::Fault::missing) << done.message;
  EXPECT_THAT(done.path, HasSubstr("network-instance[name='red']"));
  EXPECT_EQ(model().count("red"), 0u);
}

// The plug-in maps the container's create to a merge of the family's entry:
// the check of what exists is all that keeps the create from joining the
// route targets another commit made meanwhile.
TEST_F(EditRace, CreateOfANodeCreatedMeanwhileIsDataExists) {
  const EditOutcome done =
      edit(edit_of(ni("red", R"("inter-instance-policies": {"import-export-policy": {)" + kCreate +
                                 R"(, "config": {"import-route-target": ["2:2"]}}})")),
           DefaultOperation::merge, edit_of(ni("red", targets(R"("import-route-target": ["1:1"])"))));
  EXPECT_EQ(done.fault, router::Fault::exists) << done.message;
  EXPECT_THAT(done.path, HasSubstr("import-export-policy"));
  EXPECT_EQ(model().at("red").import_targets, std::set<std::string>{"1:1"});
}

// An edit whose checks pass on what the other commit left commits on it: both are kept.
TEST_F(EditRace, ACreateCheckedAfterAnotherCommitKeepsBoth) {
  const EditOutcome done = edit(edit_of(ni("blue", kCreate + ", " + config("blue", "IPV6"))), DefaultOperation::merge,
                                edit_of(ni("g1", config("g1", "IPV4"))));
  EXPECT_TRUE(done.ok()) << static_cast<int>(done.fault) << " " << done.message;
  EXPECT_FALSE(done.declined);
  const e2e::OcModel m = model();
  EXPECT_EQ(m.count("blue"), 1u);
  EXPECT_EQ(m.count("g1"), 1u);
}

// Each edit through the backend is journaled with the actor its server
// gives, whether copied (NETCONF's edit-config) or computed in the commit's
// transaction (gNMI's Set); a test-only edit writes, and journals, nothing.
TEST_F(EditRace, EachEditIsJournaledWithItsActor) {
  auto parsed = [&](const std::string &json) {
    lyd_node *tree = nullptr;
    EXPECT_EQ(lyd_parse_data_mem(ctx_.get(), json.c_str(), LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &tree),
              LY_SUCCESS)
        << ly_errmsg(ctx_.get());
    return ocni_server::Lyd(tree);
  };
  const router::Actor netconf{"alice", "netconf", "12", "192.0.2.7", 12, 0};
  const router::Actor gnmi{"client.example", "gnmi", "", "ipv4:192.0.2.8:40000", UINT32_MAX, 0};
  ocni_server::Lyd blue = parsed(edit_of(ni("blue", config("blue", "IPV4"))));
  EXPECT_TRUE(server_->edit(blue.get(), DefaultOperation::merge, true, netconf).ok());
  EXPECT_TRUE(server_->edit(blue.get(), DefaultOperation::merge, false, netconf).ok());
  {
    ocni_server::Backend::Held held = server_->hold();
    auto compute = [&](ocni_server::Lyd *out, std::string *) {
      *out = parsed(edit_of(ni("green", config("green", "IPV6"))));
      return true;
    };
    EXPECT_TRUE(held.edit_computed(compute, DefaultOperation::merge, gnmi).ok());
  }
  std::unique_ptr<router::Router> r = open_router();
  std::vector<router::JournalEntry> history;
  std::string err;
  ASSERT_TRUE(r->history(&history, &err)) << err;
  ASSERT_EQ(history.size(), 3u);  // red's, made by the fixture, then the two edits
  struct Row {
    int line;
    const router::JournalEntry &entry;
    const router::Actor &actor;
    const char *instance;
  } rows[] = {{__LINE__, history[1], netconf, "blue"}, {__LINE__, history[2], gnmi, "green"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.entry.kind, "commit");
    EXPECT_EQ(row.entry.actor.user, row.actor.user);
    EXPECT_EQ(row.entry.actor.front_end, row.actor.front_end);
    EXPECT_EQ(row.entry.actor.session, row.actor.session);
    EXPECT_EQ(row.entry.actor.peer, row.actor.peer);
    router::JournalEntry whole;
    bool found = false;
    ASSERT_TRUE(r->journal_entry(row.entry.number, &whole, &found, &err) && found) << err;
    ASSERT_FALSE(whole.before.empty());
    EXPECT_EQ(whole.before[0].path, std::string("/vrfs/vrf[vrf-name='") + row.instance + "']");
    EXPECT_FALSE(whole.before[0].existed);
  }
}

}  // namespace
