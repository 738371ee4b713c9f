// Reads end to end: the native datastore, the store derived from it, the
// native read request of the forward callbacks, the selection it makes and
// the reverse walk that builds the OpenConfig reply.
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "e2e.hpp"
#include "read_paths.hpp"
#include "router/datastore.hpp"
#include "router/oper_reply.hpp"
#include "standin/formats.hpp"
#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"

using namespace yfw_standin;
using ::testing::HasSubstr;

namespace {

using e2e::read_path;
using e2e::read_request_of;
using e2e::slurp;

// Lines written indented in the source, the first empty line and the common
// indentation gone, then indented by the given number of blanks; each ends
// with a line feed.
std::string dedent(const std::string &raw, size_t indent = 0) {
  std::vector<std::string> lines;
  std::istringstream in(raw);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  size_t common = std::string::npos;
  for (const std::string &l : lines) common = std::min(common, l.find_first_not_of(' '));
  std::string out;
  for (const std::string &l : lines) out += std::string(indent, ' ') + l.substr(common) + "\n";
  return out;
}

class Read : public e2e::PluginSuite {
 protected:
  void SetUp() override {
    std::string err;
    data_ = parse_datastore(slurp(OCNI_SAMPLES "/datastore.json"), Format::json, &err);
    ASSERT_TRUE(data_) << err;
    ASSERT_TRUE(load_derived_store(data_.get(), &err)) << err;
  }
  void TearDown() override {
    data_.reset();
    EXPECT_TRUE(live_allocations().empty());
    EXPECT_EQ(sysdb_standin::live_lists(), 0u);
  }

  // The reply to a read of the data, printed; "" when the read fails.
  std::string get_config(const yfw_datatree *data, const std::string &xpath, Format out = Format::json) {
    MapOptions o;
    o.kind = RequestKind::get_config;
    MapResult r;
    std::string err, printed;
    EXPECT_TRUE(read_config(*plugin_, data, read_path(xpath), o, &r, &err)) << err;
    EXPECT_EQ(r.status, 0u) << r.failed_path;
    EXPECT_TRUE(print_reply(r.reply.get(), out, &printed, &err)) << err;
    return printed;
  }

  Tree data_;
};

TEST_F(Read, GoldenReplies) {
  struct Row {
    const char *xpath;
    Format out;
    const char *golden;
  };
  const Row rows[] = {
      {"", Format::json, "get-config.json"},
      {"", Format::xml, "get-config.xml"},
      {"/network-instances/network-instance[name='red']", Format::json, "get-config-red.json"},
      {"/network-instances/network-instance[name='red']/interfaces", Format::json, "get-config-red-interfaces.json"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.golden);
    EXPECT_EQ(get_config(data_.get(), r.xpath, r.out), slurp(std::string(OCNI_GOLDEN "/") + r.golden));
  }
}

// What the callbacks read from the store agrees with the data: the store
// derived from the sample datastore holds every item of the sample store.
TEST_F(Read, TheDerivedStoreHoldsTheSampleStore) {
  std::map<std::string, std::string> derived;
  std::string err;
  ASSERT_TRUE(derive_store(data_.get(), &derived, &err)) << err;
  std::istringstream in(slurp(OCNI_SAMPLES "/store.txt"));
  size_t items = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    std::string path = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
    SCOPED_TRACE(path);
    ++items;
    auto it = derived.find(path);
    ASSERT_NE(it, derived.end());
    EXPECT_EQ(it->second, value);
  }
  EXPECT_EQ(items, 22u);  // the file was read whole
}

// Edits read the derived store as they read the sample store.
TEST_F(Read, EditsAgainstTheDerivedStore) {
  for (const char *name : {"create-blue.json", "delete-red.json", "move-interface.json", "set-red-policies.json"}) {
    SCOPED_TRACE(name);
    std::string err, printed;
    Tree t = parse_request(slurp(std::string(OCNI_SAMPLES "/requests/") + name), Format::json, &err);
    ASSERT_TRUE(t) << err;
    MapResult r = map_request(*plugin_, t.get(), MapOptions{});
    ASSERT_EQ(r.status, 0u) << r.message;
    ASSERT_TRUE(print_tree(r.native.get(), Format::json, true, &printed, &err)) << err;
    EXPECT_EQ(printed, slurp(std::string(OCNI_GOLDEN "/") + name));
  }
}

