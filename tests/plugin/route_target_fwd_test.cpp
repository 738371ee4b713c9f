// Import and export route targets, forward: one OpenConfig route target
// becomes a native route target of every address family the VRF has in the
// store, and the operations that write them.
#include <gmock/gmock.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "harness.hpp"
#include "policy_fixture.hpp"
#include "ymap_ocni_nibase.h"

using harness::edit;
using harness::PluginTest;
using harness::read;

namespace {

// Both paths lead to the OpenConfig leaf in the request; the callback is handed this source node
// and writes native nodes to the destination.
const std::string kImport = std::string(kRtConfig) + "/import-route-target";
const std::string kExport = std::string(kRtConfig) + "/export-route-target";

// The bgp lines of one route target: the entry of its type, always merged,
// then its child entry with the operation given and its key leaves.
std::string target(const std::string &list, const std::string &type, const std::string &child, const std::string &op,
                   std::initializer_list<std::string> keys) {
  std::string out = list + "\n  route-targets\n    route-target op=merge\n      type = '" + type +
                    "' op=merge\n      " + child + op + "\n";
  for (const std::string &k : keys) out += "        " + k + "\n";
  return out;
}

// Expects the same bgp lines under IPv4 and then IPv6. The op argument belongs to the
// address-family entries themselves, not to the route target inside; the replace row needs it as "
// op=merge".
std::string both(const std::string &bgp, const std::string &op = "") {
  return native_vrf({af_entry("ipv4", op, bgp), af_entry("ipv6", op, bgp)});
}

// Loads the store only; the table tests open a session per row, and the store's content serves all
// of them.
class RouteTargetFwd : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    store(kPolicyStore);
  }
  // Dumps the destination after equal entries have been merged, so an expected text can name a vrf
  // or route-target list once, however many calls added to it. The merge works on dst() itself;
  // tests that need the tree as written call dst_dump() directly.
  std::string native() {
    yfw_standin::merge_equal_entries(dst());
    return dst_dump();
  }
};

