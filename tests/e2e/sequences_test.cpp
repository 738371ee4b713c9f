// Sessions of edits on the emulated router: each edit is committed into the
// datastore, the next one sees it, and after each the configuration read
// back equals a model of what the sequence should leave.
#include <gmock/gmock.h>

#include <functional>

#include "commit_harness.hpp"

using namespace yfw_standin;

namespace {

using e2e::edit_of;
using e2e::instance_json;
using e2e::OcInstance;
using e2e::OcModel;

// One network-instance entry of an edit: its name and the rest of its JSON members.
std::string ni(const std::string &name, const std::string &rest = "") {
  return "{\"name\": " + e2e::json_text(name) + (rest.empty() ? "" : ", " + rest) + "}";
}
const std::string kDelete = R"("@": {"ietf-netconf:operation": "delete"})";
const std::string kReplace = R"("@": {"ietf-netconf:operation": "replace"})";

std::string targets(const std::string &config) {
  return R"("inter-instance-policies": {"import-export-policy": {"config": {)" + config + "}}}";
}
std::string policies(const std::string &config) {
  return R"("inter-instance-policies": {"apply-policy": {"config": {)" + config + "}}}";
}
std::string families(const std::string &list, const std::string &op = "") {
  return R"("config": {"enabled-address-families": [)" + list + "]" +
         (op.empty() ? "" : R"(, "@enabled-address-families": [{"ietf-netconf:operation": ")" + op + "\"}]") + "}";
}
std::string interface(const std::string &id, const std::string &name, const std::string &op = "") {
  return R"("interfaces": {"interface": [{"id": ")" + id + "\"" +
         (op.empty() ? R"(, "config": {"id": ")" + id + R"(", "interface": ")" + name + "\"}"
                     : R"(, "@": {"ietf-netconf:operation": ")" + op + "\"}") +
         "}]}";
}

struct Step {
  int line;
  std::string request;
  std::function<void(OcModel &)> expect;  // what the edit does to the model
  bool replace = false;                    // the request replaces the whole configuration
};

class Sequences : public e2e::CommitSuite {
 protected:
  // Runs the steps from an empty router; after each, the read-back equals the model.
  void run(const std::vector<Step> &steps) {
    write("{}");
    OcModel model;
    for (const Step &s : steps) {
      SCOPED_TRACE(s.line);
      CommitResult c = commit(s.request, s.replace);
      ASSERT_EQ(c.outcome, CommitResult::Outcome::committed)
          << c.mapped.message << c.mapped.failed_path << c.edit_error.message << c.message;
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
      {__LINE__, edit_of(ni("blue", targets(R"("import-route-target": ["70000:3"], "export-route-target": ["200:2"])"))),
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
       edit_of(ni("blue", targets(R"("import-route-target": ["100:1"], "@import-route-target": [{"ietf-netconf:operation": "delete"}])"))),
       [](OcModel &m) { m["blue"].import_targets.erase("100:1"); }},
      {__LINE__,
       edit_of(ni("blue", policies(R"("import-policy": ["IN-BLUE"], "@import-policy": [{"ietf-netconf:operation": "delete"}])"))),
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
       edit_of(ni("DEFAULT", R"("config": {"name": "DEFAULT", "type": "openconfig-network-instance-types:DEFAULT_INSTANCE"}, )" +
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

// A replace of the whole configuration leaves exactly what it gives.
TEST_F(Sequences, TheWholeConfigurationIsReplaced) {
  OcInstance green;
  green.families = {"IPV4", "IPV6"};
  green.export_targets = {"65000:7"};
  green.export_policy = "OUT-GREEN";
  green.interfaces["if1"] = {"if1", 0};
  green.interfaces["Gi0/0/0/2.100"] = {"Gi0/0/0/2", 100};
  OcInstance red;
  red.families = {"IPV6"};
  red.interfaces["if2"] = {"if2", 0};
  run({
      {__LINE__, edit_of(instance_json("blue", blue()) + ", " + instance_json("red", red)),
       [&](OcModel &m) { m = {{"blue", blue()}, {"red", red}}; }},
      {__LINE__, edit_of(instance_json("green", green)), [&](OcModel &m) { m = {{"green", green}}; }, true},
  });
}

}  // namespace
