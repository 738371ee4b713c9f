// Native VRFs and interface configurations read back as OpenConfig network
// instances: names, types, address families, the stitch, interfaces.
#include <gmock/gmock.h>

#include "harness.hpp"
#include "ymap_ocni_nibase.h"

using harness::PluginTest;
using harness::read;
using harness::text;

namespace {

// Both paths carry no key, so they suit requests with one entry; tests with several entries use
// paths with a key predicate to say which one is meant.
const char *const kVrf = "/vrfs/vrf";
const char *const kIfConfig = "/interface-configurations/interface-configuration";

// Every test begins inside a configuration read. Tests that loop over rows, or need another kind
// of read, call start again, and each row's expected dump relies on the destination being empty
// after that.
class NiRev : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    start(read(YFW_REQ_GET_CONFIG));
  }
  // The framework's calls for one native VRF entry: the entry, then its name.
  void map_vrf(const std::string &path) {
    // The entry call has to come first, because the name call fills in the entry it has made or
    // found. The leaf is appended to the path, so a caller may pass a path with a key predicate.
    EXPECT_EQ(call(ymap_oc_ni_network_instances_network_instance_rev, path), 0u);
    EXPECT_EQ(call(ymap_oc_ni_config_name_rev, path + "/vrf-name"), 0u);
  }
};

TEST_F(NiRev, InstanceNameAndTypeOfANativeVrf) {
  struct Row {
    // Holds __LINE__ of the row, which SCOPED_TRACE prints, so a failure inside the shared loop
    // points at its row.
    int line;
    const char *vrf;
    const char *name;
    const char *type;
  };
  // Must stay alive as long as the rows, which keep only its c_str() pointer.
  const std::string long_name(32, 'v');  // the longest a native name can be, whole
  // The match on the native name is case-sensitive: only "default" is renamed and typed
  // DEFAULT_INSTANCE. A native "DEFAULT" gives the same instance name, and there only the type
  // tells the two apart.
  const Row rows[] = {
      {__LINE__, "default", "DEFAULT", "DEFAULT_INSTANCE"},
      {__LINE__, "Default", "Default", "L3VRF"},
      {__LINE__, "DEFAULT", "DEFAULT", "L3VRF"},
      {__LINE__, long_name.c_str(), long_name.c_str(), "L3VRF"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(read(YFW_REQ_GET_CONFIG));
    request(std::string("vrfs { vrf { vrf-name = ") + r.vrf + " } }");
    map_vrf(kVrf);
    // Compares the whole dump, so an extra or missing node fails too. The name must appear twice,
    // as the list key and again under config.
    EXPECT_EQ(dst_dump(), text(R"(
      network-instances@openconfig-network-instance
        network-instance
          name = ')" + std::string(r.name) +
                               R"('
          config
            name = ')" + r.name +
                               R"('
            type = ')" + r.type +
                               R"(' vns=openconfig-network-instance-types
            enabled = 'true'
    )"));
  }
}

TEST_F(NiRev, AddressFamiliesUnicastOnlyOnceEach) {
  // The ipv4 family is listed twice, as unicast and as multicast, so a handler that ignored
  // saf-name would treat both alike.
  request(R"(vrfs { vrf { vrf-name = red afs {
      af { af-name = ipv4 saf-name = unicast topology-name = default }
      af { af-name = ipv6 saf-name = unicast topology-name = default }
      af { af-name = ipv4 saf-name = multicast topology-name = default } } } })");
  map_vrf(kVrf);
  const std::string af = "/vrfs/vrf/afs/af";
  // Both keys are needed in the predicate, since af-name='ipv4' alone matches two entries.
  for (const char *entry : {"[af-name='ipv4'][saf-name='unicast']", "[af-name='ipv6'][saf-name='unicast']",
                            "[af-name='ipv4'][saf-name='multicast']"})
    EXPECT_EQ(call(ymap_oc_ni_enabledaddressfamilies_rev, af + entry + "/af-name"), 0u) << entry;
  // This text is not passed through text(), so the indentation counts: the values must sit on
  // adjacent lines at the depth of the instance's config, in the order they were mapped.
  EXPECT_THAT(dst_dump(), testing::HasSubstr(R"(
      enabled-address-families = 'IPV4' vns=openconfig-types
      enabled-address-families = 'IPV6' vns=openconfig-types
)"));
  // The substring check above tolerates extra lines elsewhere, so a multicast value has to be
  // ruled out separately.
  EXPECT_THAT(dst_dump(), testing::Not(testing::HasSubstr("MULTICAST")));

  // An entry without saf-name still counts; one without af-name or of another family does not.
  struct Row {
    int line;
    const char *af;
    // A null value means that nothing at all may be written for the row, not even the outer
    // container.
    const char *value;
  };
  const Row rows[] = {
      {__LINE__, "vrf-name = red afs { af { af-name = ipv6 topology-name = default } }", "IPV6"},
      {__LINE__, "vrf-name = red afs { af { saf-name = unicast topology-name = default } }", nullptr},
      // The default instance has no enabled address families in the model.
      {__LINE__, "vrf-name = default afs { af { af-name = ipv4 saf-name = unicast topology-name = default } }",
       nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(read(YFW_REQ_GET_CONFIG));
    request(std::string("vrfs { vrf { ") + r.af + " } }");
    // map_vrf is not called here, so the handler has to create the instance and its config by
    // itself. That is why the expected tree has no name. The path ends in a leaf other than
    // af-name, and the value is still derived from the entry.
    EXPECT_EQ(call(ymap_oc_ni_enabledaddressfamilies_rev, af + "/topology-name"), 0u);
    EXPECT_EQ(dst_dump(), r.value ? text(R"(
      network-instances@openconfig-network-instance
        network-instance
          config
            enabled-address-families = ')" +
                                         std::string(r.value) + R"(' vns=openconfig-types
    )")
                                  : "");
  }
}

TEST_F(NiRev, StateOnlyReadsGiveEntriesAndKeysOnly) {
  // Replaces the configuration read begun in SetUp. The handlers must still succeed, but may write
  // no config container.
  start(read(YFW_REQ_GET, 2, 1));
  request(R"(vrfs { vrf { vrf-name = red afs { af { af-name = ipv4 saf-name = unicast topology-name = default } } } }
             interface-configurations { interface-configuration { active = act interface-name = Gi0/0/0/1 vrf = red } })");
  map_vrf(kVrf);
  // Returns success although it adds nothing: address families live under config, which this read
  // leaves out.
  EXPECT_EQ(call(ymap_oc_ni_enabledaddressfamilies_rev, "/vrfs/vrf/afs/af/af-name"), 0u);
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_rev, kIfConfig), 0u);
  EXPECT_EQ(dst_dump(), text(R"(
    network-instances@openconfig-network-instance
      network-instance
        name = 'red'
        interfaces
          interface
            id = 'Gi0/0/0/1'
  )"));
}

