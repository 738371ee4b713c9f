// Enabling an address family, forward: the native address-family entry, and
// the reconciliation that gives a newly enabled family the instance's route
// policies and route targets from the edit and from the other family.
#include <gmock/gmock.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "policy_fixture.hpp"
#include "ymap_ocni_nibase.h"

using harness::edit;
using harness::PluginTest;
using harness::read;
using ::testing::Contains;
using ::testing::Not;

namespace {

// pol4: IPv4 unicast with policies P4 and E4.  rt4: IPv4 unicast with
// import route targets of all three types (100:1, 65000:1, 10.0.0.1:5,
// 70000:3 in store order) and export route target 100:2.  one6: IPv6
// unicast only, with policy P6.  both: IPv4 and IPv6 unicast.  blue: absent.
constexpr const char *kStore = R"(
/cfg/gl/rsi/vrf/pol4/ord_a/create 1
/cfg/gl/rsi/vrf/pol4/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/pol4/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy P4
/cfg/gl/rsi/vrf/pol4/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_d/export-policy E4
/cfg/gl/rsi/vrf/rt4/ord_a/create 1
/cfg/gl/rsi/vrf/rt4/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/rt4/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_c/import-rt/0x0/0x0/0x64/0x1/ord_a 1
/cfg/gl/rsi/vrf/rt4/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_c/import-rt/0x0/0x0/0xfde8/0x1/ord_a 1
/cfg/gl/rsi/vrf/rt4/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_c/import-rt/0x1/________/________/________/0a000001/0x5/ord_a 1
/cfg/gl/rsi/vrf/rt4/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_c/import-rt/0x2/0x0/0x11170/0x3/ord_a 1
/cfg/gl/rsi/vrf/rt4/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_e/export-rt/0x0/0x0/0x64/0x2/ord_a 1
/cfg/gl/rsi/vrf/one6/ord_a/create 1
/cfg/gl/rsi/vrf/one6/ord_z/afi_safi/0x2/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/one6/ord_z/afi_safi/0x2/0x1/default/ord_b/bgp/ord_b/import-policy P6
/cfg/gl/rsi/vrf/both/ord_a/create 1
/cfg/gl/rsi/vrf/both/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/both/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy P
/cfg/gl/rsi/vrf/both/ord_z/afi_safi/0x2/0x1/default/ord_a/rsi/ord_a 1
)";

// The selector of the family being enabled, and the import flag.
constexpr int32_t kEnablingIpv6 = 0;
constexpr int kImport = 1, kExport = 0;

const std::string kFamilies = "/network-instances/network-instance/config/enabled-address-families";

// An edit of one instance: its config/enabled-address-families (families),
// and the rest of the instance (more).
std::string enable(const std::string &instance, const std::string &families, const std::string &more = "") {
  return "network-instances { network-instance { name = " + instance + " config { name = " + instance + " " + families +
         " } " + more + " } }";
}
std::string apply_policy(const std::string &config) {
  return "inter-instance-policies { apply-policy { config { " + config + " } } }";
}
std::string rt_config(const std::string &config) {
  return "inter-instance-policies { import-export-policy { config { " + config + " } } }";
}

std::string indent(const std::string &lines, size_t by) {
  std::string out;
  std::istringstream in(lines);
  for (std::string l; std::getline(in, l);) out += std::string(by, ' ') + l + "\n";
  return out;
}

// The native request for one newly enabled family: the entry with "create"
// and its af-name, what the reconciliation wrote below "bgp", its other keys.
std::string new_family(const std::string &af, const std::string &bgp, const std::string &op = "") {
  std::string out = "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    afs\n      af" + op + "\n        create" + op +
                    "\n        af-name = '" + af + "'" + op + "\n";
  if (!bgp.empty()) out += "        bgp@Tarnwell-KELO-QEL-ipv4-bgp-cfg\n" + indent(bgp, 10);
  return out + "        saf-name = 'unicast'" + op + "\n        topology-name = 'default'" + op + "\n";
}

