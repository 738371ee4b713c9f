// An edit whose checks read what exists, while another process commits
// between that read and the edit's commit: the edit is checked again on what
// the other commit left, never committed on what it read before.
#include <gmock/gmock.h>
#include <libyang/libyang.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "commit_harness.hpp"
#include "router.hpp"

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
    server_ = ocni_server::Router::open({file_, OCNI_PLUGIN, OCNI_BINDINGS}, raw, &err);
    ASSERT_TRUE(server_) << err;
  }
  void TearDown() override {
    server_.reset();
    ctx_.reset();
    CommitSuite::TearDown();
  }

  // The edit (RFC 7951 JSON with operation metadata) through the server's
  // router, with other's commit between its checks and its commit.
  EditOutcome edit(const std::string &json, DefaultOperation op, const std::function<void()> &other,
                   std::optional<uint64_t> if_latest = std::nullopt) {
    lyd_node *tree = nullptr;
    EXPECT_EQ(lyd_parse_data_mem(ctx_.get(), json.c_str(), LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &tree),
              LY_SUCCESS)
        << ly_errmsg(ctx_.get());
    ocni_server::Lyd config(tree);
    server_->set_between_checks_and_commit([&] {
      ++others_;
      other();
    });
    EditOutcome done = server_->edit(config.get(), op, false, 1, if_latest);
    server_->set_between_checks_and_commit(nullptr);
    return done;
  }
  // A commit of another process, as the hook makes it.
  void other_commit(const std::string &request) {
    const router::Outcome o = commit(request);
    EXPECT_EQ(o.kind, router::Outcome::Kind::committed) << e2e::why(o);
  }
  e2e::OcModel model() {
    e2e::OcModel m;
    std::string why;
    EXPECT_TRUE(read_back(&m, &why)) << why;
    return m;
  }

  std::unique_ptr<ly_ctx, ContextFree> ctx_;
  std::unique_ptr<ocni_server::Router> server_;
  int others_ = 0;
};

TEST_F(EditRace, NoneBelowAnInstanceDeletedMeanwhileIsDataMissing) {
  const EditOutcome done = edit(edit_of(ni("red", families(R"("openconfig-types:IPV6")", "merge"))),
                                DefaultOperation::none, [&] { other_commit(edit_of(ni("red", kDelete))); });
  EXPECT_EQ(done.tag, "data-missing") << done.message;
  EXPECT_THAT(done.path, HasSubstr("network-instance[name='red']"));
  EXPECT_EQ(others_, 1);  // the second read finds red gone: no commit is tried
  EXPECT_EQ(model().count("red"), 0u);
}

// The plug-in maps the container's create to a merge of the family's entry:
// the check of what exists is all that keeps the create from joining the
// route targets another commit made meanwhile.
TEST_F(EditRace, CreateOfANodeCreatedMeanwhileIsDataExists) {
  const EditOutcome done = edit(
      edit_of(ni("red", R"("inter-instance-policies": {"import-export-policy": {)" + kCreate +
                            R"(, "config": {"import-route-target": ["2:2"]}}})")),
      DefaultOperation::merge, [&] { other_commit(edit_of(ni("red", targets(R"("import-route-target": ["1:1"])")))); });
  EXPECT_EQ(done.tag, "data-exists") << done.message;
  EXPECT_THAT(done.path, HasSubstr("import-export-policy"));
  EXPECT_EQ(model().at("red").import_targets, std::set<std::string>{"1:1"});
}

TEST_F(EditRace, ACommitBetweenEveryAttemptFailsTheEditWithNothingWritten) {
  int n = 0;
  const EditOutcome done =
      edit(edit_of(ni("blue", kCreate + ", " + config("blue", "IPV6"))), DefaultOperation::merge, [&] {
        const std::string g = "g" + std::to_string(++n);
        other_commit(edit_of(ni(g, config(g, "IPV4"))));
      });
  EXPECT_EQ(done.tag, "operation-failed");
  EXPECT_THAT(done.message, HasSubstr("nothing was changed; send the edit again"));
  EXPECT_FALSE(done.stale);
  EXPECT_EQ(others_, ocni_server::Router::kCheckAttempts);
  const e2e::OcModel m = model();
  EXPECT_EQ(m.count("blue"), 0u);
  EXPECT_EQ(m.count("g5"), 1u);
}

// A caller's own if_latest is its to retry on; an edit whose checks read
// nothing has no read for a commit to come after.
TEST_F(EditRace, ACallersConditionAndAnEditWithoutChecksAreTriedOnce) {
  std::string err;
  uint64_t seen = 0;
  ASSERT_TRUE(open_router()->latest_change(&seen, &err)) << err;
  const std::string create_blue = edit_of(ni("blue", kCreate + ", " + config("blue", "IPV6")));
  const EditOutcome stale = edit(
      create_blue, DefaultOperation::merge, [&] { other_commit(edit_of(ni("green", config("green", "IPV4")))); }, seen);
  EXPECT_TRUE(stale.stale) << stale.tag << " " << stale.message;
  EXPECT_EQ(others_, 1);
  EXPECT_EQ(model().count("blue"), 0u);

  const EditOutcome merged = edit(edit_of(ni("blue", config("blue", "IPV6"))), DefaultOperation::merge, [] {});
  EXPECT_TRUE(merged.ok()) << merged.message;
  EXPECT_EQ(others_, 1);
}

}  // namespace
