// Sessions of edits on the emulated router: each edit is committed into the
// datastore, the next one sees it, and after each the configuration read
// back equals a model of what the sequence should leave.
#include <gmock/gmock.h>

#include <functional>

#include "commit_harness.hpp"

using namespace yfw_standin;

namespace {

using e2e::edit_of;
using e2e::families;
using e2e::instance_json;
using e2e::interface;
using e2e::kDelete;
using e2e::kReplace;
using e2e::ni;
using e2e::OcInstance;
using e2e::OcModel;
using e2e::policies;
using e2e::targets;

struct Step {
  int line;
  std::string request;
  std::function<void(OcModel &)> expect;  // what the edit does to the model
  bool replace = false;                   // the request replaces the whole configuration
};

class Sequences : public e2e::CommitSuite {
 protected:
  // Runs the steps from an empty router; after each, the read-back equals the model.
  void run(const std::vector<Step> &steps) {
    write("{}");
    OcModel model;
    for (const Step &s : steps) {
      SCOPED_TRACE(s.line);
      router::Outcome c = commit(s.request, s.replace);
      ASSERT_EQ(c.kind, router::Outcome::Kind::committed) << e2e::why(c);
      s.expect(model);
      OcModel got;
      std::string why;
      ASSERT_TRUE(read_back(&got, &why)) << why;
      EXPECT_EQ(got, model) << "read back:\n" << e2e::describe(got) << "expected:\n" << e2e::describe(model);
    }
  }
};

OcInstance blue() {
  OcInstance i;
  i.families = {"IPV4"};
  i.import_targets = {"100:1"};
  i.export_targets = {"10.0.0.1:5"};
  i.import_policy = "IN-BLUE";
  i.interfaces["if1"] = {"if1", 0};
  return i;
}

TEST_F(Sequences, OneVrfFromCreateToDelete) {
  run({
      {__LINE__, edit_of(instance_json("blue", blue())), [](OcModel &m) { m["blue"] = blue(); }},
      // The store now holds blue: route targets and policies go into its stored family.
      {__LINE__,
       edit_of(ni("blue", targets(R"("import-route-target": ["70000:3"], "export-route-target": ["200:2"])"))),
       [](OcModel &m) {
         m["blue"].import_targets.insert("70000:3");
         m["blue"].export_targets.insert("200:2");
       }},
      {__LINE__, edit_of(ni("blue", policies(R"("export-policy": ["OUT-BLUE"])"))),
       [](OcModel &m) { m["blue"].export_policy = "OUT-BLUE"; }},
      // A new family gets the stored policies and route targets.
      {__LINE__, edit_of(ni("blue", families(R"("openconfig-types:IPV6")"))),
       [](OcModel &m) { m["blue"].families.insert("IPV6"); }},
      {__LINE__,
       edit_of(ni(
           "blue",
           targets(
               R"("import-route-target": ["100:1"], "@import-route-target": [{"ietf-netconf:operation": "delete"}])"))),
       [](OcModel &m) { m["blue"].import_targets.erase("100:1"); }},
      // A new policy and the deletion of the old one, in either order: the new one stays.
      {__LINE__,
       edit_of(ni(
           "blue",
           policies(
               R"("import-policy": ["IN-2", "IN-BLUE"], "@import-policy": [null, {"ietf-netconf:operation": "delete"}])"))),
       [](OcModel &m) { m["blue"].import_policy = "IN-2"; }},
      {__LINE__,
       edit_of(ni(
           "blue",
           policies(
               R"("import-policy": ["IN-2", "IN-3"], "@import-policy": [{"ietf-netconf:operation": "delete"}, null])"))),
       [](OcModel &m) { m["blue"].import_policy = "IN-3"; }},
      {__LINE__,
       edit_of(ni("blue",
                  policies(R"("import-policy": ["IN-3"], "@import-policy": [{"ietf-netconf:operation": "delete"}])"))),
       [](OcModel &m) { m["blue"].import_policy.clear(); }},
      // IPv6 keeps what IPv4 held.
      {__LINE__, edit_of(ni("blue", families(R"("openconfig-types:IPV4")", "delete"))),
       [](OcModel &m) { m["blue"].families.erase("IPV4"); }},
      {__LINE__, edit_of(ni("blue", kDelete)), [](OcModel &m) { m.erase("blue"); }},
  });
}

TEST_F(Sequences, InterfacesMoveAndInstancesAreReplaced) {
  OcInstance red;
  red.families = {"IPV4"};
  red.interfaces["if2"] = {"if2", 0};
  OcInstance red_again;
  red_again.families = {"IPV6"};
  red_again.import_targets = {"1:1"};
  red_again.interfaces["if3"] = {"if3", 0};
  run({
      {__LINE__, edit_of(instance_json("blue", blue())), [](OcModel &m) { m["blue"] = blue(); }},
      {__LINE__, edit_of(instance_json("red", red)), [&](OcModel &m) { m["red"] = red; }},
      {__LINE__, edit_of(ni("red", interface("if1", "if1")) + ", " + ni("blue", interface("if1", "", "delete"))),
       [](OcModel &m) {
         m["blue"].interfaces.erase("if1");
         m["red"].interfaces["if1"] = {"if1", 0};
       }},
      // The default instance takes interfaces too; it has no families of its own.
      {__LINE__,
       edit_of(ni("DEFAULT",
                  R"("config": {"name": "DEFAULT", "type": "openconfig-network-instance-types:DEFAULT_INSTANCE"}, )" +
                      interface("Gi0/0/0/0", "Gi0/0/0/0"))),
       [](OcModel &m) {
         m["DEFAULT"].type = "DEFAULT_INSTANCE";
         m["DEFAULT"].interfaces["Gi0/0/0/0"] = {"Gi0/0/0/0", 0};
       }},
      {__LINE__, edit_of(instance_json("red", red_again).insert(1, kReplace + ", ")),
       [&](OcModel &m) { m["red"] = red_again; }},
      // Deleting an instance takes its interfaces out of it: none is left in a VRF that is gone.
      {__LINE__, edit_of(ni("red", kDelete)), [](OcModel &m) { m.erase("red"); }},
      {__LINE__, edit_of(ni("blue", kDelete)), [](OcModel &m) { m.erase("blue"); }},
  });
}

// Without its config/name an instance is gone, with its interfaces.
TEST_F(Sequences, DeletingTheConfigNameDeletesTheInstance) {
  run({
      {__LINE__, edit_of(instance_json("blue", blue())), [](OcModel &m) { m["blue"] = blue(); }},
      {__LINE__, edit_of(ni("blue", R"("config": {"name": "blue", "@name": {"ietf-netconf:operation": "delete"}})")),
       [](OcModel &m) { m.erase("blue"); }},
  });
}

// A new family gets every stored route target, also those whose store paths
// are longest: an address target of a VRF with a 31-character name.
TEST_F(Sequences, ReplicationKeepsEveryRouteTargetOfALongName) {
  const std::string name = "abcdefghijklmnopqrstuvwxyz01234";
  OcInstance v;
  v.families = {"IPV6"};
  v.export_targets = {"255.255.255.255:65535", "4294967295:65535"};
  v.import_targets = {"65535:4294967295"};
  run({
      {__LINE__, edit_of(instance_json(name, v)), [&](OcModel &m) { m[name] = v; }},
      {__LINE__, edit_of(ni(name, families(R"("openconfig-types:IPV4")"))),
       [&](OcModel &m) { m[name].families.insert("IPV4"); }},
      // What IPv4 got is all that is left.
      {__LINE__, edit_of(ni(name, families(R"("openconfig-types:IPV6")", "delete"))),
       [&](OcModel &m) { m[name].families.erase("IPV6"); }},
  });
}

// A family enabled together with the deletion of a route target that the
// other family does not hold: nothing to take out of the new family.
TEST_F(Sequences, EnablingAFamilyWhileDeletingARouteTarget) {
  OcInstance v;
  v.families = {"IPV6"};
  v.import_targets = {"100:1", "100:2"};
  run({
      {__LINE__, edit_of(instance_json("blue", v)), [&](OcModel &m) { m["blue"] = v; }},
      {__LINE__,
       edit_of(ni(
           "blue",
           families(R"("openconfig-types:IPV4")") + ", " +
               targets(
                   R"("import-route-target": ["100:1", "7:7"], "@import-route-target": [{"ietf-netconf:operation": "delete"}, {"ietf-netconf:operation": "remove"}])"))),
       [&](OcModel &m) {
         m["blue"].families.insert("IPV4");
         m["blue"].import_targets.erase("100:1");
       }},
      {__LINE__, edit_of(ni("blue", families(R"("openconfig-types:IPV6")", "delete"))),
       [&](OcModel &m) { m["blue"].families.erase("IPV6"); }},
  });
}

// A container of the inter-instance policies, or an instance's config,
// deleted without the nodes below it: what the router holds below it goes,
// from every family, also what only one family holds.
TEST_F(Sequences, ContainersDeletedWholeTakeWhatTheyHold) {
  OcInstance v = blue();
  v.families = {"IPV4", "IPV6"};
  v.export_policy = "OUT-BLUE";
  const std::string container_op = R"("@": {"ietf-netconf:operation": "delete"})";
  auto empty = [&](const std::string &path_json) { return edit_of(ni("blue", path_json)); };
  run({
      {__LINE__, edit_of(instance_json("blue", v)), [&](OcModel &m) { m["blue"] = v; }},
      // Only IPv4 holds this one: the remove of the others' copies fails nothing.
      {__LINE__, edit_of(ni("blue", families(R"("openconfig-types:IPV6")", "delete"))),
       [](OcModel &m) { m["blue"].families.erase("IPV6"); }},
      {__LINE__, edit_of(ni("blue", families(R"("openconfig-types:IPV6")"))),
       [](OcModel &m) { m["blue"].families.insert("IPV6"); }},
      {__LINE__, empty(R"("inter-instance-policies": {"apply-policy": {"config": {)" + container_op + "}}}"),
       [](OcModel &m) { m["blue"].import_policy.clear(), m["blue"].export_policy.clear(); }},
      {__LINE__, empty(R"("inter-instance-policies": {"import-export-policy": {)" + container_op + "}}"),
       [](OcModel &m) { m["blue"].import_targets.clear(), m["blue"].export_targets.clear(); }},
      // A create of one route target in a family the store holds makes that route target alone.
      {__LINE__,
       edit_of(ni(
           "blue",
           targets(
               R"("export-route-target": ["9:9"], "@export-route-target": [{"ietf-netconf:operation": "create"}])"))),
       [](OcModel &m) { m["blue"].export_targets = {"9:9"}; }},
      {__LINE__,
       edit_of(
           ni("blue", policies(R"("import-policy": ["P"], "@import-policy": [{"ietf-netconf:operation": "create"}])"))),
       [](OcModel &m) { m["blue"].import_policy = "P"; }},
      {__LINE__, empty(R"("inter-instance-policies": {)" + container_op + "}"),
       [](OcModel &m) {
         m["blue"].import_policy.clear();
         m["blue"].export_targets.clear();
       }},
      // Nothing left to remove: still no failure.
      {__LINE__, empty(R"("inter-instance-policies": {"@": {"ietf-netconf:operation": "remove"}})"), [](OcModel &) {}},
      {__LINE__, empty(R"("config": {)" + container_op + "}"), [](OcModel &m) { m.erase("blue"); }},
  });
}

// Refused, and the router as it was: a container deleted whole together
// with nodes below it, the default instance's config, policies and route
// targets with no family to hold them, a created route target that exists.
TEST_F(Sequences, EditsThatWouldDoOtherThanTheySayAreRefused) {
  OcInstance bare;
  bare.interfaces["if9"] = {"if9", 0};
  write("{}");
  router::Outcome made = commit(edit_of(instance_json("blue", blue()) + ", " + instance_json("bare", bare)));
  ASSERT_EQ(made.kind, router::Outcome::Kind::committed) << e2e::why(made);
  const std::string new_vrf =
      R"({"name": "green", "config": {"name": "green", "type": "openconfig-network-instance-types:L3VRF"}, )";
  struct Case {
    int line;
    std::string request;
    const char *message;  // a part of the user text, empty for a failed operation
  } const cases[] = {
      {__LINE__,
       edit_of(ni(
           "blue",
           R"("inter-instance-policies": {"@": {"ietf-netconf:operation": "delete"}, "apply-policy": {"config": {"import-policy": ["IN-BLUE"]}}})")),
       "inter-instance-policies is deleted whole"},
      {__LINE__, edit_of(ni("DEFAULT", R"("config": {"@": {"ietf-netconf:operation": "delete"}})")),
       "default network-instance can not be deleted"},
      {__LINE__, edit_of(ni("bare", targets(R"("import-route-target": ["1:1"])"))),
       "import-route-target has no address family to hold it"},
      {__LINE__, edit_of(ni("bare", policies(R"("export-policy": ["P"])"))),
       "export-policy has no address family to hold it"},
      {__LINE__, edit_of(new_vrf + targets(R"("export-route-target": ["1:1"])") + "}"),
       "export-route-target has no address family to hold it"},
      // The last family goes in the same request.
      {__LINE__,
       edit_of(
           ni("blue", families(R"("openconfig-types:IPV4")", "delete") + ", " + policies(R"("export-policy": ["P"])"))),
       "export-policy has no address family to hold it"},
      {__LINE__,
       edit_of(ni(
           "blue",
           targets(
               R"("import-route-target": ["100:1"], "@import-route-target": [{"ietf-netconf:operation": "create"}])"))),
       ""},
  };
  const std::string before = contents();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    router::Outcome r = commit(c.request);
    if (*c.message) {
      ASSERT_EQ(r.kind, router::Outcome::Kind::refused) << c.request;
      EXPECT_THAT(r.message, testing::HasSubstr(c.message));
    } else {
      ASSERT_EQ(r.kind, router::Outcome::Kind::failed) << c.request;
      EXPECT_EQ(r.fault, router::Fault::exists);
    }
    EXPECT_EQ(contents(), before);
  }
  // A family the same request enables takes them.
  EXPECT_EQ(commit(edit_of(ni("bare", families(R"("openconfig-types:IPV6")") + ", " +
                                          targets(R"("import-route-target": ["1:1"])"))))
                .kind,
            router::Outcome::Kind::committed);
  EXPECT_THAT(get_config("/network-instances/network-instance[name='bare']"), testing::HasSubstr("\"1:1\""));
}

