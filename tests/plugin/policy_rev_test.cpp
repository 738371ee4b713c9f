// Native route policies and route targets read back as one set per network
// instance: policies only when uniform, route targets merged.
#include <gmock/gmock.h>

#include "harness.hpp"
#include "ymap_ocni_nibase.h"

using harness::PluginTest;
using harness::read;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What the store says of the VRFs below: red's import policy is PASS on both
// unicast families, its export policy differs; green has IPv4 only; blue's
// IPv6 family has no policy; default has IPv4.
const char *const kStore = R"(
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy PASS
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_d/export-policy E4
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x2/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x2/0x1/default/ord_b/bgp/ord_b/import-policy PASS
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x2/0x1/default/ord_b/bgp/ord_d/export-policy E6
/cfg/gl/rsi/vrf/green/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/green/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy ONLY
/cfg/gl/rsi/vrf/blue/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/blue/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy P
/cfg/gl/rsi/vrf/blue/ord_z/afi_safi/0x2/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/default/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
)";

const char *const kAf = "/vrfs/vrf/afs/af";

// Builds one native address-family entry as request text. The trailing space lets calls be joined
// with +, and an empty bgp argument still gives a bgp container, which is how blue's IPv6 family
// stands for a family without a policy.
std::string af(const char *family, const char *saf, const std::string &bgp) {
  return std::string("af { af-name = ") + family + " saf-name = " + saf + " topology-name = default bgp { " + bgp +
         " } } ";
}

std::string rt(const char *list, const std::string &entries) {
  return std::string(list) + " { route-targets { " + entries + " } }";
}
// The two AS types share the as-or-four-byte-as container, so only the type leaf tells them apart:
// as_rt("four-byte-as", "70000", "3") is expected to read back as '70000:3'.
std::string as_rt(const char *type, const char *as, const char *index) {
  return std::string("route-target { type = ") + type + " as-or-four-byte-as { as-xx = 0 as = " + as +
         " as-index = " + index + " stitching-rt = 0 } }";
}
std::string ipv4_rt(const char *address, const char *index) {
  return std::string("route-target { type = ipv4-address ipv4-address { address = ") + address +
         " address-index = " + index + " stitching-rt = 0 } }";
}

// Plays the framework's part: a request holds the native reply, map_vrf maps the entry and its
// name, and visit then calls the leaf callbacks over the rest, all writing to one destination.
class PolicyRev : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    store(kStore);
    start(read(YFW_REQ_GET_CONFIG));
  }
  // The VRF's entry and name, then every policy leaf and route-target entry
  // below it, in document order, as the framework visits them.
  void map_vrf(const std::string &vrf_name, const std::string &afs) {
    request("vrfs { vrf { vrf-name = " + vrf_name + " afs { " + afs + " } } }");
    const std::string vrf = "/vrfs/vrf";
    // The instance entry and its name are mapped before the walk, as the policy callbacks come
    // below them. A failed ASSERT leaves map_vrf only, not the calling test.
    ASSERT_EQ(call(ymap_oc_ni_network_instances_network_instance_rev, vrf), 0u);
    ASSERT_EQ(call(ymap_oc_ni_config_name_rev, vrf + "/vrf-name"), 0u);
    visit(harness::node(request_root(), "/vrfs/vrf"));
  }

  // Grows over all map_vrf calls of a test and is not cleared by start(), so in a loop the status
  // check covers the earlier rows too.
  std::vector<status_code> statuses;

 private:
  // Goes to the parent of vrfs because the path resolved from it starts with /vrfs itself.
  yfw_datatree *request_root() {
    yfw_datatree *n = at("/vrfs");
    return n ? n->parent : nullptr;
  }
  // Calls a node's own callback before those of its children, and takes the children in order; the
  // expected order of merged route targets rests on this.
  void visit(yfw_datatree *n) {
    if (!n) return;
    harness::LeafCallback cb = nullptr;
    std::string name = n->name ? n->name : "";
    std::string parent = n->parent && n->parent->name ? n->parent->name : "";
    // Three levels up, not two: from as-or-four-byte-as through route-target and route-targets to
    // import-route-targets or export-route-targets, the name that tells the direction.
    std::string grand = n->parent && n->parent->parent && n->parent->parent->parent && n->parent->parent->parent->name
                            ? n->parent->parent->parent->name
                            : "";
    if (name == "import-route-policy") cb = qel_bgp_inter_inst_import_policy;
    if (name == "export-route-policy") cb = qel_bgp_inter_inst_export_policy;
    // The callback runs once per route target, on the container holding its values and not on the
    // leaves. A list not named import-route-targets counts as export.
    if ((name == "as-or-four-byte-as" || name == "ipv4-address") && parent == "route-target")
      cb = grand == "import-route-targets" ? qel_bgp_inter_inst_import_target : qel_bgp_inter_inst_export_target;
    if (cb) {
      s().set_current_node(n);
      statuses.push_back(cb(ctx(), n, dst()));
    }
    for (uint32_t i = 0; i < n->child_count; ++i) visit(n->children[i]);
  }
};