TEST_F(Read, DatastoreOfEitherFormatAndItsRefusals) {
  std::string err;
  Tree xml = parse_datastore(R"(<vrfs xmlns="http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-infra-rsi-cfg">
      <vrf><vrf-name>blue</vrf-name><create/></vrf></vrfs>)",
                             Format::xml, &err);
  ASSERT_TRUE(xml) << err;
  EXPECT_EQ(format_of("router.xml"), Format::xml);
  EXPECT_EQ(format_of("router.json"), Format::json);

  struct Row {
    const char *text;
    const char *message;
  };
  const Row rows[] = {
      {R"({"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {"vrf": [{"vrf-name": "blue", "bogus": 1}]}})", "bogus"},
      {R"({"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {"vrf": [{"vrf-name": "blue", "afs": {"af": [
          {"af-name": "ipv5", "saf-name": "unicast", "topology-name": "default"}]}}]}})",
       "ipv5"},
      {R"({"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {"vrf": [{"vrf-name": "blue"}, {"vrf-name": "blue"}]}})",
       "Duplicate instance"},
      {R"({"openconfig-network-instance:network-instances": {"network-instance": [{"name": "a", "config": {"name": "a"}}]}})",
       "not openconfig-network-instance data"},
      {"{", "Line number 1"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_FALSE(parse_datastore(r.text, Format::json, &err));
    EXPECT_THAT(err, HasSubstr(r.message));
  }
  // A valid name that would be another store path is no store's.
  Tree slash = parse_datastore(R"({"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {"vrf": [{"vrf-name": "a/b"}]}})",
                               Format::json, &err);
  ASSERT_TRUE(slash) << err;
  std::map<std::string, std::string> items;
  EXPECT_FALSE(derive_store(slash.get(), &items, &err));
  EXPECT_THAT(err, HasSubstr("the VRF name 'a/b' cannot be a system-database path"));
}

TEST_F(Read, XpathsOutsideTheServedConfiguration) {
  struct Row {
    const char *xpath;
    const char *message;
  };
  const Row rows[] = {
      {"/vrfs", "outside the served configuration: no node 'vrfs'"},
      {"/network-instances/network-instance[name='red']/state", "no node 'state'"},
      {"/network-instances/nothing", "no node 'nothing'"},
      {"/network-instances/network-instance[name=red]", "malformed XPATH"},
      {"/network-instances/network-instance[bogus='red']", "names no node of the served configuration"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.xpath);
    std::string err;
    EXPECT_FALSE(read_request_of(r.xpath, &err));
    EXPECT_THAT(err, HasSubstr(r.message));
  }
}

