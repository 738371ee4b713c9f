// Reads with state end to end: the operational models asked by the forward
// callbacks, the router's answer from its datastore, and the reverse walk of
// configuration and state together.
#include <gmock/gmock.h>

#include <stdexcept>

#include "e2e.hpp"
#include "read_paths.hpp"
#include "router/datastore.hpp"
#include "router/oper_reply.hpp"
#include "standin/formats.hpp"
#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"

using namespace yfw_standin;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using e2e::read_path;
using e2e::read_request_of;
using e2e::slurp;

// Every test starts from a router datastore held in data_ and in the store derived from it. get()
// then runs the complete chain, from xpath through read_state to the printed reply. Tests that
// need other data call use() again, and the last call counts.
class StateRead : public e2e::PluginSuite {
 protected:
  void SetUp() override { use(slurp(OCNI_SAMPLES "/datastore.json")); }
  void TearDown() override {
    // The fixture's own tree goes first, so that whatever the two checks below still find was left
    // behind by the read and not by the fixture.
    data_.reset();
    EXPECT_TRUE(live_allocations().empty());
    EXPECT_EQ(sysdb_standin::live_lists(), 0u);
  }
  // Sets both sources from one JSON text, so they can not disagree. A failed ASSERT leaves only
  // this function. When SetUp called it, gtest then skips the test body, but after a call from a
  // test body the test runs on.
  void use(const std::string &datastore) {
    std::string err;
    data_ = parse_datastore(datastore, Format::json, &err);
    ASSERT_TRUE(data_) << err;
    ASSERT_TRUE(load_derived_store(data_.get(), &err)) << err;
  }

  // The reply to a read with state, printed; "" when the read fails.
  std::string get(const std::string &xpath, Format out = Format::json) {
    // The checks in this function are EXPECTs because gtest's ASSERTs return without a value and
    // so need a void function. A failed read therefore goes on to the print and returns what that
    // left in printed.
    MapOptions o;
    MapResult r;
    std::string err, printed;
    // Two results are checked: the returned bool with its text in err, and the status of the
    // mapping, which comes with the path of the node it failed at.
    EXPECT_TRUE(read_state(*plugin_, data_.get(), read_path(xpath), o, &r, &err)) << err;
    EXPECT_EQ(r.status, 0u) << r.failed_path;
    EXPECT_TRUE(print_state_reply(r.reply.get(), out, &printed, &err)) << err;
    return printed;
  }

  // Owns the router's datastore. Tests also pass it straight to answer_state, without the plug-in.
  Tree data_;
};

TEST_F(StateRead, GoldenReplies) {
  struct Row {
    const char *xpath;
    Format out;
    const char *golden;
  };
  // The first two rows make the same read and differ only in the output format.
  const Row rows[] = {
      {"", Format::json, "get.json"},
      {"", Format::xml, "get.xml"},
      {"/network-instances/network-instance[name='red']/interfaces", Format::json, "get-red-interfaces.json"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.golden);
    // The whole text is compared, so order, indentation and the last newline belong to the golden
    // file too.
    EXPECT_EQ(get(r.xpath, r.out), slurp(std::string(OCNI_GOLDEN "/") + r.golden));
  }
}

// The default VRF is one instance, "DEFAULT", in its state and its tables as in its configuration.
TEST_F(StateRead, TheDefaultVrfIsOneInstance) {
  for (const char *xpath : {"/network-instances/network-instance[name='DEFAULT']/state",
                            "/network-instances/network-instance[name='DEFAULT']/tables",
                            "/network-instances/network-instance[name='DEFAULT']/interfaces"}) {
    SCOPED_TRACE(xpath);
    std::string reply = get(xpath);
    EXPECT_THAT(reply, HasSubstr("\"name\": \"DEFAULT\""));
    // The quotes are part of the pattern: it refuses a value or key that is exactly "default", the
    // spelling the native side uses for this instance.
    EXPECT_THAT(reply, Not(HasSubstr("\"default\"")));
    // Picks the proof that the asked part was really answered. The path ending in /tables must
    // show a BGP table, the one ending in /state the instance type, and the remaining one,
    // /interfaces, an interface id.
    EXPECT_THAT(reply, HasSubstr(std::string(xpath).find("tables") != std::string::npos  ? "openconfig-policy-types:BGP"
                                 : std::string(xpath).find("state") != std::string::npos ? "DEFAULT_INSTANCE"
                                                                                         : "\"id\": \"Gi0/0/0/0\""));
  }
}

