// The servers' calls for the candidate and the pending confirmed commit,
// libyang data in and out: an edit of the candidate checked there (with
// default-operation none and create against the candidate, not running),
// its read, a confirmed commit of it reverted at its deadline by
// revert_due, and every other session refused meanwhile.
#include <gmock/gmock.h>
#include <libyang/libyang.h>
#include <unistd.h>

#include <string>

#include "backend.hpp"
#include "commit_harness.hpp"

namespace {

using e2e::edit_of;
using e2e::kDelete;
using e2e::ni;
using ocni_server::DefaultOperation;
using ocni_server::EditOutcome;
using router::Fault;
using ::testing::HasSubstr;

struct ContextFree {
  void operator()(ly_ctx *c) const { ly_ctx_destroy(c); }
};

const std::string kCreate = R"("@": {"ietf-netconf:operation": "create"})";

router::Actor session(const std::string &id) {
  router::Actor a;
  a.user = "u" + id;
  a.front_end = "netconf";
  a.session = id;
  a.lock_session = static_cast<uint32_t>(std::stoul(id));
  return a;
}

class SafeChange : public e2e::CommitSuite {
 protected:
  void SetUp() override {
    CommitSuite::SetUp();
    write("{}");
    ASSERT_EQ(commit(edit_of(ni("red", e2e::families(R"("openconfig-types:IPV4")")))).kind,
              router::Outcome::Kind::committed);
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

  ocni_server::Lyd data(const std::string &json) {
    lyd_node *tree = nullptr;
    EXPECT_EQ(lyd_parse_data_mem(ctx_.get(), json.c_str(), LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &tree),
              LY_SUCCESS)
        << ly_errmsg(ctx_.get());
    return ocni_server::Lyd(tree);
  }
  EditOutcome edit_candidate(const std::string &json, DefaultOperation op = DefaultOperation::merge,
                             const router::Actor &a = session("1")) {
    ocni_server::Lyd config = data(json);
    return server_->edit_candidate(config.get(), op, false, a);
  }
  // The instances' names a read holds (candidate or running).
  std::string names(bool candidate) {
    ocni_server::Lyd out;
    std::string err;
    EXPECT_TRUE(candidate ? server_->read_candidate(yfw_standin::RequestKind::get_config, router::ReadPath::whole(),
                                                    &out, &err, ocni_server::Backend::kServer)
                          : server_->read(yfw_standin::RequestKind::get_config, router::ReadPath::whole(), &out, &err,
                                          ocni_server::Backend::kServer))
        << err;
    std::string got;
    lyd_node *set = out.get();
    for (lyd_node *top = set; top; top = top->next)
      for (lyd_node *e = lyd_child(top); e; e = e->next) got += std::string(lyd_get_value(lyd_child(e))) + " ";
    return got;
  }

  std::unique_ptr<ly_ctx, ContextFree> ctx_;
  std::unique_ptr<ocni_server::Backend> server_;
};

// The edit's own checks read the candidate: a create of what the candidate
// holds is data-exists, a delete of what it removed data-missing, though
// running holds the opposite.
TEST_F(SafeChange, CandidateEditsAreCheckedAgainstTheCandidate) {
  ASSERT_TRUE(edit_candidate(edit_of(ni("blue"))).ok());
  const EditOutcome deleted = edit_candidate(edit_of(ni("red", kDelete)));
  ASSERT_TRUE(deleted.ok()) << deleted.message;
  EXPECT_EQ(names(true), "blue ");
  EXPECT_EQ(names(false), "red ");
  const struct {
    int line;
    std::string json;
    DefaultOperation op;
    Fault fault;
  } cases[] = {
      {__LINE__, edit_of(ni("blue", kCreate)), DefaultOperation::merge, Fault::exists},
      {__LINE__, edit_of(ni("red", kDelete)), DefaultOperation::merge, Fault::missing},
      {__LINE__, edit_of(ni("red", R"("config": {"name": "red", "enabled": true})")), DefaultOperation::none,
       Fault::missing},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const EditOutcome o = edit_candidate(c.json, c.op);
    EXPECT_EQ(o.fault, c.fault) << o.message;
    EXPECT_EQ(names(true), "blue ");
  }
  bool modified = false;
  std::string err;
  ASSERT_TRUE(server_->candidate_modified(&modified, &err)) << err;
  EXPECT_TRUE(modified);
  EXPECT_TRUE(server_->discard_candidate(session("1")).ok());
  EXPECT_EQ(names(true), "red ");
}

// A confirmed commit of the candidate: another session is refused with the
// holder named; at its deadline revert_due puts running back; a confirmed
// edit of running alike, confirmed by its session.
TEST_F(SafeChange, AConfirmedCommitOfTheCandidateIsRevertedAtItsDeadline) {
  ASSERT_TRUE(edit_candidate(edit_of(ni("blue"))).ok());
  router::Confirm terms;
  terms.timeout_s = 1;
  ASSERT_TRUE(server_->commit_candidate(session("1"), &terms).ok());
  EXPECT_EQ(names(false), "blue red ");
  router::Pending p;
  std::string err;
  ASSERT_TRUE(server_->pending(&p, &err)) << err;
  EXPECT_TRUE(p.held);
  ocni_server::Lyd green = data(edit_of(ni("green")));
  EditOutcome other = server_->edit(green.get(), DefaultOperation::merge, false, session("2"));
  EXPECT_EQ(other.fault, Fault::pending);
  EXPECT_THAT(other.message, HasSubstr("of u1 over netconf, session 1"));
  EXPECT_EQ(server_->confirm_pending(session("2")).fault, Fault::pending);
  bool reverted = false;
  for (int i = 0; i < 300 && !reverted; ++i) {
    ASSERT_TRUE(server_->revert_due(&reverted, &err)) << err;
    if (!reverted) usleep(10000);
  }
  EXPECT_TRUE(reverted);
  EXPECT_EQ(names(false), "red ");
  const EditOutcome late = server_->confirm_pending(session("1"));
  EXPECT_EQ(late.fault, Fault::missing) << late.message;

  terms.timeout_s = 600;
  ASSERT_TRUE(server_->edit(green.get(), DefaultOperation::merge, false, session("3"), &terms).ok());
  EXPECT_TRUE(server_->confirm_pending(session("3")).ok());
  EXPECT_EQ(names(false), "green red ");
}

// A session's end: its confirmed commit without a persist token reverted,
// its lock of the candidate freed and the candidate discarded.
TEST_F(SafeChange, ASessionsEndRevertsItsCommitAndFreesItsCandidateLock) {
  const router::Actor one = session("1");
  router::LockHolder holder;
  std::string err;
  ASSERT_TRUE(server_->lock({1, getpid()}, &holder, &err, router::Target::candidate)) << err;
  EXPECT_FALSE(server_->lock({2, getpid()}, &holder, &err, router::Target::candidate));
  EXPECT_EQ(holder.session, 1u);
  EXPECT_EQ(edit_candidate(edit_of(ni("green")), DefaultOperation::merge, session("2")).fault, Fault::locked);
  ASSERT_TRUE(edit_candidate(edit_of(ni("blue")), DefaultOperation::merge, one).ok());
  router::Confirm terms;
  ASSERT_TRUE(server_->commit_candidate(one, &terms).ok());
  ASSERT_TRUE(edit_candidate(edit_of(ni("green")), DefaultOperation::merge, one).ok());
  bool reverted = false;
  ASSERT_TRUE(server_->end_session(one, &reverted, &err)) << err;
  EXPECT_TRUE(reverted);
  EXPECT_EQ(names(false), "red ");
  EXPECT_EQ(names(true), "red ");
  ASSERT_TRUE(server_->lock_holder(&holder, &err, router::Target::candidate)) << err;
  EXPECT_EQ(holder.session, 0u);
}

}  // namespace