TEST_F(NiRev, TheNetworkInstancesContainer) {
  // With an empty vrfs node the handler creates the container itself. Once there is a vrf below,
  // as in the second half, it leaves the tree alone, and the container appears when an entry is
  // mapped.
  request("vrfs");
  EXPECT_EQ(call(ymap_oc_ni_network_instances_rev, "/vrfs"), 0u);
  EXPECT_EQ(dst_dump(), "network-instances@openconfig-network-instance\n");
  EXPECT_TRUE(traced("TRC ymap_oc_ni_network_instances_rev No subtrees"));
  start(read(YFW_REQ_GET_CONFIG));
  request("vrfs { vrf { vrf-name = red } }");
  EXPECT_EQ(call(ymap_oc_ni_network_instances_rev, "/vrfs"), 0u);
  EXPECT_EQ(dst_dump(), "");
  EXPECT_TRUE(traced("TRC ymap_oc_ni_network_instances_rev No mapping done for this node"));
}

// An interface of the VRF may come first and make the instance's entry; the
// VRF then continues in it, and either way there is one entry.
TEST_F(NiRev, OneEntryWhicheverComesFirst) {
  const char *data = R"(vrfs { vrf { vrf-name = default } vrf { vrf-name = red } }
      interface-configurations {
        interface-configuration { active = act interface-name = Gi0/0/0/1 vrf = red }
        interface-configuration { active = act interface-name = Gi0/0/0/9 vrf = default } })";
  const std::string red = "/vrfs/vrf[vrf-name='red']", def = "/vrfs/vrf[vrf-name='default']";
  const std::string if1 = std::string(kIfConfig) + "[interface-name='Gi0/0/0/1']";
  const std::string if9 = std::string(kIfConfig) + "[interface-name='Gi0/0/0/9']";
  // Kept outside the loop so both orders can be examined afterwards: index 0 is interfaces first,
  // index 1 is VRFs first.
  std::string dumps[2];
  for (int vrfs_first = 0; vrfs_first < 2; ++vrfs_first) {
    SCOPED_TRACE(vrfs_first);
    start(read(YFW_REQ_GET_CONFIG));
    request(data);
    // The comma puts both calls under the one condition.
    if (vrfs_first) map_vrf(def), map_vrf(red);
    EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_rev, if1), 0u);
    EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_rev, if9), 0u);
    if (!vrfs_first) {
      map_vrf(def);
      // Checked only in the interfaces-first pass, where Gi0/0/0/9 has already made the DEFAULT
      // entry that the VRF must continue in.
      EXPECT_NE(s().stitched_entry(), nullptr);
      map_vrf(red);
    }
    // Two VRFs and two interfaces give four mapped entries but must end as two instances; a failed
    // match would show up as a third or fourth child.
    yfw_datatree *nis = dst()->children[0];
    EXPECT_EQ(nis->child_count, 2u) << dst_dump();
    dumps[vrfs_first] = dst_dump();
  }
  // The default VRF's interface is in "DEFAULT", the one instance of that VRF.
  EXPECT_THAT(dumps[0], testing::HasSubstr(R"(
  network-instance
    name = 'DEFAULT'
    config
      name = 'DEFAULT'
      type = 'DEFAULT_INSTANCE' vns=openconfig-network-instance-types
      enabled = 'true'
    interfaces
      interface
        id = 'Gi0/0/0/9'
)"));
  EXPECT_THAT(dumps[1], testing::HasSubstr("name = 'DEFAULT'\n"));
  EXPECT_THAT(dumps[1], testing::Not(testing::HasSubstr("name = 'default'")));
}

