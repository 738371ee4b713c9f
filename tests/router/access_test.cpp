// Access control in the router: the rules answered per user (defaults,
// groups, rule order, modules, paths with and without keys, operations,
// /nacm, operations of front ends), reads that never carry a node the user
// may not read, and commits refused whole when they would change one: plain
// edits, replaces, a replace of the whole configuration, candidate commits
// and rollbacks.
#include "router/access.hpp"

#include <gmock/gmock.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commit_harness.hpp"
#include "tree.hpp"

namespace {

using e2e::edit_of;
using e2e::families;
using e2e::kDelete;
using e2e::ni;
using e2e::targets;
using ::testing::HasSubstr;
using ::testing::Not;
using Kind = router::Outcome::Kind;
using router::Fault;

constexpr const char *kOc = "openconfig-network-instance";
constexpr const char *kAcm = "ietf-netconf-acm";

// A rules document: the top leaves given (as JSON members, "" none), groups
// ops (bob, carol) and admin (root), and the rule lists given.
std::string rules(const std::string &top, const std::string &lists) {
  return R"({"ietf-netconf-acm:nacm": {)" + top + (top.empty() ? "" : ", ") +
         R"("groups": {"group": [{"name": "ops", "user-name": ["bob", "carol"]}, {"name": "admin", "user-name": ["root"]}]})" +
         (lists.empty() ? "" : R"(, "rule-list": [)" + lists + "]") + "}}";
}
std::string list(const std::string &group, const std::string &rules_json) {
  static int n = 0;
  return R"({"name": "list)" + std::to_string(++n) + R"(", "group": [")" + group + R"("], "rule": [)" + rules_json +
         "]}";
}
// A rule: its fields as JSON members.
std::string rule(const std::string &name, const std::string &fields, const std::string &action) {
  return R"({"name": ")" + name + "\", " + fields + (fields.empty() ? "" : ", ") + R"("action": ")" + action + "\"}";
}
std::string path_rule(const std::string &name, const std::string &path, const std::string &ops,
                      const std::string &action, const std::string &module = kOc) {
  return rule(name,
              R"("module-name": ")" + module + R"(", "path": ")" + path + R"(", "access-operations": ")" + ops + "\"",
              action);
}
const std::string kRed = "/openconfig-network-instance:network-instances/network-instance[name='red']";
const std::string kAll = "/openconfig-network-instance:network-instances/network-instance";

std::shared_ptr<const router::Access> parsed(const std::string &doc) {
  std::string err;
  std::shared_ptr<const router::Access> a = router::Access::parse(doc, &err);
  EXPECT_TRUE(a) << err << "\n" << doc;
  return a;
}