// The request texts repeat the policies in kStore, so the two agree. Red has PASS twice and shows
// it, while E4 against E6 hides its export policy; green's single family is uniform by itself.
TEST_F(PolicyRev, APolicyIsShownOnlyWhenEveryUnicastFamilyHasIt) {
  struct Row {
    int line;
    const char *vrf;
    std::string afs;
    const char *shown;  // the import policy, or none
  };
  const Row rows[] = {
      {__LINE__, "red",
       af("ipv4", "unicast", "import-route-policy = PASS export-route-policy = E4") +
           af("ipv6", "unicast", "import-route-policy = PASS export-route-policy = E6"),
       "PASS"},
      {__LINE__, "green", af("ipv4", "unicast", "import-route-policy = ONLY"), "ONLY"},
      // A family without a policy: neither family's shows.
      {__LINE__, "blue", af("ipv4", "unicast", "import-route-policy = P") + af("ipv6", "unicast", ""), nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    // A new session per row gives an empty destination, so one row's policy cannot satisfy the
    // next row's check.
    start(read(YFW_REQ_GET_CONFIG));
    map_vrf(r.vrf, r.afs);
    EXPECT_THAT(statuses, testing::Each(0u));
    std::string d = dst_dump();
    EXPECT_THAT(d, Not(HasSubstr("export-policy")));  // red's differ
    if (r.shown)
      EXPECT_THAT(d, HasSubstr("      apply-policy\n        config\n          import-policy = '" +
                               std::string(r.shown) + "'\n"));
    else
      EXPECT_THAT(d, Not(HasSubstr("import-policy")));
  }
}

// 100:1 stands in both unicast families and must appear once. The order is that of first sight:
// three texts from IPv4, then 100:2, the one IPv6 adds.
TEST_F(PolicyRev, RouteTargetsAreMergedAcrossFamiliesEachOnce) {
  map_vrf("red",
          af("ipv4", "unicast",
             rt("import-route-targets", as_rt("as", "100", "1") + ipv4_rt("10.0.0.1", "5")) + " " +
                 rt("export-route-targets", as_rt("four-byte-as", "70000", "3"))) +
              af("ipv6", "unicast", rt("import-route-targets", as_rt("as", "100", "1") + as_rt("as", "100", "2"))) +
              af("ipv4", "multicast", rt("import-route-targets", as_rt("as", "100", "9"))));
  EXPECT_THAT(statuses, testing::Each(0u));
  // EndsWith with a leading newline fixes the indentation of the block and allows nothing after
  // it, so a second 100:1 at the end would fail.
  EXPECT_THAT(dst_dump(), testing::EndsWith(R"(
    inter-instance-policies
      import-export-policy
        config
          import-route-target = '100:1'
          import-route-target = '10.0.0.1:5'
          export-route-target = '70000:3'
          import-route-target = '100:2'
)"));
  EXPECT_THAT(dst_dump(), Not(HasSubstr("100:9")));  // multicast families take no part
}

// The native name default becomes DEFAULT. kStore has no route-target lines, so 65000:1 can come
// from the request nodes alone.
TEST_F(PolicyRev, TheDefaultVrfShowsItsRouteTargets) {
  map_vrf("default", af("ipv4", "unicast", rt("import-route-targets", as_rt("as", "65000", "1"))));
  EXPECT_THAT(dst_dump(), HasSubstr("name = 'DEFAULT'"));
  EXPECT_THAT(dst_dump(), HasSubstr("import-route-target = '65000:1'"));
}

TEST_F(PolicyRev, KeyLeavesAndStateOnlyReadsAddNothing) {
  const std::string entry = std::string(kAf) + "/bgp/import-route-targets/route-targets/route-target";
  for (const char *leaf : {"/type", "/as-or-four-byte-as/as", "/as-or-four-byte-as/as-index"}) {
    SCOPED_TRACE(leaf);
    start(read(YFW_REQ_GET_CONFIG));
    map_vrf("red", af("ipv4", "unicast", rt("import-route-targets", as_rt("as", "100", "2"))));
    // Taken after the walk has already written 100:2 from the container; calling the same callback
    // on a key leaf must then return 0 and leave the dump equal.
    const std::string mapped = dst_dump();
    EXPECT_EQ(call(qel_bgp_inter_inst_import_target, entry + leaf), 0u);
    EXPECT_EQ(dst_dump(), mapped);
  }
  // Entries, names and no configuration: no policy, no route target, status 0.
  start(read(YFW_REQ_GET, 2, 1));
  map_vrf("red",
          af("ipv4", "unicast", "import-route-policy = PASS " + rt("import-route-targets", as_rt("as", "100", "1"))) +
              af("ipv6", "unicast", "import-route-policy = PASS"));
  EXPECT_THAT(statuses, testing::Each(0u));
  // Comparing the whole dump shows that the entry and name are still mapped although the policy is
  // uniform and a route target is present.
  EXPECT_EQ(dst_dump(), "network-instances@openconfig-network-instance\n  network-instance\n    name = 'red'\n");
}

}  // namespace
