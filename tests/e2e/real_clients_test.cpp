// Edits in the shapes real clients send, committed on the bundled sample
// router: the default instance under either name, replaces that take what
// they leave out (also what a read does not show), and reads written back.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "commit_harness.hpp"

namespace {

using Kind = router::Outcome::Kind;
using testing::HasSubstr;
using testing::Not;

std::string slurp(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string instances(const std::string &entries) {
  return R"({"openconfig-network-instance:network-instances":{"network-instance":[)" + entries + "]}}";
}

class RealClients : public e2e::CommitSuite {};

TEST_F(RealClients, EditsOfTheSampleDoWhatTheySay) {
  struct Case {
    int line;
    std::string request;
    bool replace;
    Kind kind;
    const char *message;                         // a part of the refusal's text ("" for a commit)
    const char *xpath;                           // what is read back after it
    std::vector<std::string> shows, hides;       // parts of that read
    std::vector<std::string> native_hides = {};  // parts the router's export no longer holds
    std::vector<std::string> native_holds = {};  // parts it still holds
  };
  const char *kDefault = "/network-instances/network-instance[name='DEFAULT']";
  const char *kRed = "/network-instances/network-instance[name='red']";
  const Case cases[] = {
      // The default instance in lower case: its interfaces replaced, not merged.
      {__LINE__,
       instances(R"({"name":"default","interfaces":{"@":{"ietf-netconf:operation":"replace"},"interface":[
         {"id":"Loopback9","config":{"id":"Loopback9","interface":"Loopback9"}}]}})"),
       false,
       Kind::committed,
       "",
       kDefault,
       {"Loopback9"},
       {"Gi0/0/0/0"}},
      {__LINE__,
       instances(R"({"name":"default","@":{"ietf-netconf:operation":"replace"},"config":{"name":"default"},
         "inter-instance-policies":{"import-export-policy":{"config":{"import-route-target":["65000:1"]}}}})"),
       false,
       Kind::committed,
       "",
       kDefault,
       {"65000:1"},
       {"Gi0/0/0/0"}},
      // Address families on the default instance are refused, never written and hidden.
      {__LINE__,
       instances(
           R"({"name":"default","config":{"name":"default","enabled-address-families":["openconfig-types:IPV6"]}})"),
       false,
       Kind::refused,
       "the default network-instance has no enabled-address-families",
       kDefault,
       {},
       {}},
      {__LINE__,
       instances(R"({"name":"DEFAULT","config":{"enabled-address-families":["openconfig-types:IPV4"]}})"),
       false,
       Kind::refused,
       "the default network-instance has no enabled-address-families",
       kDefault,
       {},
       {}},
      // A replace takes what the router holds below the node, also what no read showed (red's IPv4 export policy).
      {__LINE__,
       instances(R"({"name":"red","@":{"ietf-netconf:operation":"replace"},"config":{"name":"red",
         "type":"openconfig-network-instance-types:L3VRF","enabled-address-families":["openconfig-types:IPV4","openconfig-types:IPV6"]}})"),
       false,
       Kind::committed,
       "",
       kRed,
       {"IPV6"},
       {"EXPORT-RED", "PASS-ALL", "100:2", "Gi0/0/0/1"},
       {"EXPORT-RED", "PASS-ALL"}},
      {__LINE__,
       instances(R"({"name":"red","inter-instance-policies":{"apply-policy":{"@":{"ietf-netconf:operation":"replace"},
         "config":{"import-policy":["PASS-SOME"]}}}})"),
       false,
       Kind::committed,
       "",
       kRed,
       {"PASS-SOME", "100:2"},
       {"EXPORT-RED"},
       {"EXPORT-RED", "PASS-ALL"}},
      // Green's IPv4 multicast family, which no read shows, goes with a replace of green or of its policies.
      {__LINE__,
       instances(R"({"name":"green","@":{"ietf-netconf:operation":"replace"},"config":{"name":"green",
         "enabled-address-families":["openconfig-types:IPV4"]}})"),
       false,
       Kind::committed,
       "",
       "/network-instances/network-instance[name='green']",
       {"IPV4"},
       {"IMPORT-GREEN"},
       {"multicast", "MCAST-ONLY"}},
      {__LINE__,
       instances(R"({"name":"green","inter-instance-policies":{"@":{"ietf-netconf:operation":"replace"},
         "apply-policy":{"config":{"import-policy":["IMPORT-GREEN"]}}}})"),
       false,
       Kind::committed,
       "",
       "/network-instances/network-instance[name='green']",
       {"IMPORT-GREEN"},
       {"EXPORT-GREEN", "65000:1"},
       {"MCAST-ONLY", "EXPORT-GREEN"}},
      // A replace of one direction's policy leaves the other direction's hidden policies alone.
      {__LINE__,
       instances(R"({"name":"green","inter-instance-policies":{"apply-policy":{"config":{
         "export-policy":["EXPORT-X"],"@export-policy":[{"ietf-netconf:operation":"replace"}]}}}})"),
       false,
       Kind::committed,
       "",
       "/network-instances/network-instance[name='green']",
       {"EXPORT-X", "IMPORT-GREEN"},
       {"EXPORT-GREEN"},
       {"EXPORT-GREEN"},
       {"MCAST-ONLY"}},
      // Replaced by what it reads as, a node keeps what the read does not show.
      {__LINE__,
       instances(R"({"name":"red","inter-instance-policies":{"apply-policy":{"@":{"ietf-netconf:operation":"replace"},
         "config":{"import-policy":["PASS-ALL"]}}}})"),
       false,
       Kind::committed,
       "",
       kRed,
       {"PASS-ALL"},
       {"EXPORT-RED"}},
      // A name equal to "default" in another case is an ordinary instance.
      {__LINE__,
       instances(
           R"({"name":"Default","config":{"name":"Default","type":"openconfig-network-instance-types:DEFAULT_INSTANCE"}})"),
       false,
       Kind::refused,
       "Trying to configure DEFAULT_INSTANCE for non-DEFAULT network-instance",
       "/network-instances/network-instance[name='Default']",
       {},
       {"Default"}},
      {__LINE__,
       instances(R"({"name":"Default","config":{"name":"Default","type":"openconfig-network-instance-types:L3VRF"}})"),
       false,
       Kind::committed,
       "",
       "/network-instances/network-instance[name='Default']",
       {"L3VRF"},
       {}},
      // The default instance's route targets and policies: refused with words.
      {__LINE__,
       instances(
           R"({"name":"DEFAULT","inter-instance-policies":{"import-export-policy":{"config":{"import-route-target":["1:1"]}}}})"),
       false,
       Kind::refused,
       "the policies and route targets of the default network-instance can not be changed",
       kDefault,
       {"65000:1"},
       {"1:1"}},
      {__LINE__,
       instances(R"({"name":"DEFAULT","inter-instance-policies":{"apply-policy":{"config":{"import-policy":["P"]}}}})"),
       false,
       Kind::refused,
       "the policies and route targets of the default network-instance can not be changed",
       kDefault,
       {},
       {"\"P\""}},
      {__LINE__,
       instances(R"({"name":"DEFAULT","@":{"ietf-netconf:operation":"replace"},"config":{"name":"DEFAULT"}})"),
       false,
       Kind::refused,
       "a replace does not leave them out",
       kDefault,
       {"65000:1", "Gi0/0/0/0"},
       {}},
      // An argument error tells the user why too.
      {__LINE__,
       instances(
           R"({"name":"red","inter-instance-policies":{"import-export-policy":{"config":{"import-route-target":["0:5"]}}}})"),
       false,
       Kind::refused,
       R"(route target "0:5" is none of AS:N (AS 1 to 65535)",
       kRed,
       {"100:1"},
       {"0:5"}},
      {__LINE__,
       instances(R"({"name":"blue","config":{"name":"blue","enabled-address-families":["openconfig-types:IPV4"]},
         "inter-instance-policies":{"import-export-policy":{"config":{"import-route-target":["0:5"]}}}})"),
       false,
       Kind::refused,
       R"(route target "0:5" is none of)",
       "/network-instances/network-instance[name='blue']",
       {},
       {"blue"}},
      {__LINE__,
       instances(R"({"name":"blue","inter-instance-policies":{"apply-policy":{"config":{
         "export-policy":["E"],"@export-policy":[{"ietf-netconf:operation":"delete"}]}}}})"),
       false,
       Kind::refused,
       "VRF [blue] is not configured",
       kRed,
       {},
       {}},
      // The leaves of one node are set against what exists together: an interface whose id and interface are
      // as they read and whose subinterface differs is checked whole, and refused.
      {__LINE__,
       instances(R"({"name":"red","interfaces":{"interface":[{"id":"Gi0/0/0/2.100",
         "config":{"id":"Gi0/0/0/2.100","interface":"Gi0/0/0/2","subinterface":101}}]}})"),
       false,
       Kind::refused,
       "Invalid interface detail was provided",
       kRed,
       {"Gi0/0/0/2.100"},
       {"101"}},
      // Both names of the default instance in one request are one instance given twice.
      {__LINE__,
       instances(R"({"name":"default"},{"name":"DEFAULT"})"),
       false,
       Kind::refused,
       "given twice",
       kDefault,
       {},
       {}},
  };
  const std::string sample = slurp(OCNI_SAMPLES "/datastore.json");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    write(sample);
    const std::string before = contents();
    router::Outcome o = commit(c.request, c.replace);
    EXPECT_EQ(o.kind, c.kind) << e2e::why(o);
    if (c.kind == Kind::refused) {
      EXPECT_THAT(o.message, HasSubstr(c.message));
      EXPECT_EQ(contents(), before);
    }
    const std::string read = get_config(c.xpath);
    for (const std::string &s : c.shows) EXPECT_THAT(read, HasSubstr(s));
    for (const std::string &s : c.hides) EXPECT_THAT(read, Not(HasSubstr(s)));
    for (const std::string &s : c.native_hides) EXPECT_THAT(contents(), Not(HasSubstr(s)));
    for (const std::string &s : c.native_holds) EXPECT_THAT(contents(), HasSubstr(s));
  }
}