// Route targets as the native lists hold them: the entry of each type, always
// merged, with its child entries.
std::string as_rt(const std::string &as, const std::string &index, const std::string &op = "") {
  return "as-or-four-byte-as" + op + "\n  as-xx = '0'\n  as = '" + as + "'\n  as-index = '" + index +
         "'\n  stitching-rt = '0'\n";
}
std::string ipv4_rt(const std::string &address, const std::string &index) {
  return "ipv4-address\n  address = '" + address + "'\n  address-index = '" + index + "'\n  stitching-rt = '0'\n";
}
std::string rt_type(const std::string &type, std::initializer_list<std::string> targets) {
  std::string out = "route-target op=merge\n  type = '" + type + "' op=merge\n";
  for (const std::string &t : targets) out += indent(t, 2);
  return out;
}
std::string rt_list(const std::string &list, std::initializer_list<std::string> types) {
  std::string out = list + "\n  route-targets\n";
  for (const std::string &t : types) out += indent(t, 4);
  return out;
}

// rt4's stored route targets, copied.
const std::string kRt4Import = rt_list("import-route-targets", {rt_type("as", {as_rt("100", "1"), as_rt("65000", "1")}),
                                                                rt_type("ipv4-address", {ipv4_rt("10.0.0.1", "5")}),
                                                                rt_type("four-byte-as", {as_rt("70000", "3")})});
const std::string kRt4Export = rt_list("export-route-targets", {rt_type("as", {as_rt("100", "2")})});

class Reconcile : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    store(kStore);
  }
  // Enables the families of the request; the native request as handed on.
  status_code enable_families(const std::string &compact) {
    request(compact);
    return call(ymap_oc_ni_enabledaddressfamilies_fwd, kFamilies);
  }
  std::string native() {
    yfw_standin::merge_equal_entries(dst());
    return dst_dump();
  }
  std::vector<std::string> lines() { return harness::trace_lines(s()); }
};

