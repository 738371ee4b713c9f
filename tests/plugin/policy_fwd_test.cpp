// Import and export route policies, forward: an instance's policy becomes
// the policy of every address family its VRF has in the store.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "policy_fixture.hpp"
#include "ymap_ocni_nibase.h"

using harness::edit;
using harness::PluginTest;
using harness::read;

namespace {

const std::string kImport = std::string(kApplyConfig) + "/import-policy";
const std::string kExport = std::string(kApplyConfig) + "/export-policy";

class PolicyFwd : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    store(kPolicyStore);
  }
  // The native request as the framework hands it on.
  std::string native() {
    yfw_standin::merge_equal_entries(dst());
    return dst_dump();
  }
};

TEST_F(PolicyFwd, EditsReachEveryAddressFamilyOfTheStore) {
  struct Row {
    int line;
    const char *instance, *more, *config;
    bool import;
    status_code status;
    std::string native;
    const char *err;  // the ERR line, or ""
  };
  const auto both = [](const char *op, const char *bgp) {
    return native_vrf({af_entry("ipv4", op, bgp), af_entry("ipv6", op, bgp)});
  };
  const Row rows[] = {
      {__LINE__, "red", "", "import-policy = P", true, 0, both("", "import-route-policy = 'P'"), ""},
      // A replace of the policy must not replace the native address family.
      {__LINE__, "red", "", "import-policy @replace = P", true, 0, both(" op=merge", "import-route-policy = 'P'"), ""},
      // The family exists: only the policy takes the create.
      {__LINE__, "red", "", "export-policy @create = E", false, 0, both("", "export-route-policy = 'E' op=create"), ""},
      // Edits do not look for the unicast entry.
      {__LINE__, "green", "", "export-policy = E", false, 0, both("", "export-route-policy = 'E'"), ""},
      // An address family the same request disables is left alone.
      {__LINE__, "red", "config { enabled-address-families @delete = IPV6 }", "export-policy = E", false, 0,
       native_vrf({af_entry("ipv4", "", "export-route-policy = 'E'")}), ""},
      // A VRF this request creates gets the policy with its address families.
      {__LINE__, "blue", "config { enabled-address-families = IPV4 }", "import-policy = P", true, 0, "", ""},
      {__LINE__, "yellow", "config { enabled-address-families = IPV6 }", "import-policy = P", true, 0, "", ""},
      // Without a family to hold it, the policy would be lost.
      {__LINE__, "blue", "", "import-policy = P", true, YMAP_ERR_INVALID_REQUEST, "",
       "Invalid request : import-policy has no address family to hold it: network-instance blue enables none"},
      {__LINE__, "yellow", "", "import-policy = P", true, YMAP_ERR_INVALID_REQUEST, "",
       "Invalid request : import-policy has no address family to hold it: network-instance yellow enables none"},
      {__LINE__, "red", "config { enabled-address-families @delete = IPV4 enabled-address-families @delete = IPV6 }",
       "export-policy = E", false, YMAP_ERR_INVALID_REQUEST, "",
       "Invalid request : export-policy has no address family to hold it: network-instance red enables none"},
      // A delete reaches the policy leaf only, never the address family.
      {__LINE__, "red", "", "import-policy @delete = PASS", true, 0, both("", "import-route-policy op=delete"), ""},
      {__LINE__, "red", "config { enabled-address-families @remove = IPV4 }", "export-policy @remove = E4", false, 0,
       native_vrf({af_entry("ipv6", "", "export-route-policy op=remove")}), ""},
      {__LINE__, "yellow", "", "export-policy @delete = E", false, 0, "", ""},
      {__LINE__, "blue", "", "export-policy @delete = E", false, YMAP_ERR_INVALID_ARGS, "",
       "VRF [blue] is not configured"},
      {__LINE__, "blue", "", "import-policy @delete = P", true, YMAP_ERR_INVALID_ARGS, "",
       "VRF [blue] is not configured"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    request(policy_request(r.instance, "apply-policy", r.config, r.more));
    const char *name = r.import ? "oc_bgp_inter_inst_import_policy" : "oc_bgp_inter_inst_export_policy";
    EXPECT_EQ(call(r.import ? oc_bgp_inter_inst_import_policy : oc_bgp_inter_inst_export_policy,
                   r.import ? kImport : kExport),
              r.status);
    EXPECT_EQ(native(), r.native);
    if (*r.err) {
      EXPECT_TRUE(traced(std::string("ERR ") + name + " " + r.err));
    }
    const bool refused = r.status == YMAP_ERR_INVALID_REQUEST;
    EXPECT_EQ(s().error_path_calls(), r.status && !refused ? 1u : 0u);
    EXPECT_TRUE(traced(std::string("TRC ") + name + " End"));
    // An argument error tells the user why too.
    EXPECT_EQ(user_text(), refused ? r.err : r.status ? "Invalid request : " + std::string(r.err) : "");
  }
}

// The router keeps one policy per address family: a chain of policies would
// keep its last one only, so it is refused.
TEST_F(PolicyFwd, AChainOfPoliciesIsRefused) {
  struct Row {
    int line;
    bool replace;
    const char *config;
    bool import;
    status_code status;
  };
  const Row rows[] = {
      {__LINE__, false, "import-policy = P1 import-policy = P2", true, YMAP_ERR_INVALID_REQUEST},
      {__LINE__, true, "import-policy = P1 import-policy = P2", true, YMAP_ERR_INVALID_REQUEST},
      {__LINE__, false, "export-policy = E1 export-policy = E2 import-policy = P1", false, YMAP_ERR_INVALID_REQUEST},
      // Each leaf-list counts on its own; deleted values do not count.
      {__LINE__, false, "import-policy = P1 import-policy = P2 export-policy = E1", false, 0},
      {__LINE__, false, "import-policy @delete = P1 import-policy = P2", true, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(edit(r.replace));
    request(policy_request("red", "apply-policy", r.config));
    const std::string leaf = r.import ? "import-policy" : "export-policy";
    const std::string refusal = "Invalid request : only one " + leaf + " is supported per network-instance";
    const char *name = r.import ? "oc_bgp_inter_inst_import_policy" : "oc_bgp_inter_inst_export_policy";
    // The framework calls the callback once per value; the last one set is asked here.
    const char *value = r.import ? "P2" : "E1";
    EXPECT_EQ(call(r.import ? oc_bgp_inter_inst_import_policy : oc_bgp_inter_inst_export_policy,
                   std::string(kApplyConfig) + "/" + leaf + "[.='" + value + "']"),
              r.status);
    EXPECT_EQ(user_text(), r.status ? refusal : "");
    EXPECT_EQ(static_cast<bool>(traced(std::string("ERR ") + name + " " + refusal)), r.status != 0);
    EXPECT_EQ(dst_dump().empty(), r.status != 0);
    EXPECT_EQ(s().error_path_calls(), 0u);
  }
}

TEST_F(PolicyFwd, ReadsAskForUniformPoliciesOfUnicastFamilies) {
  struct Row {
    int line;
    harness::SessionOptions options;
    const char *instance;
    bool import;
    std::string native;
  };
  const std::string both =
      native_vrf({af_entry("ipv4", "", "import-route-policy"), af_entry("ipv6", "", "import-route-policy")});
  const Row rows[] = {
      {__LINE__, read(YFW_REQ_GET_CONFIG), "red", true, both},
      {__LINE__, read(YFW_REQ_GET), "red", true, both},
      {__LINE__, read(YFW_REQ_GET_CONFIG), "red", false, ""},  // E4 and E6: neither is the instance's
      {__LINE__, read(YFW_REQ_GET_CONFIG), "green", true, native_vrf({af_entry("ipv4", "", "import-route-policy")})},
      {__LINE__, read(YFW_REQ_GET, 2, 1), "red", true, ""},  // state only
      {__LINE__, read(YFW_REQ_GET_CONFIG), "yellow", true, ""},
      {__LINE__, read(YFW_REQ_GET_CONFIG), "blue", false, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(r.options);
    request(policy_request(r.instance, "apply-policy", r.import ? "import-policy" : "export-policy"));
    EXPECT_EQ(call(r.import ? oc_bgp_inter_inst_import_policy : oc_bgp_inter_inst_export_policy,
                   r.import ? kImport : kExport),
              0u);
    EXPECT_EQ(native(), r.native);
  }
}

// A store key of a family the plug-in cannot name has no native entry: built,
// it would fall outside the native model and spoil the whole request.  The
// other families are mapped, and the unnamed one does not make a read's
// policies differ.
TEST_F(PolicyFwd, AFamilyWithoutANativeNameIsSkipped) {
  store(std::string(kPolicyStore) + R"(
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x3/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x3/0x1/default/ord_b/bgp/ord_b/import-policy OTHER
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x3/x 1
)");
  struct Row {
    int line;
    harness::SessionOptions options;
    harness::LeafCallback cb;
    std::string path, config;
    std::string native;  // "": only that no 0x3 entry is there
  };
  const Row rows[] = {
      {__LINE__, edit(), oc_bgp_inter_inst_import_policy, kImport, "import-policy = P",
       native_vrf(
           {af_entry("ipv4", "", "import-route-policy = 'P'"), af_entry("ipv6", "", "import-route-policy = 'P'")})},
      {__LINE__, read(YFW_REQ_GET_CONFIG), oc_bgp_inter_inst_import_policy, kImport, "import-policy",
       native_vrf({af_entry("ipv4", "", "import-route-policy"), af_entry("ipv6", "", "import-route-policy")})},
      {__LINE__, edit(), oc_bgp_inter_inst_import_target, std::string(kRtConfig) + "/import-route-target",
       "import-route-target = \"100:5\"", ""},
      {__LINE__, read(YFW_REQ_GET_CONFIG), oc_bgp_inter_inst_export_target,
       std::string(kRtConfig) + "/export-route-target", "export-route-target", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(r.options);
    const bool rt = r.path.find("import-export-policy") != std::string::npos;
    request(policy_request("red", rt ? "import-export-policy" : "apply-policy", r.config));
    EXPECT_EQ(call(r.cb, r.path), 0u);
    const std::string out = native();
    if (!r.native.empty()) {
      EXPECT_EQ(out, r.native);
    }
    EXPECT_THAT(out, testing::HasSubstr("af-name = 'ipv6'"));
    EXPECT_THAT(out, testing::Not(testing::HasSubstr("0x3")));
    EXPECT_THAT(harness::trace_lines(s()),
                testing::Contains("TRC add_af_entry Address family [0x3/] of the store has no native name: skipped"));
  }
}

// The default instance has no inter-instance policies, for reads and edits.
TEST_F(PolicyFwd, EveryCallbackRefusesTheDefaultInstance) {
  struct Callback {
    const char *name;
    harness::LeafCallback cb;
    const char *container, *leaf;
  };
  const Callback callbacks[] = {
      {"oc_bgp_inter_inst_import_policy", oc_bgp_inter_inst_import_policy, "apply-policy", "import-policy"},
      {"oc_bgp_inter_inst_export_policy", oc_bgp_inter_inst_export_policy, "apply-policy", "export-policy"},
      {"oc_bgp_inter_inst_import_target", oc_bgp_inter_inst_import_target, "import-export-policy",
       "import-route-target"},
      {"oc_bgp_inter_inst_export_target", oc_bgp_inter_inst_export_target, "import-export-policy",
       "export-route-target"},
  };
  for (const Callback &c : callbacks) {
    for (const char *instance : {"DEFAULT", "default"}) {
      for (const auto &options : {edit(), read(YFW_REQ_GET_CONFIG), read(YFW_REQ_GET)}) {
        SCOPED_TRACE(std::string(c.name) + " " + instance + " op " + std::to_string(options.op_code));
        start(options);
        request(policy_request(instance, c.container, std::string(c.leaf) + " = \"100:1\""));
        EXPECT_EQ(call(c.cb, "/network-instances/network-instance/inter-instance-policies/" + std::string(c.container) +
                                 "/config/" + c.leaf),
                  YMAP_ERR_INVALID_ARGS);
        EXPECT_EQ(harness::trace_lines(s()),
                  (std::vector<std::string>{std::string("TRC ") + c.name + " Start",
                                            std::string("TRC ") + c.name + " Default vrf is not supported",
                                            std::string("TRC ") + c.name + " End"}));
        EXPECT_EQ(s().error_path_calls(), 1u);
        EXPECT_EQ(dst_dump(), "");
      }
    }
    start();
    request(policy_request("red", c.container, std::string(c.leaf) + " = \"100:1\""));
    yfw_datatree *leaf = at(std::string("/network-instances/network-instance/inter-instance-policies/") + c.container +
                            "/config/" + c.leaf);
    EXPECT_EQ(c.cb(ctx(), leaf, nullptr), YMAP_ERR_INVALID_ARGS) << c.name;
    EXPECT_EQ(c.cb(ctx(), nullptr, dst()), YMAP_ERR_INVALID_ARGS) << c.name;
    EXPECT_EQ(s().error_path_calls(), 2u);
    EXPECT_FALSE(traced(std::string("TRC ") + c.name + " End"));
  }
}

// A container of the inter-instance policies deleted without nodes below it:
// every family of the store gives up what the container holds, each native
// node with a remove, since a family may lack it.
TEST_F(PolicyFwd, ContainersDeletedWholeRemoveWhatTheyHold) {
  using Callback = status_code (*)(yfw_map_ctx *, yfw_datatree *, uint32_t, yfw_datatree *);
  struct Row {
    int line;
    Callback callback;
    const char *instance, *container, *op;
    status_code status;
    std::vector<std::string> native;  // lines of the native request, each below the VRF's two families
    std::vector<std::string> absent;  // what the native request must not hold
  };
  const Row rows[] = {
      {__LINE__,
       oc_bgp_inter_inst_policies,
       "red",
       "inter-instance-policies",
       "@delete",
       0,
       {"import-route-policy op=remove", "export-route-policy op=remove", "import-route-targets",
        "export-route-targets", "type = 'four-byte-as' op=remove"},
       {}},
      {__LINE__,
       oc_bgp_inter_inst_apply_policy,
       "red",
       "inter-instance-policies { apply-policy",
       "@remove",
       0,
       {"import-route-policy op=remove", "export-route-policy op=remove"},
       {"route-targets"}},
      {__LINE__,
       oc_bgp_inter_inst_import_export_policy_config,
       "red",
       "inter-instance-policies { import-export-policy { config",
       "@delete",
       0,
       {"import-route-targets", "export-route-targets", "type = 'as' op=remove"},
       {"route-policy"}},
      // Given only with an ancestor's delete, the ancestor maps it.
      {__LINE__,
       oc_bgp_inter_inst_apply_policy_config,
       "red",
       "inter-instance-policies { apply-policy { config",
       "",
       0,
       {},
       {"af"}},
      {__LINE__,
       oc_bgp_inter_inst_policies,
       "blue",
       "inter-instance-policies",
       "@delete",
       YMAP_ERR_INVALID_ARGS,
       {},
       {"af"}},
      {__LINE__, oc_bgp_inter_inst_policies, "blue", "inter-instance-policies", "@remove", 0, {}, {"af"}},
      {__LINE__,
       oc_bgp_inter_inst_import_export_policy,
       "DEFAULT",
       "inter-instance-policies { import-export-policy",
       "@delete",
       YMAP_ERR_INVALID_ARGS,
       {},
       {"af"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start();
    std::string container = r.container;
    const size_t depth = std::count(container.begin(), container.end(), '{');
    request("network-instances { network-instance { name = " + std::string(r.instance) + " " + container + " " + r.op +
            " { } " + std::string(depth, '}') + " } }");
    std::string path = "/network-instances/network-instance/" + container;
    for (const char *from : {" { ", " "})
      for (size_t at; (at = path.find(from)) != std::string::npos;) path.replace(at, std::strlen(from), "/");
    EXPECT_EQ(call(r.callback, path), r.status);
    const std::string native = this->native();
    for (const std::string &l : r.native) EXPECT_THAT(native, testing::HasSubstr(l)) << native;
    for (const std::string &l : r.absent) EXPECT_THAT(native, testing::Not(testing::HasSubstr(l))) << native;
    if (!r.native.empty()) {
      EXPECT_THAT(native, testing::HasSubstr("af-name = 'ipv6'"));
    }
  }
}

}  // namespace