// What a read returns, written back as a merge or as a replace (of the whole
// configuration or of each instance), is accepted and changes nothing: on the
// sample, with its route target on the default instance and the policies a
// read does not show, and on a stored VRF named "Default".
TEST_F(RealClients, AReadWrittenBackChangesNothing) {
  const std::string sample = slurp(OCNI_SAMPLES "/datastore.json");
  std::string with_default = sample;
  with_default.insert(with_default.rfind('{', with_default.find(R"("vrf-name": "yellow")")),
                      R"({"vrf-name": "Default", "create": [null]}, )");
  for (const std::string &datastore : {sample, with_default}) {
    for (bool replace : {false, true}) {
      SCOPED_TRACE(replace ? "replace" : "merge");
      write(datastore);
      const std::string before = contents(), read = get_config();
      ASSERT_THAT(read, HasSubstr("network-instance"));
      router::Outcome o = commit(read, replace);
      EXPECT_EQ(o.kind, Kind::committed) << e2e::why(o);
      EXPECT_TRUE(o.changes.empty());
      EXPECT_EQ(contents(), before);
      EXPECT_EQ(get_config(), read);
    }
  }
  // A read of the default instance by its lower-case name answers under that name, and writes back.
  write(sample);
  const std::string before = contents(), lower = get_config("/network-instances/network-instance[name='default']");
  EXPECT_THAT(lower, HasSubstr(R"("name": "default")"));
  EXPECT_THAT(lower, HasSubstr("65000:1"));
  router::Outcome back = commit(lower);
  EXPECT_EQ(back.kind, Kind::committed) << e2e::why(back);
  EXPECT_EQ(contents(), before);

  // A changed value of a node the forward walk cannot change is refused with words.
  write(sample);
  std::string read = get_config();
  read.replace(read.find("65000:1"), 7, "65000:2");
  router::Outcome o = commit(read, true);
  EXPECT_EQ(o.kind, Kind::refused);
  EXPECT_THAT(o.message, HasSubstr("can not be changed"));
}