// The stitch path quotes the name, so any name continues in its own entry.
TEST_F(NiRev, StitchOfNamesWithQuotes) {
  // The outer quotes and backslashes belong to the request syntax, so the second name is say "hi".
  // The third holds both kinds of quote, so neither kind alone can delimit it in a path.
  for (const char *name : {R"("it's")", R"("say \"hi\"")", R"("it's \"x\"")"}) {
    SCOPED_TRACE(name);
    start(read(YFW_REQ_GET_CONFIG));
    request(std::string("vrfs { vrf { vrf-name = ") + name +
            " } } interface-configurations { interface-configuration { active = act interface-name = Gi0/0/0/1 "
            "vrf = " +
            name + " } }");
    // The interface goes first so that an entry exists already and map_vrf has to find it by its
    // quoted name.
    EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_rev, kIfConfig), 0u);
    map_vrf(kVrf);
    EXPECT_EQ(dst()->children[0]->child_count, 1u) << dst_dump();
    // Mapping an interface writes only the name into the instance's config, so "enabled" shows
    // that the VRF's own values were written as well.
    EXPECT_THAT(dst_dump(), testing::HasSubstr("enabled = 'true'"));
  }
}

TEST_F(NiRev, ADeletedVrfGivesADeletedEntryWithoutLookup) {
  request("vrfs { vrf @delete { vrf-name = red } }");
  // Only the entry call is made, not the name call, so the expected entry carries the delete
  // operation and no name key.
  EXPECT_EQ(call(ymap_oc_ni_network_instances_network_instance_rev, kVrf), 0u);
  EXPECT_EQ(dst_dump(), "network-instances@openconfig-network-instance\n  network-instance op=delete\n");
}

TEST_F(NiRev, FindInstanceEntryTakesTheNameAsItStands) {
  request("vrfs { vrf { vrf-name = default } vrf { vrf-name = red } }");
  map_vrf("/vrfs/vrf[vrf-name='default']");
  // Mapping red last means that DEFAULT is not simply the latest entry when it is looked up below.
  map_vrf("/vrfs/vrf[vrf-name='red']");
  // The lookup does not translate native names: a caller must pass "DEFAULT", as it stands in the
  // destination tree.
  EXPECT_EQ(ymap_oc_ni_find_instance_entry(ctx(), "default", dst()), nullptr);
  yfw_datatree *entry = ymap_oc_ni_find_instance_entry(ctx(), "DEFAULT", dst());
  ASSERT_NE(entry, nullptr);
  // The entry found is current: a later absolute add lands in it.
  ASSERT_EQ(yfw_map_datatree_add_path(ctx(), dst(), "/network-instances/network-instance/config/description",
                                      "http://openconfig.net/yang/network-instance", "here", nullptr, nullptr, 0),
            0u);
  EXPECT_STREQ(harness::node(dst(), "/network-instances/network-instance[name='DEFAULT']/config/description")->value,
               "here");
}