// Each row sends one OpenConfig leaf through the import or export callback and checks the status,
// the native result, the trace, the error count and the state of the source node. The families
// written are those in the store, less the ones the same request deletes: with IPV6 deleted from
// red, only the ipv4 entry is expected.
TEST_F(RouteTargetFwd, EditsReachEveryAddressFamilyOfTheStore) {
  struct Row {
    int line;
    bool replace;
    const char *instance, *more, *config_op;
    std::string config;
    bool import;
    status_code status;
    std::string native;
    std::vector<std::string> lines;  // among the trace lines
    // The default -1 means the operation is not checked. A row that sets it needs a source node,
    // since the check reads src->operation without a null test.
    int src_op = -1;                 // the source node's operation afterwards, where it changes
  };
  // The native form of 100:200. AS numbers up to 65535 take the type as, larger ones such as 70000
  // take four-byte-as; both use the as-or-four-byte-as child.
  const std::string as_200 = target("import-route-targets", "as", "as-or-four-byte-as", "",
                                    {"as-xx = '0'", "as = '100'", "as-index = '200'", "stitching-rt = '0'"});
  // Trace prefixes with their trailing space, ready for a message to be appended; they also give
  // the closing End line looked for in all rows.
  const std::string import_rt = "TRC oc_bgp_inter_inst_import_target ";
  const std::string export_rt = "TRC oc_bgp_inter_inst_export_target ";
  const std::string failed = "ERR: Global RT extraction failed!!";
  // The whole list goes: the entry of each type, with only its type key.
  const auto whole = [](const std::string &list, const std::string &op) {
    // A delete without a value names no single route target, so one entry per type is expected,
    // with the operation on the entry and on its type key. The order of the types here must match
    // the order in the dump.
    std::string out = list + "\n  route-targets\n";
    for (const char *type : {"as", "ipv4-address", "four-byte-as"})
      out += "    route-target" + op + "\n      type = '" + type + "'" + op + "\n";
    return out;
  };
  // Import deletes come out as op=remove and export deletes as op=delete, so the two directions
  // cannot share expected texts. In the last row "100:" plus 43 zeros plus "1" makes 48
  // characters, one more than the 47 allowed; cut to 47 it would still parse, but as 100:0 instead
  // of 100:1, hence the refusal. A VRF without families is refused with YMAP_ERR_INVALID_REQUEST
  // when adding, but with YMAP_ERR_INVALID_ARGS when deleting.
  const Row rows[] = {
      {__LINE__, false, "red", "", "", "import-route-target = \"100:200\"", true, 0, both(as_200), {}},
      {__LINE__,
       false,
       "red",
       "",
       "",
       "export-route-target = \"10.1.1.1:5\"",
       false,
       0,
       both(target("export-route-targets", "ipv4-address", "ipv4-address", "",
                   {"address = '10.1.1.1'", "address-index = '5'", "stitching-rt = '0'"})),
       {}},
      // Edits do not look for the unicast entry.
      {__LINE__,
       false,
       "green",
       "",
       "",
       "import-route-target = \"70000:5\"",
       true,
       0,
       both(target("import-route-targets", "four-byte-as", "as-or-four-byte-as", "",
                   {"as-xx = '0'", "as = '70000'", "as-index = '5'", "stitching-rt = '0'"})),
       {}},
      // A replace of one route target must not replace the others of its type.
      {__LINE__,
       true,
       "red",
       "",
       "",
       "import-route-target @replace = \"100:200\"",
       true,
       0,
       both(target("import-route-targets", "as", "as-or-four-byte-as", " op=merge",
                   {"as-xx = '0' op=merge", "as = '100' op=merge", "as-index = '200' op=merge",
                    "stitching-rt = '0' op=merge"}),
            " op=merge"),
       {},
       YFW_OP_MERGE},
      {__LINE__,
       false,
       "red",
       "config { enabled-address-families @delete = IPV6 }",
       "",
       "import-route-target = \"100:200\"",
       true,
       0,
       native_vrf({af_entry("ipv4", "", as_200)}),
       {}},
      {__LINE__,
       false,
       "red",
       "",
       "",
       "import-route-target = \"route-target:70000:5\"",
       true,
       YMAP_ERR_INVALID_ARGS,
       "",
       {"TRC oc_bgp_vrf_extract_rt ERR: route-target:<4b AS> is not supported", import_rt + failed}},
      // The family exists: only the route target takes the create.
      {__LINE__,
       false,
       "red",
       "",
       "",
       "import-route-target @create = \"100:200\"",
       true,
       0,
       both(target("import-route-targets", "as", "as-or-four-byte-as", " op=create",
                   {"as-xx = '0' op=create", "as = '100' op=create", "as-index = '200' op=create",
                    "stitching-rt = '0' op=create"})),
       {}},
      // A VRF this request creates gets its route targets with its address families.
      {__LINE__,
       false,
       "blue",
       "config { enabled-address-families = IPV4 }",
       "",
       "import-route-target = \"100:200\"",
       true,
       0,
       "",
       {import_rt + "VRF [blue] is not configured"}},
      {__LINE__,
       false,
       "yellow",
       "config { enabled-address-families = IPV6 }",
       "",
       "export-route-target = \"100:200\"",
       false,
       0,
       "",
       {}},
      // Without a family to hold it, the route target would be lost.
      {__LINE__,
       false,
       "blue",
       "",
       "",
       "import-route-target = \"100:200\"",
       true,
       YMAP_ERR_INVALID_REQUEST,
       "",
       {"ERR oc_bgp_inter_inst_import_target Invalid request : import-route-target has no address family to hold it: "
        "network-instance blue enables none"}},
      {__LINE__,
       false,
       "yellow",
       "",
       "",
       "export-route-target = \"100:200\"",
       false,
       YMAP_ERR_INVALID_REQUEST,
       "",
       {"ERR oc_bgp_inter_inst_export_target Invalid request : export-route-target has no address family to hold "
        "it: network-instance yellow enables none"}},
      {__LINE__, false, "red", "", "", "import-route-target", true, 0, "", {}},

      // One route target deleted: its type's entry stays, merged; only its child entry goes.
      {__LINE__,
       false,
       "red",
       "",
       "",
       "import-route-target @delete = \"100:200\"",
       true,
       0,
       both(target("import-route-targets", "as", "as-or-four-byte-as", " op=remove",
                   {"as-xx = '0'", "as = '100'", "as-index = '200'", "stitching-rt = '0'"})),
       {},
       YFW_OP_REMOVE},
      {__LINE__,
       false,
       "red",
       "",
       "",
       "import-route-target @delete = \"10.1.1.1:5\"",
       true,
       0,
       both(target("import-route-targets", "ipv4-address", "ipv4-address", " op=remove",
                   {"address = '10.1.1.1' op=remove", "address-index = '5'", "stitching-rt = '0'"})),
       {}},
      {__LINE__,
       false,
       "red",
       "",
       "",
       "export-route-target @delete = \"100:200\"",
       false,
       0,
       both(target("export-route-targets", "as", "as-or-four-byte-as", " op=delete",
                   {"as-xx = '0'", "as = '100'", "as-index = '200'", "stitching-rt = '0'"})),
       {},
       YFW_OP_DELETE},
      // A delete inherited from the container still reaches the child entry.
      {__LINE__,
       false,
       "red",
       "",
       "@delete",
       "export-route-target = \"100:200\"",
       false,
       0,
       both(target("export-route-targets", "as", "as-or-four-byte-as", " op=delete",
                   {"as-xx = '0'", "as = '100'", "as-index = '200'", "stitching-rt = '0'"})),
       {}},
      {__LINE__,
       false,
       "red",
       "config { enabled-address-families @delete = IPV4 }",
       "",
       "import-route-target @delete = \"100:200\"",
       true,
       0,
       native_vrf({af_entry("ipv6", "",
                            target("import-route-targets", "as", "as-or-four-byte-as", " op=remove",
                                   {"as-xx = '0'", "as = '100'", "as-index = '200'", "stitching-rt = '0'"}))}),
       {}},
      {__LINE__,
       false,
       "red",
       "",
       "",
       "import-route-target @delete",
       true,
       0,
       both(whole("import-route-targets", " op=remove")),
       {}},
      {__LINE__,
       false,
       "red",
       "",
       "",
       "export-route-target @delete",
       false,
       0,
       both(whole("export-route-targets", " op=delete")),
       {}},
      {__LINE__,
       false,
       "blue",
       "",
       "",
       "import-route-target @delete = \"100:200\"",
       true,
       YMAP_ERR_INVALID_ARGS,
       "",
       {import_rt + "VRF [blue] is not configured"}},
      {__LINE__,
       false,
       "blue",
       "",
       "",
       "export-route-target @delete",
       false,
       YMAP_ERR_INVALID_ARGS,
       "",
       {"ERR oc_bgp_inter_inst_export_target VRF [blue] is not configured"}},
      {__LINE__,
       false,
       "red",
       "",
       "",
       "export-route-target @delete = \"100:2x\"",
       false,
       YMAP_ERR_INVALID_ARGS,
       "",
       {"TRC oc_bgp_vrf_extract_rt ERR: Invalid atoi input", export_rt + failed}},
      // A text that does not fit the parse's buffer is refused, never cut.
      {__LINE__,
       false,
       "red",
       "",
       "",
       "import-route-target = \"100:" + std::string(43, '0') + "1\"",
       true,
       YMAP_ERR_INVALID_ARGS,
       "",
       {import_rt + "ERR: Route-target text longer than 47 characters", import_rt + failed}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(edit(r.replace));
    // The argument order differs from the field order of Row: config comes before more here.
    request(policy_request(r.instance, "import-export-policy", r.config, r.more, r.config_op));
    const std::string path = r.import ? kImport : kExport;
    yfw_datatree *src = at(path);
    // Copied before the call, because oc_bgp_vrf_extract_rt splits its text in place; a pointer to
    // the node's value would change along with it and the later comparison would prove nothing.
    // Rows without a value give an empty string.
    const std::string value = src && src->value ? src->value : "";
    EXPECT_EQ(call(r.import ? oc_bgp_inter_inst_import_target : oc_bgp_inter_inst_export_target, path), r.status);
    // For the refused rows the expected text is empty: a failure must not leave a half-built entry
    // in the destination.
    EXPECT_EQ(native(), r.native);
    for (const std::string &l : r.lines) EXPECT_TRUE(traced(l)) << l;
    // The condition groups as (status set and not YMAP_ERR_INVALID_REQUEST) ? 1 : 0. Bad arguments
    // count one error-path call; an invalid request writes its ERR line but counts none.
    EXPECT_EQ(s().error_path_calls(), r.status && r.status != YMAP_ERR_INVALID_REQUEST ? 1u : 0u);
    // The End line is due on all outcomes, refusals and early returns included.
    EXPECT_TRUE(traced((r.import ? import_rt : export_rt) + "End"));
    // The source text must be whole again or untouched after the call, which means the parse has
    // to work on a copy.
    EXPECT_EQ(src && src->value ? src->value : "", value);
    if (r.src_op >= 0) {
      // The callback may rewrite the source node's own operation: the replace row ends as a merge,
      // the import delete as a remove, and the export delete as a delete.
      EXPECT_EQ(src->operation, static_cast<uint32_t>(r.src_op));
    }
  }
}

// A read turns into a request for the whole list, without a type key or an operation. Green gets
// IPv4 alone here although an edit on it reaches both families, because reads do look for the
// unicast entry.
TEST_F(RouteTargetFwd, ReadsAskForTheListsOfUnicastFamilies) {
  struct Row {
    int line;
    harness::SessionOptions options;
    const char *instance;
    bool import;
    std::string native;
  };
  const std::string import_list = "import-route-targets\n  route-targets\n    route-target\n";
  // Yellow and blue have no family to ask for; unlike an edit that adds a route target, this is no
  // error, and the result is an empty destination with status 0.
  const Row rows[] = {
      {__LINE__, read(YFW_REQ_GET_CONFIG), "red", true, both(import_list)},
      {__LINE__, read(YFW_REQ_GET), "green", false,
       native_vrf({af_entry("ipv4", "", "export-route-targets\n  route-targets\n    route-target\n")})},
      {__LINE__, read(YFW_REQ_GET_CONFIG), "yellow", true, ""},
      {__LINE__, read(YFW_REQ_GET_CONFIG), "blue", true, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    start(r.options);
    // The leaf is named without a value, as a read has none to give.
    request(
        policy_request(r.instance, "import-export-policy", r.import ? "import-route-target" : "export-route-target"));
    EXPECT_EQ(call(r.import ? oc_bgp_inter_inst_import_target : oc_bgp_inter_inst_export_target,
                   r.import ? kImport : kExport),
              0u);
    EXPECT_EQ(native(), r.native);
  }
}

// The table operation stops at the first text that does not parse; what came
// before it stays in the request.
TEST_F(RouteTargetFwd, TableOfRouteTargets) {
  // This request only supplies a source node; the route targets come from the texts array, not
  // from the leaf's value.
  request(policy_request("red", "import-export-policy", "import-route-target = \"100:1\""));
  yfw_datatree *src = at(kImport);
  s().set_current_node(src);
  // Fixed-size slots, as the operation takes them. The third has a non-digit in its index and must
  // stop the loop after two route targets have been written.
  char texts[3][RT_TEXT_SIZE] = {"100:1", "10.0.0.1:5", "100:2x"};
  // With a count of 0 the slots are not looked at: status 0, no output, and no trace line, as the
  // exact trace comparison further down confirms.
  EXPECT_EQ(oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(ctx(), src, dst(), texts, 0, "0x1/", 1, 0, 0), 0u);
  EXPECT_EQ(dst_dump(), "");
  // Passing "0x2/" gives the ipv6 entry in the expected text, where "0x1/" gives ipv4 in the next
  // test. The status reports the third slot's failure even though the first two route targets
  // remain.
  EXPECT_EQ(oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(ctx(), src, dst(), texts, 3, "0x2/", 1, 0, 0),
            YMAP_ERR_INVALID_ARGS);
  EXPECT_EQ(native(), native_vrf({af_entry("ipv6", "", R"(
    import-route-targets
      route-targets
        route-target op=merge
          type = 'as' op=merge
          as-or-four-byte-as
            as-xx = '0'
            as = '100'
            as-index = '1'
            stitching-rt = '0'
        route-target op=merge
          type = 'ipv4-address' op=merge
          ipv4-address
            address = '10.0.0.1'
            address-index = '5'
            stitching-rt = '0'
  )")}));
  // Each of the three parses writes its End line, the failing one after its error; the table
  // operation then adds its own. Comparing the full vector also rules out further lines.
  EXPECT_EQ(
      harness::trace_lines(s()),
      (std::vector<std::string>{"TRC oc_bgp_vrf_extract_rt End", "TRC oc_bgp_vrf_extract_rt End",
                                "TRC oc_bgp_vrf_extract_rt ERR: Invalid atoi input", "TRC oc_bgp_vrf_extract_rt End",
                                "TRC oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target ERR: Global RT "
                                "extraction failed!!"}));

  // With the address-family entry present, route targets land in the current one.
  start();
  // The source node from the first request serves again, but the new session needs its current
  // node set anew.
  s().set_current_node(src);
  char slot[1][RT_TEXT_SIZE] = {"100:1"};
  EXPECT_EQ(oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(ctx(), src, dst(), slot, 1, nullptr, 0, 0, 1), 0u);
  // The address-family entry has no key leaves here, in contrast to the result above, and the
  // flags 0, 0, 1 lead to the export list. The type's entry is still merged, while its child entry
  // has no operation.
  EXPECT_EQ(dst_dump(), harness::text(R"(
    vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg
      vrf
        afs
          af
            bgp@Tarnwell-KELO-QEL-ipv4-bgp-cfg
              export-route-targets
                route-targets
                  route-target op=merge
                    type = 'as' op=merge
                    as-or-four-byte-as
                      as-xx = '0'
                      as = '100'
                      as-index = '1'
                      stitching-rt = '0'
  )"));

  // A slot without its terminator is refused, not read past its end.
  start();
  s().set_current_node(src);
  // Fills all RT_TEXT_SIZE bytes, leaving no terminating zero within the slot.
  std::memset(slot[0], '1', sizeof slot[0]);
  EXPECT_EQ(oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(ctx(), src, dst(), slot, 1, nullptr, 1, 0, 1),
            YMAP_ERR_INVALID_ARGS);
  // The refusal comes before anything is written, so not even the merged entry of the type
  // appears.
  EXPECT_EQ(dst_dump(), "");
}

// Adding a route target sets a merge on the source for a moment while the type's entry is written.
// The test checks that this does not outlast the call.
TEST_F(RouteTargetFwd, AddingOneRouteTargetLeavesTheSourceAsItWas) {
  // The delete stands on the config container, so the leaf has no operation of its own and can
  // only inherit one; this is the state that must survive.
  request(policy_request("red", "import-export-policy", "import-route-target = \"100:1\"", "", "@delete"));
  yfw_datatree *src = at(kImport);
  s().set_current_node(src);
  // An unknown type adds the address-family entry only.
  EXPECT_EQ(
      oc_rsi_vrf_qel_prepare_xpath_route_target(ctx(), src, dst(), "0x1/", 1, 5, "", "0", "1", "", "0", "1", 0, 0), 0u);
  // Type 5 is outside the three known types. The trace carries the error, yet the status stays 0
  // and the address-family keys are written without a bgp container.
  EXPECT_TRUE(traced("TRC oc_rsi_vrf_qel_prepare_xpath_route_target ERR: Invalid Route-Target type"));
  EXPECT_EQ(dst_dump(), harness::text(R"(
    vrfs@Tarnwell-KELO-QEL-infra-rsi-cfg
      vrf
        afs
          af
            af-name = 'ipv4'
            saf-name = 'unicast'
            topology-name = 'default'
  )"));
  // The temporary merge of the type's entry leaves no operation of its own
  // behind on a source that inherits its delete.
  EXPECT_EQ(oc_rsi_vrf_qel_prepare_xpath_route_target(ctx(), src, dst(), "0x1/", 1, RT_TYPE_AS, "as", "0", "100", "",
                                                      "0", "1", 0, 0),
            0u);
  // Two separate conditions: the flag shows that no explicit operation stays on the leaf, and the
  // second check shows that the container's delete is still the one in effect for it.
  EXPECT_EQ(src->flags & YFW_DT_OP_SET, 0u);
  EXPECT_TRUE(yfw_map_is_request_delete(src));
}

}  // namespace