TEST(AccessRules, EachCaseAsTheRulesSay) {
  const std::string deny_red = rules("", list("ops", path_rule("no-red", kRed, "*", "deny")));
  const std::string ordered = rules(
      "", list("ops", path_rule("red-read", kRed, "read", "permit") + "," + path_rule("all-deny", kAll, "*", "deny")) +
              "," + list("ops", path_rule("late-permit", kAll, "*", "permit")));
  const std::string strict = rules(
      R"("read-default": "deny", "write-default": "deny", "exec-default": "deny")",
      list(
          "ops",
          path_rule("read-green-update", kAll + "[name='green']", "read update", "permit") + "," +
              rule("commit", R"("module-name": "ietf-netconf", "rpc-name": "commit")", "permit") + "," +
              rule(
                  "any-module",
                  R"("module-name": "*", "path": "/openconfig-network-instance:network-instances/network-instance[name='blue']/config", "access-operations": "create")",
                  "permit")) +
          "," + list("admin", rule("everything", R"("module-name": "*", "access-operations": "*")", "permit")));
  const std::string off = rules(R"("enable-nacm": false, "read-default": "deny")", "");
  const std::string write_permit = rules(R"("write-default": "permit")", "");
  const std::string acm_rule =
      rules(R"("write-default": "permit")",
            list("ops", path_rule("read-nacm", "/ietf-netconf-acm:nacm", "read", "permit", kAcm)));
  const std::string red = "/network-instances/network-instance[name='red']";
  const std::string green = "/network-instances/network-instance[name='green']";
  const std::string blue = "/network-instances/network-instance[name='blue']";
  struct Case {
    int line;
    const std::string *doc;
    std::string user;
    router::Operation op;
    std::string module, path;  // op_exec: path is the rpc's name
    bool permit;
  };
  const std::string none = "";
  const std::string empty_nacm = R"({"ietf-netconf-acm:nacm": {}})";
  const Case cases[] = {
      // No document, or an empty one: no rules; defaults of the module once /nacm is there.
      {__LINE__, &none, "bob", router::op_update, kOc, red, true},
      {__LINE__, &empty_nacm, "bob", router::op_read, kOc, red, true},
      {__LINE__, &empty_nacm, "bob", router::op_update, kOc, red, false},  // write-default deny
      {__LINE__, &empty_nacm, "bob", router::op_exec, "ietf-netconf", "get", true},
      {__LINE__, &empty_nacm, "", router::op_read, kOc, red, false},  // nobody
      {__LINE__, &write_permit, "bob", router::op_delete, kOc, red, true},
      // enable-nacm false: everything permitted, whatever the defaults.
      {__LINE__, &off, "bob", router::op_read, kOc, red, true},
      {__LINE__, &off, "mallory", router::op_delete, kAcm, "/nacm", true},
      // Group membership: the rule is ops', and dave is in no group.
      {__LINE__, &deny_red, "bob", router::op_read, kOc, red, false},
      {__LINE__, &deny_red, "carol", router::op_read, kOc, red + "/config/enabled", false},
      {__LINE__, &deny_red, "dave", router::op_read, kOc, red, true},
      {__LINE__, &deny_red, "bob", router::op_read, kOc, green, true},
      {__LINE__, &deny_red, "bob", router::op_read, kOc, "/network-instances", true},  // above the rule
      // Rule order: the first that matches decides, across lists in order.
      {__LINE__, &ordered, "bob", router::op_read, kOc, red + "/config", true},
      {__LINE__, &ordered, "bob", router::op_update, kOc, red + "/config", false},
      {__LINE__, &ordered, "bob", router::op_read, kOc, green, false},
      {__LINE__, &ordered, "bob", router::op_read, kOc, "/network-instances", true},  // no rule: the default
      // Defaults deny; a rule permits a subset of operations on one entry; module-name "*".
      {__LINE__, &strict, "bob", router::op_read, kOc, green + "/config/name", true},
      {__LINE__, &strict, "bob", router::op_update, kOc, green + "/config/name", true},
      {__LINE__, &strict, "bob", router::op_delete, kOc, green + "/config/name", false},
      {__LINE__, &strict, "bob", router::op_create, kOc, green, false},
      {__LINE__, &strict, "bob", router::op_read, kOc, red, false},
      {__LINE__, &strict, "bob", router::op_create, kOc, blue + "/config/name", true},
      {__LINE__, &strict, "bob", router::op_create, kOc, blue, false},  // above the rule's path
      {__LINE__, &strict, "root", router::op_delete, kOc, red, true},
      // A path without keys matches every entry; keys of the node must match the rule's.
      {__LINE__, &ordered, "bob", router::op_delete, kOc, "/network-instances/network-instance[name='x']", false},
      // /nacm is default-deny-all: no default lets anyone at it, a rule that matches does.
      {__LINE__, &write_permit, "bob", router::op_read, kAcm, "/nacm", false},
      {__LINE__, &write_permit, "bob", router::op_update, kAcm, "/nacm/groups", false},
      {__LINE__, &acm_rule, "bob", router::op_read, kAcm, "/nacm/rule-list[name='x']", true},
      {__LINE__, &acm_rule, "bob", router::op_update, kAcm, "/nacm", false},
      {__LINE__, &strict, "root", router::op_update, kAcm, "/nacm", true},
      // Operations: by rpc-name and module, exec-default otherwise.
      {__LINE__, &strict, "bob", router::op_exec, "ietf-netconf", "commit", true},
      {__LINE__, &strict, "bob", router::op_exec, "ietf-netconf", "lock", false},
      {__LINE__, &strict, "bob", router::op_exec, "other-module", "commit", false},
      {__LINE__, &strict, "root", router::op_exec, "ietf-netconf", "kill-session", true},
      {__LINE__, &deny_red, "bob", router::op_exec, "ietf-netconf", "edit-config", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    std::shared_ptr<const router::Access> a = parsed(*c.doc);
    ASSERT_TRUE(a);
    const router::Access::Subject s = a->subject(c.user);
    const bool got = c.op == router::op_exec ? s.permits_exec(c.module, c.path) : s.permits(c.op, c.module, c.path);
    EXPECT_EQ(got, c.permit);
  }
  // Groups are answered as the document names them.
  EXPECT_THAT(parsed(strict)->subject("carol").groups(), ::testing::ElementsAre("ops"));
  // Notifications by notification-name and module, read-default otherwise.
  const std::shared_ptr<const router::Access> notes =
      parsed(rules(R"("read-default": "deny")", list("ops", rule("changes",
                                                                 R"("module-name": "ietf-netconf-notifications",
                                                        "notification-name": "netconf-config-change")",
                                                                 "permit"))));
  EXPECT_TRUE(notes->subject("bob").permits_notification("ietf-netconf-notifications", "netconf-config-change"));
  EXPECT_FALSE(notes->subject("bob").permits_notification("ietf-netconf-notifications", "netconf-session-end"));
  EXPECT_FALSE(notes->subject("dave").permits_notification("ietf-netconf-notifications", "netconf-config-change"));
  EXPECT_FALSE(notes->subject("bob").permits(router::op_read, kOc, "/network-instances"));
  // An operation its module marks default-deny-all has no default.
  EXPECT_FALSE(parsed(empty_nacm)->subject("bob").permits_exec("ietf-netconf", "kill-session", true));
}