// What the router reports that the configuration read does not: the
// description, an interface in its internal name form read back external.
TEST_F(StateRead, DescriptionsAndInterfaceNames) {
  // Replaces the sample from SetUp. Only blue has a description with text and an interface, and
  // white has an empty description, so each check below has one possible source.
  use(R"({"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {"vrf": [
             {"vrf-name": "blue", "create": [null], "description": "customer blue"},
             {"vrf-name": "white", "create": [null], "description": ""}]},
          "Tarnwell-KELO-QEL-ifmgr-cfg:interface-configurations": {"interface-configuration": [
             {"active": "act", "interface-name": "Te0/1/0/2.30", "Tarnwell-KELO-QEL-infra-rsi-cfg:vrf": "blue"}]}})");
  std::string blue = get("/network-instances/network-instance[name='blue']");
  EXPECT_THAT(blue, HasSubstr("\"description\": \"customer blue\""));
  // The interface name is split at the dot: Te0/1/0/2.30 stays whole as id, and becomes interface
  // Te0/1/0/2 and the number 30, printed without quotes, as subinterface.
  EXPECT_THAT(blue, HasSubstr(R"("state": {
                "id": "Te0/1/0/2.30",
                "interface": "Te0/1/0/2",
                "subinterface": 30
              })"));
  // An empty description is no description.
  EXPECT_THAT(get("/network-instances/network-instance[name='white']/state"), Not(HasSubstr("description")));
}

// Asks answer_state directly, without the plug-in, so the dumps show the native reply before any
// mapping to OpenConfig.
TEST_F(StateRead, TheRouterAnswersWhatIsAsked) {
  std::string err;
  // One request over three modules: a configuration subtree, a state container with two named
  // leaves, and an instance that has nothing to report in the last module.
  Tree request = parse_compact(R"(vrfs { vrf { vrf-name = red } }
      ocni-ni-base { network-instances { network-instance { name = red state { name enabled-address-family } } } }
      ocni-ipv6-tables { network-instances { network-instance { name = DEFAULT } } })",
                               &err);
  ASSERT_TRUE(request) << err;
  Tree reply = answer_state(data_.get(), request.get(), &err);
  ASSERT_TRUE(reply) << err;
  // The vrfs part is absent because the answer holds operational data only. Of red's state just
  // the two requested leaves appear, the second once for each value. A module without a matching
  // instance still answers with its empty container.
  EXPECT_EQ(dump(reply.get()), R"(ocni-ni-base@Tarnwell-KELO-QEL-PRIVATE-ocni-oper
  network-instances
    network-instance
      name = 'red'
      state
        name = 'red'
        enabled-address-family = 'IPV4'
        enabled-address-family = 'IPV6'
ocni-ipv6-tables@Tarnwell-KELO-QEL-PRIVATE-ocni-ipv6-tables-oper
  network-instances
)");  // the default VRF has no IPv6 tables
  // A key given with a value selects: only the BGP table may come back. The instance is asked for
  // as DEFAULT and answered as default, so the two spellings have to match.
  request = parse_compact(
      "ocni-ipv4-tables { network-instances { network-instance { name = DEFAULT tables { "
      "table { protocol = BGP } } } } }",
      &err);
  ASSERT_TRUE(request) << err;
  reply = answer_state(data_.get(), request.get(), &err);
  ASSERT_TRUE(reply) << err;
  EXPECT_THAT(dump(reply.get()), HasSubstr("name = 'default'\n      tables\n        table\n          protocol = 'BGP'\n"
                                           "          address-family = 'IPV4'\n"));
  EXPECT_THAT(dump(reply.get()), Not(HasSubstr("DIRECTLY_CONNECTED")));
}

TEST_F(StateRead, OperationalDataThatDoesNotFitIsRefused) {
  std::string err;
  // parse_compact accepts the text y for subinterface, as the ASSERT below shows. The value is
  // refused only when check_state_data looks at the tree.
  Tree bad = parse_compact(
      "ocni-ni-intfbase { network-instances { network-instance { name = red interfaces { "
      "interface { id = x state { subinterface = y } } } } } }",
      &err);
  ASSERT_TRUE(bad) << err;
  EXPECT_FALSE(check_state_data(bad.get(), &err));
  EXPECT_THAT(err, HasSubstr("y"));
}