// A read of one node below an entry gives that node with what it needs to be
// valid: the keys of the entries on the way, the config leaves those keys
// refer to, and the leaves its "when" condition tests; nothing of other
// entries.  With or without state, and checked against the model as printed.
// A native read request selects the data entries whose keys and valued
// leaves it names, each whole; a leaf without value asks for any.
TEST_F(Read, ANativeReadSelectsWholeEntries) {
  std::string err;
  Tree data = parse_compact(R"(vrfs {
        vrf { vrf-name = red description = r afs { af { af-name = ipv4 saf-name = unicast topology-name = default } } }
        vrf { vrf-name = blue } }
      interface-configurations {
        interface-configuration { active = act interface-name = Gi0/0/0/1 vrf = red description = up }
        interface-configuration { active = act interface-name = Gi0/0/0/2 vrf = blue } })",
                            &err);
  ASSERT_TRUE(data) << err;
  const struct {
    const char *request;
    std::vector<std::string> names;  // the data paths of the selected entries, in order
  } rows[] = {
      {"vrfs { vrf { vrf-name = red } }", {"/vrfs/vrf[vrf-name='red']"}},
      {"vrfs { vrf { vrf-name = nope } }", {}},
      // A valued leaf other than a key selects too; one without value narrows nothing.
      {"interface-configurations { interface-configuration { vrf = blue } }",
       {"/interface-configurations/interface-configuration[active='act'][interface-name='Gi0/0/0/2']"}},
      {"interface-configurations { interface-configuration { description } }",
       {"/interface-configurations/interface-configuration[active='act'][interface-name='Gi0/0/0/1']",
        "/interface-configurations/interface-configuration[active='act'][interface-name='Gi0/0/0/2']"}},
      // A container without children comes whole.
      {"vrfs", {"/vrfs/vrf[vrf-name='red']", "/vrfs/vrf[vrf-name='blue']"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.request);
    Tree request = parse_compact(row.request, &err);
    ASSERT_TRUE(request) << err;
    Tree got = select_data(data.get(), request.get());
    std::vector<std::string> names;
    for (uint32_t t = 0; t < got->child_count; ++t)
      for (uint32_t e = 0; e < got->children[t]->child_count; ++e)
        names.push_back(data_path(got->children[t]->children[e]));
    EXPECT_EQ(names, row.names);
  }
  // Each entry comes whole: red with its description and its address family.
  Tree request = parse_compact("vrfs { vrf { vrf-name = red } }", &err);
  ASSERT_TRUE(request) << err;
  EXPECT_EQ(dump(select_data(data.get(), request.get()).get()), R"(vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg
  vrf
    vrf-name = 'red'
    description = 'r'
    afs
      af
        af-name = 'ipv4'
        saf-name = 'unicast'
        topology-name = 'default'
)");
}

TEST_F(Read, OneNodeBelowAnEntryComesWithWhatItRefersTo) {
  struct Row {
    int line;
    const char *below;  // below red's entry
    bool state_only;    // a state node, or one the router has only as state
    const char *kept;   // below red's entry in the reply, after its key
  };
  const Row rows[] = {
      {__LINE__, "config/name", false, R"(
        config
          name = 'red')"},
      {__LINE__, "config/type", false, R"(
        config
          name = 'red'
          type = 'L3VRF' vns=openconfig-network-instance-types)"},
      {__LINE__, "config/enabled", false, R"(
        config
          name = 'red'
          enabled = 'true')"},
      {__LINE__, "config/enabled-address-families", false, R"(
        config
          name = 'red'
          type = 'L3VRF' vns=openconfig-network-instance-types
          enabled-address-families = 'IPV4' vns=openconfig-types
          enabled-address-families = 'IPV6' vns=openconfig-types)"},
      {__LINE__, "config/enabled-address-families[.='IPV6']", false, R"(
        config
          name = 'red'
          type = 'L3VRF' vns=openconfig-network-instance-types
          enabled-address-families = 'IPV6' vns=openconfig-types)"},
      {__LINE__, "interfaces/interface[id='Gi0/0/0/2.100']/config/interface", false, R"(
        config
          name = 'red'
        interfaces
          interface
            id = 'Gi0/0/0/2.100'
            config
              id = 'Gi0/0/0/2.100'
              interface = 'Gi0/0/0/2')"},
      {__LINE__, "interfaces/interface[id='Gi0/0/0/2.100']/config/subinterface", false, R"(
        config
          name = 'red'
        interfaces
          interface
            id = 'Gi0/0/0/2.100'
            config
              id = 'Gi0/0/0/2.100'
              subinterface = '100')"},
      {__LINE__, "interfaces/interface[id='Gi0/0/0/1']/config/id", false, R"(
        config
          name = 'red'
        interfaces
          interface
            id = 'Gi0/0/0/1'
            config
              id = 'Gi0/0/0/1')"},
      {__LINE__, "state/enabled-address-families", true, R"(
        config
          name = 'red'
        state
          enabled-address-families = 'IPV4' vns=openconfig-types
          enabled-address-families = 'IPV6' vns=openconfig-types
          type = 'L3VRF' vns=openconfig-network-instance-types)"},
      {__LINE__, "interfaces/interface[id='Gi0/0/0/1']/state/id", true, R"(
        config
          name = 'red'
        interfaces
          interface
            id = 'Gi0/0/0/1'
            config
              id = 'Gi0/0/0/1'
            state
              id = 'Gi0/0/0/1')"},
      {__LINE__, "tables/table[protocol='BGP'][address-family='IPV4']/config/protocol", true, R"(
        config
          name = 'red'
        tables
          table
            protocol = 'BGP' vns=openconfig-policy-types
            address-family = 'IPV4' vns=openconfig-types
            config
              protocol = 'BGP' vns=openconfig-policy-types
              address-family = 'IPV4' vns=openconfig-types)"},
  };
  const std::string red = "/network-instances/network-instance[name='red']/";
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    const std::string want = dedent(R"(
      network-instances@openconfig-network-instance
        network-instance
          name = 'red')") + dedent(r.kept, 4);
    for (RequestKind kind : {RequestKind::get_config, RequestKind::get}) {
      const bool state = kind == RequestKind::get;
      if (r.state_only && !state) continue;
      SCOPED_TRACE(state ? "get" : "get-config");
      MapOptions o;
      o.kind = kind;
      MapResult m;
      std::string err, printed;
      ASSERT_TRUE((state ? read_state : read_config)(*plugin_, data_.get(), read_path(red + r.below), o, &m, &err))
          << err;
      ASSERT_EQ(m.status, 0u) << m.failed_path;
      EXPECT_TRUE((state ? print_state_reply : print_reply)(m.reply.get(), Format::json, &printed, &err)) << err;
      EXPECT_EQ(dump(m.reply.get()), want);
    }
  }
}

