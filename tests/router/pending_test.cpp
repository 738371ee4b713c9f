// The pending confirmed commit through the router: its row's life (start,
// extension, confirmation, cancel, deadline, a holder that ends), the
// refusal of every other holder's commit, reverts that happen once whichever
// process asks (a holder killed at any moment, a confirmation racing its
// deadline), and the candidate (staged, checked at the edit, committed as
// staged, discarded, stale, seen by another process).
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commit_harness.hpp"
#include "database.hpp"

namespace {

using e2e::edit_of;
using e2e::families;
using e2e::kDelete;
using e2e::ni;
using e2e::targets;
using ::testing::HasSubstr;
using Kind = router::Outcome::Kind;
using router::Fault;

router::Actor actor(const std::string &user, const std::string &session, long pid = 0) {
  router::Actor a;
  a.user = user;
  a.front_end = "netconf";
  a.session = session;
  a.pid = pid;
  return a;
}

const router::Actor kAlice = actor("alice", "7");
const router::Actor kBob = actor("bob", "8");

router::Confirm confirm(int timeout_s, const std::string &persist = "", const std::string &persist_id = "") {
  router::Confirm c;
  c.timeout_s = timeout_s;
  c.persist = persist;
  c.persist_id = persist_id;
  return c;
}

// A process that has ended (and been reaped): its pid names no process.
long ended_process() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

class Pending : public e2e::CommitSuite {
 public:  // the cases' steps call them
  void SetUp() override {
    CommitSuite::SetUp();
    write("{}");
    ASSERT_EQ(commit(edit_of(ni("red", families(R"("openconfig-types:IPV4")")))).kind, Kind::committed);
    start_ = contents();
    r_ = open_router();
  }
  void TearDown() override {
    r_.reset();
    CommitSuite::TearDown();
  }

  router::Outcome commit_as(const router::Actor &a, const std::string &request, const router::Confirm *c = nullptr) {
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(request, yfw_standin::Format::json, &err);
    EXPECT_TRUE(t) << err;
    return r_->commit(std::move(t), {}, false, a, {}, {}, c);
  }
  router::Pending pending() {
    router::Pending p;
    std::string err;
    EXPECT_TRUE(r_->pending(&p, &err)) << err;
    return p;
  }
  // The kind of the journal's last commit, and of how many commits it keeps are reverts.
  router::JournalEntry last_journaled() {
    std::vector<router::JournalEntry> h;
    std::string err;
    EXPECT_TRUE(r_->history(&h, &err)) << err;
    if (h.empty()) return {};
    // The history leaves out each commit's paths and changes: the last one read whole.
    router::JournalEntry whole;
    bool found = false;
    EXPECT_TRUE(r_->journal_entry(h.back().number, &whole, &found, &err)) << err;
    EXPECT_TRUE(found);
    return whole;
  }
  size_t reverts_journaled() {
    std::vector<router::JournalEntry> h;
    std::string err;
    EXPECT_TRUE(r_->history(&h, &err)) << err;
    return static_cast<size_t>(
        std::count_if(h.begin(), h.end(), [](const router::JournalEntry &e) { return e.kind == "revert"; }));
  }
  // Whether a revert_due of this process reverted.
  bool revert_due() {
    bool reverted = false;
    std::string err;
    EXPECT_TRUE(r_->revert_due(&reverted, &err)) << err;
    return reverted;
  }
  // The pending commit's deadline moved to ms from now, as a clock that ran on would.
  void deadline_in(int64_t ms) {
    std::string err;
    std::unique_ptr<router::Database> db = router::Database::open(file_, router::Database::Open::another, &err);
    ASSERT_TRUE(db) << err;
    std::unique_ptr<router::Database::Transaction> t = db->begin(true, &err);
    router::Database::PendingRow row;
    bool held = false;
    ASSERT_TRUE(t && db->pending_row(&row, &held, &err)) << err;
    ASSERT_TRUE(held);
    row.deadline_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() +
        ms;
    ASSERT_TRUE(db->set_pending_row(&row, &err) && t->commit(&err)) << err;
  }