// The router always holds its default instance: a replace of the whole
// configuration that leaves it out replaces it by its name alone, taking its
// interfaces; what an edit cannot change of it (the sample's route target)
// makes that replace a refusal that says so.
TEST_F(RealClients, AWholeReplaceKeepsTheDefaultInstance) {
  const std::string yellow = instances(R"({"name":"yellow","config":{"name":"yellow"}})");
  write(slurp(OCNI_SAMPLES "/datastore.json"));
  const std::string before = contents();
  router::Outcome o = commit(yellow, true);
  EXPECT_EQ(o.kind, Kind::refused);
  EXPECT_THAT(o.message, HasSubstr("a replace does not leave them out"));
  EXPECT_EQ(contents(), before);

  write("{}");
  ASSERT_EQ(
      commit(instances(R"({"name":"DEFAULT","interfaces":{"interface":[{"id":"if9","config":{"id":"if9"}}]}})")).kind,
      Kind::committed);
  o = commit(yellow, true);
  EXPECT_EQ(o.kind, Kind::committed) << e2e::why(o);
  const std::string read = get_config();
  EXPECT_THAT(read, HasSubstr("DEFAULT_INSTANCE"));
  EXPECT_THAT(read, HasSubstr("yellow"));
  EXPECT_THAT(read, Not(HasSubstr("if9")));
}

}  // namespace