// An interface may make its instance's entry before the VRF is visited; the
// VRF then continues in it, so the reply is the same in either order.
TEST_F(Read, NativeDataInEitherOrderGivesOneReply) {
  const std::string vrfs = "vrfs { vrf { vrf-name = red } vrf { vrf-name = default } }";
  const std::string ifs =
      "interface-configurations { interface-configuration { active = act interface-name = Gi0/0/0/1 vrf = red }"
      " interface-configuration { active = act interface-name = Gi0/0/0/7 vrf = default }"
      " interface-configuration { active = act interface-name = Gi0/0/0/8 } }";
  std::string err;
  Tree first = parse_compact(vrfs + " " + ifs, &err), second = parse_compact(ifs + " " + vrfs, &err);
  ASSERT_TRUE(first && second) << err;
  ASSERT_TRUE(load_derived_store(first.get(), &err)) << err;
  std::string a = get_config(first.get(), ""), b = get_config(second.get(), "");
  EXPECT_THAT(a, HasSubstr("\"id\": \"Gi0/0/0/7\""));
  EXPECT_THAT(a, testing::Not(HasSubstr("Gi0/0/0/8")));  // in no VRF: left out, the read goes on
  EXPECT_EQ(a, b);
}

TEST_F(Read, AFailingCallbackEndsTheReadNamingTheNativeNode) {
  // A callback that refuses every VRF: the forward policy callback finds no instance name.
  const std::string file = testing::TempDir() + "bindings-failing.txt";
  // The plug-in's own table, with the VRF entry bound to the policy callback.
  std::string table = slurp(OCNI_BINDINGS);
  const std::string row = "ymap_oc_ni_network_instances_network_instance_rev";
  size_t at = table.find(row, table.find("rev entry     /vrfs/vrf "));
  ASSERT_NE(at, std::string::npos);
  table.replace(at, row.size(), "oc_bgp_inter_inst_import_policy");
  std::ofstream(file) << table;
  std::string err;
  std::unique_ptr<Plugin> failing = Plugin::load(OCNI_PLUGIN, file, &err);
  ASSERT_NE(failing, nullptr) << err;
  Tree data = parse_compact("vrfs { vrf { vrf-name = red } }", &err);
  MapResult r = map_reply(*failing, data.get(), MapOptions{});
  EXPECT_EQ(r.status, YMAP_ERR_INVALID_ARGS);
  EXPECT_EQ(r.failed_path, "/vrfs/vrf[vrf-name='red']");
  EXPECT_EQ(r.nodes_out, 0u);
  std::remove(file.c_str());
}

}  // namespace