  const std::string blue_ = edit_of(ni("blue"));
  const std::string green_ = edit_of(ni("green"));
  std::string start_;  // the configuration before any confirmed commit
  std::unique_ptr<router::Router> r_;
};

TEST_F(Pending, AConfirmedCommitIsPendingUntilConfirmedAndItsExtensionsKeepTheRevertPoint) {
  const router::Confirm first = confirm(600);
  const router::Outcome o = commit_as(kAlice, blue_, &first);
  ASSERT_EQ(o.kind, Kind::committed) << e2e::why(o);
  EXPECT_EQ(last_journaled().kind, "confirmed");
  EXPECT_EQ(last_journaled().actor.user, "alice");
  router::Pending p = pending();
  ASSERT_TRUE(p.held);
  EXPECT_EQ(p.holder.user, "alice");
  EXPECT_EQ(p.holder.session, "7");
  EXPECT_EQ(p.holder.pid, static_cast<long>(getpid()));
  EXPECT_EQ(p.first_change, o.change);
  const int64_t deadline = p.deadline_ms;
  // Extended by its session: a new deadline, the same revert point; a plain commit of its session is part of it.
  const router::Confirm shorter = confirm(60);
  ASSERT_EQ(commit_as(kAlice, green_, &shorter).kind, Kind::committed);
  ASSERT_EQ(commit_as(kAlice, edit_of(ni("white"))).kind, Kind::committed);
  p = pending();
  EXPECT_EQ(p.first_change, o.change);
  EXPECT_LT(p.deadline_ms, deadline);
  EXPECT_FALSE(revert_due());
  // Confirmed: nothing pending, the changes stay.
  EXPECT_EQ(r_->confirm_pending(kAlice).kind, Kind::committed);
  EXPECT_FALSE(pending().held);
  EXPECT_THAT(contents(), HasSubstr("\"white\""));
  EXPECT_THAT(contents(), HasSubstr("\"green\""));
}

// Every way a pending commit ends in a revert: the router is as it was
// before its first commit, nothing is pending, and the revert is the next
// change feed's number.
TEST_F(Pending, APendingCommitIsRevertedOnCancelAtItsDeadlineAndWhenItsHolderEnds) {
  // The process of a holder that ends while its commit is pending.
  const pid_t sleeper = fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    for (;;) pause();
  }
  struct Case {
    int line;
    router::Actor holder;
    router::Confirm terms;
    std::function<bool(Pending *)> revert;  // whether the step reverted
  };
  const Case cases[] = {
      {__LINE__, kAlice, confirm(600), [](Pending *t) { return t->r_->cancel_pending(kAlice).ok(); }},
      {__LINE__, kAlice, confirm(600, "tok"),
       [](Pending *t) { return t->r_->cancel_pending(kBob, "tok").ok(); }},  // anyone with its token
      {__LINE__, kAlice, confirm(600),
       [](Pending *t) {
         t->deadline_in(-1);
         return t->revert_due();
       }},
      // A holder whose process ended, without a persist token.
      {__LINE__, actor("alice", "7", sleeper), confirm(600),
       [sleeper](Pending *t) {
         EXPECT_FALSE(t->revert_due());
         kill(sleeper, SIGKILL);
         waitpid(sleeper, nullptr, 0);
         return t->revert_due();
       }},
      {__LINE__, kAlice, confirm(600),
       [](Pending *t) {
         bool reverted = false;
         std::string err;
         EXPECT_TRUE(t->r_->end_session(kAlice, &reverted, &err)) << err;
         return reverted;
       }},
      // A confirmation after the deadline comes too late: the commit is reverted, and there is none to confirm.
      {__LINE__, kAlice, confirm(600),
       [](Pending *t) {
         t->deadline_in(-1);
         const router::Outcome late = t->r_->confirm_pending(kAlice);
         EXPECT_EQ(late.fault, Fault::missing) << e2e::why(late);
         return !t->pending().held;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(commit_as(c.holder, blue_, &c.terms).kind, Kind::committed);
    ASSERT_EQ(commit_as(c.holder, green_).kind, Kind::committed);
    uint64_t before = 0;
    std::string err;
    ASSERT_TRUE(r_->latest_change(&before, &err)) << err;
    uint64_t first = pending().first_change;
    EXPECT_TRUE(c.revert(this));
    EXPECT_FALSE(pending().held);
    EXPECT_EQ(contents(), start_);
    // The system's revert, journaled as undoing the confirmed change.
    const router::JournalEntry revert = last_journaled();
    EXPECT_EQ(revert.kind, "revert");
    EXPECT_EQ(revert.actor.user, "system");
    EXPECT_EQ(revert.undoes, first);
    uint64_t after = 0;
    ASSERT_TRUE(r_->latest_change(&after, &err)) << err;
    EXPECT_EQ(after, before + 1);
    EXPECT_FALSE(revert_due());  // once
  }
}

// A holder that made more commits than the journal keeps: its change can
// never be reverted, so the pending commit ends, its changes standing, and
// revert_due says so; other holders are no longer kept out.
TEST_F(Pending, AChangeTheJournalNoLongerHoldsEndsItsPendingCommit) {
  std::string err;
  r_.reset();
  ASSERT_TRUE(router::set_journal_keep(file_, 2, &err)) << err;
  r_ = open_router();
  const router::Confirm terms = confirm(600);
  ASSERT_EQ(commit_as(kAlice, blue_, &terms).kind, Kind::committed);
  for (const char *name : {"g1", "g2", "g3"}) ASSERT_EQ(commit_as(kAlice, edit_of(ni(name))).kind, Kind::committed);
  deadline_in(-1);
  bool reverted = true;
  EXPECT_FALSE(r_->revert_due(&reverted, &err));
  EXPECT_FALSE(reverted);
  EXPECT_THAT(err, HasSubstr("cannot be reverted"));
  EXPECT_FALSE(pending().held);
  EXPECT_THAT(contents(), HasSubstr("\"g3\""));
  EXPECT_EQ(commit_as(kBob, green_).kind, Kind::committed);
}

// What does not revert: a holder with a persist token whose process ended
// (another session confirms it with the token), a session's end with a
// token, a deadline not reached.
TEST_F(Pending, APersistTokenOutlivesItsHoldersProcess) {
  const router::Actor ended = actor("alice", "7", ended_process());
  const router::Confirm terms = confirm(600, "tok");
  ASSERT_EQ(commit_as(ended, blue_, &terms).kind, Kind::committed);
  EXPECT_FALSE(revert_due());
  bool reverted = true;
  std::string err;
  EXPECT_TRUE(r_->end_session(ended, &reverted, &err)) << err;
  EXPECT_FALSE(reverted);
  ASSERT_TRUE(pending().held);
  // Extended and confirmed by another session with the token.
  const router::Confirm extend = confirm(30, "", "tok");
  EXPECT_EQ(commit_as(kBob, green_, &extend).kind, Kind::committed);
  EXPECT_EQ(r_->confirm_pending(kBob, "tok").kind, Kind::committed);
  EXPECT_FALSE(pending().held);
  EXPECT_THAT(contents(), HasSubstr("\"green\""));
}

// While a commit is pending, every other holder's request is refused with
// words that name the holder; a token that is not the commit's is invalid;
// with nothing pending, there is nothing to confirm.
TEST_F(Pending, OtherHoldersAreRefusedNamingTheHolder) {
  EXPECT_EQ(r_->confirm_pending(kAlice).fault, Fault::missing);
  EXPECT_EQ(r_->cancel_pending(kAlice).fault, Fault::missing);
  const router::Confirm unknown = confirm(60, "", "tok");
  EXPECT_EQ(commit_as(kAlice, blue_, &unknown).fault, Fault::missing);
  EXPECT_FALSE(pending().held);

  const router::Confirm terms = confirm(600, "tok");
  ASSERT_EQ(commit_as(kAlice, blue_, &terms).kind, Kind::committed);
  const router::Confirm bobs = confirm(60);
  const router::Confirm wrong = confirm(60, "", "other");
  router::Actor same_user_other_process = kAlice;
  same_user_other_process.pid = ended_process();
  struct Case {
    int line;
    router::Outcome outcome;
    Fault fault;
  };
  const Case cases[] = {
      {__LINE__, commit_as(kBob, green_), Fault::pending},
      {__LINE__, commit_as(kBob, green_, &bobs), Fault::pending},
      {__LINE__, commit_as(same_user_other_process, green_), Fault::pending},
      {__LINE__, commit_as(kBob, green_, &wrong), Fault::invalid},
      {__LINE__, r_->confirm_pending(kBob), Fault::pending},
      {__LINE__, r_->confirm_pending(kBob, "other"), Fault::invalid},
      {__LINE__, r_->cancel_pending(kBob), Fault::pending},
      {__LINE__, r_->set_pending_timeout(kBob, "", 5), Fault::pending},
      {__LINE__, r_->commit_candidate(kBob), Fault::pending},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.outcome.fault, c.fault) << e2e::why(c.outcome);
    EXPECT_EQ(c.outcome.change, 0u);
    if (c.fault == Fault::pending) {
      EXPECT_EQ(c.outcome.kind, Kind::pending);
      EXPECT_THAT(c.outcome.message,
                  HasSubstr("a confirmed commit of alice over netconf, session 7, is pending until"));
    }
  }
  EXPECT_THAT(contents(), ::testing::Not(HasSubstr("\"green\"")));
  EXPECT_TRUE(pending().held);
  // Past its deadline, the next commit finds it reverted first and goes on; its caller's check reads the
  // router as the revert left it.
  deadline_in(-1);
  bool saw_blue = true;
  auto check = [&](yfw_standin::Tree *request) {
    yfw_standin::MapOptions mo;
    mo.kind = yfw_standin::RequestKind::get_config;
    yfw_standin::MapResult read;
    std::string err, text;
    EXPECT_TRUE(r_->read("", mo, &read, &err)) << err;
    EXPECT_TRUE(yfw_standin::print_reply(read.reply.get(), yfw_standin::Format::json, &text, &err)) << err;
    saw_blue = text.find("\"blue\"") != std::string::npos;
    *request = yfw_standin::parse_request(green_, yfw_standin::Format::json, &err);
    return router::Router::Verdict::commit;
  };
  EXPECT_EQ(r_->commit(nullptr, {}, false, kBob, {}, check).kind, Kind::committed);
  EXPECT_FALSE(saw_blue);
  EXPECT_FALSE(pending().held);
  EXPECT_THAT(contents(), HasSubstr("\"green\""));
  EXPECT_THAT(contents(), ::testing::Not(HasSubstr("\"blue\"")));
}

// A confirmed commit that fails (refused, failed, a dry run) arms nothing.
TEST_F(Pending, AFailedConfirmedCommitLeavesNothingPending) {
  ASSERT_EQ(commit_as(kAlice, e2e::slurp(OCNI_SAMPLES "/requests/create-blue.json")).kind, Kind::committed);
  const std::string held = contents();
  const router::Confirm terms = confirm(600);
  const struct {
    int line;
    std::string request;
    bool dry_run;
    Kind kind;
  } cases[] = {
      {__LINE__, edit_of(ni("DEFAULT", kDelete)), false, Kind::refused},
      {__LINE__, e2e::slurp(OCNI_SAMPLES "/requests/create-blue-again.json"), false, Kind::failed},  // data-exists
      {__LINE__, green_, true, Kind::dry_run},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(c.request, yfw_standin::Format::json, &err);
    const router::Outcome o = r_->commit(std::move(t), {}, c.dry_run, kAlice, {}, {}, &terms);
    EXPECT_EQ(o.kind, c.kind) << e2e::why(o);
    EXPECT_FALSE(pending().held);
    EXPECT_EQ(contents(), held);
  }
}

// A holder killed at any moment, before, during or after its confirmed
// commit: the next revert_due (of another process) reverts what it committed,
// once; the router is as it was.
TEST_F(Pending, AHolderKilledAtAnyMomentIsRevertedOnceByTheNextRevertDue) {
  r_.reset();
  std::mt19937 random(20270103);
  int armed = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      std::unique_ptr<router::Router> r = open_router();
      std::string err;
      yfw_standin::Tree t = yfw_standin::parse_request(blue_, yfw_standin::Format::json, &err);
      const router::Confirm terms = confirm(600);
      const router::Outcome o = r->commit(std::move(t), {}, false, actor("alice", "k"), {}, {}, &terms);
      (void)!::write(ready[1], o.ok() ? "y" : "n", 1);
      for (;;) pause();
    }
    close(ready[1]);
    // Killed at a random moment: most often within its commit, sometimes once it holds.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    char said = 0;
    const bool told = ::read(ready[0], &said, 1) == 1;
    close(ready[0]);
    r_ = open_router();
    const bool was_pending = pending().held;
    EXPECT_TRUE(!told || was_pending);
    armed += was_pending;
    EXPECT_EQ(revert_due(), was_pending);
    EXPECT_FALSE(revert_due());
    EXPECT_FALSE(pending().held);
    EXPECT_EQ(contents(), start_);
    r_.reset();
  }
  r_ = open_router();
  EXPECT_EQ(reverts_journaled(), static_cast<size_t>(armed));
  std::printf("holders killed while pending: %d of 40\n", armed);
}