// A replace of the whole configuration leaves exactly what it gives.
TEST_F(Sequences, TheWholeConfigurationIsReplaced) {
  OcInstance green;
  green.families = {"IPV4"};
  green.export_targets = {"65000:7"};
  green.export_policy = "OUT-GREEN";
  green.interfaces["if1"] = {"if1", 0};
  green.interfaces["Gi0/0/0/2.100"] = {"Gi0/0/0/2", 100};
  OcInstance red;
  red.families = {"IPV6"};
  red.interfaces["if2"] = {"if2", 0};
  OcInstance green_again = green;
  green_again.export_policy = "OUT-2";
  green_again.families.insert("IPV6");
  green_again.interfaces.erase("if1");
  run({
      {__LINE__, edit_of(instance_json("blue", blue()) + ", " + instance_json("red", red)),
       [&](OcModel &m) {
         m = {{"blue", blue()}, {"red", red}};
       }},
      {__LINE__, edit_of(instance_json("green", green)),
       [&](OcModel &m) {
         m = {{"green", green}};
       },
       true},
      // Every instance goes, and no interface is left in a VRF.
      {__LINE__, R"({"openconfig-network-instance:network-instances": {"@": {"ietf-netconf:operation": "delete"}}})",
       [&](OcModel &m) { m.clear(); }},
      {__LINE__, edit_of(instance_json("green", green)),
       [&](OcModel &m) {
         m = {{"green", green}};
       }},
      // The replaced policy and the new one meet in one native leaf: the new
      // one stays, and the new family gets it.
      {__LINE__, edit_of(instance_json("green", green_again).insert(1, kReplace + ", ")),
       [&](OcModel &m) { m["green"] = green_again; }},
  });
}

}  // namespace