TEST_F(Reconcile, EnabledAddressFamiliesBecomeNativeEntries) {
  struct Row {
    int line;
    harness::SessionOptions options;
    std::string request;
    status_code status;
    std::string native;
    const char *user_text;
    bool reconciled;
  };
  const std::string deleted =
      "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    afs\n      af op=delete\n"
      "        af-name = 'ipv6' op=delete\n        saf-name = 'unicast' op=delete\n"
      "        topology-name = 'default' op=delete\n";
  const std::string entry_only = "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    afs\n      af\n";
  const Row rows[] = {
      {__LINE__, edit(), enable("blue", "enabled-address-families = IPV4"), 0, new_family("ipv4", ""), "", true},
      {__LINE__, edit(), enable("blue", "enabled-address-families @create = IPV6"), 0,
       new_family("ipv6", "", " op=create"), "", true},
      // Identities are compared exactly; the entry and its "create" stay.
      {__LINE__, edit(), enable("blue", "enabled-address-families = ipv4"), YMAP_ERR_INVALID_REQUEST,
       entry_only + "        create\n", "Invalid address-family Request", false},
      {__LINE__, edit(), enable("blue", "enabled-address-families"), YMAP_ERR_INVALID_REQUEST,
       entry_only + "        create\n", "Invalid address-family Request", false},
      {__LINE__, edit(), enable("both", "enabled-address-families @delete = ipv4"), YMAP_ERR_INVALID_REQUEST, "",
       "Invalid address-family request", false},
      // A family disabled is the native entry, by its three keys, deleted.
      {__LINE__, edit(), enable("both", "enabled-address-families @delete = IPV6"), 0, deleted, "", false},
      {__LINE__, edit(), enable("both", "enabled-address-families @delete"), 0,
       "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    afs op=remove\n", "", false},
      {__LINE__, read(YFW_REQ_GET_CONFIG), enable("both", "enabled-address-families = IPV6"), 0,
       entry_only + "        af-name = 'ipv6'\n", "", false},
      {__LINE__, read(YFW_REQ_GET), enable("both", "enabled-address-families = ipv6"), 0, entry_only, "", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(r.options);
    EXPECT_EQ(enable_families(r.request), r.status);
    EXPECT_EQ(native(), r.native);
    EXPECT_EQ(user_text(), r.user_text);
    if (*r.user_text) {
      EXPECT_THAT(lines(), Contains(std::string("ERR ymap_oc_ni_enabledaddressfamilies_fwd ") + r.user_text));
    }
    EXPECT_EQ(static_cast<bool>(traced("TRC qel_vrf_af_check_inter_inst_policies Start")), r.reconciled);
    EXPECT_THAT(lines(), Contains("TRC ymap_oc_ni_enabledaddressfamilies_fwd End"));
  }
}

// IPv6 copies from IPv4 and IPv4 from the other keys; a family the store
// holds with its unicast entry is left alone.
TEST_F(Reconcile, TheOtherFamilyIsCopiedUnlessTheFamilyIsThere) {
  struct Row {
    int line;
    const char *instance, *family;
    std::string native;
  };
  const Row rows[] = {
      {__LINE__, "pol4", "IPV6", new_family("ipv6", "import-route-policy = 'P4'\nexport-route-policy = 'E4'")},
      {__LINE__, "one6", "IPV4", new_family("ipv4", "import-route-policy = 'P6'")},
      {__LINE__, "pol4", "IPV4", new_family("ipv4", "")},
      {__LINE__, "both", "IPV6", new_family("ipv6", "")},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    EXPECT_EQ(enable_families(enable(r.instance, std::string("enabled-address-families = ") + r.family)), 0u);
    EXPECT_EQ(native(), r.native);
  }
  // The early return reconciles nothing.
  EXPECT_THAT(lines(), Not(Contains("TRC qel_vrf_af_check_route_target Start")));
}

TEST_F(Reconcile, PolicyFromTheEditElseFromTheStoreUnlessRemoved) {
  struct Row {
    int line;
    const char *instance;
    std::string more;
    std::string bgp;
  };
  const Row rows[] = {
      {__LINE__, "pol4", "", "import-route-policy = 'P4'\nexport-route-policy = 'E4'"},
      {__LINE__, "pol4", apply_policy("import-policy = R"), "export-route-policy = 'E4'\nimport-route-policy = 'R'"},
      {__LINE__, "pol4", apply_policy("import-policy = R export-policy = S"),
       "import-route-policy = 'R'\nexport-route-policy = 'S'"},
      {__LINE__, "pol4", apply_policy("import-policy @delete = P4"), "export-route-policy = 'E4'"},
      {__LINE__, "pol4", apply_policy("export-policy @remove"), "import-route-policy = 'P4'"},
      {__LINE__, "pol4", "inter-instance-policies { apply-policy { config @delete { import-policy = R } } }", ""},
      {__LINE__, "pol4", "inter-instance-policies { apply-policy @delete }", ""},
      {__LINE__, "pol4", "inter-instance-policies @delete", ""},
      // A VRF this edit creates has nothing stored: the edit's own values only.
      {__LINE__, "blue", apply_policy("export-policy = S"), "export-route-policy = 'S'"},
      {__LINE__, "blue", "", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    EXPECT_EQ(enable_families(enable(r.instance, "enabled-address-families = IPV6", r.more)), 0u);
    EXPECT_EQ(native(), new_family("ipv6", r.bgp));
  }
}

TEST_F(Reconcile, RouteTargetsCopiedThenDeletedThenAdded) {
  struct Row {
    int line;
    const char *instance;
    std::string more;
    std::string bgp;
  };
  const std::string add_200 = rt_list("import-route-targets", {rt_type("as", {as_rt("200", "2")})});
  const Row rows[] = {
      // In store order, "0xfde8/" read as 65000.
      {__LINE__, "rt4", "", kRt4Import + kRt4Export},
      // The deletion follows the copy, so the new family ends without it; a
      // remove, since the new family holds nothing a delete could find.
      {__LINE__, "rt4", rt_config("import-route-target @delete = \"100:1\""),
       rt_list("import-route-targets",
               {rt_type("as", {as_rt("100", "1", " op=remove"), as_rt("65000", "1")}),
                rt_type("ipv4-address", {ipv4_rt("10.0.0.1", "5")}), rt_type("four-byte-as", {as_rt("70000", "3")})}) +
           kRt4Export},
      // Additions come after the copies.
      {__LINE__, "rt4", rt_config("import-route-target = \"200:2\""),
       rt_list("import-route-targets",
               {rt_type("as", {as_rt("100", "1"), as_rt("65000", "1"), as_rt("200", "2")}),
                rt_type("ipv4-address", {ipv4_rt("10.0.0.1", "5")}), rt_type("four-byte-as", {as_rt("70000", "3")})}) +
           kRt4Export},
      // A replace of the route-target configuration, at any level, copies nothing.
      {__LINE__, "rt4",
       "inter-instance-policies @replace { import-export-policy { config { import-route-target = \"200:2\" } } }",
       add_200},
      {__LINE__, "rt4",
       "inter-instance-policies { import-export-policy @replace { config { import-route-target = \"200:2\" } } }",
       add_200},
      {__LINE__, "rt4",
       "inter-instance-policies { import-export-policy { config @replace { import-route-target = \"200:2\" } } }",
       add_200},
      {__LINE__, "rt4", "inter-instance-policies { import-export-policy @delete }", ""},
      {__LINE__, "rt4", "inter-instance-policies { import-export-policy { config @delete } }", ""},
      // The whole import list deleted: no import route target comes back on
      // the new family; export is still copied.
      {__LINE__, "rt4", rt_config("import-route-target @delete"), kRt4Export},
      {__LINE__, "rt4", rt_config("export-route-target @delete import-route-target = \"200:2\""),
       rt_list("import-route-targets",
               {rt_type("as", {as_rt("100", "1"), as_rt("65000", "1"), as_rt("200", "2")}),
                rt_type("ipv4-address", {ipv4_rt("10.0.0.1", "5")}), rt_type("four-byte-as", {as_rt("70000", "3")})})},
      {__LINE__, "blue", rt_config("import-route-target = \"200:2\" import-route-target @delete = \"100:1\""), add_200},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    EXPECT_EQ(enable_families(enable(r.instance, "enabled-address-families = IPV6", r.more)), 0u);
    EXPECT_EQ(native(), new_family("ipv6", r.bgp));
    yfw_datatree *src = at(kFamilies);
    EXPECT_EQ(src->flags & YFW_DT_OP_SET, 0u) << "the source's own operation comes back";
  }
}

// The limits hold per list, for every entry met after the 128th addition or
// deletion, before anything is added.
TEST_F(Reconcile, AtMost128AdditionsAnd128DeletionsPerList) {
  const auto targets = [](const char *leaf, const char *op, int from, int count) {
    std::string out;
    for (int i = from; i < from + count; ++i)
      out += std::string(leaf) + " " + op + " = \"1:" + std::to_string(i) + "\" ";
    return out;
  };
  struct Row {
    int line;
    std::string config;
    status_code status;
    const char *err;
  };
  const Row rows[] = {
      {__LINE__, targets("import-route-target", "", 0, 128), 0, ""},
      {__LINE__, targets("import-route-target", "@delete", 200, 127) + targets("import-route-target", "", 0, 128), 0,
       ""},
      {__LINE__, targets("import-route-target", "", 0, 129), YMAP_ERR_LIMIT_EXCEEDED,
       "import route-targets more than 128"},
      {__LINE__, targets("import-route-target", "", 0, 128) + targets("import-route-target", "@delete", 200, 1),
       YMAP_ERR_LIMIT_EXCEEDED, "import route-targets more than 128"},
      {__LINE__, targets("import-route-target", "@delete", 0, 128) + targets("import-route-target", "", 200, 1),
       YMAP_ERR_LIMIT_EXCEEDED, "import delete route-targets more than 128"},
      {__LINE__, targets("export-route-target", "", 0, 129), YMAP_ERR_LIMIT_EXCEEDED,
       "export route-targets more than 128"},
      {__LINE__, targets("export-route-target", "@delete", 0, 129), YMAP_ERR_LIMIT_EXCEEDED,
       "export delete route-targets more than 128"},
      // The lists count apart.
      {__LINE__, targets("import-route-target", "", 0, 128) + targets("export-route-target", "", 0, 128), 0, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request(enable("rt4", "enabled-address-families = IPV6", rt_config(r.config)));
    yfw_datatree *src = at(kFamilies);
    s().set_current_node(src);
    EXPECT_EQ(qel_vrf_af_check_route_target(ctx(), src, dst(), kEnablingIpv6), r.status);
    if (*r.err) {
      EXPECT_THAT(lines(), Contains(std::string("ERR qel_vrf_af_check_route_target ") + r.err));
      EXPECT_EQ(dst_dump(), "") << "a refused edit finds the destination as it was";
      EXPECT_EQ(s().error_path_calls(), 1u);
    } else {
      EXPECT_NE(dst_dump(), "");
    }
    EXPECT_THAT(lines(), Contains("TRC qel_vrf_af_check_route_target End"));
  }

  // The enabled family then stays without its other keys.
  start();
  EXPECT_EQ(enable_families(enable("rt4", "enabled-address-families = IPV6",
                                   rt_config(targets("import-route-target", "", 0, 129)))),
            YMAP_ERR_LIMIT_EXCEEDED);
  EXPECT_EQ(native(),
            "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    afs\n      af\n        create\n"
            "        af-name = 'ipv6'\n");
}

TEST_F(Reconcile, RefusedRouteTargetText) {
  struct Row {
    int line;
    const char *instance;
    std::string config;
    std::string bgp;  // what stays in the new family
    std::vector<std::string> lines;
  };
  const std::string failed =
      "TRC oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target ERR: Global RT extraction failed!!";
  const Row rows[] = {
      // Earlier route targets stay; the refusal ends the request.
      {__LINE__,
       "blue",
       "import-route-target = \"300:1\" import-route-target = \"300:2x\" import-route-target = \"300:3\"",
       rt_list("import-route-targets", {rt_type("as", {as_rt("300", "1")})}),
       {"TRC oc_bgp_vrf_extract_rt ERR: Invalid atoi input", failed}},
      // A deletion refused: the copies made before it stay.
      {__LINE__, "rt4", "export-route-target @delete = \"100:2x\"", kRt4Import + kRt4Export, {failed}},
      // Too long for its slot: refused before anything is added, never cut.
      {__LINE__,
       "rt4",
       "import-route-target = \"100:" + std::string(43, '0') + "1\"",
       "",
       {"TRC qel_vrf_af_check_route_target ERR: Route-target text longer than 47 characters",
        "TRC qel_vrf_af_check_route_target ERR: Global RT extraction failed!!"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request(enable(r.instance, "enabled-address-families = IPV6", rt_config(r.config)));
    yfw_datatree *src = at(kFamilies);
    s().set_current_node(src);
    EXPECT_EQ(qel_vrf_af_check_route_target(ctx(), src, dst(), kEnablingIpv6), YMAP_ERR_INVALID_ARGS);
    EXPECT_EQ(native(), r.bgp.empty() ? ""
                                      : "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    afs\n      af\n"
                                        "        bgp@Tarnwell-KELO-QEL-ipv4-bgp-cfg\n" +
                                            indent(r.bgp, 10));
    for (const std::string &l : r.lines) EXPECT_THAT(lines(), Contains(l));
    EXPECT_EQ(src->operation, YFW_OP_MERGE);
    EXPECT_EQ(src->flags & YFW_DT_OP_SET, 0u) << "the source's operation comes back on every return";
  }
}

// Odd store entries are skipped with a line; the buffers are never overrun.
TEST_F(Reconcile, StoreEntriesThatCannotBeRead) {
  const std::string dir = "/cfg/gl/rsi/vrf/odd/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_c/import-rt/";
  struct Row {
    int line;
    std::vector<std::string> items;  // below the import route-target directory
    std::string bgp;
    std::vector<std::string> lines;
  };
  const std::string tracer = "qel_rsi_af_replicate_import_export_cfg ";
  const std::string as_100 = rt_type("as", {as_rt("100", "1")});
  const Row rows[] = {
      {__LINE__,
       {"0x0/0x0/0x64/0x1/ord_a", "0x5/0x0/0x1/0x1/ord_a"},
       rt_list("import-route-targets", {as_100}),
       {"TRC " + tracer + "ERR: Invalid Route-Target type"}},
      {__LINE__,
       {"0x1/________/________/________/" + std::string(32, 'a') + "/0x1/ord_a",
        "0x1/________/________/________/0a000002/0x7/ord_a"},
       rt_list("import-route-targets", {rt_type("ipv4-address", {ipv4_rt("10.0.0.2", "7")})}),
       {"TRC " + tracer + "ERR: Route-target store entry [" + std::string(32, 'a') +
        "/] in [vrf/odd/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_c/import-rt/0x1/________/________/________/] "
        "skipped"}},
      // A number past 32 bits would be cut into another route target.
      {__LINE__,
       {"0x0/0x0/0x100000064/0x1/ord_a", "0x0/0x0/0x64/0x1/ord_a"},
       rt_list("import-route-targets", {as_100}),
       {}},
      // An entry without assigned numbers ends that direction; what came before stays.
      {__LINE__,
       {"0x0/0x0/0x64/0x1/ord_a", "0x0/0x0/0xc8", "0x2/0x0/0x11170/0x3/ord_a"},
       rt_list("import-route-targets", {as_100}),
       {"ERR " + tracer + "ERR: as_idx_val is null should not happen"}},
      {__LINE__,
       {"0x1/________/________/________/0a000002", "0x2/0x0/0x11170/0x3/ord_a"},
       "",
       {"ERR " + tracer + "ERR: Right portion of IPaddr type RT is missing"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    std::string items = "/cfg/gl/rsi/vrf/odd/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1\n";
    for (const std::string &i : r.items) items += dir + i + " 1\n";
    store(items);
    start();
    EXPECT_EQ(enable_families(enable("odd", "enabled-address-families = IPV6")), 0u);
    EXPECT_EQ(native(), new_family("ipv6", r.bgp));
    for (const std::string &l : r.lines) EXPECT_THAT(lines(), Contains(l));
  }
}

TEST_F(Reconcile, ReplicationOfOneFamilyAndDirection) {
  request(enable("rt4", "enabled-address-families = IPV6"));
  yfw_datatree *src = at(kFamilies);
  s().set_current_node(src);
  // A store key or a native name; the caller's text is not rewritten.
  char key[] = "0x1/";
  qel_rsi_af_replicate_import_export_cfg(ctx(), src, dst(), "rt4", key, kImport);
  EXPECT_STREQ(key, "0x1/");
  char native_name[] = "ipv4-unicast";
  qel_rsi_af_replicate_import_export_cfg(ctx(), src, dst(), "rt4", native_name, kExport);
  EXPECT_EQ(native(),
            "vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg\n  vrf\n    afs\n      af\n"
            "        bgp@Tarnwell-KELO-QEL-ipv4-bgp-cfg\n" +
                indent(kRt4Import + kRt4Export, 10));
  // No Start or End of its own.
  EXPECT_THAT(lines(), Not(Contains("TRC qel_rsi_af_replicate_import_export_cfg Start")));
  char other[] = "0x2/";
  qel_rsi_af_replicate_import_export_cfg(ctx(), src, dst(), "rt4", other, kImport);
  EXPECT_THAT(lines(), Contains("TRC qel_rsi_af_replicate_import_export_cfg rt_list is empty "
                                "item_path[vrf/rt4/ord_z/afi_safi/0x2/0x1/default/ord_b/bgp/ord_c/import-rt/]"));
}

// Without an instance name the store has nothing to give: only the edit's own values.
TEST_F(Reconcile, AnEditWithoutInstanceName) {
  request(
      "network-instances { network-instance { config { enabled-address-families = IPV6 } "
      "inter-instance-policies { apply-policy { config { import-policy = R } } "
      "import-export-policy { config { export-route-target = \"100:9\" } } } } }");
  EXPECT_EQ(call(ymap_oc_ni_enabledaddressfamilies_fwd, kFamilies), 0u);
  EXPECT_EQ(native(), new_family("ipv6", "import-route-policy = 'R'\n" +
                                             rt_list("export-route-targets", {rt_type("as", {as_rt("100", "9")})})));
}

}  // namespace