// A confirmation racing its deadline in two processes: exactly one wins,
// the confirmation (the changes stay) or the revert (they go), never both.
TEST_F(Pending, AConfirmationRacingItsDeadlineEitherConfirmsOrIsReverted) {
  int confirmed = 0, reverted = 0;
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const router::Confirm terms = confirm(600);
    ASSERT_EQ(commit_as(kAlice, blue_, &terms).kind, Kind::committed);
    r_.reset();
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t poller = fork();
    ASSERT_GE(poller, 0);
    if (poller == 0) {
      close(go[1]);
      close(ready[0]);
      std::unique_ptr<router::Router> r = open_router();
      (void)!::write(ready[1], "r", 1);
      char c;
      (void)!::read(go[0], &c, 1);
      bool did = false;
      std::string err;
      for (int i = 0; i < 200 && !did; ++i) {
        if (!r->revert_due(&did, &err)) _exit(2);
        router::Pending p;
        if (!r->pending(&p, &err)) _exit(2);
        if (!p.held) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      _exit(did ? 1 : 0);
    }
    close(go[0]);
    close(ready[1]);
    r_ = open_router();
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    close(ready[0]);
    // The deadline a moment from now: the confirmation comes about then.
    deadline_in(static_cast<int64_t>(random() % 3));
    (void)!::write(go[1], "g", 1);
    close(go[1]);
    const router::Outcome o = r_->confirm_pending(kAlice);
    int status = 0;
    waitpid(poller, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const bool poller_reverted = WEXITSTATUS(status) == 1;
    ASSERT_NE(WEXITSTATUS(status), 2);
    const bool ok = o.kind == Kind::committed;
    // The confirmation wins, or a revert (the poller's, or the late confirmation's own) does.
    EXPECT_TRUE(ok || o.fault == Fault::missing) << e2e::why(o);
    EXPECT_FALSE(ok && poller_reverted);
    EXPECT_FALSE(pending().held);
    const bool blue = contents().find("\"blue\"") != std::string::npos;
    EXPECT_EQ(blue, ok);
    // The journal says which won: a revert is journaled exactly when the changes went.
    EXPECT_EQ(reverts_journaled(), static_cast<size_t>(reverted + !ok));
    confirmed += ok;
    reverted += !ok;
    if (blue) {
      ASSERT_EQ(commit_as(kAlice, edit_of(ni("blue", kDelete))).kind, Kind::committed);
    }
    ASSERT_EQ(contents(), start_);
  }
  std::printf("confirmed %d, reverted %d of 200\n", confirmed, reverted);
}

class Candidate : public Pending {
 public:
  router::Outcome edit(const std::string &request, const router::Actor &a = kAlice, bool dry_run = false) {
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(request, yfw_standin::Format::json, &err);
    EXPECT_TRUE(t) << err;
    return r_->edit_candidate(std::move(t), {}, dry_run, a);
  }
  std::string candidate() {
    yfw_standin::MapOptions o;
    o.kind = yfw_standin::RequestKind::get_config;
    yfw_standin::MapResult read;
    std::string err, out;
    EXPECT_TRUE(r_->read_candidate("", o, &read, &err)) << err;
    EXPECT_TRUE(yfw_standin::print_reply(read.reply.get(), yfw_standin::Format::json, &out, &err)) << err;
    return out;
  }
  bool modified() {
    bool m = false;
    std::string err;
    EXPECT_TRUE(r_->candidate_modified(&m, &err)) << err;
    return m;
  }
};

// Edits of the candidate build on each other and reach running only with its
// commit, which writes exactly what was staged, in one change.
TEST_F(Candidate, EditsAreStagedAndTheCommitWritesExactlyThem) {
  const std::string running = get_config();
  EXPECT_FALSE(modified());
  EXPECT_EQ(candidate(), running);
  ASSERT_EQ(edit(edit_of(ni("blue", families(R"("openconfig-types:IPV4")")))).kind, Kind::committed);
  const router::Outcome targeted = edit(edit_of(ni("blue", targets(R"("import-route-target": ["100:1"])"))));
  ASSERT_EQ(targeted.kind, Kind::committed) << e2e::why(targeted);
  ASSERT_EQ(edit(edit_of(ni("red", kDelete))).kind, Kind::committed);
  EXPECT_TRUE(modified());
  EXPECT_EQ(contents(), start_);
  EXPECT_EQ(get_config(), running);
  const std::string staged = candidate();
  EXPECT_THAT(staged, HasSubstr("100:1"));
  EXPECT_THAT(staged, ::testing::Not(HasSubstr("\"red\"")));
  // Taken back, an entry is no change.
  ASSERT_EQ(edit(edit_of(ni("green"))).kind, Kind::committed);
  ASSERT_EQ(edit(edit_of(ni("green", kDelete))).kind, Kind::committed);
  EXPECT_EQ(candidate(), staged);

  uint64_t before = 0;
  std::string err;
  ASSERT_TRUE(r_->latest_change(&before, &err));
  const router::Outcome o = r_->commit_candidate(kAlice);
  ASSERT_EQ(o.kind, Kind::committed) << e2e::why(o);
  EXPECT_EQ(o.change, before + 1);
  EXPECT_EQ(get_config(), staged);
  // Journaled as the candidate's, with the OpenConfig nodes its edits changed.
  // The history leaves the paths out: the entry is read whole.
  router::JournalEntry journaled;
  bool found = false;
  ASSERT_TRUE(r_->journal_entry(last_journaled().number, &journaled, &found, &err) && found) << err;
  EXPECT_EQ(journaled.kind, "candidate");
  EXPECT_THAT(journaled.oc_paths, ::testing::Contains(HasSubstr("network-instance[name='red']")));
  EXPECT_THAT(journaled.oc_paths, ::testing::Contains(HasSubstr("import-route-target")));
  EXPECT_FALSE(modified());
  EXPECT_EQ(candidate(), staged);
  // An empty candidate commits nothing.
  const router::Outcome again = r_->commit_candidate(kAlice);
  EXPECT_EQ(again.kind, Kind::committed);
  EXPECT_EQ(again.change, 0u);
}

// An edit the router would refuse is refused at the edit, against the
// candidate; nothing is staged.
TEST_F(Candidate, RefusalsComeAtTheEdit) {
  ASSERT_EQ(edit(edit_of(ni("red", kDelete))).kind, Kind::committed);
  ASSERT_EQ(edit(blue_).kind, Kind::committed);
  const std::string staged = candidate();
  const struct {
    int line;
    std::string request;
    Kind kind;
    Fault fault;
  } cases[] = {
      {__LINE__, edit_of(ni("DEFAULT", kDelete)), Kind::refused, Fault::invalid},
      // red is gone from the candidate, though running holds it.
      {__LINE__, edit_of(ni("red", kDelete)), Kind::refused, Fault::invalid},
      // blue, in the candidate alone, enables no family to hold a route target.
      {__LINE__, edit_of(ni("blue", targets(R"("import-route-target": ["100:1"])"))), Kind::refused, Fault::invalid},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const router::Outcome o = edit(c.request);
    EXPECT_EQ(o.kind, c.kind) << e2e::why(o);
    EXPECT_EQ(o.fault, c.fault);
    EXPECT_EQ(candidate(), staged);
  }
  // A dry run is checked alone.
  EXPECT_EQ(edit(green_, kAlice, true).kind, Kind::dry_run);
  EXPECT_EQ(candidate(), staged);
  EXPECT_EQ(contents(), start_);
}

TEST_F(Candidate, DiscardGoesBackToRunning) {
  ASSERT_EQ(edit(blue_).kind, Kind::committed);
  EXPECT_TRUE(modified());
  EXPECT_TRUE(r_->discard_candidate(kAlice).ok());
  EXPECT_FALSE(modified());
  EXPECT_EQ(candidate(), get_config());
  EXPECT_EQ(contents(), start_);
}

// Running changed an entry after the candidate staged it: the commit is
// refused naming it, nothing written, the candidate kept; an entry the
// candidate did not stage is read as running holds it now.
TEST_F(Candidate, AStaleCandidateIsRefusedNamingTheEntry) {
  ASSERT_EQ(edit(edit_of(ni("red", targets(R"("import-route-target": ["100:1"])")))).kind, Kind::committed);
  ASSERT_EQ(commit_as(kBob, edit_of(ni("red", targets(R"("export-route-target": ["200:2"])")))).kind, Kind::committed);
  ASSERT_EQ(commit_as(kBob, green_).kind, Kind::committed);
  EXPECT_THAT(candidate(), HasSubstr("\"green\""));
  const std::string running = contents(), staged = candidate();
  const router::Outcome o = r_->commit_candidate(kAlice);
  EXPECT_EQ(o.kind, Kind::failed);
  EXPECT_EQ(o.native_path, "/vrfs/vrf[vrf-name='red']");
  EXPECT_THAT(o.message, HasSubstr("stale"));
  EXPECT_EQ(contents(), running);
  EXPECT_TRUE(modified());
  EXPECT_EQ(candidate(), staged);
}

// One candidate for every process: another process's edit is seen here,
// and the candidate's lock keeps other sessions' edits out.
TEST_F(Candidate, TheCandidateIsSharedAndItsLockKeepsOthersOut) {
  r_.reset();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<router::Router> r = open_router();
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(blue_, yfw_standin::Format::json, &err);
    _exit(r && r->edit_candidate(std::move(t), {}, false, kBob).kind == Kind::committed ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  r_ = open_router();
  EXPECT_TRUE(modified());
  EXPECT_THAT(candidate(), HasSubstr("\"blue\""));

  router::LockHolder holder;
  std::string err;
  router::Actor locker = kAlice;
  locker.lock_session = 7;
  ASSERT_TRUE(r_->lock({7, getpid()}, &holder, &err, router::Target::candidate)) << err;
  router::Actor other = kBob;
  other.lock_session = 8;
  EXPECT_EQ(edit(green_, other).kind, Kind::locked);
  EXPECT_EQ(r_->discard_candidate(other).kind, Kind::locked);
  EXPECT_EQ(edit(green_, locker).kind, Kind::committed);
  // The running lock is not the candidate's.
  EXPECT_TRUE(r_->lock({8, getpid()}, &holder, &err)) << err;
  // The session's end frees its lock and discards the candidate.
  bool reverted = false;
  EXPECT_TRUE(r_->end_session(locker, &reverted, &err)) << err;
  EXPECT_TRUE(r_->lock_holder(&holder, &err, router::Target::candidate));
  EXPECT_EQ(holder.session, 0u);
  EXPECT_FALSE(modified());
}

// A confirmed commit of the candidate, and the plain commit of its session that confirms it.
TEST_F(Candidate, ACandidateCommitConfirmedIsRevertedOrConfirmedByTheNextCommit) {
  const router::Confirm terms = confirm(600);
  ASSERT_EQ(edit(blue_).kind, Kind::committed);
  ASSERT_EQ(r_->commit_candidate(kAlice, &terms).kind, Kind::committed);
  EXPECT_EQ(last_journaled().kind, "candidate");
  EXPECT_TRUE(pending().held);
  EXPECT_TRUE(r_->cancel_pending(kAlice).ok());
  EXPECT_EQ(contents(), start_);
  ASSERT_EQ(edit(blue_).kind, Kind::committed);
  ASSERT_EQ(r_->commit_candidate(kAlice, &terms).kind, Kind::committed);
  ASSERT_EQ(edit(green_).kind, Kind::committed);
  EXPECT_EQ(r_->commit_candidate(kBob).kind, Kind::pending);
  EXPECT_EQ(r_->commit_candidate(kAlice).kind, Kind::committed);
  EXPECT_FALSE(pending().held);
  EXPECT_THAT(contents(), HasSubstr("\"green\""));
  EXPECT_THAT(contents(), HasSubstr("\"blue\""));
}

}  // namespace