TEST_F(NiRev, AFailedNamespaceCopyLeavesTheValueWithoutNamespace) {
  request("vrfs { vrf { vrf-name = red } }");
  // Makes copies under this tag fail until stop_failing_strdup. The expectations in map_vrf still
  // apply, so both handlers must return 0 despite the failure.
  yfw_standin::fail_strdup_for_tag("YFW OCNI NS");
  map_vrf(kVrf);
  yfw_standin::stop_failing_strdup();
  yfw_datatree *type = harness::node(dst(), "/network-instances/network-instance/config/type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->value_ns, nullptr);
  // The flag and the pointer must agree: a set flag beside a null value_ns would announce a
  // namespace that is not there.
  EXPECT_EQ(type->flags & YFW_DT_VALUE_NS_SET, 0u);
  // Mapped again, the node holds one copy.
  map_vrf(kVrf);
  // The failed first attempt left nothing allocated, so the count of one comes from the second
  // mapping.
  EXPECT_EQ(yfw_standin::live_allocations("YFW OCNI NS"), 1u);
}

TEST_F(NiRev, InterfaceNameSplit) {
  struct Row {
    int line;
    const char *name;
    const char *interface;
    const char *subinterface;
  };
  // The split is at the first dot, so "Gi0/0/0/2.1.5" gives "Gi0/0/0/2" and "1.5". With no dot, or
  // nothing after it, the subinterface is "0". The id keeps the full name, even a trailing dot.
  const Row rows[] = {
      {__LINE__, "Gi0/0/0/1", "Gi0/0/0/1", "0"},
      {__LINE__, "Gi0/0/0/2.100", "Gi0/0/0/2", "100"},
      {__LINE__, "Gi0/0/0/2.1.5", "Gi0/0/0/2", "1.5"},
      {__LINE__, "Gi0/0/0/2.", "Gi0/0/0/2", "0"},
      {__LINE__, "Gi0/0/0/2.4294967295", "Gi0/0/0/2", "4294967295"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(read(YFW_REQ_GET_CONFIG));
    request(std::string("interface-configurations { interface-configuration { active = act interface-name = \"") +
            r.name + "\" vrf = red } }");
    EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_rev, kIfConfig), 0u);
    // The instance's config holds only its name here; type and enabled appear once the VRF itself
    // is mapped.
    EXPECT_EQ(dst_dump(), text(R"(
      network-instances@openconfig-network-instance
        network-instance
          name = 'red'
          config
            name = 'red'
          interfaces
            interface
              id = ')" + std::string(r.name) +
                               R"('
              config
                id = ')" + r.name +
                               R"('
                interface = ')" +
                               r.interface + R"('
                subinterface = ')" +
                               r.subinterface + R"('
    )"));
    // After the call the current list node must be the interface entry, not the instance entry
    // above it.
    EXPECT_EQ(s().request()->current_list_node,
              harness::node(dst(), "/network-instances/network-instance/interfaces/interface"));
  }
}

TEST_F(NiRev, InterfacesOfOneVrfShareItsEntry) {
  request(R"(interface-configurations {
      interface-configuration { active = act interface-name = Gi0/0/0/1 vrf = red }
      interface-configuration { active = act interface-name = Gi0/0/0/2 vrf = red } })");
  const std::string if1 = std::string(kIfConfig) + "[interface-name='Gi0/0/0/1']";
  const std::string if2 = std::string(kIfConfig) + "[interface-name='Gi0/0/0/2']";
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_rev, if1), 0u);
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_rev, if2), 0u);
  EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_rev, if1), 0u);  // reached again: nothing twice
  EXPECT_EQ(dst()->children[0]->child_count, 1u);
  yfw_datatree *interfaces = harness::node(dst(), "/network-instances/network-instance/interfaces");
  // The assertions here stop the test before a null pointer or a missing child is dereferenced
  // below.
  ASSERT_NE(interfaces, nullptr);
  ASSERT_EQ(interfaces->child_count, 2u);
  EXPECT_EQ(interfaces->children[0]->child_count, 2u);  // id and config, once
}

TEST_F(NiRev, InterfacesThatCannotBeMapped) {
  struct Row {
    int line;
    // A std::string rather than a pointer, because one row is built by concatenation and has to
    // own its text.
    std::string entry;
    status_code status;
    // Null means that the trace is not checked for that row.
    const char *trace;
  };
  // One character over the limit of 299 named in the expected trace, which shows only the start of
  // the name.
  const std::string too_long(300, 'x');
  const Row rows[] = {
      {__LINE__, "interface-configuration { active = act interface-name = Gi0/0/0/4 }", YMAP_ERR_NO_VRF, nullptr},
      {__LINE__, "interface-configuration { active = act vrf = red }", 0,
       "TRC ymap_oc_ni_interfaces_interface_rev Returning as interface-name is NULL"},
      {__LINE__, "interface-configuration { active = act interface-name = " + too_long + " vrf = red }", 0,
       "TRC ymap_oc_ni_interfaces_interface_rev Interface name longer than 299 characters is not mapped: "
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx..."},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(read(YFW_REQ_GET_CONFIG));
    request("interface-configurations { " + r.entry + " }");
    // A missing vrf is reported as an error, while a missing or overlong interface name is skipped
    // with status 0 and a trace.
    EXPECT_EQ(call(ymap_oc_ni_interfaces_interface_rev, kIfConfig), r.status);
    // Holds for the error as well: no half-built instance may remain.
    EXPECT_EQ(dst_dump(), "");
    if (r.trace) {
      // ElementsAre with one matcher demands exactly one trace line, so further messages fail the
      // row.
      EXPECT_THAT(harness::trace_lines(s()), testing::ElementsAre(r.trace));
    }
  }
}

}  // namespace