// Each tables reply continues in its table's entry of the reply's instance,
// the one that configuration and other state made already.
TEST_F(StateRead, TablesRepliesContinueInTheirTableEntry) {
  std::string err;
  // The default instance arrives from three places: the configured VRF, the IPv4 tables and the
  // IPv6 tables. Only the first table has a state container, so only that entry may show one in
  // the result.
  Tree data = parse_compact(R"(vrfs { vrf { vrf-name = default } }
      ocni-ipv4-tables { network-instances { network-instance { name = default tables {
        table { protocol = BGP address-family = IPV4 state { protocol = BGP address-family = IPV4 } }
        table { protocol = DIRECTLY_CONNECTED address-family = IPV4 } } } } }
      ocni-ipv6-tables { network-instances { network-instance { name = default tables {
        table { protocol = BGP address-family = IPV6 } } } } })",
                            &err);
  ASSERT_TRUE(data) << err;
  MapOptions o;
  // The kind must be set here, because map_reply is called directly and not through read_state as
  // in get().
  o.kind = RequestKind::get;
  MapResult r = map_reply(*plugin_, data.get(), o);
  ASSERT_EQ(r.status, 0u) << r.failed_path;
  std::string printed;
  ASSERT_TRUE(print_state_reply(r.reply.get(), Format::json, &printed, &err)) << err;
  // children[0] is the network-instances container. One child below it means that all three
  // sources met in the same instance.
  EXPECT_EQ(r.reply->children[0]->child_count, 1u) << printed;  // one instance, "DEFAULT"
  const std::string tables = dump(find(r.reply.get(), "/network-instances/network-instance[name='DEFAULT']/tables"));
  // Entries are told apart by protocol and address family together. BGP with IPV4 and BGP with
  // IPV6 stay two entries, which makes three with DIRECTLY_CONNECTED. Each has a config container
  // although the tables in the data carry none.
  EXPECT_EQ(tables, R"(tables
  table
    protocol = 'BGP' vns=openconfig-policy-types
    address-family = 'IPV4' vns=openconfig-types
    config
      protocol = 'BGP' vns=openconfig-policy-types
      address-family = 'IPV4' vns=openconfig-types
    state
      protocol = 'BGP' vns=openconfig-policy-types
      address-family = 'IPV4' vns=openconfig-types
  table
    protocol = 'DIRECTLY_CONNECTED' vns=openconfig-policy-types
    address-family = 'IPV4' vns=openconfig-types
    config
      protocol = 'DIRECTLY_CONNECTED' vns=openconfig-policy-types
      address-family = 'IPV4' vns=openconfig-types
  table
    protocol = 'BGP' vns=openconfig-policy-types
    address-family = 'IPV6' vns=openconfig-types
    config
      protocol = 'BGP' vns=openconfig-policy-types
      address-family = 'IPV6' vns=openconfig-types
)");
}

TEST_F(StateRead, XpathsOfStateAreReadWithStateOnly) {
  std::string err;
  const char *state = "/network-instances/network-instance[name='red']/state";
  // Without a kind the request is one for configuration, so the state path is refused. The same
  // path passes once the kind is get. A native path such as /vrfs fails even then, with a
  // different message.
  EXPECT_FALSE(read_request_of(state, &err));
  EXPECT_THAT(err, HasSubstr("outside the served configuration"));
  EXPECT_TRUE(read_request_of(state, &err, RequestKind::get)) << err;
  EXPECT_FALSE(read_request_of("/vrfs", &err, RequestKind::get));
  EXPECT_THAT(err, HasSubstr("outside the served model"));
  // The read with state asks for the bound state leaves and the tables, not for configuration leaves.
  Tree request = state_read_request(*plugin_, router::ReadPath::whole(), &err);
  ASSERT_TRUE(request) << err;
  const std::string asked = dump(request.get());
  // The newline in the last pattern matters: "enabled" alone would already be found in
  // enabled-address-families. In the same way " config\n" below matches only a line that ends in
  // the node name config.
  for (const char *leaf : {"enabled-address-families", "associated-address-families", "protocol", "enabled\n"})
    EXPECT_THAT(asked, HasSubstr(leaf));
  EXPECT_THAT(asked, Not(HasSubstr(" config\n")));
}

}  // namespace