TEST(AccessRules, ADocumentThatDoesNotFitIsRefusedWithLibyangsWords) {
  struct Case {
    int line;
    std::string doc, words;
  };
  const Case cases[] = {
      {__LINE__, R"({"ietf-netconf-acm:nacm": {"bogus": 1}})", "bogus"},
      {__LINE__, R"({"ietf-netconf-acm:nacm": {"read-default": "maybe"}})", "maybe"},
      {__LINE__, rules("", list("ops", path_rule("r", "/openconfig-network-instance:nothing-here", "*", "deny"))),
       "nothing-here"},
      {__LINE__, R"({"ietf-netconf-acm:nacm": )", "no JSON object"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    std::string err;
    EXPECT_FALSE(router::Access::parse(c.doc, &err));
    EXPECT_THAT(err, HasSubstr("do not fit ietf-netconf-acm"));
    EXPECT_THAT(err, HasSubstr(c.words));
  }
}

router::Actor netconf_user(const std::string &user) {
  router::Actor a;
  a.user = user;
  a.front_end = "netconf";
  a.session = "3";
  return a;
}
router::Actor recovery() {
  router::Actor a;
  a.user = "owner";
  a.front_end = "ocni-map";
  a.recovery = true;
  return a;
}

// The leaves of a reply (nodes without children), by their data paths; with
// a subject, only those it may read with everything above them (an entry's
// keys too), as the checker sees it apart from the router's own walk.
void leaves_of(const yfw_datatree *n, const router::Access::Subject *who, std::set<std::string> *out) {
  for (uint32_t i = 0; n && i < n->child_count; ++i) {
    const yfw_datatree *c = n->children[i];
    bool ok = !who || who->permits(router::op_read, kOc, yfw_impl::data_path(c));
    for (uint32_t k = 0; who && ok && k < c->child_count; ++k)
      if (yfw_standin::is_list_key(c->children[k]))
        ok = who->permits(router::op_read, kOc, yfw_impl::data_path(c->children[k]));
    if (!ok) continue;
    if (!c->child_count) out->insert(yfw_impl::data_path(c));
    leaves_of(c, who, out);
  }
}

class AccessRouter : public e2e::CommitSuite {
 protected:
  void SetUp() override {
    CommitSuite::SetUp();
    write("{}");
    r_ = open_router();
    for (const char *name : {"red", "green", "blue"}) {
      const std::string rest =
          families(R"("openconfig-types:IPV4")") + ", " + targets(R"("import-route-target": ["100:1"])");
      ASSERT_EQ(commit_as(recovery(), edit_of(ni(name, rest))).kind, Kind::committed);
    }
  }
  void TearDown() override {
    r_.reset();
    CommitSuite::TearDown();
  }
  void set_rules(const std::string &doc) {
    const router::Outcome o = r_->set_nacm(doc, recovery());
    ASSERT_EQ(o.kind, Kind::committed) << o.message;
  }
  router::Outcome commit_as(const router::Actor &a, const std::string &request, bool replace = false) {
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(request, yfw_standin::Format::json, &err);
    EXPECT_TRUE(t) << err;
    yfw_standin::MapOptions o;
    o.replace = replace;
    return r_->commit(std::move(t), o, false, a);
  }
  router::Outcome edit_candidate_as(const router::Actor &a, const std::string &request) {
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(request, yfw_standin::Format::json, &err);
    EXPECT_TRUE(t) << err;
    return r_->edit_candidate(std::move(t), {}, false, a);
  }
  // The configuration as actor reads it (JSON).
  std::string read_as(const router::Actor &a, const std::string &xpath = "", bool candidate = false) {
    yfw_standin::MapResult r;
    std::string err, out;
    yfw_standin::MapOptions o;
    o.kind = yfw_standin::RequestKind::get_config;
    const bool ok = candidate ? r_->read_candidate(xpath, o, &r, &err, a) : r_->read(xpath, o, &r, &err, a);
    if (!ok) return "bad read: " + err;
    if (!r.reply) return "";
    if (!yfw_standin::print_reply(r.reply.get(), yfw_standin::Format::json, &out, &err)) return "bad reply: " + err;
    return out;
  }
  std::unique_ptr<router::Router> r_;
};

TEST_F(AccessRouter, AReadNeverCarriesANodeTheUserMayNotRead) {
  set_rules(rules(R"("write-default": "permit")",
                  list("ops", path_rule("no-red", kRed, "read", "deny") + "," +
                                  path_rule("no-targets", kAll + "/inter-instance-policies", "*", "deny"))));
  const std::string bob = read_as(netconf_user("bob"));
  EXPECT_THAT(bob, Not(HasSubstr("\"red\"")));
  EXPECT_THAT(bob, HasSubstr("\"green\""));
  EXPECT_THAT(bob, Not(HasSubstr("100:1")));
  EXPECT_THAT(bob, Not(HasSubstr("inter-instance-policies")));  // the container left empty goes
  EXPECT_THAT(read_as(netconf_user("bob"), "/network-instances/network-instance[name='red']"), Not(HasSubstr("red")));
  // The candidate is read alike.
  ASSERT_EQ(edit_candidate_as(recovery(), edit_of(ni("red", targets(R"("import-route-target": ["100:2"])")))).kind,
            Kind::committed);
  EXPECT_THAT(read_as(netconf_user("bob"), "", true), Not(HasSubstr("red")));
  EXPECT_THAT(read_as(recovery(), "", true), HasSubstr("100:2"));
  // Someone in no group reads by the defaults; nobody reads nothing; the recovery session everything.
  EXPECT_THAT(read_as(netconf_user("dave")), HasSubstr("\"red\""));
  EXPECT_THAT(read_as(netconf_user("")), Not(HasSubstr("network-instance")));
  EXPECT_THAT(read_as(router::Actor{}), Not(HasSubstr("network-instance")));
  EXPECT_THAT(read_as(recovery()), HasSubstr("100:1"));
}

TEST_F(AccessRouter, AnEntryWhoseKeyIsDeniedGoesWhole) {
  set_rules(rules("", list("ops", path_rule("no-name", kAll + "/name", "read", "deny"))));
  EXPECT_THAT(read_as(netconf_user("bob")), Not(HasSubstr("network-instance")));
}

TEST_F(AccessRouter, RandomReadsUnderRandomRulesCarryEveryReadableNodeAndNoOther) {
  std::mt19937 rng(20270103);
  const std::vector<std::string> names = {"red", "green", "blue", "DEFAULT", "v1", "v2"};
  for (const char *name : {"v1", "v2"})
    ASSERT_EQ(commit_as(recovery(), edit_of(ni(name, families(R"("openconfig-types:IPV4")") + ", " +
                                                         targets(R"("export-route-target": ["1:1"])"))))
                  .kind,
              Kind::committed);
  const std::vector<std::string> below = {"",
                                          "/config",
                                          "/config/enabled",
                                          "/inter-instance-policies",
                                          "/inter-instance-policies/import-export-policy/config/import-route-target",
                                          "/name",
                                          "/interfaces"};
  auto pick = [&](const std::vector<std::string> &v) { return v[rng() % v.size()]; };
  auto node = [&](bool keyed) { return (keyed ? kAll + "[name='" + pick(names) + "']" : kAll) + pick(below); };
  for (int round = 0; round < 20; ++round) {
    std::string rule_json;
    for (int i = 0, n = 2 + static_cast<int>(rng() % 6); i < n; ++i)
      // Rules of this module or of every one, by a path or (one in six) of every node.
      rule_json +=
          (i ? "," : "") +
          (rng() % 6 == 0
               ? rule("r" + std::to_string(i), R"("module-name": "*")", rng() % 2 ? "permit" : "deny")
               : path_rule("r" + std::to_string(i), node(rng() % 3 != 0), pick({"read", "*", "update", "read create"}),
                           rng() % 2 ? "permit" : "deny", rng() % 3 ? kOc : "*"));
    const std::string doc =
        rules(rng() % 2 ? R"("read-default": "deny")" : R"("read-default": "permit")", list("ops", rule_json));
    SCOPED_TRACE(doc);
    set_rules(doc);
    const router::Access::Subject who = parsed(doc)->subject("bob");
    for (int i = 0; i < 50; ++i) {
      std::string xpath = rng() % 4 == 0 ? "" : "/network-instances/network-instance[name='" + pick(names) + "']";
      if (!xpath.empty() && rng() % 2) xpath += pick({"/config", "/inter-instance-policies", "/interfaces"});
      SCOPED_TRACE(xpath);
      yfw_standin::MapOptions o;
      o.kind = yfw_standin::RequestKind::get_config;
      yfw_standin::MapResult full, mine;
      std::string err;
      ASSERT_TRUE(r_->read(xpath, o, &full, &err, recovery())) << err;
      ASSERT_TRUE(r_->read(xpath, o, &mine, &err, netconf_user("bob"))) << err;
      // Exactly the leaves of the whole reply that the user may read, with all above them.
      std::set<std::string> readable, got;
      leaves_of(full.reply.get(), &who, &readable);
      leaves_of(mine.reply.get(), nullptr, &got);
      EXPECT_EQ(got, readable);
    }
  }
}

TEST_F(AccessRouter, ACommitThatWouldChangeADeniedNodeIsRefusedWholeNothingWritten) {
  set_rules(rules(R"("write-default": "permit")",
                  list("ops", path_rule("red-read-only", kRed, "create update delete", "deny") + "," +
                                  path_rule("new-targets", kAll + "/inter-instance-policies", "create", "permit") +
                                  "," + path_rule("no-new", kAll, "create", "deny"))));
  const std::string whole_now = read_as(recovery());
  // The whole configuration as it reads, written back with one change in green.
  std::string green_changed = whole_now;
  const size_t at = green_changed.find("100:1", green_changed.find("\"green\""));
  ASSERT_NE(at, std::string::npos);
  green_changed.replace(at, 5, "100:9");
  std::string red_changed = whole_now;
  const size_t red_at = red_changed.find("100:1", red_changed.find("\"red\""));
  red_changed.replace(red_at, 5, "100:9");
  struct Case {
    int line;
    std::string request;
    bool replace;
    std::string denied;  // "" accepted
  };
  const Case cases[] = {
      {__LINE__, edit_of(ni("red", targets(R"("import-route-target": ["100:1", "7:7"])"))), false,
       "may not create /network-instances/network-instance[name='red']/inter-instance-policies/import-export-policy/"
       "config/import-route-target[.='7:7']"},
      {__LINE__, edit_of(ni("red", kDelete)), false, "may not delete /network-instances/network-instance[name='red']"},
      {__LINE__, edit_of(ni("green", targets(R"("import-route-target": ["100:1", "7:7"])"))), false, ""},
      {__LINE__, edit_of(ni("purple")), false, "may not create /network-instances/network-instance[name='purple']"},
      // A replace of an instance, of the instances (its expanded deletes), of the whole configuration.
      {__LINE__,
       edit_of(
           ni("red", families(R"("openconfig-types:IPV4")") + ", " + targets(R"("import-route-target": ["100:2"])"))),
       true, "/network-instances/network-instance[name='red']/"},
      {__LINE__, R"({"openconfig-network-instance:network-instances": {"network-instance": [{"name": "green"}]}})",
       true, "may not delete /network-instances/network-instance[name='red']"},
      {__LINE__, red_changed, true, "/network-instances/network-instance[name='red']/"},
      {__LINE__, green_changed, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    const std::string before = contents();
    const router::Outcome o = commit_as(netconf_user("bob"), c.request, c.replace);
    if (c.denied.empty()) {
      EXPECT_EQ(o.kind, Kind::committed) << e2e::why(o);
      EXPECT_NE(contents(), before);
      continue;
    }
    EXPECT_EQ(o.kind, Kind::refused);
    EXPECT_EQ(o.fault, Fault::denied);
    EXPECT_THAT(o.message, ::testing::StartsWith("access denied: user bob may not "));
    EXPECT_THAT(o.message, HasSubstr(c.denied));
    EXPECT_THAT(o.message, ::testing::EndsWith(" " + o.oc_path));
    EXPECT_EQ(contents(), before);
  }
  // A server that names no user is nobody; the recovery session is never judged.
  EXPECT_EQ(commit_as(router::Actor{}, edit_of(ni("green", targets(R"("import-route-target": ["8:8"])")))).fault,
            Fault::denied);
  EXPECT_EQ(commit_as(recovery(), edit_of(ni("red", kDelete))).kind, Kind::committed);
}

TEST_F(AccessRouter, CandidateCommitsAndRollbacksAreJudgedByWhatTheyChange) {
  set_rules(
      rules(R"("write-default": "permit")", list("ops", path_rule("red-fixed", kRed, "create update delete", "deny"))));
  const router::Actor bob = netconf_user("bob");
  // The candidate's edit of red is refused as bob's; staged by the owner, its commit by bob is refused too.
  const std::string red_edit = edit_of(ni("red", targets(R"("import-route-target": ["100:1", "7:7"])")));
  EXPECT_EQ(edit_candidate_as(bob, red_edit).fault, Fault::denied);
  ASSERT_EQ(edit_candidate_as(recovery(), red_edit).kind, Kind::committed);
  const std::string before = contents();
  router::Outcome o = r_->commit_candidate(bob);
  EXPECT_EQ(o.fault, Fault::denied) << e2e::why(o);
  EXPECT_THAT(o.message, HasSubstr("[name='red']"));
  EXPECT_EQ(contents(), before);
  bool modified = false;
  std::string err;
  ASSERT_TRUE(r_->candidate_modified(&modified, &err)) << err;
  EXPECT_TRUE(modified);  // the candidate is kept
  ASSERT_EQ(r_->discard_candidate(bob).kind, Kind::committed);
  ASSERT_EQ(edit_candidate_as(bob, edit_of(ni("green", targets(R"("import-route-target": ["7:7"])")))).kind,
            Kind::committed);
  o = r_->commit_candidate(bob);
  EXPECT_EQ(o.kind, Kind::committed) << e2e::why(o);
  const uint64_t green_commit = o.change;

  // A rollback that would undo a change of red is refused; one that touches green alone is taken.
  ASSERT_EQ(commit_as(recovery(), red_edit).kind, Kind::committed);
  const std::string after_red = contents();
  o = r_->rollback(green_commit, bob);
  EXPECT_EQ(o.fault, Fault::denied) << e2e::why(o);
  EXPECT_EQ(contents(), after_red);
  o = r_->rollback(green_commit + 1, recovery());
  ASSERT_EQ(o.kind, Kind::committed) << e2e::why(o);
  o = r_->rollback(green_commit, bob);
  EXPECT_EQ(o.kind, Kind::committed) << e2e::why(o);
}

TEST_F(AccessRouter, RulesAreSetAsAJournaledCommit) {
  const std::string admin = list("admin", rule("all", R"("module-name": "*")", "permit"));
  const std::string first = rules("", admin);
  // A document that does not fit is refused, nothing written.
  router::Outcome o = r_->set_nacm(R"({"ietf-netconf-acm:nacm": {"bogus": true}})", recovery());
  EXPECT_EQ(o.kind, Kind::invalid);
  EXPECT_THAT(o.message, HasSubstr("bogus"));
  std::string doc, err;
  bool found = true;
  ASSERT_TRUE(r_->nacm(&doc, &found, recovery(), &err)) << err;
  EXPECT_FALSE(found);
  set_rules(first);
  // Only a rule lets a user at /nacm: the module makes it default-deny-all.
  EXPECT_FALSE(r_->nacm(&doc, &found, netconf_user("bob"), &err));
  EXPECT_THAT(err, HasSubstr("access denied: user bob may not read /nacm"));
  EXPECT_EQ(r_->set_nacm(first, netconf_user("bob")).fault, Fault::denied);
  const std::string second =
      rules("", admin + "," + list("ops", rule("ops-read", R"("access-operations": "read")", "permit")));
  o = r_->set_nacm(second, netconf_user("root"));
  ASSERT_EQ(o.kind, Kind::committed) << o.message;
  router::JournalEntry e;
  ASSERT_TRUE(r_->journal_entry(o.change, &e, &found, &err) && found) << err;
  EXPECT_EQ(e.kind, "nacm");
  EXPECT_EQ(e.actor.user, "root");
  ASSERT_EQ(e.changes.size(), 1u);
  EXPECT_THAT(e.changes[0].before, HasSubstr("\"all\""));
  EXPECT_THAT(e.changes[0].before, Not(HasSubstr("ops-read")));
  EXPECT_THAT(e.changes[0].after, HasSubstr("ops-read"));
  ASSERT_TRUE(r_->nacm(&doc, &found, netconf_user("root"), &err)) << err;
  EXPECT_THAT(doc, HasSubstr("ops-read"));
  // Refused while another holder's confirmed commit is pending.
  router::Confirm c;
  c.timeout_s = 600;
  std::string parse_err;
  o = r_->commit(yfw_standin::parse_request(edit_of(ni("green", targets(R"("import-route-target": ["5:5"])"))),
                                            yfw_standin::Format::json, &parse_err),
                 {}, false, netconf_user("root"), {}, {}, &c);
  ASSERT_EQ(o.kind, Kind::committed) << e2e::why(o);
  EXPECT_EQ(r_->set_nacm(first, recovery()).kind, Kind::pending);
  // A permissions answer for a server: the user's groups, an operation's rule.
  router::Permissions p;
  ASSERT_TRUE(r_->permissions(netconf_user("root"), &p, &err)) << err;
  EXPECT_THAT(p.subject.groups(), ::testing::ElementsAre("admin"));
  EXPECT_TRUE(p.permits_exec("ietf-netconf", "kill-session", true));
  ASSERT_TRUE(r_->permissions(netconf_user("bob"), &p, &err)) << err;
  EXPECT_FALSE(p.permits(router::op_update, kOc, "/network-instances"));
}

}  // namespace
